// The platform's Windows pieces: held data's temporary file (made new, never left behind),
// file URLs with drive letters, the temporary folder, and uniquely named files that are
// created exclusively and never through an existing name.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>

#include "nsCOMPtr.h"
#include "nsFilePath.h"
#include "nsHeldData.h"
#include "nsIIOService.h"
#include "nsIURI.h"
#include "nsOutputFileStream.h"
#include "nsPlatformCID.h"
#include "nsSystemDirectory.h"
#include "nsXPCOM.h"
#include "qmwin32.h"

namespace {

// The names in the temporary folder that start with prefix.
int CountTemporaryFiles(const std::wstring& prefix) {
  // GetTempPathW needs room for up to MAX_PATH + 1 characters and returns a path ending in a
  // backslash, so the prefix can be appended directly.
  wchar_t dir[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, dir);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((std::wstring(dir) + prefix + L"*").c_str(), &found);
  // No match is reported this way too, and counts as zero.
  if (search == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  // FindFirstFileW has already delivered the first match, so the count goes up before the next one
  // is asked for.
  do ++count;
  while (FindNextFileW(search, &found));
  FindClose(search);
  return count;
}

class PlatformWin32Test : public qmwin32::LeakCheckedTest {};

TEST_F(PlatformWin32Test, HeldDataMovesToAFileThatGoesWithIt) {
  // Later counts are compared with this one, so files left by other runs do no harm. No other
  // process may make or remove such files meanwhile.
  const int before = CountTemporaryFiles(L"qm-held-");
  std::string data;
  // A period of 251 shares no factor with 1000 or 4096, so a piece that was lost, repeated or put
  // at the wrong offset breaks the pattern.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>(i % 251);
  {
    nsHeldData held(4096);
    // In pieces that straddle the move to the file.
    for (size_t at = 0; at < data.size(); at += 1000) {
      // Limits the last piece to what is left. 300000 divides evenly by 1000, so this matters only
      // if either number changes.
      size_t piece = data.size() - at < 1000 ? data.size() - at : 1000;
      ASSERT_EQ(NS_OK, held.Append(data.data() + at, static_cast<PRUint32>(piece)));
    }
    ASSERT_TRUE(held.InFile());
    EXPECT_EQ(before + 1, CountTemporaryFiles(L"qm-held-"));
    std::string back(data.size(), '\0');
    PRUint32 read = 0;
    ASSERT_EQ(NS_OK, held.ReadAt(0, &back[0], static_cast<PRUint32>(back.size()), &read));
    EXPECT_EQ(data.size(), read);
    EXPECT_TRUE(back == data);
    char tail[10];
    // Ten bytes are asked for where five remain: the read must succeed and report the shorter
    // count.
    ASSERT_EQ(NS_OK, held.ReadAt(data.size() - 5, tail, sizeof tail, &read));
    EXPECT_EQ(5u, read);
    // Clear must remove the file while the object still lives. The count after the block then
    // checks that destruction leaves nothing behind either.
    held.Clear();
    EXPECT_FALSE(held.InFile());
    EXPECT_EQ(before, CountTemporaryFiles(L"qm-held-"));
  }
  EXPECT_EQ(before, CountTemporaryFiles(L"qm-held-"));
}

TEST_F(PlatformWin32Test, FileUrlsCarryTheDriveLetter) {
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  ASSERT_TRUE(io);
  // The way back does not restore the original spelling: backslashes return as forward slashes,
  // while the drive letter keeps its case. A space becomes %20 in the URL and a space again in the
  // path.
  struct Case {
    const char* path;
    const char* spec;
    const char* back;
  } cases[] = {
      {"C:\\dir\\file.eml", "file:///C:/dir/file.eml", "C:/dir/file.eml"},
      {"d:/Mail/a b.eml", "file:///d:/Mail/a%20b.eml", "d:/Mail/a b.eml"},
      {"C:\\", "file:///C:/", "C:/"},
  };
  for (const Case& c : cases) {
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(c.path), getter_AddRefs(uri))) << c.path;
    nsCString spec;
    uri->GetSpec(spec);
    EXPECT_STREQ(c.spec, spec.get()) << c.path;
    nsCString path;
    EXPECT_EQ(NS_OK, NS_GetFilePathFromURI(uri, path)) << c.path;
    EXPECT_STREQ(c.back, path.get()) << c.path;
  }
  // None of these is a drive letter followed by a slash. "C:relative" depends on that drive's
  // current directory, and the last one names a network share instead of a drive.
  const char* refused[] = {"relative\\x", "/no/drive", "", "C:relative", "\\\\server\\share\\x"};
  for (const char* path : refused) {
    nsCOMPtr<nsIURI> uri;
    EXPECT_EQ(NS_ERROR_INVALID_ARG, io->NewFileURI(nsCString(path), getter_AddRefs(uri))) << path;
  }
}

TEST_F(PlatformWin32Test, UniqueFilesAreMadeNewInTheTemporaryFolder) {
  nsSpecialSystemDirectory temp(nsSpecialSystemDirectory::OS_TemporaryDirectory);
  ASSERT_TRUE(temp.IsDirectory()) << temp.GetNativePathCString();
  // The process id keeps test runs going on side by side from taking each other's name.
  const std::string leaf = "qm-unique-" + std::to_string(GetCurrentProcessId()) + ".txt";
  // The plain name is taken already: the file made must be another one, and the one there
  // must stay as it was.
  nsFileSpec taken = temp + leaf.c_str();
  // CREATE_NEW fails if the name exists, so the assertion also proves that this test made the
  // file. It stays empty, which the size check below relies on.
  HANDLE existing = CreateFileW(qmwin32::Wide(taken.GetNativePathCString()).c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, existing);
  CloseHandle(existing);

  nsFileSpec made;
  nsOutputFileStream* raw = nullptr;
  ASSERT_EQ(NS_OK, nsFileSpec::CreateUniqueFile(temp, leaf.c_str(), 0600, &made, &raw));
  // The stream comes back as a raw pointer that this test has to delete, hence the unique_ptr.
  std::unique_ptr<nsOutputFileStream> stream(raw);
  EXPECT_STRNE(taken.GetNativePathCString(), made.GetNativePathCString());
  EXPECT_EQ(5, stream->write("hello", 5));
  EXPECT_EQ(NS_OK, stream->close());
  EXPECT_EQ(5, made.GetFileSize());
  EXPECT_EQ(0, taken.GetFileSize());

  // A backslash or a colon in the leaf name could lead out of the given folder. Delete below
  // relies on these refused calls leaving made with the name of the first file.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, nsFileSpec::CreateUniqueFile(temp, "a\\b", 0600, &made, &raw));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, nsFileSpec::CreateUniqueFile(temp, "c:x", 0600, &made, &raw));

  EXPECT_EQ(NS_OK, made.Delete());
  EXPECT_EQ(NS_OK, taken.Delete());
  EXPECT_FALSE(made.Exists());
  EXPECT_FALSE(taken.Exists());
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The tests ask for services, so XPCOM has to be running before them. The 2 tells a failed start
  // from failed tests, for which RUN_ALL_TESTS returns 1.
  if (NS_FAILED(NS_InitXPCOM())) return 2;
  int result = RUN_ALL_TESTS();
  NS_ShutdownXPCOM();
  return result;
}
