// Leak checks for suites that start children, threads or pipes: a snapshot of this
// process's open descriptors, live (unreaped) child processes and threads, and a bounded
// wait for them to come back to a baseline. Use from the test's own thread.
//
//   class PipeTest : public qmtest::LeakCheckedTest {
//     void WarmUp() override { /* make services, open the random source once */ }
//   };
//
// or, around part of a test, `qmtest::LeakGuard guard;` (its destructor reports through
// ADD_FAILURE what was left: descriptor numbers with their targets, child pids with their
// command names, thread counts).
#ifndef QUILMIME_TESTS_SUPPORT_QMLEAK_H
#define QUILMIME_TESTS_SUPPORT_QMLEAK_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <set>
#include <string>

namespace qmtest {

struct ResourceSnapshot {
  std::map<int, std::string> fds;  // open descriptor -> readlink target
#ifdef _WIN32
  unsigned long handles = 0;       // GetProcessHandleCount (fds stays empty there)
#endif
  std::set<pid_t> children;        // children of any thread of this process, zombies too
  int osThreads = 0;               // entries of /proc/self/task
  int platformThreads = 0;         // NS_GetLiveThreadCount()

  static ResourceSnapshot Take();
};

// What differs between baseline and now, one finding per line; empty when they agree.
// Descriptors count by number: one that is open now but not in the baseline is leaked,
// one of the baseline that is closed now was closed by somebody who did not own it.
std::string DescribeLeaks(const ResourceSnapshot& baseline, const ResourceSnapshot& now);

// Polls (every 10 ms) until the process is back at baseline or timeoutMs has passed;
// returns the findings of the last look (empty on success). Children that have ended but
// were never reaped are still children: the wait does not reap anything.
std::string WaitForBaseline(const ResourceSnapshot& baseline, int timeoutMs = 5000);

// Takes the baseline at construction; the destructor (or Check, once) waits for it and
// reports what was left as a test failure.
class LeakGuard {
 public:
  explicit LeakGuard(int timeoutMs = 5000) : mBaseline(ResourceSnapshot::Take()), mTimeoutMs(timeoutMs) {}
  ~LeakGuard() {
    if (!mChecked) Check();
  }
  LeakGuard(const LeakGuard&) = delete;
  LeakGuard& operator=(const LeakGuard&) = delete;

  // True when nothing was left; a failure is also reported through ADD_FAILURE.
  bool Check();
  const ResourceSnapshot& Baseline() const { return mBaseline; }

 private:
  ResourceSnapshot mBaseline;
  int mTimeoutMs;
  bool mChecked = false;
};

// A fixture whose every test is checked: SetUp runs WarmUp, then takes the baseline;
// TearDown waits for it. Override WarmUp to make what a test may legitimately leave open
// for the process's life (services, caches) before the baseline is taken.
class LeakCheckedTest : public testing::Test {
 protected:
  virtual void WarmUp() {}
  virtual int LeakTimeoutMs() const { return 5000; }
  void SetUp() override;
  void TearDown() override;

 private:
  ResourceSnapshot mBaseline;
};

}  // namespace qmtest

#endif
