// In-process pipe throughput: a writer thread puts TOTAL bytes through NS_NewPipe2 in
// 2048-byte writes while the main thread reads them, against the same transfer through a
// POSIX pipe between two threads and against a single-thread memcpy loop of the same
// chunks (the copy's own cost). Rounds alternate so drift in the machine's speed falls on
// all alike. Target: ours at least half the rate of the POSIX pipe.
//
//   bench_pipe [MIB_PER_ROUND] [ROUNDS] [ONLY]   (defaults 256 and 5; ONLY is one of
//   small, default, posix, memcpy: run just that transfer, for timing whole processes)
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "nsIAsyncStream.h"
#include "nsIThread.h"
#include "nsXPCOM.h"

namespace {

const PRUint32 kChunk = 2048;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Shape {
  const char* name;
  PRUint32 segmentSize, segmentCount, readSize;
};

// Seconds to move total bytes through a pipe of the given shape, or -1 on a failure.
double OursOnce(const Shape& shape, unsigned long long total) {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  if (NS_FAILED(NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_FALSE, PR_FALSE, shape.segmentSize,
                            shape.segmentCount)))
    return -1;
  bool writeFailed = false;
  double start = Now();
  nsCOMPtr<nsIThread> writer;
  nsIAsyncOutputStream* rawOut = out.forget();
  nsresult rv = NS_NewThread(getter_AddRefs(writer), NS_NewRunnableFunction([rawOut, total, &writeFailed] {
    char chunk[kChunk];
    memset(chunk, 'x', sizeof chunk);
    for (unsigned long long sent = 0; sent < total; sent += kChunk) {
      PRUint32 written = 0;
      if (NS_FAILED(rawOut->Write(chunk, kChunk, &written)) || written != kChunk) {
        writeFailed = true;
        break;
      }
    }
    rawOut->Close();
    rawOut->Release();
  }));
  if (NS_FAILED(rv)) return -1;
  std::vector<char> buffer(shape.readSize);
  unsigned long long received = 0;
  for (;;) {
    PRUint32 read = 0;
    if (NS_FAILED(in->Read(buffer.data(), shape.readSize, &read))) return -1;
    if (read == 0) break;
    received += read;
  }
  writer->Join();
  double seconds = Now() - start;
  return writeFailed || received != total ? -1 : seconds;
}

struct BareArgs {
  int fd;
  unsigned long long total;
  bool failed;
};

void* BareWriter(void* arg) {
  BareArgs* args = static_cast<BareArgs*>(arg);
  char chunk[kChunk];
  memset(chunk, 'x', sizeof chunk);
  for (unsigned long long sent = 0; sent < args->total;) {
    ssize_t n = write(args->fd, chunk, kChunk);
    if (n <= 0) {
      args->failed = true;
      break;
    }
    sent += static_cast<unsigned long long>(n);
  }
  close(args->fd);
  return nullptr;
}

double BareOnce(PRUint32 readSize, unsigned long long total) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  BareArgs args{fds[1], total, false};
  double start = Now();
  pthread_t thread;
  if (pthread_create(&thread, nullptr, BareWriter, &args) != 0) return -1;
  std::vector<char> buffer(readSize);
  unsigned long long received = 0;
  for (;;) {
    ssize_t n = read(fds[0], buffer.data(), readSize);
    if (n < 0) return -1;
    if (n == 0) break;
    received += static_cast<unsigned long long>(n);
  }
  pthread_join(thread, nullptr);
  double seconds = Now() - start;
  close(fds[0]);
  return args.failed || received != total ? -1 : seconds;
}

double MemcpyOnce(unsigned long long total) {
  static char from[kChunk], to[16 * kChunk];
  memset(from, 'x', sizeof from);
  double start = Now();
  size_t slot = 0;
  for (unsigned long long done = 0; done < total; done += kChunk) {
    memcpy(to + slot * kChunk, from, kChunk);
    slot = (slot + 1) % 16;
    __asm__ __volatile__("" : : "r"(to) : "memory");
  }
  return Now() - start;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const char* only = argc > 3 ? argv[3] : "";
  if (mib == 0 || rounds <= 0) {
    fprintf(stderr, "usage: bench_pipe [MIB_PER_ROUND] [ROUNDS] [small|default|posix|memcpy]\n");
    return 2;
  }
  if (NS_FAILED(NS_InitXPCOM())) return 1;
  const unsigned long long total = mib << 20;
  const Shape shapes[] = {
      {"pipe 2048 x 4 (OpenInputStream), 2048-byte reads", 2048, 4, 2048},
      {"pipe 4096 x 16 (default), 4096-byte reads", 0, 0, 4096},
  };
  const int kShapes = sizeof shapes / sizeof shapes[0];
  if (*only) {
    double t = -1;
    if (!strcmp(only, "small")) t = OursOnce(shapes[0], total);
    if (!strcmp(only, "default")) t = OursOnce(shapes[1], total);
    if (!strcmp(only, "posix")) t = BareOnce(kChunk, total);
    if (!strcmp(only, "memcpy")) t = MemcpyOnce(total);
    NS_ShutdownXPCOM();
    if (t < 0) return 1;
    printf("%s: %.0f MB/s\n", only, static_cast<double>(total) / 1e6 / t);
    return 0;
  }
  double ours[kShapes] = {0}, bare = 0, copy = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int s = 0; s < kShapes; ++s) {
      double t = OursOnce(shapes[s], total);
      if (t < 0) {
        fprintf(stderr, "pipe transfer failed\n");
        return 1;
      }
      ours[s] += t;
    }
    double b = BareOnce(kChunk, total);
    if (b < 0) {
      fprintf(stderr, "POSIX pipe transfer failed\n");
      return 1;
    }
    bare += b;
    copy += MemcpyOnce(total);
  }
  const double mb = static_cast<double>(total) * rounds / 1e6;
  printf("%llu MiB per round, %d rounds, 2048-byte writes\n", mib, rounds);
  printf("  %-52s %9.0f MB/s\n", "POSIX pipe between two threads, 2048-byte reads", mb / bare);
  for (int s = 0; s < kShapes; ++s)
    printf("  %-52s %9.0f MB/s  (%.2f x POSIX)\n", shapes[s].name, mb / ours[s], bare / ours[s]);
  printf("  %-52s %9.0f MB/s\n", "memcpy loop of the same chunks, one thread", mb / copy);
  // One row per shape for scripts/bench-report.sh: the target is half the POSIX pipe's rate.
  for (int s = 0; s < kShapes; ++s)
    printf("report\tin-process pipe, %s (MB/s)\t%.0f MB/s\tPOSIX pipe %.0f MB/s\t%.2f\t>= 0.5\n", shapes[s].name,
           mb / ours[s], mb / bare, bare / ours[s]);
  NS_ShutdownXPCOM();
  return 0;
}
