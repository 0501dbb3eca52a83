// nsOutputFileStream and nsInputFileStream: open modes, the write/flush/close results and
// the recorded error on targets that fail (a full device, a closed stream, a directory),
// reading back, and that every descriptor is close-on-exec and closed with the stream.
#include <gtest/gtest.h>

#include <string>

#include "nsInputFileStream.h"
#include "nsOutputFileStream.h"
#include "qmscratch.h"

namespace {

using qmtest::ScratchDir;

// Each row opens "f", with or without "old" in it, writes "new" and compares the content.
// PR_WRONLY alone starts at offset 0, so the three new bytes cover the three old ones, while
// PR_APPEND puts them behind and gives "oldnew". A failed open must leave an existing file as it
// was and create none.
TEST(OutputFileStream, OpenModes) {
  struct Case {
    const char* name;
    bool exists;  // "old" is in the file before the open
    PRIntn mode;
    nsresult openResult;
    const char* after;  // content after writing "new" (null: no file)
  } cases[] = {
      {"default creates", false, nsOutputFileStream::kDefaultMode, NS_OK, "new"},
      {"default truncates", true, nsOutputFileStream::kDefaultMode, NS_OK, "new"},
      {"append", true, PR_WRONLY | PR_CREATE_FILE | PR_APPEND, NS_OK, "oldnew"},
      {"no truncate overwrites in place", true, PR_WRONLY, NS_OK, "new"},
      {"read-write", true, PR_RDWR | PR_APPEND, NS_OK, "oldnew"},
      {"exclusive on a new file", false, PR_WRONLY | PR_CREATE_FILE | PR_EXCL, NS_OK, "new"},
      {"exclusive on an existing file", true, PR_WRONLY | PR_CREATE_FILE | PR_EXCL, NS_ERROR_FILE_ALREADY_EXISTS,
       "old"},
      {"no create on a missing file", false, PR_WRONLY, NS_ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    if (c.exists) dir.Write("f", "old");
    nsOutputFileStream out;
    EXPECT_EQ(c.openResult, out.Open(nsFileSpec(dir.File("f").c_str()), c.mode, 0600));
    EXPECT_EQ(NS_SUCCEEDED(c.openResult), (bool)out.is_open());
    EXPECT_EQ((bool)NS_FAILED(c.openResult), (bool)out.failed());
    EXPECT_EQ(c.openResult, out.error());
    if (out.is_open()) {
      EXPECT_EQ(3, out.write("new", 3));
      EXPECT_EQ(NS_OK, out.flush());
      EXPECT_EQ(NS_OK, out.close());
    } else {
      // After a failed open the stream keeps that first error: the write does not replace it with
      // a closed-stream code, so flush still returns the result of the open.
      EXPECT_EQ(-1, out.write("new", 3));
      EXPECT_EQ(c.openResult, out.flush());
    }
    if (c.after)
      EXPECT_EQ(c.after, ScratchDir::Read(dir.File("f")));
    else
      EXPECT_TRUE(dir.Entries().empty());
  }
}

// /dev/full is a Linux device that opens normally and fails writes for lack of space. The error of
// the write is sticky: flush and close return it again, yet close still closes the stream.
TEST(OutputFileStream, FullDeviceFailsAndTheErrorStays) {
  nsOutputFileStream out(nsFileSpec("/dev/full"), PR_WRONLY);
  ASSERT_TRUE(out.is_open());
  EXPECT_FALSE(out.failed());
  EXPECT_EQ(-1, out.write("abc", 3));
  EXPECT_TRUE(out.failed());
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, out.error());
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, out.flush());
  EXPECT_EQ(NS_ERROR_FILE_NO_DEVICE_SPACE, out.close());
  EXPECT_FALSE(out.is_open());
  EXPECT_TRUE(out.failed());
}

