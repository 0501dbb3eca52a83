// Faults: a child killed from outside mid-stream, a child that closes its output and
// keeps running, a child that floods its standard error past a console's limits, Cancel
// and Terminate at random points of an asynchronous read, a consumer that stops reading,
// the temporary directory unwritable while a buffer spills, a module whose dependency is
// missing, and a listener that fails in each of its calls. Each must end with a clear
// result, promptly, with every byte it did deliver intact and nothing left behind.
// test-labels: threaded soak
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include "host/qhHostComponents.h"
#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIIPCRequest.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "qmsoak.h"
#include "tests/pgpmime/qmtestengine.h"

namespace {

using qmsoak::Between;
using qmsoak::Collector;
using qmsoak::Deadline;

enum class Way { Stream, Proxy, NoProxy };
const Way kWays[] = {Way::Stream, Way::Proxy, Way::NoProxy};
const char* Name(Way way) {
  switch (way) {
    case Way::Stream: return "input stream";
    case Way::Proxy: return "AsyncRead through the proxy";
    case Way::NoProxy: return "AsyncRead without proxy";
  }
  return "?";
}

class FaultsTest : public qmsoak::SoakTest {
 protected:
  static void SetUpTestSuite() {
    qmsoak::SoakTest::SetUpTestSuite();
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    qmtest::RegisterTestEngine();
  }
  void SetUp() override {
    qmsoak::SoakTest::SetUp();
    mBaselineThreads = NS_GetLiveThreadCount();
  }
  void TearDown() override {
    qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; }, 20000);
    qmsoak::SoakTest::TearDown();
  }

  // Starts the test child with args; *pid is its process id.
  nsCOMPtr<nsIPipeTransport> Start(const std::vector<std::string>& args, bool noProxy, pid_t* pid = nullptr,
                                   nsIPipeListener* console = nullptr, bool merge = false) {
    qmtest::ResourceSnapshot before = qmtest::ResourceSnapshot::Take();
    nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    EXPECT_TRUE(transport);
    if (!transport) return nullptr;
    qmtest::CStrings argv(args);
    nsresult rv = transport->Init(qmtest::ChildPath().c_str(), argv.Get(), argv.Count(), nullptr, 0, 0, nullptr,
                                  noProxy, merge, console);
    EXPECT_EQ(NS_OK, rv);
    if (NS_FAILED(rv)) return nullptr;
    if (pid) {
      *pid = -1;
      for (pid_t child : qmtest::ResourceSnapshot::Take().children)
        if (!before.children.count(child)) *pid = child;
      EXPECT_GT(*pid, 0);
    }
    return transport;
  }

  // Reads a stream on a thread of its own into output until its end.
  static std::thread ReadAll(nsIInputStream* stream, std::string* output, std::atomic<bool>* done) {
    nsCOMPtr<nsIInputStream> held = stream;
    return std::thread([held, output, done] {
      char buffer[8192];
      for (;;) {
        PRUint32 read = 0;
        if (NS_FAILED(held->Read(buffer, sizeof buffer, &read)) || read == 0) break;
        output->append(buffer, read);
      }
      *done = true;
    });
  }

  PRInt32 mBaselineThreads = 0;
};

bool IsPrefixOfPattern(const std::string& data) { return data == qmsoak::Pattern(data.size()); }

