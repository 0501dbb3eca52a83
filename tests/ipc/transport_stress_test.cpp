// Many transports at once: 64 children each echo 1 MiB back, fed through WriteAsync and
// read through a mix of the three ways (input stream on a thread of its own, asynchronous
// read through the proxy with the main loop running, asynchronous read without proxy and
// Join). Every byte is checked, and nothing is left behind. And many asynchronous reads
// ended at random points, by a failing listener or by Terminate: each listener hears its
// end once, and never as a success before all the output.
// test-labels: threaded
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIProxyObjectManager.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "qmipc.h"
#include "qmleak.h"

namespace {

const int kTransports = 64;
const size_t kBytes = 1 << 20;

class Collector final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    char buffer[4096];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer, std::min<PRUint32>(count, sizeof buffer), &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      std::lock_guard<std::mutex> hold(mLock);
      data.append(buffer, read);
      count -= read;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    std::lock_guard<std::mutex> hold(mLock);
    stopStatus = status;
    stopped = true;
    return NS_OK;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> hold(mLock);
    return stopped;
  }

  std::mutex mLock;
  std::string data;
  bool stopped = false;
  nsresult stopStatus = NS_ERROR_FAILURE;

 private:
  ~Collector() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Collector, NS_QI_ENTRY_VIA(Collector, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(Collector, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(Collector, nsISupports, nsIStreamListener))

std::string Input(int k) {
  std::string s(kBytes, '\0');
  for (size_t i = 0; i < kBytes; ++i) s[i] = (char)((i * 31 + (size_t)k * 7 + (i >> 11)) & 0xFF);
  return s;
}

class TransportStressTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
    signal(SIGPIPE, SIG_DFL);
  }
  void WarmUp() override {
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID);
    ASSERT_TRUE(proxies);
  }
  int LeakTimeoutMs() const override { return 20000; }
};

enum class Way { InputStream, Proxy, NoProxy };

struct Child {
  Way way;
  std::string input;
  nsCOMPtr<nsIPipeTransport> transport;
  nsCOMPtr<nsIInputStream> stream;
  nsCOMPtr<Collector> collector;
  nsCOMPtr<nsIRequest> request;
  std::string readOutput;
  std::thread reader;
};

TEST_F(TransportStressTest, SixtyFourChildrenEchoAMebibyteEach) {
  const PRInt32 baselineThreads = NS_GetLiveThreadCount();
  std::vector<Child> runs(kTransports);
  std::atomic<int> readersDone{0};
  int readers = 0;
  std::string child = qmtest::ChildPath();
  const char* args[] = {"echo"};
  for (int k = 0; k < kTransports; ++k) {
    Child& run = runs[k];
    run.way = (Way)(k % 3);
    run.input = Input(k);
    run.transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    ASSERT_TRUE(run.transport);
    ASSERT_EQ(NS_OK, run.transport->Init(child.c_str(), args, 1, nullptr, 0, 0, nullptr, run.way == Way::NoProxy,
                                         PR_FALSE, nullptr));
    switch (run.way) {
      case Way::InputStream:
        ASSERT_EQ(NS_OK, run.transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(run.stream)));
        ++readers;
        run.reader = std::thread([&run, &readersDone] {
          char buffer[8192];
          for (;;) {
            PRUint32 read = 0;
            if (NS_FAILED(run.stream->Read(buffer, sizeof buffer, &read)) || read == 0) break;
            run.readOutput.append(buffer, read);
          }
          readersDone++;
        });
        break;
      case Way::Proxy:
      case Way::NoProxy:
        run.collector = new Collector();
        ASSERT_EQ(NS_OK, run.transport->AsyncRead(run.collector, nullptr, 0, 0, 0, getter_AddRefs(run.request)));
        break;
    }
    // The input goes in on a thread of its own: this thread must stay free to serve the
    // proxied calls (and a synchronous writer that also had to drain the output would
    // wait for itself).
    char* copy = static_cast<char*>(nsMemory::Clone(run.input.data(), kBytes));
    nsCOMPtr<nsIInputStream> source;
    ASSERT_EQ(NS_OK, NS_NewByteArrayInputStream(getter_AddRefs(source), copy, (PRUint32)kBytes));
    ASSERT_EQ(NS_OK, run.transport->WriteAsync(source, (PRUint32)kBytes, PR_TRUE));
  }

  EXPECT_TRUE(qmtest::RunMainLoopUntil(
      [&] {
        if (readersDone.load() != readers) return false;
        for (Child& run : runs)
          if (run.collector && !run.collector->Stopped()) return false;
        return true;
      },
      300000));

  for (int k = 0; k < kTransports; ++k) {
    Child& run = runs[k];
    SCOPED_TRACE("transport " + std::to_string(k));
    if (run.reader.joinable()) run.reader.join();
    if (run.way == Way::NoProxy) {
      EXPECT_EQ(NS_OK, run.transport->Join());
    }
    const std::string& output = run.collector ? run.collector->data : run.readOutput;
    EXPECT_EQ(kBytes, output.size());
    EXPECT_TRUE(output == run.input) << "output differs";
    if (run.collector) {
      EXPECT_EQ(NS_OK, run.collector->stopStatus);
    }
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, run.transport->ExitCode(&exitCode));
    EXPECT_EQ(0, exitCode);
    EXPECT_EQ(NS_OK, run.transport->Terminate());
  }
  runs.clear();
  // The proxied stops of the last transports may still be finishing on this thread.
  qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == baselineThreads; }, 20000);
}

