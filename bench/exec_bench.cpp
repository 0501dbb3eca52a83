// One-call execution cost: the IPC service's ExecPipe against a bare posix_spawn loop that
// does the same work (start the program with piped input and output, write the input,
// read all output, reap), in alternating rounds so that drift in the machine's speed
// falls on both alike.
//   1. cat with 1,900,000 bytes of input against the bare loop held to 2048-byte pieces,
//      the transport's own read and write size, 200 runs per method (target: ours/bare
//      <= 1.0: the same pieces must cost no more through the library);
//   2. the same against the bare loop in 64 KiB pieces, for information: what the
//      transport's piece size costs;
//   3. /bin/true with no input, the per-call overhead.
//
// Wall time is the figure; the processor time of this process and its children (user +
// system) is printed beside it, since it counts the work itself and is less moved by
// other load on the machine.
//
//   bench_exec [CAT_RUNS] [TRUE_RUNS]      (defaults 200 and 1000; both multiples of 10)
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "ipc/interfaces/nsIIPCService.h"
#include "module/nsQuilContractIDs.h"
#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsMemory.h"
#include "nsXPCOM.h"

extern char** environ;
extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);

namespace {

const size_t kCatBytes = 1900000;
const int kRounds = 10;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string gInput;
nsIIPCService* gService = nullptr;

bool OursRun(const char* command, const std::string& input, size_t expectedLength) {
  char* output = nullptr;
  PRUint32 length = 0;
  PRInt32 status = -1;
  nsresult rv = gService->ExecPipe(command, PR_FALSE, nullptr, input.empty() ? nullptr : input.data(),
                                   (PRUint32)input.size(), nullptr, 0, &output, &length, nullptr, nullptr, &status);
  bool ok = NS_SUCCEEDED(rv) && status == 0 && length == expectedLength &&
            (expectedLength == 0 || memcmp(output, input.data(), length) == 0);
  nsMemory::Free(output);
  return ok;
}

// The same work done directly: pipes for input and output, posix_spawnp, then one poll
// loop that writes and reads in pieces of `piece` bytes (64 KiB, the size of a pipe) until
// the output ends, then waitpid.
bool BareRun(const char* program, const std::string& input, size_t expectedLength, size_t pieceSize = 65536) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid;
  int spawned = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    return false;
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) {
    close(in[1]);
    in[1] = -1;
  }
  std::string output;
  output.reserve(expectedLength);
  static char chunk[65536];
  if (pieceSize > sizeof chunk) pieceSize = sizeof chunk;
  bool ok = true;
  for (;;) {
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {in[1], POLLOUT, 0}};
    int n = poll(fds, in[1] >= 0 ? 2 : 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (in[1] >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      size_t piece = input.size() - written < pieceSize ? input.size() - written : pieceSize;
      ssize_t w = write(in[1], input.data() + written, piece);
      if (w > 0) written += (size_t)w;
      if (w < 0 && errno != EAGAIN) ok = false;
      if (written == input.size() || !ok) {
        close(in[1]);
        in[1] = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t r = read(out[0], chunk, pieceSize);
      if (r > 0) {
        output.append(chunk, (size_t)r);
      } else if (r == 0) {
        break;
      } else if (errno != EINTR) {
        ok = false;
        break;
      }
    }
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return ok && WIFEXITED(status) && WEXITSTATUS(status) == 0 && output.size() == expectedLength &&
         memcmp(output.data(), input.data(), expectedLength) == 0;
}

bool OursCat() { return OursRun("cat", gInput, gInput.size()); }
bool BareCat() { return BareRun("cat", gInput, gInput.size()); }
// The bare loop held to the library's own piece size: the transport reads a child's output
// and writes its input 2048 bytes at a time.
bool BareCatSmallPieces() { return BareRun("cat", gInput, gInput.size(), 2048); }
bool OursTrue() { return OursRun("/bin/true", std::string(), 0); }
bool BareTrue() { return BareRun("/bin/true", std::string(), 0); }

// User + system seconds of this process and its reaped children so far.
double ProcessorTime() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage usage;
    getrusage(who, &usage);
    total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
             static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

struct Times {
  double wall = 0;
  double cpu = 0;
};

// Adds the wall and processor seconds of count runs to *times; false if a run failed.
bool TimeRound(bool (*once)(), int count, Times* times) {
  double start = Now();
  double startCpu = ProcessorTime();
  for (int i = 0; i < count; ++i) {
    if (!once()) return false;
  }
  times->wall += Now() - start;
  times->cpu += ProcessorTime() - startCpu;
  return true;
}

// Totals of each method over `total` runs in kRounds rounds, ABBA order.
bool Compare(bool (*ours)(), bool (*bare)(), int total, Times* oursTimes, Times* bareTimes) {
  if (!ours() || !bare()) return false;  // one of each first: page cache, lazy set-up
  for (int round = 0; round < kRounds; ++round) {
    bool oursFirst = round % 2 == 0;
    if (!TimeRound(oursFirst ? ours : bare, total / kRounds, oursFirst ? oursTimes : bareTimes)) return false;
    if (!TimeRound(oursFirst ? bare : ours, total / kRounds, oursFirst ? bareTimes : oursTimes)) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int catRuns = argc > 1 ? atoi(argv[1]) : 200;
  const int trueRuns = argc > 2 ? atoi(argv[2]) : 1000;
  if (catRuns <= 0 || trueRuns <= 0 || catRuns % kRounds || trueRuns % kRounds) {
    fprintf(stderr, "usage: bench_exec [CAT_RUNS] [TRUE_RUNS] (multiples of %d)\n", kRounds);
    return 2;
  }
  if (NS_FAILED(NS_InitXPCOM())) return 1;
  int result = 0;
  {
    nsCOMPtr<nsIModule> module;
    if (NS_FAILED(NSGetModule(nullptr, nullptr, getter_AddRefs(module))) ||
        NS_FAILED(nsComponentManager::RegisterModule(module))) {
      fprintf(stderr, "bench_exec: cannot register the library\n");
      return 1;
    }
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    if (!service) {
      fprintf(stderr, "bench_exec: no IPC service\n");
      return 1;
    }
    gService = service;
    gInput.resize(kCatBytes);
    for (size_t i = 0; i < kCatBytes; ++i) gInput[i] = static_cast<char>((i * 131 + i / 7) & 0xff);

    Times oursCat, bareCat, oursTrue, bareTrue, oursCatAgain, bareCatSmall;
    if (!Compare(OursCat, BareCat, catRuns, &oursCat, &bareCat) ||
        !Compare(OursCat, BareCatSmallPieces, catRuns, &oursCatAgain, &bareCatSmall) ||
        !Compare(OursTrue, BareTrue, trueRuns, &oursTrue, &bareTrue)) {
      fprintf(stderr, "bench_exec: a run failed\n");
      result = 1;
    } else {
      printf("cat with %zu bytes of input, %d runs per method in %d rounds\n", kCatBytes, catRuns, kRounds);
      printf("  ExecPipe:                   %8.2f ms per run (cpu %6.2f ms)  %5.0f MB/s\n", oursCat.wall / catRuns * 1e3,
             oursCat.cpu / catRuns * 1e3, kCatBytes * catRuns / oursCat.wall / 1e6);
      printf("  posix_spawn + poll (bare):  %8.2f ms per run (cpu %6.2f ms)  %5.0f MB/s\n", bareCat.wall / catRuns * 1e3,
             bareCat.cpu / catRuns * 1e3, kCatBytes * catRuns / bareCat.wall / 1e6);
      printf("  ratio ours/bare: time %.3f, cpu %.3f\n", oursCat.wall / bareCat.wall, oursCat.cpu / bareCat.cpu);
      printf("  against the bare loop in 2048-byte pieces: ExecPipe %.2f ms, bare %.2f ms, ratio %.3f (target <= 1.0)\n",
             oursCatAgain.wall / catRuns * 1e3, bareCatSmall.wall / catRuns * 1e3,
             oursCatAgain.wall / bareCatSmall.wall);
      printf("/bin/true, %d runs per method\n", trueRuns);
      printf("  ExecPipe:                   %8.1f us per run (cpu %6.1f us)\n", oursTrue.wall / trueRuns * 1e6,
             oursTrue.cpu / trueRuns * 1e6);
      printf("  posix_spawn + poll (bare):  %8.1f us per run (cpu %6.1f us)\n", bareTrue.wall / trueRuns * 1e6,
             bareTrue.cpu / trueRuns * 1e6);
      printf("  overhead per call: %.1f us, ratio %.3f\n", (oursTrue.wall - bareTrue.wall) / trueRuns * 1e6,
             oursTrue.wall / bareTrue.wall);
      printf("report\tExecPipe cat 1.9 MB against a bare loop in the same 2048-byte pieces (time per run)\t%.2f ms\t"
             "posix_spawn+poll 2 KiB %.2f ms\t%.3f\t<= 1.0\n",
             oursCatAgain.wall / catRuns * 1e3, bareCatSmall.wall / catRuns * 1e3, oursCatAgain.wall / bareCatSmall.wall);
      printf("report\tExecPipe cat 1.9 MB against the plain bare loop, 64 KiB pieces (time per run)\t%.2f ms\t"
             "posix_spawn+poll %.2f ms\t%.3f\t- (for information)\n",
             oursCat.wall / catRuns * 1e3, bareCat.wall / catRuns * 1e3, oursCat.wall / bareCat.wall);
      printf("report\tExecPipe cat 1.9 MB (processor time per run)\t%.2f ms\tposix_spawn+poll %.2f ms\t%.3f\t-\n",
             oursCat.cpu / catRuns * 1e3, bareCat.cpu / catRuns * 1e3, oursCat.cpu / bareCat.cpu);
      printf("report\tExecPipe /bin/true (time per call)\t%.1f us\tposix_spawn+poll %.1f us\t%.3f\t-\n",
             oursTrue.wall / trueRuns * 1e6, bareTrue.wall / trueRuns * 1e6, oursTrue.wall / bareTrue.wall);
    }
    gService = nullptr;
  }
  NS_ShutdownXPCOM();
  return result;
}