TEST_F(FaultsTest, ChildKilledFromOutsideMidStream) {
  for (Way way : kWays) {
    SCOPED_TRACE(Name(way));
    pid_t pid = -1;
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", "200000000"}, way == Way::NoProxy, &pid);
    ASSERT_TRUE(transport);
    transport->CloseStdin();
    std::string output;
    std::atomic<bool> done{false};
    std::thread reader;
    nsCOMPtr<Collector> collector;
    nsCOMPtr<nsIRequest> request;
    if (way == Way::Stream) {
      nsCOMPtr<nsIInputStream> stream;
      ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
      reader = ReadAll(stream, &output, &done);
    } else {
      collector = new Collector();
      ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    }
    auto received = [&] { return collector ? collector->Size() : (size_t)0; };
    // Some output first, then the kill from outside while the child is writing.
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector ? received() > 100000 : true; }));
    if (!collector) usleep(20000);
    ASSERT_EQ(0, kill(pid, SIGKILL));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector ? collector->Stopped() : done.load(); }));
    if (reader.joinable()) reader.join();
    if (collector) {
      EXPECT_EQ("start stop", collector->Sequence());
      EXPECT_EQ(NS_OK, collector->StopStatus());
      output = collector->Data();
    }
    EXPECT_LT(output.size(), 200000000u);
    EXPECT_TRUE(IsPrefixOfPattern(output)) << "the bytes before the kill are damaged";
    if (way == Way::NoProxy) {
      EXPECT_EQ(NS_OK, transport->Join());
    }
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    EXPECT_EQ(256, exitCode);
    EXPECT_EQ(NS_OK, transport->Terminate());
  }
}

TEST_F(FaultsTest, ChildThatClosesItsOutputAndKeepsRunning) {
  for (Way way : kWays) {
    SCOPED_TRACE(Name(way));
    nsCOMPtr<nsIPipeTransport> transport =
        Start({"stdout", "bye", "--", "close-stdout-and-sleep", "600000"}, way == Way::NoProxy);
    ASSERT_TRUE(transport);
    std::string output;
    std::atomic<bool> done{false};
    std::thread reader;
    nsCOMPtr<Collector> collector;
    nsCOMPtr<nsIRequest> request;
    if (way == Way::Stream) {
      nsCOMPtr<nsIInputStream> stream;
      ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
      reader = ReadAll(stream, &output, &done);
    } else {
      collector = new Collector();
      ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    }
    // The end of the output comes while the child still runs.
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector ? collector->Stopped() : done.load(); }));
    if (reader.joinable()) reader.join();
    if (collector) output = collector->Data();
    EXPECT_EQ("bye", output);
    if (way == Way::NoProxy) {
      EXPECT_EQ(NS_OK, transport->Join());
    }
    double start = Deadline::Now();
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    EXPECT_EQ(256, exitCode) << "the running child is killed";
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_LT(Deadline::Now() - start, 5.0);
  }
}

TEST_F(FaultsTest, ChildThatClosesItsOutputAndKeepsItsErrorOpenIsEndedByTerminate) {
  // The output's end waits for the error output's end, which this child holds open:
  // only Terminate ends it, and it must, promptly.
  for (Way way : {Way::Proxy, Way::NoProxy}) {
    SCOPED_TRACE(Name(way));
    nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
    ASSERT_TRUE(console);
    ASSERT_EQ(NS_OK, console->Open(500, 80, PR_TRUE));
    nsCOMPtr<nsIPipeTransport> transport =
        Start({"stderr", "still here", "--", "close-stdout-and-sleep", "600000"}, way == Way::NoProxy, nullptr,
              console);
    ASSERT_TRUE(transport);
    nsCOMPtr<Collector> collector = new Collector();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    qmtest::RunMainLoopUntil([] { return false; }, 100);
    double start = Deadline::Now();
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_LT(Deadline::Now() - start, 5.0);
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; }));
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    EXPECT_EQ(256, exitCode);
    char* data = nullptr;
    ASSERT_EQ(NS_OK, console->GetData(&data));
    EXPECT_STREQ("still here", data);
    nsMemory::Free(data);
    console->Shutdown();
  }
}

