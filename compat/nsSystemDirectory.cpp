/*
 * Works out the temporary folder's path and hands it to the nsFileSpec base when the object is
 * built; Windows asks the system, other platforms read the environment.
 */
#include "nsSystemDirectory.h"

#include <prenv.h>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {
nsCString DirectoryPath(nsSpecialSystemDirectory::SystemDirectories which) {
  switch (which) {
    case nsSpecialSystemDirectory::OS_TemporaryDirectory: {
#ifdef _WIN32
      // The system's choice (TMP, TEMP, USERPROFILE, the Windows folder), as UTF-8 and
      // without the trailing backslash.
      wchar_t wide[MAX_PATH + 1];
      DWORD length = GetTempPathW(MAX_PATH + 1, wide);
      if (length > 0 && length <= MAX_PATH) {
        if (length > 3 && wide[length - 1] == L'\\') --length;
        // The first call only measures. With an explicit length, size counts no terminator.
        int size = WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, nullptr, 0, nullptr, nullptr);
        nsCString path;
        path.SetLength((PRUint32)size);
        WideCharToMultiByte(CP_UTF8, 0, wide, (int)length, path.BeginWriting(), size, nullptr, nullptr);
        return path;
      }
      return nsCString("C:\\Windows\\Temp");
#endif
      const char* tmp = PR_GetEnv("TMPDIR");
      return nsCString(tmp && *tmp ? tmp : "/tmp");
    }
  }
  return nsCString("/tmp");
}
}  // namespace

nsSpecialSystemDirectory::nsSpecialSystemDirectory(SystemDirectories which) : nsFileSpec(DirectoryPath(which)) {}
