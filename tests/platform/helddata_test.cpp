// nsHeldData: what goes in comes back byte for byte, from memory up to the threshold and
// from the unnamed file beyond it, read in any piece size; the file has no name, mode
// 0600 and is gone (with its descriptor) once the data is dropped; failures of the file
// are reported, not hidden.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "nsError.h"
#include "nsHeldData.h"
#include "qmleak.h"
#include "qmscratch.h"

namespace {

// Descriptors of this process open on something in dir (an unnamed file shows there as
// "dir/#NNN (deleted)").
std::vector<int> DescriptorsIn(const std::string& dir) {
  // Found through /proc because a file without a name cannot be seen by listing the directory.
  std::vector<int> fds;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (struct dirent* entry = readdir(d)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink does not end the text with a zero byte, so one byte is kept free for it.
      ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      target[n] = '\0';
      // The slash is part of the comparison, so a sibling whose name merely begins like dir does
      // not match.
      if (std::string(target).compare(0, dir.size() + 1, dir + "/") == 0) fds.push_back(atoi(entry->d_name));
    }
    closedir(d);
  }
  return fds;
}

// The i / 251 term breaks the repetition every 256 bytes: byte 0 is 0, byte 256 is 1. A block read
// from the wrong place therefore differs.
std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = (char)((i * 131 + i / 251) & 0xff);
  return text;
}

std::string ReadAll(const nsHeldData& held, PRUint32 piece) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    PRUint32 read = 0;
    // The position is simply what has been collected so far. A failed read that leaves the count
    // at 0 ends the loop as well.
    EXPECT_EQ(NS_OK, held.ReadAt(out.size(), buffer.data(), piece, &read));
    if (read == 0) return out;
    out.append(buffer.data(), read);
  }
}

