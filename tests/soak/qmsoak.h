// Shared pieces of the soak suites: how long a load loop runs (short by default, longer
// with QUILMIME_SOAK_SECONDS), a seeded random source that names its seed, a private
// temporary directory for the suite whose emptiness is checked after every test, a
// thread-safe stream listener that can be told to fail or stop reading, and the byte
// patterns the test child writes. Main thread, but the listener, which the transport's
// reader thread calls too.
#ifndef QUILMIME_TESTS_SOAK_QMSOAK_H
#define QUILMIME_TESTS_SOAK_QMSOAK_H

#include <dirent.h>
#include <malloc.h>
#include <gtest/gtest.h>
#include <prenv.h>
#include <prrng.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "module/nsQuilContractIDs.h"
#include "nsIProxyObjectManager.h"
#include "nsIRequest.h"
#include "qmleak.h"
#include "qmscratch.h"
#include "tests/ipc/qmipc.h"

namespace qmsoak {

// Seconds a load loop runs: in the long form, its share of QUILMIME_SOAK_SECONDS (the
// time a whole suite runs); else shortDefault (the form every test run uses).
inline double Seconds(double shortDefault, double share) {
  const char* text = std::getenv("QUILMIME_SOAK_SECONDS");
  double value = text ? std::atof(text) : 0;
  return value > 0 ? value * share : shortDefault;
}

// True when the long form runs.
inline bool LongForm() { return std::getenv("QUILMIME_SOAK_SECONDS") != nullptr; }

class Deadline {
 public:
  explicit Deadline(double seconds) : mEnd(Now() + seconds) {}
  bool Passed() const { return Now() >= mEnd; }
  static double Now() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
  }

 private:
  double mEnd;
};

// A random source seeded from QUILMIME_SOAK_SEED, or from the clock; the seed is printed
// so that a failing run can be repeated.
inline std::mt19937& Random() {
  static std::mt19937 engine = [] {
    const char* text = std::getenv("QUILMIME_SOAK_SEED");
    unsigned seed = text ? (unsigned)std::strtoul(text, nullptr, 10) : (unsigned)time(nullptr);
    std::printf("soak seed %u (QUILMIME_SOAK_SEED=%u repeats this run)\n", seed, seed);
    return std::mt19937(seed);
  }();
  return engine;
}

// A number in [low, high].
inline int Between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(Random()); }

inline std::string RandomBytes(size_t count) {
  std::string bytes(count, '\0');
  for (char& c : bytes) c = (char)Between(0, 255);
  return bytes;
}

// What the test child's "write N" mode writes: byte i is i % 251.
inline std::string Pattern(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = (char)(i % 251);
  return bytes;
}

// The suite's own temporary directory: TMPDIR points into a scratch directory for the
// life of the process, so a file the library leaves there is seen.
class TempDir {
 public:
  static TempDir& Get() {
    static TempDir dir;  // removed, with the scratch directory, when the process ends
    return dir;
  }
  const std::string& Path() const { return mPath; }
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(mPath.c_str())) {
      while (struct dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }
  // Points TMPDIR at path (an unwritable or missing directory, for a fault) until Restore.
  void Redirect(const std::string& path) { SetTmpDir(path); }
  void Restore() { SetTmpDir(mPath); }

 private:
  TempDir() : mPath(mScratch.File("tmp")) {
    mkdir(mPath.c_str(), 0700);
    SetTmpDir(mPath);
  }
  static void SetTmpDir(const std::string& path) {
    // PR_SetEnv keeps the string it is given: each setting gets one of its own, kept for
    // the process's life.
    static std::vector<std::string*>* settings = new std::vector<std::string*>();
    settings->push_back(new std::string("TMPDIR=" + path));
    PR_SetEnv(settings->back()->c_str());
  }
  qmtest::ScratchDir mScratch;
  std::string mPath;
};

inline std::string Describe(const std::set<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Every soak test is checked for descriptors, children, threads and temporary files.
class SoakTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
    signal(SIGPIPE, SIG_DFL);
    TempDir::Get();
    Random();
  }
  void WarmUp() override {
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID);
    ASSERT_TRUE(proxies);
    char noise[4];
    PR_GetRandomNoise(noise, sizeof noise);
  }
  int LeakTimeoutMs() const override { return 20000; }
  void TearDown() override {
    qmtest::LeakCheckedTest::TearDown();
    std::set<std::string> left = TempDir::Get().Entries();
    EXPECT_TRUE(left.empty()) << "temporary files left: " << Describe(left);
  }
};