TEST_F(FaultsTest, ErrorFloodPastTheConsoleLimits) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    char floodByte;        // 0: lines "err N"
    std::string expected;  // the standard output
  };
  const size_t kFlood = qmsoak::LongForm() ? 64u << 20 : 8u << 20;
  std::string outLines;
  for (int i = 0; i < 200000; ++i) outLines += "out " + std::to_string(i) + "\n";
  const Case cases[] = {
      {"one endless line", {"ewrite", std::to_string(kFlood), "E", "--", "write", "100000"}, 'E',
       qmsoak::Pattern(100000)},
      {"many short lines", {"interleave", "200000", "--", "write", "100000"}, 0, outLines + qmsoak::Pattern(100000)},
  };
  for (const Case& c : cases) {
    for (bool sharedConsole : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sharedConsole ? ", the service's console" : ", a console of its own"));
      nsCOMPtr<nsIPipeConsole> console;
      if (sharedConsole) {
        nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
        ASSERT_EQ(NS_OK, service->GetConsole(getter_AddRefs(console)));
      } else {
        console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
        ASSERT_TRUE(console);
        ASSERT_EQ(NS_OK, console->Open(500, 80, PR_TRUE));
      }
      nsCOMPtr<nsIPipeTransport> transport =
          Start(c.args, false, nullptr, sharedConsole ? nullptr : console.get());
      ASSERT_TRUE(transport);
      transport->CloseStdin();
      nsCOMPtr<nsIInputStream> stream;
      ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
      std::string output;
      std::atomic<bool> done{false};
      std::thread reader = ReadAll(stream, &output, &done);
      reader.join();
      PRInt32 exitCode = -1;
      EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
      EXPECT_EQ(0, exitCode);
      EXPECT_TRUE(output == c.expected) << "the output suffers from the flood: "
                                        << qmsoak::FirstDifference(output, c.expected);
      EXPECT_EQ(NS_OK, transport->Terminate());

      // The shared console's reader takes the rest in on its own time: wait for the last
      // line to arrive.
      std::string text;
      std::string lastLine = c.floodByte ? "" : "err 199999\n";
      auto take = [&] {
        PRUint32 count = 0;
        char* data = nullptr;
        if (NS_FAILED(console->GetByteData(&count, &data))) return false;
        text.assign(data, count);
        nsMemory::Free(data);
        if (lastLine.empty()) return text.size() >= 80 * 500;
        return text.size() >= lastLine.size() && text.compare(text.size() - lastLine.size(), lastLine.size(), lastLine) == 0;
      };
      EXPECT_TRUE(qmtest::RunMainLoopUntil(take, 20000)) << "the flood's last line never arrived";
      size_t lines = 0, column = 0, longest = 0;
      for (char ch : text) {
        if (ch == '\n') {
          ++lines;
          column = 0;
        } else {
          longest = std::max(longest, ++column);
        }
      }
      EXPECT_LE(lines, 500u);
      EXPECT_LE(longest, 80u);
      EXPECT_LE(text.size(), 501u * 81u) << "the console holds more than its limits";
      PRBool overflowed = PR_FALSE;
      EXPECT_EQ(NS_OK, console->GetOverflowed(&overflowed));
      EXPECT_TRUE(overflowed);
      if (c.floodByte) {
        EXPECT_EQ(std::string::npos, text.find_first_not_of("E\n"));
      }
      if (!sharedConsole) console->Shutdown();
    }
  }
}

TEST_F(FaultsTest, CancelAndTerminateAtRandomPointsOfAnAsynchronousRead) {
  const size_t kBytes = 4 << 20;
  Deadline deadline(qmsoak::Seconds(3, 0.85));
  int runs = 0;
  do {
    bool noProxy = Between(0, 1) == 1;
    bool cancel = Between(0, 1) == 1;
    // Where to act: at once, after some bytes, or after the end.
    int point = Between(0, 2);
    size_t after = point == 0 ? 0 : point == 1 ? (size_t)Between(1, (int)kBytes) : kBytes;
    SCOPED_TRACE(std::string(noProxy ? "no proxy" : "proxy") + (cancel ? ", Cancel" : ", Terminate") +
                 " after " + std::to_string(after) + " bytes");
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", std::to_string(kBytes)}, noProxy);
    ASSERT_TRUE(transport);
    transport->CloseStdin();
    nsCOMPtr<Collector> collector = new Collector();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    if (after > 0) {
      EXPECT_TRUE(qmtest::RunMainLoopUntil(
          [&] { return collector->Size() >= after || collector->Stopped(); }, 60000));
    }
    double start = Deadline::Now();
    if (cancel) {
      EXPECT_EQ(NS_OK, request->Cancel(NS_BINDING_ABORTED));
      nsresult status = NS_OK;
      request->GetStatus(&status);
      EXPECT_NE(NS_OK, status);
    }
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_LT(Deadline::Now() - start, 5.0);
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    // Done, killed, or ended by the broken pipe of its output when the reader stopped.
    EXPECT_TRUE(exitCode == 0 || exitCode == 256 || exitCode == 128 + SIGPIPE) << exitCode;
    // What arrived is intact; a stop comes at most once, and only after a start.
    qmtest::RunMainLoopUntil([] { return false; }, 5);
    std::string data = collector->Data();
    EXPECT_TRUE(IsPrefixOfPattern(data)) << "damaged after " << data.size() << " bytes";
    EXPECT_LE(collector->Stops(), 1);
    EXPECT_LE(collector->Stops(), collector->Starts());
    if (collector->Stops() == 1 && collector->StopStatus() == NS_OK) {
      EXPECT_EQ(kBytes, data.size()) << "a normal stop after only part of the output";
    }
    ++runs;
  } while (!deadline.Passed() && !HasFailure());
  std::printf("%d reads ended at random points\n", runs);
}

