// The leak check that the process suites rely on: each kind of leftover is found and
// named, and a process back at its baseline passes.
// test-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "qmleak.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(LeakCheck, NamesALeakedDescriptorWithItsTarget) {
  qmtest::ResourceSnapshot baseline = qmtest::ResourceSnapshot::Take();
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string findings = qmtest::WaitForBaseline(baseline, 50);
  EXPECT_TRUE(Contains(findings, "descriptor " + std::to_string(fd) + " left open: /dev/null")) << findings;
  close(fd);
  EXPECT_EQ("", qmtest::WaitForBaseline(baseline, 1000));
}

TEST(LeakCheck, NamesADescriptorOfTheBaselineThatWasClosed) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  qmtest::ResourceSnapshot baseline = qmtest::ResourceSnapshot::Take();
  close(fd);
  std::string findings = qmtest::WaitForBaseline(baseline, 50);
  EXPECT_TRUE(Contains(findings, "descriptor " + std::to_string(fd) + " of the baseline was closed")) << findings;
}

TEST(LeakCheck, NamesAnUnreapedChildUntilItIsReaped) {
  qmtest::ResourceSnapshot baseline = qmtest::ResourceSnapshot::Take();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Ended but not reaped: still a leak.
  siginfo_t info;
  ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT));
  std::string findings = qmtest::WaitForBaseline(baseline, 50);
  EXPECT_TRUE(Contains(findings, "child " + std::to_string(child) + " not reaped")) << findings;
  ASSERT_EQ(child, waitpid(child, nullptr, 0));
  EXPECT_EQ("", qmtest::WaitForBaseline(baseline, 1000));
}

TEST(LeakCheck, WaitsForAThreadThatEndsOnItsOwn) {
  qmtest::ResourceSnapshot baseline = qmtest::ResourceSnapshot::Take();
  std::atomic<bool> release{false};
  std::thread worker([&release] {
    while (!release.load()) std::this_thread::yield();
  });
  std::string findings = qmtest::WaitForBaseline(baseline, 50);
  EXPECT_TRUE(Contains(findings, "threads: ")) << findings;
  release = true;
  worker.detach();  // ends by itself; the check waits for it
  EXPECT_EQ("", qmtest::WaitForBaseline(baseline, 5000));
}

}  // namespace
