// The message a command reads: its own copy of the file, whatever happens to the file
// afterwards, and the whole of a file or a pipe however it was read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "qmscratch.h"
#include "tools/qmEntity.h"

namespace {

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return text;
}

TEST(MessageTextTest, ReadsRegularFilesWhole) {
  qmtest::ScratchDir dir;
  for (size_t size : {0u, 1u, 4095u, 4096u, 4097u, 1u << 20}) {
    SCOPED_TRACE(size);
    const std::string content = Pattern(size);
    dir.Write("message", content);
    qmMessageText text;
    ASSERT_TRUE(text.Read(dir.File("message")));
    EXPECT_EQ(content, std::string(text.View()));
  }
}

// The text is the command's own: a file cut short, rewritten or removed after it was read
// changes nothing of it (and cannot end the command with a fault on memory it still uses).
TEST(MessageTextTest, FileChangedAfterReadingLeavesTheTextAsRead) {
  qmtest::ScratchDir dir;
  const std::string content = Pattern(256 * 1024);
  dir.Write("message", content);
  qmMessageText text;
  ASSERT_TRUE(text.Read(dir.File("message")));
  ASSERT_EQ(0, truncate(dir.File("message").c_str(), 10));
  EXPECT_EQ(content, std::string(text.View()));
  dir.Write("message", "something else");
  EXPECT_EQ(content, std::string(text.View()));
}

TEST(MessageTextTest, ReadsStandardInputFromAPipeWhole) {
  const std::string content = Pattern(300 * 1000);  // more than a pipe holds
  int ends[2];
  ASSERT_EQ(0, pipe(ends));
  int savedStdin = dup(STDIN_FILENO);
  ASSERT_GE(savedStdin, 0);
  ASSERT_EQ(STDIN_FILENO, dup2(ends[0], STDIN_FILENO));
  close(ends[0]);
  std::thread writer([&] {
    size_t done = 0;
    while (done < content.size()) {
      ssize_t n = write(ends[1], content.data() + done, content.size() - done);
      if (n <= 0) break;
      done += (size_t)n;
    }
    close(ends[1]);
  });
  qmMessageText text;
  bool ok = text.Read("-");
  writer.join();
  dup2(savedStdin, STDIN_FILENO);
  close(savedStdin);
  ASSERT_TRUE(ok);
  EXPECT_EQ(content, std::string(text.View()));
}

TEST(MessageTextTest, MissingFileIsAnError) {
  qmtest::ScratchDir dir;
  qmMessageText text;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(text.Read(dir.File("absent")));
  std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, said.find("cannot open")) << said;
  EXPECT_TRUE(text.View().empty());
}

}  // namespace