// A listener that fails on one of its data calls (0: none), counting its stops.
class EndCounter final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit EndCounter(int failCall) : mFailCall(failCall) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mStarts;
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    {
      std::lock_guard<std::mutex> hold(mLock);
      if (++mDataCalls == mFailCall) return NS_ERROR_ILLEGAL_VALUE;
    }
    char buffer[4096];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer, std::min<PRUint32>(count, sizeof buffer), &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      std::lock_guard<std::mutex> hold(mLock);
      mBytes += read;
      count -= read;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mStops;
    mStopStatus = status;
    return NS_OK;
  }
  size_t Bytes() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBytes;
  }
  bool Failed() {
    std::lock_guard<std::mutex> hold(mLock);
    return mFailCall > 0 && mDataCalls >= mFailCall;
  }
  void Get(int* starts, int* stops, nsresult* status) {
    std::lock_guard<std::mutex> hold(mLock);
    *starts = mStarts;
    *stops = mStops;
    *status = mStopStatus;
  }

 private:
  ~EndCounter() = default;
  const int mFailCall;
  std::mutex mLock;
  size_t mBytes = 0;
  int mStarts = 0, mStops = 0, mDataCalls = 0;
  nsresult mStopStatus = NS_ERROR_NOT_INITIALIZED;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(EndCounter, NS_QI_ENTRY_VIA(EndCounter, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(EndCounter, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(EndCounter, nsISupports, nsIStreamListener))

TEST_F(TransportStressTest, ReadsEndedAtRandomPointsAreEachStoppedOnce) {
  const int kReads = 48;
  const size_t kOutput = 2000000;
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const PRInt32 baselineThreads = NS_GetLiveThreadCount();
  struct Read {
    bool noProxy;
    int failCall;        // 0: the listener never fails
    long terminateAfter; // bytes; -1: never terminated, the read ends by itself
    bool terminated = false;
    nsCOMPtr<nsIPipeTransport> transport;
    nsCOMPtr<EndCounter> listener;
    nsCOMPtr<nsIRequest> request;
  };
  std::vector<Read> reads(kReads);
  std::string child = qmtest::ChildPath();
  std::string size = std::to_string(kOutput);
  const char* args[] = {"write", size.c_str()};
  for (int k = 0; k < kReads; ++k) {
    Read& r = reads[k];
    r.noProxy = k % 2 == 1;
    int kind = (k / 2) % 3;
    // A failing listener left to end by itself; Terminate at a random point; and, without
    // a proxy (where Terminate waits for the poller), both. Through the proxy a failure
    // racing a Terminate may find the listener already let go, so that mix is not made.
    r.failCall = kind != 1 ? (int)(random() % 40) + 1 : 0;
    r.terminateAfter = kind == 0 || (kind == 2 && !r.noProxy) ? -1 : (long)(random() % (kOutput + 1));
    r.transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    ASSERT_TRUE(r.transport);
    ASSERT_EQ(NS_OK, r.transport->Init(child.c_str(), args, 2, nullptr, 0, 0, nullptr, r.noProxy, PR_FALSE, nullptr));
    r.listener = new EndCounter(r.failCall);
    ASSERT_EQ(NS_OK, r.transport->AsyncRead(r.listener, nullptr, 0, 0, 0, getter_AddRefs(r.request)));
  }
  // Terminate each read that is to be cut once it has had its bytes; the rest end alone.
  EXPECT_TRUE(qmtest::RunMainLoopUntil(
      [&] {
        bool pending = false;
        for (Read& r : reads) {
          if (r.terminateAfter < 0 || r.terminated) continue;
          PRBool attached = PR_TRUE;
          r.transport->IsAttached(&attached);
          if ((long)r.listener->Bytes() >= r.terminateAfter || !attached) {
            EXPECT_EQ(NS_OK, r.transport->Terminate());
            r.terminated = true;
          } else {
            pending = true;
          }
        }
        return !pending;
      },
      120000));
  for (Read& r : reads) {
    if (r.noProxy) {
      EXPECT_EQ(NS_OK, r.transport->Join());
    }
  }
  // Every poller gone, every proxied stop delivered.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == baselineThreads; }, 60000));
  for (int k = 0; k < kReads; ++k) {
    Read& r = reads[k];
    SCOPED_TRACE("read " + std::to_string(k) + (r.noProxy ? ", no proxy" : ", proxy") + ", fails on call " +
                 std::to_string(r.failCall) + ", terminated after " + std::to_string(r.terminateAfter));
    int starts = 0, stops = 0;
    nsresult status = NS_OK;
    r.listener->Get(&starts, &stops, &status);
    EXPECT_EQ(1, starts);
    if (r.listener->Failed()) {
      EXPECT_EQ(1, stops);
      EXPECT_EQ(NS_ERROR_ILLEGAL_VALUE, status);
    } else if (r.noProxy || r.terminateAfter < 0) {
      EXPECT_EQ(1, stops);
    } else {
      EXPECT_LE(stops, 1) << "a cut read through the proxy is let go";
    }
    if (stops == 1 && status == NS_OK) {
      EXPECT_EQ(kOutput, r.listener->Bytes()) << "a normal stop before all the output";
    }
    EXPECT_EQ(NS_OK, r.transport->Terminate());
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, r.transport->ExitCode(&exitCode));
  }
  reads.clear();
  qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == baselineThreads; }, 20000);
}

}  // namespace
