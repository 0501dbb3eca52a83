// Pipe transport throughput: TOTAL bytes through `cat` and back, read by OpenInputStream
// (the input fed by WriteAsync), against a bare POSIX loop (posix_spawn, a thread writing
// 2048-byte chunks, the main thread reading 2048-byte chunks) and against Python's
// subprocess.run(input=...) through the same cat; also the delivery rate of AsyncRead to a
// listener (without proxy, joined). Every byte is checked against what was sent (Python's
// output by length). Rounds alternate so drift in the machine's speed falls on all alike;
// the figures are medians over the rounds.
// Targets: the transport at least 0.5 of the bare loop, at least 1.5 times Python.
//
//   bench_transport [MIB_PER_ROUND] [ROUNDS] [ONLY]   (defaults 256 and 5; ONLY is one of
//   bare, stream, async, python: run just that transfer, for timing whole processes)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsXPCOM.h"

extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);
extern char** environ;

namespace {

const PRUint32 kChunk = 2048;
const char kCat[] = "/bin/cat";

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The data sent: a pattern that a shifted or repeated chunk would not match.
std::vector<char> MakeData(unsigned long long total) {
  std::vector<char> data(total);
  for (unsigned long long i = 0; i < total; ++i) data[i] = static_cast<char>((i * 131 + (i >> 13)) & 0xFF);
  return data;
}

// A stream over a buffer it does not own (the stdin writer reads the data from it).
class BorrowedStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  BorrowedStream(const char* data, unsigned long long size) : mData(data), mSize(size) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* count) override {
    unsigned long long left = mSize - mAt;
    *count = left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<PRUint32>(left);
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    unsigned long long left = mSize - mAt;
    *read = left < count ? static_cast<PRUint32>(left) : count;
    memcpy(buffer, mData + mAt, *read);
    mAt += *read;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~BorrowedStream() = default;
  const char* mData;
  unsigned long long mSize;
  unsigned long long mAt = 0;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(BorrowedStream, nsIInputStream)

nsCOMPtr<nsIPipeTransport> StartCat(bool noProxy) {
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
  if (!transport) return nullptr;
  if (NS_FAILED(transport->Init(kCat, nullptr, 0, nullptr, 0, 0, nullptr, noProxy, PR_FALSE, nullptr))) return nullptr;
  return transport;
}

// OpenInputStream: seconds, or -1 on a failure or a wrong byte.
double OursOnce(const std::vector<char>& data) {
  double start = Now();
  nsCOMPtr<nsIPipeTransport> transport = StartCat(false);
  if (!transport) return -1;
  nsCOMPtr<nsIInputStream> output;
  if (NS_FAILED(transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(output)))) return -1;
  nsCOMPtr<nsIInputStream> input = new BorrowedStream(data.data(), data.size());
  if (NS_FAILED(transport->WriteAsync(input, static_cast<PRUint32>(data.size()), PR_TRUE))) return -1;
  char chunk[kChunk];
  unsigned long long received = 0;
  bool same = true;
  for (;;) {
    PRUint32 read = 0;
    if (NS_FAILED(output->Read(chunk, kChunk, &read))) return -1;
    if (read == 0) break;
    if (received + read > data.size() || memcmp(chunk, data.data() + received, read) != 0) same = false;
    received += read;
  }
  PRInt32 exitCode = -1;
  if (NS_FAILED(transport->ExitCode(&exitCode)) || exitCode != 0) return -1;
  double seconds = Now() - start;
  return same && received == data.size() ? seconds : -1;
}

// A listener that checks what it is given against the data.
class CheckingListener final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit CheckingListener(const std::vector<char>& data) : mData(data) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    stopped = NS_SUCCEEDED(status);
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    char chunk[kChunk];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(chunk, count < kChunk ? count : kChunk, &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      if (received + read > mData.size() || memcmp(chunk, mData.data() + received, read) != 0) same = false;
      received += read;
      count -= read;
    }
    return NS_OK;
  }
  unsigned long long received = 0;
  bool same = true;
  bool stopped = false;

 private:
  ~CheckingListener() = default;
  const std::vector<char>& mData;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(CheckingListener, nsIStreamListener)