TEST(OutputFileStream, UnopenedClosedAndBadTargets) {
  ScratchDir dir;
  nsOutputFileStream never;
  EXPECT_FALSE(never.is_open());
  // Writing nothing succeeds even without an open file and records no error; the first real byte
  // needs one.
  EXPECT_EQ(0, never.write("x", 0));
  EXPECT_FALSE(never.failed());
  EXPECT_EQ(-1, never.write("x", 1));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, never.error());

  nsOutputFileStream closed(nsFileSpec(dir.File("f").c_str()));
  EXPECT_EQ(1, closed.write("x", 1));
  EXPECT_EQ(NS_OK, closed.close());
  // Closing twice is no error, unlike a write after the close.
  EXPECT_EQ(NS_OK, closed.close());
  EXPECT_EQ(-1, closed.write("y", 1));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, closed.flush());
  EXPECT_EQ("x", ScratchDir::Read(dir.File("f")));

  nsOutputFileStream directory(nsFileSpec(dir.Path().c_str()));
  EXPECT_FALSE(directory.is_open());
  EXPECT_EQ(NS_ERROR_FILE_IS_DIRECTORY, directory.error());

  nsOutputFileStream negative(nsFileSpec(dir.File("g").c_str()));
  EXPECT_EQ(-1, negative.write("x", -1));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, negative.error());
}

TEST(FileStreams, WriteThenReadBackInPieces) {
  ScratchDir dir;
  nsFileSpec file(dir.File("data").c_str());
  std::string content;
  // The bytes cycle through 0 to 250. As 251 does not divide the piece size of 1024, pieces that
  // were swapped or repeated would show in the comparison.
  for (int i = 0; i < 5000; ++i) content.push_back(char(i % 251));  // NULs included
  {
    nsOutputFileStream out(file);
    EXPECT_EQ((PRInt32)content.size(), out.write(content.data(), (PRInt32)content.size()));
  }  // the destructor closes
  EXPECT_EQ((PRInt64)content.size(), file.GetFileSize());

  nsInputFileStream in(file);
  ASSERT_TRUE(in.is_open());
  std::string back;
  char piece[1024];
  for (;;) {
    // With full reads, 5000 bytes make four pieces of 1024 and one of 904. eof turns true only
    // with the read that returns 0, so it is still false after the last data and the loop ends on
    // the count instead.
    PRInt32 n = in.read(piece, sizeof(piece));
    ASSERT_GE(n, 0);
    if (n == 0) break;
    EXPECT_FALSE(in.eof());
    back.append(piece, n);
  }
  EXPECT_TRUE(in.eof());
  EXPECT_EQ(content, back);
  EXPECT_EQ(0, in.read(piece, sizeof(piece)));
  EXPECT_EQ(NS_OK, in.close());
  EXPECT_EQ(-1, in.read(piece, sizeof(piece)));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, in.error());
}

TEST(InputFileStream, MissingFile) {
  ScratchDir dir;
  nsInputFileStream in(nsFileSpec(dir.File("missing").c_str()));
  EXPECT_FALSE(in.is_open());
  EXPECT_TRUE(in.failed());
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, in.error());
  char c;
  EXPECT_EQ(-1, in.read(&c, 1));
  // Opening for reading must not create the file.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(FileStreams, DescriptorsAreCloseOnExecAndClosedWithTheStream) {
  ScratchDir dir;
  std::string path = dir.File("f");
  int before = qmtest::OpenDescriptorCount();
  {
    nsOutputFileStream out(nsFileSpec(path.c_str()));
    int fd = qmtest::FindOpenDescriptor(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qmtest::IsCloseOnExec(fd));
    nsInputFileStream in(nsFileSpec(path.c_str()));
    // Closed so that the lookup by path can now find only the input stream's descriptor.
    out.close();
    fd = qmtest::FindOpenDescriptor(path);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qmtest::IsCloseOnExec(fd));
    // Reopening closes the old descriptor first.
    EXPECT_EQ(NS_OK, in.Open(nsFileSpec(path.c_str())));
    // One more than at the start: the output stream is closed, and a reopen that kept the old
    // descriptor would give two more.
    EXPECT_EQ(before + 1, qmtest::OpenDescriptorCount());
  }
  EXPECT_EQ(before, qmtest::OpenDescriptorCount());
}

}  // namespace
