// Leak checks: descriptors from /proc/self/fd, children from /proc/self/task/*/children,
// threads from /proc/self/task and the platform's live-thread count.
#include "qmleak.h"

#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "nsIThread.h"

namespace qmtest {

namespace {

std::string ReadLink(const std::string& path) {
  char target[PATH_MAX];
  ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n < 0) return "?";
  return std::string(target, static_cast<size_t>(n));
}

// Numeric entries of a /proc directory, without the descriptor used to read it.
std::set<long> ListNumbers(const char* path) {
  std::set<long> numbers;
  DIR* dir = opendir(path);
  if (!dir) return numbers;
  int own = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long value = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0') continue;
    if (value != own) numbers.insert(value);
  }
  closedir(dir);
  return numbers;
}

std::string CommandOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // "pid (comm) state ...": the name and the state letter.
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return "?";
  std::string state = close + 2 < line.size() ? line.substr(close + 2, 1) : "?";
  return line.substr(open + 1, close - open - 1) + ", state " + state;
}

// ThreadSanitizer starts a thread of its own when the process makes its first thread; one
// thread made and joined before the first snapshot keeps that out of every comparison.
void StartRuntimeThreadsOnce() {
  static const bool started = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)started;
}

}  // namespace

ResourceSnapshot ResourceSnapshot::Take() {
  StartRuntimeThreadsOnce();
  ResourceSnapshot snapshot;
  // The directory's own descriptor is left out by ListNumbers; its number may be reused
  // for the readlink of the others, which is harmless.
  for (long fd : ListNumbers("/proc/self/fd")) {
    snapshot.fds[static_cast<int>(fd)] = ReadLink("/proc/self/fd/" + std::to_string(fd));
  }
  std::set<long> tasks = ListNumbers("/proc/self/task");
  snapshot.osThreads = static_cast<int>(tasks.size());
  for (long task : tasks) {
    std::ifstream in("/proc/self/task/" + std::to_string(task) + "/children");
    pid_t child;
    while (in >> child) snapshot.children.insert(child);
  }
  snapshot.platformThreads = NS_GetLiveThreadCount();
  return snapshot;
}

std::string DescribeLeaks(const ResourceSnapshot& baseline, const ResourceSnapshot& now) {
  std::ostringstream out;
  for (const auto& [fd, target] : now.fds) {
    if (!baseline.fds.count(fd)) out << "descriptor " << fd << " left open: " << target << "\n";
  }
  for (const auto& [fd, target] : baseline.fds) {
    if (!now.fds.count(fd)) out << "descriptor " << fd << " of the baseline was closed: " << target << "\n";
  }
  for (pid_t child : now.children) {
    if (!baseline.children.count(child)) out << "child " << child << " not reaped (" << CommandOf(child) << ")\n";
  }
  // Fewer threads than at the baseline is no leak: an unjoinable thread of an earlier test
  // (a stdin writer, a console reader) ended meanwhile.
  if (now.osThreads > baseline.osThreads) {
    out << "threads: " << now.osThreads << ", baseline " << baseline.osThreads << "\n";
  }
  if (now.platformThreads > baseline.platformThreads) {
    out << "platform threads: " << now.platformThreads << ", baseline " << baseline.platformThreads << "\n";
  }
  return out.str();
}

std::string WaitForBaseline(const ResourceSnapshot& baseline, int timeoutMs) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    std::string findings = DescribeLeaks(baseline, ResourceSnapshot::Take());
    if (findings.empty()) return findings;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long elapsedMs = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (elapsedMs >= timeoutMs) return findings;
    struct timespec pause = {0, 10 * 1000000L};
    nanosleep(&pause, nullptr);
  }
}

bool LeakGuard::Check() {
  mChecked = true;
  std::string findings = WaitForBaseline(mBaseline, mTimeoutMs);
  if (findings.empty()) return true;
  ADD_FAILURE() << "resources left behind after " << mTimeoutMs << " ms:\n" << findings;
  return false;
}

void LeakCheckedTest::SetUp() {
  WarmUp();
  mBaseline = ResourceSnapshot::Take();
}

void LeakCheckedTest::TearDown() {
  std::string findings = WaitForBaseline(mBaseline, LeakTimeoutMs());
  if (!findings.empty()) ADD_FAILURE() << "resources left behind after " << LeakTimeoutMs() << " ms:\n" << findings;
}

}  // namespace qmtest