// A read cut off by Terminate has not ended: the listener must not hear a normal stop
// for the part of the output it got before the kill. Through the proxy it is let go;
// without one it hears, once, that the read was aborted.
TEST_F(FaultsTest, TerminateInTheMiddleOfAReadIsNoNormalEnd) {
  for (bool noProxy : {false, true}) {
    SCOPED_TRACE(noProxy ? "no proxy" : "proxy");
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", "200000000"}, noProxy);
    ASSERT_TRUE(transport);
    transport->CloseStdin();
    nsCOMPtr<Collector> collector = new Collector();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector->Size() >= 100000; }));
    EXPECT_EQ(NS_OK, transport->Terminate());
    qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; });
    if (noProxy) {
      EXPECT_EQ("start stop", collector->Sequence());
      EXPECT_EQ(NS_BINDING_ABORTED, collector->StopStatus()) << "a cut read was stopped as a success";
    } else {
      EXPECT_EQ("start", collector->Sequence()) << "a cut read was stopped";
    }
    EXPECT_TRUE(IsPrefixOfPattern(collector->Data()));
  }
}

TEST_F(FaultsTest, ConsumerThatStopsReading) {
  // A stream consumer that stops: the child and the poller block on full pipes until
  // Terminate, which must end both at once.
  {
    SCOPED_TRACE("input stream");
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", "200000000"}, false);
    ASSERT_TRUE(transport);
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
    std::string output;
    char buffer[4096];
    while (output.size() < 100000) {
      PRUint32 read = 0;
      ASSERT_EQ(NS_OK, stream->Read(buffer, sizeof buffer, &read));
      ASSERT_GT(read, 0u);
      output.append(buffer, read);
    }
    usleep(50000);
    double start = Deadline::Now();
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_LT(Deadline::Now() - start, 5.0);
    EXPECT_TRUE(IsPrefixOfPattern(output));
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    // Ended by the kill (256), or by the broken pipe it met first once the poller let go
    // of its output (128 + SIGPIPE): either way Terminate ended it.
    EXPECT_TRUE(exitCode == 256 || exitCode == 128 + SIGPIPE) << exitCode;
  }
  // A listener that stops taking data (reads nothing, returns success) would be offered
  // the same bytes again at once, for ever: the read fails instead, and ends by itself.
  for (bool noProxy : {false, true}) {
    SCOPED_TRACE(noProxy ? "listener, no proxy" : "listener, proxy");
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", "200000000"}, noProxy);
    ASSERT_TRUE(transport);
    nsCOMPtr<Collector> collector = new Collector();
    collector->stopReadingAfter = 100000;
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
      PRBool attached = PR_TRUE;
      transport->IsAttached(&attached);
      return !attached;
    })) << "the read goes on";
    nsresult status = NS_OK;
    request->GetStatus(&status);
    EXPECT_EQ(NS_ERROR_UNEXPECTED, status);
    // The listener hears of the failure once (through the proxy, on this thread).
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector->Stopped(); }));
    EXPECT_EQ("start stop", collector->Sequence());
    EXPECT_EQ(NS_ERROR_UNEXPECTED, collector->StopStatus());
    double start = Deadline::Now();
    if (noProxy) {
      EXPECT_EQ(NS_OK, transport->Join());
    }
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_LT(Deadline::Now() - start, 5.0);
    // The listener that started hears one stop, with the failure that ended the read.
    EXPECT_EQ("start stop", collector->Sequence());
    EXPECT_EQ(NS_ERROR_UNEXPECTED, collector->StopStatus());
    EXPECT_TRUE(IsPrefixOfPattern(collector->Data()));
    PRInt32 exitCode = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    // Killed, or ended by the broken pipe of its output.
    EXPECT_TRUE(exitCode == 256 || exitCode == 128 + SIGPIPE) << exitCode;
  }
}