// AsyncRead without proxy, joined: seconds, or -1.
double AsyncOnce(const std::vector<char>& data) {
  double start = Now();
  nsCOMPtr<nsIPipeTransport> transport = StartCat(true);
  if (!transport) return -1;
  nsCOMPtr<CheckingListener> listener = new CheckingListener(data);
  nsCOMPtr<nsIRequest> request;
  if (NS_FAILED(transport->AsyncRead(listener, nullptr, 0, 0, 0, getter_AddRefs(request)))) return -1;
  nsCOMPtr<nsIInputStream> input = new BorrowedStream(data.data(), data.size());
  if (NS_FAILED(transport->WriteAsync(input, static_cast<PRUint32>(data.size()), PR_TRUE))) return -1;
  if (NS_FAILED(transport->Join())) return -1;
  PRInt32 exitCode = -1;
  if (NS_FAILED(transport->ExitCode(&exitCode)) || exitCode != 0) return -1;
  double seconds = Now() - start;
  return listener->same && listener->stopped && listener->received == data.size() ? seconds : -1;
}

struct BareWriter {
  int fd;
  const std::vector<char>* data;
  bool failed;
};

void* BareWrite(void* arg) {
  BareWriter* writer = static_cast<BareWriter*>(arg);
  const char* p = writer->data->data();
  size_t left = writer->data->size();
  while (left > 0) {
    size_t want = left < kChunk ? left : kChunk;
    ssize_t n = write(writer->fd, p, want);
    if (n <= 0) {
      writer->failed = true;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(writer->fd);
  return nullptr;
}

// The bare loop: posix_spawn, a writer thread, 2048-byte reads. Seconds, or -1.
double BareOnce(const std::vector<char>& data) {
  double start = Now();
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char* const argv[] = {const_cast<char*>(kCat), nullptr};
  pid_t pid;
  int spawned = posix_spawn(&pid, kCat, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  if (spawned != 0) return -1;
  BareWriter writer{in[1], &data, false};
  pthread_t thread;
  if (pthread_create(&thread, nullptr, BareWrite, &writer) != 0) return -1;
  char chunk[kChunk];
  unsigned long long received = 0;
  bool same = true;
  for (;;) {
    ssize_t n = read(out[0], chunk, kChunk);
    if (n < 0) return -1;
    if (n == 0) break;
    if (received + n > data.size() || memcmp(chunk, data.data() + received, n) != 0) same = false;
    received += static_cast<unsigned long long>(n);
  }
  pthread_join(thread, nullptr);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  double seconds = Now() - start;
  return !writer.failed && same && received == data.size() ? seconds : -1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool HavePython() { return system("python3 -c pass >/dev/null 2>&1") == 0; }

// Python's subprocess.run(input=...) through the same cat, timed inside Python (the data
// is made before the clock starts). Seconds, or -1.
double PythonOnce(unsigned long long total) {
  std::string command =
      "python3 -c 'import subprocess, time\n"
      "n = " + std::to_string(total) + "\n"
      "data = bytes(range(256)) * (n // 256) + bytes(n % 256)\n"
      "t = time.perf_counter()\n"
      "r = subprocess.run([\"" + std::string(kCat) + "\"], input=data, stdout=subprocess.PIPE)\n"
      "t = time.perf_counter() - t\n"
      "assert len(r.stdout) == n and r.returncode == 0\n"
      "print(t)'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  double seconds = -1;
  if (fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (pclose(pipe) != 0) return -1;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned long long mib = argc > 1 ? strtoull(argv[1], nullptr, 10) : 256;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;
  const std::string only = argc > 3 ? argv[3] : "";
  if (mib == 0 || mib >= 4096 || rounds <= 0 ||
      !(only.empty() || only == "bare" || only == "stream" || only == "async" || only == "python")) {
    fprintf(stderr, "usage: bench_transport [MIB_PER_ROUND (below 4096)] [ROUNDS] [bare|stream|async|python]\n");
    return 2;
  }
  if (NS_FAILED(NS_InitXPCOM())) return 1;
  {
    nsCOMPtr<nsIModule> module;
    if (NS_FAILED(NSGetModule(nullptr, nullptr, getter_AddRefs(module))) ||
        NS_FAILED(nsComponentManager::RegisterModule(module))) {
      fprintf(stderr, "cannot register the library's components\n");
      return 1;
    }
  }
  const unsigned long long total = mib << 20;
  const std::vector<char> data = MakeData(total);
  const bool python = HavePython();

  if (!only.empty()) {
    double seconds = 0;
    for (int round = 0; round < rounds && seconds >= 0; ++round) {
      double t = only == "bare" ? BareOnce(data) : only == "stream" ? OursOnce(data)
                 : only == "async" ? AsyncOnce(data) : python ? PythonOnce(total) : -1;
      seconds = t < 0 ? -1 : seconds + t;
    }
    NS_ShutdownXPCOM();
    if (seconds < 0) {
      fprintf(stderr, "%s: the transfer failed\n", only.c_str());
      return 1;
    }
    printf("%s: %.0f MB/s\n", only.c_str(), static_cast<double>(total) * rounds / 1e6 / seconds);
    return 0;
  }

  // Each round measures all four back to back; the figures are the medians over the
  // rounds, and the ratios the medians of each round's own ratio, so that a round slowed
  // by the machine moves neither.
  std::vector<double> bare, ours, async, py, oursToBare, asyncToBare, oursToPython, asyncToPython;
  for (int round = 0; round < rounds; ++round) {
    double b = BareOnce(data), o = OursOnce(data), a = AsyncOnce(data), p = python ? PythonOnce(total) : 1;
    if (b < 0 || o < 0 || a < 0 || p < 0) {
      fprintf(stderr, "a transfer failed (bare %.3f, ours %.3f, async %.3f, python %.3f)\n", b, o, a, p);
      return 1;
    }
    bare.push_back(b);
    ours.push_back(o);
    async.push_back(a);
    py.push_back(p);
    oursToBare.push_back(b / o);
    asyncToBare.push_back(b / a);
    oursToPython.push_back(p / o);
    asyncToPython.push_back(p / a);
  }
  const double mb = static_cast<double>(total) / 1e6;
  printf("%llu MiB through %s and back per round, %d rounds (medians), 2048-byte chunks\n", mib, kCat, rounds);
  printf("  %-44s %8.0f MB/s\n", "bare POSIX loop (posix_spawn, thread, read)", mb / Median(bare));
  printf("  %-44s %8.0f MB/s  %.2f x bare\n", "transport, OpenInputStream", mb / Median(ours), Median(oursToBare));
  printf("  %-44s %8.0f MB/s  %.2f x bare\n", "transport, AsyncRead to a listener", mb / Median(async),
         Median(asyncToBare));
  if (python) {
    printf("  %-44s %8.0f MB/s\n", "python3 subprocess.run(input=...)", mb / Median(py));
    printf("  transport / python: %.2f (OpenInputStream), %.2f (AsyncRead)\n", Median(oursToPython),
           Median(asyncToPython));
  } else {
    printf("  python3 not found: the Python baseline is skipped\n");
  }
  printf("report\ttransport through cat, OpenInputStream (MB/s)\t%.0f MB/s\tbare POSIX loop %.0f MB/s\t%.2f\t>= 0.5\n",
         mb / Median(ours), mb / Median(bare), Median(oursToBare));
  printf("report\ttransport through cat, AsyncRead (MB/s)\t%.0f MB/s\tbare POSIX loop %.0f MB/s\t%.2f\t-\n",
         mb / Median(async), mb / Median(bare), Median(asyncToBare));
  if (python)
    printf("report\ttransport through cat vs Python (MB/s)\t%.0f MB/s\tsubprocess.run %.0f MB/s\t%.2f\t>= 1.5\n",
           mb / Median(ours), mb / Median(py), Median(oursToPython));
  NS_ShutdownXPCOM();
  return 0;
}
