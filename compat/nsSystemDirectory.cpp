#include "nsSystemDirectory.h"

#include <prenv.h>

namespace {
nsCString DirectoryPath(nsSpecialSystemDirectory::SystemDirectories which) {
  switch (which) {
    case nsSpecialSystemDirectory::OS_TemporaryDirectory: {
      const char* tmp = PR_GetEnv("TMPDIR");
      return nsCString(tmp && *tmp ? tmp : "/tmp");
    }
  }
  return nsCString("/tmp");
}
}  // namespace

nsSpecialSystemDirectory::nsSpecialSystemDirectory(SystemDirectories which) : nsFileSpec(DirectoryPath(which)) {}