TEST_F(FaultsTest, ListenerThatFailsInEachOfItsCalls) {
  const size_t kBytes = 1 << 20;
  struct Case {
    const char* name;
    nsresult start = NS_OK, stop = NS_OK;
    int failData = -1;
  };
  const Case cases[] = {
      {"start fails", NS_ERROR_FAILURE, NS_OK, -1},
      {"first data call fails", NS_OK, NS_OK, 0},
      {"a later data call fails", NS_OK, NS_OK, 3},
      {"stop fails", NS_OK, NS_ERROR_FAILURE, -1},
  };
  for (const Case& c : cases) {
    for (bool noProxy : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (noProxy ? ", no proxy" : ", proxy"));
      nsCOMPtr<nsIPipeTransport> transport = Start({"write", std::to_string(kBytes)}, noProxy);
      ASSERT_TRUE(transport);
      transport->CloseStdin();
      nsCOMPtr<Collector> collector = new Collector();
      collector->startResult = c.start;
      collector->stopResult = c.stop;
      collector->failDataCall = c.failData;
      collector->readLimit = 4096;
      nsCOMPtr<nsIRequest> request;
      ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
      // The read ends by itself: the output is read to its end or abandoned.
      PRBool attached = PR_TRUE;
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
        attached = PR_FALSE;
        transport->IsAttached(&attached);
        return !attached;
      }, 30000)) << "the read never ends";
      if (noProxy) {
        EXPECT_EQ(NS_OK, transport->Join());
      }
      nsresult status = NS_OK;
      request->GetStatus(&status);
      std::string data = collector->Data();
      EXPECT_TRUE(IsPrefixOfPattern(data));
      if (c.start != NS_OK) {
        EXPECT_EQ("start", collector->Sequence());
        EXPECT_EQ(0, collector->DataCalls());
      } else if (c.failData >= 0) {
        EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector->Stopped(); }));
        EXPECT_EQ("start stop", collector->Sequence());
        EXPECT_EQ(NS_ERROR_FAILURE, collector->StopStatus()) << "a failed read must not be stopped as a success";
        EXPECT_EQ(c.failData + 1, collector->DataCalls()) << "data after the failure";
        EXPECT_EQ(NS_ERROR_FAILURE, status);
      } else {
        EXPECT_EQ("start stop", collector->Sequence());
        EXPECT_EQ(kBytes, data.size());
      }
      EXPECT_EQ(NS_OK, transport->Terminate());
      if (c.failData >= 0) {
        // One stop, and never as a success: it carries the listener's own failure.
        EXPECT_EQ("start stop", collector->Sequence());
        EXPECT_EQ(NS_ERROR_FAILURE, collector->StopStatus()) << "a failed read was stopped as a success";
      }
      PRInt32 exitCode = -1;
      EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    }
  }
}

class FailingObserver final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit FailingObserver(bool failStart) : mFailStart(failStart) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    ++starts;
    return mFailStart ? NS_ERROR_FAILURE : NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override {
    ++stops;
    return NS_ERROR_FAILURE;
  }
  std::atomic<int> starts{0}, stops{0};

 private:
  ~FailingObserver() = default;
  bool mFailStart;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(FailingObserver, nsIRequestObserver)