// A stream listener safe to call from the transport's reader thread and the main thread.
// It can fail in any of its three calls, read only part of what it is offered, or stop
// reading after some bytes.
class Collector final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // Settings, before use.
  nsresult startResult = NS_OK, stopResult = NS_OK;
  int failDataCall = -1;               // the data call (0, 1, ...) that fails
  size_t stopReadingAfter = SIZE_MAX;  // bytes, then every data call reads nothing
  PRUint32 readLimit = PR_UINT32_MAX;  // bytes per data call, at most

  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    std::lock_guard<std::mutex> hold(mLock);
    mSequence += mSequence.empty() ? "start" : " start";
    ++mStarts;
    return startResult;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    int call;
    size_t have;
    {
      std::lock_guard<std::mutex> hold(mLock);
      call = mDataCalls++;
      have = mData.size();
    }
    if (call == failDataCall) return NS_ERROR_FAILURE;
    if (have >= stopReadingAfter) return NS_OK;
    PRUint32 want = count < readLimit ? count : readLimit;
    std::string piece(want, '\0');
    PRUint32 done = 0;
    while (done < want) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(&piece[done], want - done, &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      done += read;
    }
    std::lock_guard<std::mutex> hold(mLock);
    mData.append(piece, 0, done);
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    std::lock_guard<std::mutex> hold(mLock);
    mSequence += mSequence.empty() ? "stop" : " stop";
    ++mStops;
    mStopStatus = status;
    return stopResult;
  }

  bool Stopped() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStops > 0;
  }
  int Starts() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStarts;
  }
  int Stops() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStops;
  }
  int DataCalls() {
    std::lock_guard<std::mutex> hold(mLock);
    return mDataCalls;
  }
  size_t Size() {
    std::lock_guard<std::mutex> hold(mLock);
    return mData.size();
  }
  std::string Data() {
    std::lock_guard<std::mutex> hold(mLock);
    return mData;
  }
  nsresult StopStatus() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStopStatus;
  }
  // "start stop" and so on, without the data calls.
  std::string Sequence() {
    std::lock_guard<std::mutex> hold(mLock);
    return mSequence;
  }

 private:
  ~Collector() = default;
  std::mutex mLock;
  std::string mData, mSequence;
  int mStarts = 0, mStops = 0, mDataCalls = 0;
  nsresult mStopStatus = NS_ERROR_NOT_INITIALIZED;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Collector, NS_QI_ENTRY(Collector, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(Collector, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(Collector, nsISupports, nsIStreamListener))

// Memory the process's heap has handed out and not had back, in MiB.
inline double LiveHeapMiB() {
  struct mallinfo2 info = mallinfo2();
  return (double)(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The live heap across a load loop, from the end of its first round (when what lives for
// the process's life has been made) to its end, each look taken between rounds, when no
// run is in flight. In the long form of a build without sanitizers (whose allocators keep
// their own books), growth past 16 MiB fails the test: something is kept for every run.
class GrowthWatch {
 public:
  void Look() {
    double now = LiveHeapMiB();
    if (mFirst < 0) mFirst = now;
    mLast = now;
  }
  void Check(const char* what) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    std::printf("%s: live heap %.1f MiB after the first round, %.1f MiB at the end\n", what, mFirst, mLast);
    if (LongForm()) {
      EXPECT_LT(mLast - mFirst, 16.0) << what << ": memory grows with every run";
    }
#else
    (void)what;
#endif
  }

 private:
  double mFirst = -1, mLast = 0;
};

// A byte string shown briefly: its length and where it first differs from expected.
inline std::string FirstDifference(const std::string& got, const std::string& expected) {
  size_t i = 0;
  while (i < got.size() && i < expected.size() && got[i] == expected[i]) ++i;
  if (i == got.size() && i == expected.size()) return "equal";
  return "got " + std::to_string(got.size()) + " bytes, expected " + std::to_string(expected.size()) +
         ", first difference at " + std::to_string(i);
}

}  // namespace qmsoak

#endif
