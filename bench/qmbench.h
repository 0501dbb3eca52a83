// Helpers shared by the benchmarks that time whole programs: a monotonic clock, medians,
// the folder the benchmarks are built in, and a quiet posix_spawn that waits for its
// program. Single-threaded callers.
#ifndef QUILMIME_BENCH_QMBENCH_H
#define QUILMIME_BENCH_QMBENCH_H

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

namespace qmbench {

inline double NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

inline double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The folder of this program, where quilmime and the other programs are built too.
inline std::string BinDir() {
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string dir(exe);
  return dir.substr(0, dir.rfind('/'));
}

// User + system milliseconds of the children this process has reaped so far.
inline double ChildrenCpuMs() {
  struct rusage usage;
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

// Runs argv (searched on PATH) with standard input from inputPath and standard output
// and error to /dev/null, and waits for it; its exit code, or -1.
inline int RunQuietly(const std::vector<std::string>& argv, const char* inputPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wall milliseconds of each run of ours and of the baseline, measured in turns (which
// one goes first alternates), after one untimed run of each. False when a run fails.
struct PairTimes {
  std::vector<double> ours, baseline;
  double OursMedian() const { return Median(ours); }
  double BaselineMedian() const { return Median(baseline); }
  double Ratio() const { return OursMedian() / BaselineMedian(); }
};

inline bool TimeInTurns(const std::vector<std::string>& ours, const std::vector<std::string>& baseline, int runs,
                        PairTimes* times, const char* inputPath = "/dev/null") {
  if (RunQuietly(ours, inputPath) != 0 || RunQuietly(baseline, inputPath) != 0) return false;
  for (int i = 0; i < runs; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      bool oursNow = (turn == 0) == (i % 2 == 0);
      double start = NowMs();
      int code = RunQuietly(oursNow ? ours : baseline, inputPath);
      (oursNow ? times->ours : times->baseline).push_back(NowMs() - start);
      if (code != 0) return false;
    }
  }
  return true;
}

}  // namespace qmbench

#endif