nsrefcnt RefCount(nsISupports* object) {
  object->AddRef();
  return object->Release();
}

// An ExecAsync observer that fails its start or its stop: the request ends by itself
// (the child ended and reaped) and lets go of everything. After a failed stop even a
// request dropped without Close is freed with its listener, which holds the request as
// its observer's context; after a failed start no stop comes to end that hold, and Close
// does it.
TEST_F(FaultsTest, ExecAsyncObserverThatFails) {
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  for (bool failStart : {true, false}) {
    for (bool console : {false, true}) {
      SCOPED_TRACE(std::string(failStart ? "start fails" : "stop fails") +
                   (console ? ", pipe console listener" : ", IPC buffer listener"));
      nsCOMPtr<nsIPipeListener> listener;
      if (console) {
        nsCOMPtr<nsIPipeConsole> pipeConsole = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
        ASSERT_EQ(NS_OK, pipeConsole->Open(10, 80, PR_TRUE));
        listener = pipeConsole;
      } else {
        nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
        ASSERT_EQ(NS_OK, buffer->Open(1 << 20, PR_FALSE));
        listener = buffer;
      }
      nsCOMPtr<FailingObserver> observer = new FailingObserver(failStart);
      nsCOMPtr<nsIIPCRequest> request;
      std::string command = qmtest::ChildPath() + " write 300000";
      ASSERT_EQ(NS_OK, service->ExecAsync(command.c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0, listener, nullptr,
                                          observer, getter_AddRefs(request)));
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
        PRBool pending = PR_TRUE;
        request->IsPending(&pending);
        return !pending;
      })) << "the request goes on";
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return failStart || observer->stops.load() == 1; }));
      EXPECT_EQ(1, observer->starts.load());
      EXPECT_EQ(failStart ? 0 : 1, observer->stops.load());
      PRInt32 exitCode = -1;
      nsCOMPtr<nsIPipeTransport> transport;
      ASSERT_EQ(NS_OK, request->GetPipeTransport(getter_AddRefs(transport)));
      EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
      EXPECT_TRUE(exitCode == 0 || exitCode == 256 || exitCode == 128 + SIGPIPE) << exitCode;
      transport = nullptr;
      if (failStart) {
        EXPECT_EQ(NS_OK, request->Close(PR_FALSE));
      }
      request = nullptr;
      if (!failStart) {
        EXPECT_EQ(1u, RefCount(observer)) << "the listener still holds the observer, and the request as its context";
      }
      // A console's reader thread holds it until the console is shut down.
      if (console) listener->Shutdown();
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; }));
      EXPECT_EQ(1u, RefCount(listener)) << "the dropped request and its listener keep each other";
      listener->Shutdown();
    }
  }
}

// ExecAsync requests closed (with or without abort) at random points of their output:
// what the listener kept is intact, a stop comes at most once and only for the whole
// output, and the request and its child are gone.
TEST_F(FaultsTest, ExecAsyncClosedAtRandomPoints) {
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  const size_t kBytes = 2 << 20;
  Deadline deadline(qmsoak::Seconds(1, 0.05));
  int runs = 0;
  do {
    bool abort = Between(0, 1) == 1;
    size_t after = (size_t)Between(0, (int)kBytes);
    SCOPED_TRACE(std::string(abort ? "Close with abort" : "Close") + " after " + std::to_string(after) + " bytes");
    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    ASSERT_EQ(NS_OK, buffer->Open((PRInt32)kBytes, PR_FALSE));
    nsCOMPtr<FailingObserver> observer = new FailingObserver(false);
    nsCOMPtr<nsIIPCRequest> request;
    std::string command = qmtest::ChildPath() + " write " + std::to_string(kBytes);
    ASSERT_EQ(NS_OK, service->ExecAsync(command.c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0, buffer, nullptr,
                                        observer, getter_AddRefs(request)));
    PRUint32 total = 0;
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
      buffer->GetTotalBytes(&total);
      return total >= after || observer->stops.load() > 0;
    }));
    double start = Deadline::Now();
    EXPECT_EQ(NS_OK, request->Close(abort));
    EXPECT_LT(Deadline::Now() - start, 5.0);
    PRBool pending = PR_TRUE;
    EXPECT_EQ(NS_OK, request->IsPending(&pending));
    EXPECT_FALSE(pending);
    request = nullptr;
    qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; });
    PRUint32 count = 0;
    char* data = nullptr;
    ASSERT_EQ(NS_OK, buffer->GetByteData(&count, &data));
    std::string kept(data, count);
    nsMemory::Free(data);
    if (!abort) {
      EXPECT_TRUE(IsPrefixOfPattern(kept)) << "damaged after " << kept.size() << " bytes";
    }
    EXPECT_LE(observer->stops.load(), 1);
    if (observer->stops.load() == 1 && !abort) {
      EXPECT_EQ(kBytes, kept.size()) << "a stop for part of the output";
    }
    buffer->Shutdown();
    EXPECT_EQ(1u, RefCount(buffer)) << "the closed request is still held";
    ++runs;
  } while (!deadline.Passed() && !HasFailure());
  std::printf("%d requests closed at random points\n", runs);
}

