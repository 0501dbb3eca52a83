// nsFileSpec and nsSpecialSystemDirectory: path pieces, file queries and deletion, and the
// exclusive creation of uniquely named files (taken names, planted links, mode, bounds).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>
#include <string>

#include "nsFilePath.h"
#include "nsOutputFileStream.h"
#include "nsSystemDirectory.h"
#include "qmscratch.h"

namespace {

using qmtest::ScratchDir;

// Exactly one slash ends up between the two parts, whichever side brings one: "/tmp/" + "a" and
// "/tmp" + "/a" both give "/tmp/a". An empty path adds no slash, so the result stays relative and
// its parent is ".".
TEST(FileSpecPath, Pieces) {
  struct Case {
    const char* name;
    const char* path;
    const char* append;
    const char* joined;
    const char* leaf;
    const char* parent;
  } cases[] = {
      {"plain", "/tmp", "nsquil.tmp", "/tmp/nsquil.tmp", "nsquil.tmp", "/tmp"},
      {"trailing slash", "/tmp/", "a", "/tmp/a", "a", "/tmp"},
      {"leading slash of leaf", "/tmp", "/a", "/tmp/a", "a", "/tmp"},
      {"root", "/", "a", "/a", "a", "/"},
      {"relative", "dir", "a.b", "dir/a.b", "a.b", "dir"},
      {"empty", "", "a", "a", "a", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsFileSpec spec(c.path);
    nsFileSpec joined = spec + c.append;
    EXPECT_STREQ(c.joined, joined.GetNativePathCString());
    EXPECT_STREQ(c.path, spec.GetNativePathCString()) << "operator+ must not change its operand";
    EXPECT_STREQ(c.leaf, joined.GetLeafName().get());
    EXPECT_STREQ(c.parent, joined.GetParent().GetNativePathCString());
    // Runs last because it changes spec, which the check of operator+ above compares with the
    // original path.
    spec += c.append;
    EXPECT_EQ(joined, spec);
  }
  nsFileSpec spec("/a/b/old.txt");
  spec.SetLeafName("new.txt");
  EXPECT_STREQ("/a/b/new.txt", spec.GetNativePathCString());
  EXPECT_STREQ("b", nsFileSpec("/a/b/").GetLeafName().get());
}

// The number goes in front of the last dot, so "a.tar.gz" with 1 becomes "a.tar-1.gz". Without a
// dot it goes at the end, and a dot in first place starts no extension: ".profile" gives
// ".profile-2". Zero leaves the leaf unchanged, which makes it the first name of the numbered
// sequence.
TEST(FileSpecPath, UniqueVariantNames) {
  struct Case {
    const char* leaf;
    int n;
    const char* expected;
  } cases[] = {
      {"nsquil.tmp", 0, "nsquil.tmp"},   {"nsquil.tmp", 1, "nsquil-1.tmp"},
      {"nsquil.tmp", 42, "nsquil-42.tmp"}, {"data", 3, "data-3"},
      {"a.tar.gz", 1, "a.tar-1.gz"},     {".profile", 2, ".profile-2"},
  };
  for (const Case& c : cases)
    EXPECT_STREQ(c.expected, nsFileSpec::UniqueVariantName(c.leaf, c.n).get()) << c.leaf << " " << c.n;
}

TEST(FileSpecFiles, QueriesAndDelete) {
  ScratchDir dir;
  dir.Write("file", "12345");
  ASSERT_EQ(0, ::mkdir(dir.File("sub").c_str(), 0700));
  dir.Write("sub/inner", "x");
  ASSERT_EQ(0, ::symlink(dir.File("file").c_str(), dir.File("link").c_str()));

  nsFileSpec file(dir.File("file").c_str());
  EXPECT_TRUE(file.Exists());
  EXPECT_TRUE(file.IsFile());
  EXPECT_FALSE(file.IsDirectory());
  EXPECT_EQ(5, file.GetFileSize());
  nsFileSpec missing(dir.File("missing").c_str());
  EXPECT_FALSE(missing.Exists());
  EXPECT_EQ(0, missing.GetFileSize());
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, missing.Delete());
  EXPECT_FALSE(nsFileSpec().Exists());

  // A link goes, its target stays.
  EXPECT_EQ(NS_OK, nsFileSpec(dir.File("link").c_str()).Delete());
  EXPECT_TRUE(file.Exists());
  // Never recursive: a directory with something in it stays.
  nsFileSpec sub(dir.File("sub").c_str());
  EXPECT_TRUE(sub.IsDirectory());
  EXPECT_TRUE(NS_FAILED(sub.Delete()));
  EXPECT_TRUE(nsFileSpec(dir.File("sub/inner").c_str()).Exists());
  // Once its only entry is gone, the same Delete that failed on the directory succeeds.
  EXPECT_EQ(NS_OK, (sub + "inner").Delete());
  EXPECT_EQ(NS_OK, sub.Delete());
  EXPECT_EQ(NS_OK, file.Delete());
  EXPECT_TRUE(dir.Entries().empty());
}

// Puts TMPDIR back when a test ends, also when an ASSERT returns early, so that one test's setting
// does not reach the next. Declare it before changing the variable, because the constructor
// records the value found at that moment.
class TmpDirEnv {
 public:
  TmpDirEnv() {
    const char* old = std::getenv("TMPDIR");
    mHad = old != nullptr;
    // Copied because the string that getenv returns may be changed or freed by a later setenv or
    // unsetenv.
    if (old) mOld = old;
  }
  ~TmpDirEnv() {
    if (mHad)
      ::setenv("TMPDIR", mOld.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  // Tells an unset variable from one set to an empty string, which mOld alone can't do.
  bool mHad;
  std::string mOld;
};

// A TMPDIR value is taken as it stands; an empty one counts like an unset one and gives "/tmp".
TEST(SpecialSystemDirectory, TemporaryDirectory) {
  TmpDirEnv restore;
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_STREQ("/some/where",
               nsSpecialSystemDirectory(nsSpecialSystemDirectory::OS_TemporaryDirectory).GetNativePathCString());
  ::setenv("TMPDIR", "", 1);
  EXPECT_STREQ("/tmp", nsSpecialSystemDirectory(nsSpecialSystemDirectory::OS_TemporaryDirectory).GetNativePathCString());
  ::unsetenv("TMPDIR");
  EXPECT_STREQ("/tmp", nsSpecialSystemDirectory(nsSpecialSystemDirectory::OS_TemporaryDirectory).GetNativePathCString());
}

// Creates a unique file and checks the stream and path handed out.
struct Created {
  nsresult rv;
  nsFileSpec path;
  // Owns the stream that CreateUniqueFile hands out as a raw pointer.
  std::unique_ptr<nsOutputFileStream> stream;
};
Created Create(const nsFileSpec& dir, const char* leaf = "nsquil.tmp", PRIntn mode = 0600) {
  Created c;
  // Starts as a non-null junk value so that a failing call has to set it to null itself. If it did
  // not, the unique_ptr would hold 0x1 and the tests' checks for an empty stream would fail.
  nsOutputFileStream* raw = reinterpret_cast<nsOutputFileStream*>(0x1);
  c.rv = nsFileSpec::CreateUniqueFile(dir, leaf, mode, &c.path, &raw);
  c.stream.reset(raw);
  return c;
}

TEST(CreateUniqueFile, FirstFreeNameModeAndCloseOnExec) {
  ScratchDir dir;
  // The mask is fixed for this one call, so the result does not depend on the environment: 0600
  // has no bits in 022 and must arrive whole. The mask is process-wide, hence restored before the
  // first ASSERT can leave the test.
  mode_t oldMask = ::umask(022);
  Created c = Create(nsFileSpec(dir.Path().c_str()));
  ::umask(oldMask);
  ASSERT_EQ(NS_OK, c.rv);
  ASSERT_TRUE(c.stream);
  EXPECT_EQ(dir.File("nsquil.tmp"), c.path.GetNativePathCString());
  EXPECT_TRUE(c.stream->is_open());

  struct stat info;
  ASSERT_EQ(0, ::lstat(c.path.GetNativePathCString(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0600u, info.st_mode & 07777);
  int fd = qmtest::FindOpenDescriptor(c.path.GetNativePathCString());
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(qmtest::IsCloseOnExec(fd));

  EXPECT_EQ(3, c.stream->write("abc", 3));
  EXPECT_EQ(NS_OK, c.stream->close());
  EXPECT_EQ("abc", ScratchDir::Read(c.path.GetNativePathCString()));
  EXPECT_EQ(NS_OK, c.path.Delete());
  EXPECT_TRUE(dir.Entries().empty());
}

// Numbers 0 and 1 of the sequence are taken, so the search must end at 2. Reading both files back
// shows that a try on a taken name neither truncates nor replaces it.
TEST(CreateUniqueFile, TakenNamesAreSkippedAndLeftAlone) {
  ScratchDir dir;
  dir.Write("nsquil.tmp", "first");
  dir.Write("nsquil-1.tmp", "second");
  Created c = Create(nsFileSpec(dir.Path().c_str()));
  ASSERT_EQ(NS_OK, c.rv);
  EXPECT_EQ(dir.File("nsquil-2.tmp"), c.path.GetNativePathCString());
  EXPECT_EQ("first", ScratchDir::Read(dir.File("nsquil.tmp")));
  EXPECT_EQ("second", ScratchDir::Read(dir.File("nsquil-1.tmp")));

  // The name just handed out is taken now too.
  Created next = Create(nsFileSpec(dir.Path().c_str()));
  ASSERT_EQ(NS_OK, next.rv);
  EXPECT_EQ(dir.File("nsquil-3.tmp"), next.path.GetNativePathCString());
}

// A name counts as taken when a link stands there, even one that points to nothing. A check that
// follows links would find "nsquil.tmp" free, and an open without O_EXCL would then create its
// target; exclusive creation fails on the link itself.
TEST(CreateUniqueFile, PlantedLinksAreNeverFollowed) {
  ScratchDir dir;
  // A dangling link whose target the attacker wants created, and a link to a file the
  // attacker wants truncated.
  ASSERT_EQ(0, ::symlink(dir.File("created-through-link").c_str(), dir.File("nsquil.tmp").c_str()));
  dir.Write("victim", "keep me");
  ASSERT_EQ(0, ::symlink(dir.File("victim").c_str(), dir.File("nsquil-1.tmp").c_str()));

  Created c = Create(nsFileSpec(dir.Path().c_str()));
  ASSERT_EQ(NS_OK, c.rv);
  EXPECT_EQ(dir.File("nsquil-2.tmp"), c.path.GetNativePathCString());
  EXPECT_EQ(4, c.stream->write("data", 4));
  c.stream->close();
  EXPECT_FALSE(nsFileSpec(dir.File("created-through-link").c_str()).Exists());
  EXPECT_EQ("keep me", ScratchDir::Read(dir.File("victim")));
  struct stat info;
  // lstat looks at the link itself; stat would follow it to the missing target and fail.
  ASSERT_EQ(0, ::lstat(dir.File("nsquil.tmp").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST(CreateUniqueFile, TakenNumberedNamesGiveWayToRandomOnes) {
  // Every numbered name that a sequence of tries would reach planted in advance, as links
  // to a target that must never come to exist.
  ScratchDir dir;
  // The planted names are "nsquil.tmp" and "nsquil-1.tmp" to "nsquil-9999.tmp". They have to reach
  // at least as far as CreateUniqueFile counts, or it would hand out a numbered name and the
  // random ones would go untested.
  const int kPlanted = 10000;
  std::set<std::string> planted;
  for (int n = 0; n < kPlanted; ++n) {
    std::string name = nsFileSpec::UniqueVariantName("nsquil.tmp", n).get();
    ASSERT_EQ(0, ::symlink(dir.File("created-through-link").c_str(), dir.File(name).c_str()));
    planted.insert(name);
  }
  std::set<std::string> made;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    Created c = Create(nsFileSpec(dir.Path().c_str()));
    ASSERT_EQ(NS_OK, c.rv);
    ASSERT_TRUE(c.stream);
    std::string leaf = c.path.GetLeafName().get();
    EXPECT_EQ(0u, planted.count(leaf)) << leaf;
    // "nsquil-" + the random suffix + ".tmp".
    ASSERT_EQ(std::string("nsquil-").size() + nsFileSpec::kRandomSuffixLength + 4, leaf.size()) << leaf;
    EXPECT_EQ(0u, leaf.find("nsquil-")) << leaf;
    EXPECT_EQ(leaf.size() - 4, leaf.rfind(".tmp")) << leaf;
    // The cast is needed because isalnum is undefined for a negative char.
    for (char ch : leaf.substr(7, nsFileSpec::kRandomSuffixLength)) EXPECT_TRUE(isalnum((unsigned char)ch)) << leaf;
    struct stat info;
    ASSERT_EQ(0, ::lstat(c.path.GetNativePathCString(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(0u, info.st_mode & 0077);
    EXPECT_EQ(4, c.stream->write("data", 4));
    c.stream->close();
    made.insert(leaf);
  }
  EXPECT_EQ(2u, made.size()) << "the same random name twice";
  EXPECT_FALSE(nsFileSpec(dir.File("created-through-link").c_str()).Exists());
  // 10000 links plus the 2 files made give 10002; anything left behind by a failed try would show
  // as a surplus entry.
  EXPECT_EQ(kPlanted + made.size(), dir.Entries().size());
}

// Each row must fail with its own code and without a stream. The leaf has to be a single plain
// name: a slash, "." and ".." are refused, so it can't name anything outside the given directory.
TEST(CreateUniqueFile, Errors) {
  ScratchDir dir;
  nsFileSpec where(dir.Path().c_str());
  struct Case {
    const char* name;
    nsFileSpec directory;
    const char* leaf;
    nsresult expected;
  } cases[] = {
      {"null leaf", where, nullptr, NS_ERROR_NULL_POINTER},
      {"empty leaf", where, "", NS_ERROR_INVALID_ARG},
      {"leaf with a slash", where, "../escape.tmp", NS_ERROR_INVALID_ARG},
      {"dot", where, ".", NS_ERROR_INVALID_ARG},
      {"dot dot", where, "..", NS_ERROR_INVALID_ARG},
      {"empty directory", nsFileSpec(), "a.tmp", NS_ERROR_INVALID_ARG},
      {"missing directory", where + "missing", "a.tmp", NS_ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Created made = Create(c.directory, c.leaf);
    EXPECT_EQ(c.expected, made.rv);
    EXPECT_FALSE(made.stream);
  }
  nsFileSpec path;
  nsOutputFileStream* stream = nullptr;
  // Directory and leaf are good here, so only the null result pointer is wrong; the check for an
  // empty directory below shows that the refused calls leave no file behind.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, nsFileSpec::CreateUniqueFile(where, "a", 0600, nullptr, &stream));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, nsFileSpec::CreateUniqueFile(where, "a", 0600, &path, nullptr));
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(CreateUniqueFile, UnwritableDirectory) {
  // Permission bits do not stop root, so the creation would succeed and the expected error would
  // not come.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  ScratchDir dir;
  ASSERT_EQ(0, ::mkdir(dir.File("ro").c_str(), 0500));
  Created c = Create(nsFileSpec(dir.File("ro").c_str()));
  EXPECT_EQ(NS_ERROR_FILE_ACCESS_DENIED, c.rv);
  EXPECT_FALSE(c.stream);
}

TEST(CreateUniqueFile, InTheTemporaryDirectory) {
  ScratchDir dir;
  TmpDirEnv restore;
  ::setenv("TMPDIR", dir.Path().c_str(), 1);
  nsSpecialSystemDirectory tmp(nsSpecialSystemDirectory::OS_TemporaryDirectory);
  Created c = Create(tmp);
  ASSERT_EQ(NS_OK, c.rv);
  EXPECT_EQ(dir.File("nsquil.tmp"), c.path.GetNativePathCString());
  c.stream.reset();
  EXPECT_EQ(NS_OK, c.path.Delete());
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(CreateUniqueFile, FilesLeftAtAnEarlyEndAreRemoved) {
  // RemoveUniqueFiles takes away what was made and not deleted yet, and nothing else: not
  // a file deleted already and made again by somebody else, not one put in the place of
  // a file that was moved away.
  ScratchDir dir;
  nsFileSpec where(dir.Path().c_str());
  // The three are made in this order, so they get "nsquil.tmp", "nsquil-1.tmp" and "nsquil-2.tmp".
  // Their streams stay open to the end of the test.
  Created left = Create(where), deleted = Create(where), moved = Create(where);
  ASSERT_EQ(NS_OK, left.rv);
  ASSERT_EQ(NS_OK, deleted.rv);
  ASSERT_EQ(NS_OK, moved.rv);
  ASSERT_EQ(NS_OK, deleted.path.Delete());
  dir.Write(deleted.path.GetLeafName().get(), "somebody else's");
  ASSERT_EQ(0, ::rename(moved.path.GetNativePathCString(), dir.File("moved-away").c_str()));
  // The old name now belongs to a different file, so a removal that went by the recorded name
  // alone would take away the wrong one.
  dir.Write(moved.path.GetLeafName().get(), "put in its place");

  nsFileSpec::RemoveUniqueFiles();
  EXPECT_FALSE(left.path.Exists());
  EXPECT_EQ("somebody else's", ScratchDir::Read(deleted.path.GetNativePathCString()));
  EXPECT_EQ("put in its place", ScratchDir::Read(moved.path.GetNativePathCString()));
  EXPECT_TRUE(nsFileSpec(dir.File("moved-away").c_str()).Exists());
  // Once only: a later call removes nothing more.
  dir.Write(left.path.GetLeafName().get(), "new");
  nsFileSpec::RemoveUniqueFiles();
  EXPECT_EQ("new", ScratchDir::Read(left.path.GetNativePathCString()));
}

// The details come from a static call and tell only of the last failure, so they are read right
// after the Create they belong to. The path reported is the directory asked for, not the name of
// the file tried in it.
TEST(CreateUniqueFile, TheLastFailureNamesItsPlaceAndError) {
  ScratchDir dir;
  dir.Write("a-file", "x");
  struct Case {
    const char* name;
    std::string directory;
    int error;
  };
  const Case cases[] = {
      {"missing", dir.File("missing"), ENOENT},
      {"a regular file", dir.File("a-file"), ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Created made = Create(nsFileSpec(c.directory.c_str()));
    EXPECT_TRUE(NS_FAILED(made.rv));
    nsCString path;
    int error = 0;
    // Preset to the opposite of what is expected, so that a call which leaves it alone fails the
    // check.
    PRBool creating = PR_FALSE;
    ASSERT_TRUE(nsFileSpec::GetLastUniqueFileFailure(&path, &error, &creating));
    EXPECT_EQ(c.directory, path.get());
    EXPECT_EQ(c.error, error);
    EXPECT_TRUE(creating);
  }
}

}  // namespace
