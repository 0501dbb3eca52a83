// Child start-up cost: starts and reaps /bin/true through the process layer
// (IPC_CreateProcess, IPC_WaitForProcess) and through a bare posix_spawn/waitpid loop, in
// alternating rounds so that drift in the machine's speed falls on both alike, and prints
// both rates and the ratio of their times. Target: ours/bare at most 1.15.
//
//   bench_spawn [TOTAL_PER_METHOD] [ROUNDS]      (defaults 2000 and 20)
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include "ipc/process.h"

extern char** environ;

namespace {

const char* const kArgv[] = {"/bin/true", nullptr};

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool OursOnce() {
  IPCProcess* process = IPC_CreateProcess(kArgv[0], kArgv, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!process) return false;
  PRInt32 code = -1;
  return IPC_WaitForProcess(process, &code) == 0 && code == 0;
}

bool BareOnce() {
  pid_t pid;
  if (posix_spawn(&pid, kArgv[0], nullptr, nullptr, const_cast<char* const*>(kArgv), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Seconds for count starts, or a negative value if one failed.
double TimeRound(bool (*once)(), int count) {
  double start = Now();
  for (int i = 0; i < count; ++i) {
    if (!once()) return -1;
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const int total = argc > 1 ? atoi(argv[1]) : 2000;
  const int rounds = argc > 2 ? atoi(argv[2]) : 20;
  if (total <= 0 || rounds <= 0 || total % rounds != 0) {
    fprintf(stderr, "usage: bench_spawn [TOTAL_PER_METHOD] [ROUNDS] (TOTAL a multiple of ROUNDS)\n");
    return 2;
  }
  const int perRound = total / rounds;
  // One of each first, so that page cache and lazy set-up count for neither.
  if (!OursOnce() || !BareOnce()) {
    fprintf(stderr, "bench_spawn: cannot start /bin/true\n");
    return 1;
  }
  double ours = 0, bare = 0;
  for (int round = 0; round < rounds; ++round) {
    // ABBA order: whichever runs second in a round gets no systematic advantage.
    bool oursFirst = round % 2 == 0;
    double first = TimeRound(oursFirst ? OursOnce : BareOnce, perRound);
    double second = TimeRound(oursFirst ? BareOnce : OursOnce, perRound);
    if (first < 0 || second < 0) {
      fprintf(stderr, "bench_spawn: a start failed\n");
      return 1;
    }
    ours += oursFirst ? first : second;
    bare += oursFirst ? second : first;
  }
  printf("starts per method: %d in %d rounds\n", total, rounds);
  printf("IPC_CreateProcess + IPC_WaitForProcess: %8.0f starts/s  %7.1f us each\n", total / ours, ours / total * 1e6);
  printf("posix_spawn + waitpid (bare):           %8.0f starts/s  %7.1f us each\n", total / bare, bare / total * 1e6);
  printf("ratio ours/bare (time): %.3f (target <= 1.15)\n", ours / bare);
  printf("report\tspawn+reap /bin/true (time per start)\t%.1f us\tposix_spawn+waitpid %.1f us\t%.3f\t<= 1.15\n",
         ours / total * 1e6, bare / total * 1e6, ours / bare);
  return 0;
}