// A buffer that spills into a temporary directory that cannot take the file, or a file
// that cannot grow: the failure is reported, the bytes in memory stay, and the stream
// face never hands out the incomplete data as if it were all.
TEST_F(FaultsTest, TemporaryDirectoryUnwritableDuringASpill) {
  const std::string data = qmsoak::RandomBytes(300000);
  struct Case {
    const char* name;
    std::string tmpdir;  // empty: the suite's own
    rlim_t fileLimit;    // RLIM_INFINITY: no limit
  };
  const std::string missing = qmsoak::TempDir::Get().Path() + "/missing/dir";
  const Case cases[] = {
      {"no such directory", missing, RLIM_INFINITY},
      {"a file in place of the directory", "/dev/null", RLIM_INFINITY},
      {"the disk fills up during the spill", "", 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct rlimit oldLimit;
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    if (!c.tmpdir.empty()) qmsoak::TempDir::Get().Redirect(c.tmpdir);
    struct rlimit limit = oldLimit;
    limit.rlim_cur = c.fileLimit;
    setrlimit(RLIMIT_FSIZE, &limit);

    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    ASSERT_TRUE(buffer);
    ASSERT_EQ(NS_OK, buffer->Open(1000, PR_TRUE));
    nsresult first = NS_OK;
    for (size_t at = 0; at < data.size(); at += 1024) {
      nsresult rv = buffer->WriteBuf(data.data() + at, (PRUint32)std::min<size_t>(1024, data.size() - at));
      if (first == NS_OK) first = rv;
    }
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    qmsoak::TempDir::Get().Restore();
    signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(NS_ERROR_FAILURE, first) << "the lost spill is not reported";
    EXPECT_EQ(NS_OK, buffer->OnStopRequest(nullptr, nullptr, NS_OK));
    PRUint32 count = 0;
    char* kept = nullptr;
    ASSERT_EQ(NS_OK, buffer->GetByteData(&count, &kept));
    EXPECT_EQ(data.substr(0, 1000), std::string(kept, count)) << "the bytes in memory are lost";
    nsMemory::Free(kept);
    // The data is incomplete: the stream must not hand it out as if it were all.
    nsCOMPtr<nsIInputStream> stream;
    nsresult rv = buffer->OpenInputStream(getter_AddRefs(stream));
    std::string read;
    if (NS_SUCCEEDED(rv)) {
      char piece[4096];
      for (;;) {
        PRUint32 n = 0;
        rv = stream->Read(piece, sizeof piece, &n);
        if (NS_FAILED(rv) || n == 0) break;
        read.append(piece, n);
      }
    }
    EXPECT_TRUE(NS_FAILED(rv) || read == data)
        << "the stream ended cleanly after " << read.size() << " of " << data.size() << " bytes";
    buffer->Shutdown();
    EXPECT_TRUE(qmsoak::TempDir::Get().Entries().empty());
  }
}

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// The decryptor keeps an encrypted part larger than its memory limit in a temporary
// file; when that file cannot be made, the part must fail rather than be decrypted from
// its first 32000 bytes alone.
TEST_F(FaultsTest, DecryptorWhoseSpillFails) {
  qmtest::TheTestEngine()->Reset();
  qmtest::TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
  qmtest::TheTestEngine()->set.statusFlags = QP_STATUS_DECRYPTION_OKAY;  // the decryptor passes on only a decryption
  std::string armored = "-----BEGIN PGP MESSAGE-----\r\n\r\n";
  for (int i = 0; i < 2000; ++i) armored += std::string(64, (char)('A' + i % 26)) + "\r\n";
  armored += "-----END PGP MESSAGE-----\r\n";
  const std::string body =
      "--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--enc\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" + armored + "\r\n--enc--\r\n";
  for (bool unwritable : {false, true}) {
    SCOPED_TRACE(unwritable ? "no temporary directory" : "a temporary directory");
    if (unwritable) qmsoak::TempDir::Get().Redirect(qmsoak::TempDir::Get().Path() + "/missing");
    std::string output;
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    ASSERT_TRUE(decryptor);
    ASSERT_EQ(NS_OK, decryptor->Init(PR_FALSE, PR_TRUE, CollectOutput, &output));
    for (size_t at = 0; at < body.size(); at += 1000)
      EXPECT_EQ(NS_OK, decryptor->Write(body.data() + at, (PRUint32)std::min<size_t>(1000, body.size() - at)));
    nsresult rv = decryptor->Finish(nullptr, nullptr);
    qmsoak::TempDir::Get().Restore();
    if (unwritable) {
      EXPECT_NE(NS_OK, rv) << "a part cut to " << output.size() << " bytes passed as decrypted";
      EXPECT_EQ(std::string::npos, output.find(armored));
    } else {
      EXPECT_EQ(NS_OK, rv);
      EXPECT_NE(std::string::npos, output.find(armored));
    }
  }
  qmtest::TheTestEngine()->Reset();
}

TEST_F(FaultsTest, ModuleWhoseDependencyIsMissing) {
  struct Case {
    const char* name;
    std::string path;
    const char* named;  // what the error must name
  };
  qmtest::ScratchDir scratch;
  scratch.Write("libnot-a-library.so", "this is not a shared object\n");
  const Case cases[] = {
      {"a dependency that is not there", qmtest::LibPath("libqm_fixture_missing_dep.so"), "libqm-no-such-library.so"},
      {"a file that is not a library", scratch.File("libnot-a-library.so"), "libnot-a-library.so"},
      {"no file at all", scratch.File("libnothing.so"), "libnothing.so"},
  };
  // Loading fails the same way every time and leaves nothing registered or open.
  Deadline deadline(qmsoak::Seconds(1, 0.1));
  int loads = 0;
  do {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      nsCOMPtr<nsIModule> module;
      EXPECT_EQ(NS_ERROR_FAILURE, nsComponentManager::LoadModule(c.path.c_str(), getter_AddRefs(module)));
      EXPECT_FALSE(module);
      EXPECT_NE(nullptr, std::strstr(nsComponentManager::LastLoadError(), c.named))
          << nsComponentManager::LastLoadError();
      nsresult rv = NS_OK;
      nsCOMPtr<nsISupports> object = do_CreateInstance("@fixture.local/object;1", &rv);
      EXPECT_FALSE(object) << "a row of a module that failed to load is registered";
      ++loads;
    }
  } while (!deadline.Passed() && !HasFailure());
  // The library's own components still work.
  nsCOMPtr<nsIPipeTransport> transport = Start({"stdout", "alive"}, false);
  ASSERT_TRUE(transport);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
  std::string output;
  std::atomic<bool> done{false};
  ReadAll(stream, &output, &done).join();
  EXPECT_EQ("alive", output);
  EXPECT_EQ(NS_OK, transport->Terminate());
  std::printf("%d failed loads\n", loads);
}

}  // namespace