// Points TMPDIR at a scratch directory of its own for each test, from before the base class starts
// until after it has finished, so any file the held data makes is found there.
class HeldDataTest : public qmtest::LeakCheckedTest {
 protected:
  void SetUp() override {
    const char* old = getenv("TMPDIR");
    // Copied at once, because the setenv below may invalidate the pointer from getenv.
    mOldTmp = old ? old : "";
    // Tells an unset variable from one set to nothing, so that each is restored as it was.
    mHadTmp = old != nullptr;
    setenv("TMPDIR", mTmp.Path().c_str(), 1);
    qmtest::LeakCheckedTest::SetUp();
  }
  void TearDown() override {
    qmtest::LeakCheckedTest::TearDown();
    EXPECT_TRUE(mTmp.Entries().empty()) << "nothing with a name is left in the temporary directory";
    if (mHadTmp)
      setenv("TMPDIR", mOldTmp.c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

  qmtest::ScratchDir mTmp;
  std::string mOldTmp;
  bool mHadTmp = false;
};

TEST_F(HeldDataTest, GivesBackWhatWentInFromMemoryOrFile) {
  struct Case {
    const char* name;
    PRUint32 limit;
    size_t size;
    size_t piece;  // bytes per Append
    bool inFile;
  };
  // The limit is inclusive: 1000 bytes at a limit of 1000 stay in memory and the next byte moves
  // everything to the file. With a limit of 0 the first byte already does.
  const Case cases[] = {
      {"nothing", 1000, 0, 1, false},
      {"one byte", 1000, 1, 1, false},
      {"exactly the threshold", 1000, 1000, 7, false},
      {"one byte past the threshold", 1000, 1001, 1001, true},
      {"past the threshold in odd pieces", 1000, 5000, 333, true},
      {"growing in memory across blocks", 64 * 1024, 60000, 1024, false},
      {"large, in big pieces", 64 * 1024, 3 * 1024 * 1024 + 17, 65536, true},
      {"no memory at all", 0, 10, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size);
    {
      nsHeldData held(c.limit);
      for (size_t at = 0; at < data.size(); at += c.piece) {
        // The last piece may be shorter: 5000 bytes in pieces of 333 make 15 full appends and one
        // of 5.
        PRUint32 n = (PRUint32)std::min(c.piece, data.size() - at);
        ASSERT_EQ(NS_OK, held.Append(data.data() + at, n));
      }
      EXPECT_EQ((PRUint64)c.size, held.Length());
      EXPECT_EQ(c.inFile, held.InFile());
      for (PRUint32 readPiece : {1u, 1024u, 70000u}) {
        // Reading 3 MB one byte at a time would take over three million calls, so the single byte
        // reads are left to the small cases.
        if (readPiece == 1 && c.size > 10000) continue;
        EXPECT_TRUE(ReadAll(held, readPiece) == data) << "read in pieces of " << readPiece;
      }
      std::vector<int> fds = DescriptorsIn(mTmp.Path());
      ASSERT_EQ(c.inFile ? 1u : 0u, fds.size());
      if (c.inFile) {
        struct stat st;
        // Looked up by descriptor, as there is no path to ask about.
        ASSERT_EQ(0, fstat(fds[0], &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(0u, st.st_nlink) << "the file has no name";
        // The file holds all the data, including what was in memory before the limit was passed.
        EXPECT_EQ((off_t)c.size, st.st_size);
        EXPECT_TRUE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC);
      }
      EXPECT_TRUE(mTmp.Entries().empty());
    }
    EXPECT_TRUE(DescriptorsIn(mTmp.Path()).empty()) << "dropped with the object";
  }
}

TEST_F(HeldDataTest, ClearDropsEverythingAndStartsAgain) {
  nsHeldData held(100);
  const std::string first = Pattern(500);
  ASSERT_EQ(NS_OK, held.Append(first.data(), (PRUint32)first.size()));
  ASSERT_TRUE(held.InFile());
  held.Clear();
  EXPECT_EQ(0u, held.Length());
  EXPECT_FALSE(held.InFile());
  EXPECT_TRUE(DescriptorsIn(mTmp.Path()).empty());
  char byte = 0;
  // Starts at a value that is not expected, so the 0 below must come from ReadAt.
  PRUint32 read = 7;
  EXPECT_EQ(NS_OK, held.ReadAt(0, &byte, 1, &read));
  EXPECT_EQ(0u, read);

  ASSERT_EQ(NS_OK, held.Append("again", 5));
  // Clear goes back to memory as well: 5 bytes are under the limit of 100 again.
  EXPECT_FALSE(held.InFile());
  EXPECT_EQ("again", ReadAll(held, 2));
}

// Cutting back keeps what is before the cut, in memory or in the file, and appending
// goes on from there; room reserved ahead changes nothing of what is held.
TEST_F(HeldDataTest, TruncateAndReserveKeepTheBytesBeforeTheCut) {
  struct Case {
    const char* name;
    size_t reserve, first, cut, more;
  };
  const Case cases[] = {
      {"in memory", 0, 60, 25, 10},
      {"in memory with room reserved", 80, 60, 25, 10},
      {"reserved past the limit", 100000, 60, 25, 10},
      {"in the file", 0, 500, 130, 40},
      {"a cut at the end is nothing", 0, 500, 500, 40},
      {"a cut past the end is nothing", 0, 60, 90, 10},
      {"cut to nothing in the file", 0, 500, 0, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsHeldData held(100);
    ASSERT_EQ(NS_OK, held.Reserve(c.reserve));
    const std::string bytes = Pattern(c.first + c.more);
    ASSERT_EQ(NS_OK, held.Append(bytes.data(), (PRUint32)c.first));
    // Noted before the cut, because Truncate does not move data back to memory, even when 500
    // bytes in the file are cut to none.
    const bool inFile = held.InFile();
    ASSERT_EQ(NS_OK, held.Truncate(c.cut));
    const size_t kept = std::min(c.cut, c.first);
    EXPECT_EQ(kept, held.Length());
    EXPECT_EQ(inFile, held.InFile());
    // Continues with bytes from after the first part, so old bytes left behind the cut would show.
    // In the file case 130 kept bytes are followed by bytes 500 to 539, 170 in all.
    ASSERT_EQ(NS_OK, held.Append(bytes.data() + c.first, (PRUint32)c.more));
    EXPECT_EQ(bytes.substr(0, kept) + bytes.substr(c.first, c.more), ReadAll(held, 7));
  }
}

TEST_F(HeldDataTest, ReadsPastTheEndAndMisuse) {
  nsHeldData held(4);
  ASSERT_EQ(NS_OK, held.Append("abcdef", 6));
  char buffer[8];
  PRUint32 read = 9;
  // Two of the six bytes lie past position 4, so the read comes back short without an error.
  EXPECT_EQ(NS_OK, held.ReadAt(4, buffer, sizeof buffer, &read));
  EXPECT_EQ("ef", std::string(buffer, read));
  EXPECT_EQ(NS_OK, held.ReadAt(6, buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(NS_OK, held.ReadAt(1000, buffer, sizeof buffer, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, held.ReadAt(0, buffer, 1, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, held.Append(nullptr, 1));
  // A null pointer is allowed as long as there is nothing to copy.
  EXPECT_EQ(NS_OK, held.Append(nullptr, 0));
  EXPECT_EQ(6u, held.Length());
}

TEST_F(HeldDataTest, AFileThatCannotBeMadeIsAnError) {
  setenv("TMPDIR", mTmp.File("missing").c_str(), 1);
  nsHeldData held(10);
  ASSERT_EQ(NS_OK, held.Append("0123456789", 10));
  // The eleventh byte needs a file, and the directory for it does not exist. The error comes from
  // this Append, and the object does not claim to be in a file.
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, held.Append("x", 1));
  EXPECT_FALSE(held.InFile());
  setenv("TMPDIR", mTmp.Path().c_str(), 1);
}

}  // namespace
