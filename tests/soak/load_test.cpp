// Load: children of every kind (echo, large output, large error text merged or into a
// console, early exit, never reading their input, never exiting) run for a bounded time
// through the IPC service (200 ExecPipe calls in a row, 32 ExecAsync requests at a time)
// and through pipe transports directly (one after another and 32 at a time, read every
// way the transport offers). Every byte is checked, every end has its expected result,
// and after each test no descriptor, thread, child or temporary file is left.
//
// The short form runs a few seconds per test; QUILMIME_SOAK_SECONDS=600 (scripts/soak.sh)
// makes each loop run that long.
// test-labels: threaded soak
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIIPCRequest.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "qmsoak.h"

namespace {

using qmsoak::Between;
using qmsoak::Collector;

enum class Kind {
  EchoStream,        // random input echoed, read as a blocking stream on a thread
  EchoAsync,         // the same, read by AsyncRead through the proxy
  LargeOutput,       // 1 MiB written, read by AsyncRead without a proxy, then Join
  MergedErrorText,   // lines to both streams, standard error merged into the output
  ConsoleErrorText,  // 300 kB of standard error into a console of its own
  EarlyExit,         // exits at once while a large input is written to it
  NeverReads,        // never reads its input, ended by Terminate
  NeverExits,        // sleeps, ended by Cancel
};
const int kKinds = 8;

const char* Name(Kind kind) {
  switch (kind) {
    case Kind::EchoStream: return "echo (stream)";
    case Kind::EchoAsync: return "echo (AsyncRead)";
    case Kind::LargeOutput: return "large output";
    case Kind::MergedErrorText: return "merged error text";
    case Kind::ConsoleErrorText: return "error text into a console";
    case Kind::EarlyExit: return "early exit";
    case Kind::NeverReads: return "never reads its input";
    case Kind::NeverExits: return "never exits";
  }
  return "?";
}

std::string MergedLines(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  return out;
}

// One child from its start to its checked end. Start, Done and Finish run on the main
// thread; a stream is read on a thread of the job's own.
class Job {
 public:
  explicit Job(Kind kind) : mKind(kind) {}
  ~Job() {
    if (mReader.joinable()) mReader.join();
  }

  void Start() {
    mStarted = qmsoak::Deadline::Now();
    std::vector<std::string> args;
    bool noProxy = false, merge = false;
    switch (mKind) {
      case Kind::EchoStream:
      case Kind::EchoAsync:
        mInput = qmsoak::RandomBytes((size_t)Between(0, 256 * 1024));
        mExpected = mInput;
        args = {"echo"};
        break;
      case Kind::LargeOutput:
        mExpected = qmsoak::Pattern(1 << 20);
        args = {"write", std::to_string(1 << 20)};
        noProxy = true;
        break;
      case Kind::MergedErrorText:
        mExpected = MergedLines(5000);
        args = {"interleave", "5000"};
        merge = true;
        break;
      case Kind::ConsoleErrorText:
        mExpected = "done";
        args = {"ewrite", "300000", "E", "--", "stdout", "done"};
        mConsole = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
        ASSERT_TRUE(mConsole);
        ASSERT_EQ(NS_OK, mConsole->Open(500, 80, PR_TRUE));
        break;
      case Kind::EarlyExit:
        args = {"exit", "5"};
        break;
      case Kind::NeverReads:
        args = {"ignore-stdin"};
        mEndAfter = Between(0, 40) / 1000.0;
        break;
      case Kind::NeverExits:
        args = {"sleep", "600000"};
        mEndAfter = Between(0, 40) / 1000.0;
        break;
    }
    mTransport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    ASSERT_TRUE(mTransport);
    qmtest::CStrings argv(args);
    ASSERT_EQ(NS_OK, mTransport->Init(qmtest::ChildPath().c_str(), argv.Get(), argv.Count(), nullptr, 0, 0, nullptr,
                                      noProxy, merge, mConsole));

    switch (mKind) {
      case Kind::EchoStream:
      case Kind::MergedErrorText:
      case Kind::EarlyExit:
        if (mKind == Kind::EarlyExit) {
          // More than a pipe holds, to a child that never reads: the write must fail
          // once the child has gone, and the host must live.
          std::string big(256 * 1024, 'x');
          EXPECT_NE(NS_OK, mTransport->WriteSync(big.data(), (PRUint32)big.size()));
        }
        StartStreamReader();
        break;
      case Kind::EchoAsync:
      case Kind::LargeOutput:
      case Kind::ConsoleErrorText:
      case Kind::NeverReads:
      case Kind::NeverExits:
        mCollector = new Collector();
        ASSERT_EQ(NS_OK, mTransport->AsyncRead(mCollector, nullptr, 0, 0, 0, getter_AddRefs(mRequest)));
        break;
    }
    if (mKind == Kind::EchoStream || mKind == Kind::EchoAsync || mKind == Kind::NeverReads) {
      // The input goes in on a writer thread: this thread must stay free for the proxy.
      std::string input = mKind == Kind::NeverReads ? std::string(1 << 20, 'i') : mInput;
      char* copy = static_cast<char*>(nsMemory::Clone(input.data(), input.size() ? input.size() : 1));
      nsCOMPtr<nsIInputStream> source;
      ASSERT_EQ(NS_OK, NS_NewByteArrayInputStream(getter_AddRefs(source), copy, (PRUint32)input.size()));
      ASSERT_EQ(NS_OK, mTransport->WriteAsync(source, (PRUint32)input.size(), PR_TRUE));
    } else if (mKind != Kind::EarlyExit) {
      mTransport->CloseStdin();
    }
    mReady = true;
  }

  bool Done() {
    if (!mReady) return true;  // its start failed, and said so
    switch (mKind) {
      case Kind::EchoStream:
      case Kind::MergedErrorText:
      case Kind::EarlyExit:
        return mReaderDone.load();
      case Kind::EchoAsync:
      case Kind::LargeOutput:
      case Kind::ConsoleErrorText:
        return mCollector->Stopped();
      case Kind::NeverReads:
      case Kind::NeverExits:
        return qmsoak::Deadline::Now() - mStarted >= mEndAfter;
    }
    return true;
  }

  // Ends the job and checks everything it produced.
  void Finish() {
    SCOPED_TRACE(Name(mKind));
    if (mReader.joinable()) mReader.join();
    if (!mReady) return Abandon();
    PRInt32 exitCode = -1;
    switch (mKind) {
      case Kind::EchoStream:
      case Kind::MergedErrorText:
      case Kind::EarlyExit:
        EXPECT_TRUE(mOutput == mExpected) << qmsoak::FirstDifference(mOutput, mExpected);
        EXPECT_EQ(NS_OK, mTransport->ExitCode(&exitCode));
        EXPECT_EQ(mKind == Kind::EarlyExit ? 5 : 0, exitCode);
        break;
      case Kind::EchoAsync:
      case Kind::LargeOutput:
      case Kind::ConsoleErrorText: {
        if (mKind == Kind::LargeOutput) {
          EXPECT_EQ(NS_OK, mTransport->Join());
        }
        std::string data = mCollector->Data();
        EXPECT_TRUE(data == mExpected) << qmsoak::FirstDifference(data, mExpected);
        EXPECT_EQ("start stop", mCollector->Sequence());
        EXPECT_EQ(NS_OK, mCollector->StopStatus());
        EXPECT_EQ(NS_OK, mTransport->ExitCode(&exitCode));
        EXPECT_EQ(0, exitCode);
        if (mConsole) CheckConsole();
        break;
      }
      case Kind::NeverReads:
        EXPECT_EQ(NS_OK, mTransport->Terminate());
        EXPECT_EQ(NS_OK, mTransport->ExitCode(&exitCode));
        EXPECT_EQ(256, exitCode);
        EXPECT_EQ(0u, mCollector->Size());
        break;
      case Kind::NeverExits: {
        EXPECT_EQ(NS_OK, mRequest->Cancel(NS_BINDING_ABORTED));
        nsresult status = NS_OK;
        EXPECT_EQ(NS_OK, mRequest->GetStatus(&status));
        EXPECT_EQ(NS_BINDING_ABORTED, status);
        EXPECT_EQ(NS_OK, mTransport->ExitCode(&exitCode));
        EXPECT_EQ(256, exitCode);
        EXPECT_EQ(0, mCollector->Stops());
        break;
      }
    }
    EXPECT_EQ(NS_OK, mTransport->Terminate());
    if (mConsole) mConsole->Shutdown();
    mRequest = nullptr;
    mTransport = nullptr;
  }

  // Ends a job that did not finish in time.
  void Abandon() {
    if (mTransport) mTransport->Terminate();
    if (mConsole) mConsole->Shutdown();
  }

  Kind kind() const { return mKind; }

 private:
  void StartStreamReader() {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_OK, mTransport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
    mReader = std::thread([this, stream] {
      char buffer[8192];
      for (;;) {
        PRUint32 read = 0;
        if (NS_FAILED(stream->Read(buffer, sizeof buffer, &read)) || read == 0) break;
        mOutput.append(buffer, read);
      }
      mReaderDone = true;
    });
  }

  // The console keeps at most its rows of at most its columns, and only the flood's bytes.
  void CheckConsole() {
    PRUint32 count = 0;
    char* data = nullptr;
    ASSERT_EQ(NS_OK, mConsole->GetByteData(&count, &data));
    std::string text(data, count);
    nsMemory::Free(data);
    PRBool overflowed = PR_FALSE;
    mConsole->GetOverflowed(&overflowed);
    EXPECT_TRUE(overflowed);
    EXPECT_FALSE(text.empty());
    size_t lines = 1, column = 0, longest = 0;
    bool onlyFlood = true;
    for (char c : text) {
      if (c == '\n') {
        ++lines;
        column = 0;
      } else {
        onlyFlood &= c == 'E';
        longest = std::max(longest, ++column);
      }
    }
    EXPECT_TRUE(onlyFlood);
    EXPECT_LE(longest, 80u);
    EXPECT_LE(lines, 501u);
    EXPECT_GE(lines, 500u);
  }

  Kind mKind;
  double mStarted = 0, mEndAfter = 0;
  std::string mInput, mExpected, mOutput;
  nsCOMPtr<nsIPipeTransport> mTransport;
  nsCOMPtr<nsIPipeConsole> mConsole;
  nsCOMPtr<Collector> mCollector;
  nsCOMPtr<nsIRequest> mRequest;
  std::thread mReader;
  std::atomic<bool> mReaderDone{false};
  bool mReady = false;
};

// One word of a command line for InitCommand: single-quoted, backslashes escaped.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\\' || c == '\'') q += '\\';
    q += c;
  }
  return q + "'";
}

std::string ChildCommand(const std::vector<std::string>& modes) {
  std::string command = Quote(qmtest::ChildPath());
  for (const std::string& m : modes) command += " " + Quote(m);
  return command;
}

std::string Take(char* data, PRUint32 length) {
  std::string s = data ? std::string(data, length) : std::string();
  nsMemory::Free(data);
  return s;
}

// What the IPC service's callers run: the child's modes, its input, and what must come
// back. ExecPipe returns only at the end of the child's output, so the kinds that never
// end are run through ExecAsync alone.
struct ExecKind {
  const char* name;
  std::vector<std::string> modes;
  size_t inputBytes;      // random input of this many bytes (echoed when expected is "=")
  std::string output;     // "=": the input
  std::string errorText;  // what the child writes to its standard error
  PRInt32 status;
  bool endless;           // never ends by itself: ended by Close or Terminate
};

const std::vector<ExecKind>& ExecKinds() {
  static const std::vector<ExecKind> kinds = [] {
    std::string outLines, errLines;
    for (int i = 0; i < 3000; ++i) {
      outLines += "out " + std::to_string(i) + "\n";
      errLines += "err " + std::to_string(i) + "\n";
    }
    return std::vector<ExecKind>{
        {"echo", {"echo"}, 200000, "=", "", 0, false},
        {"large output", {"write", "1048576"}, 0, qmsoak::Pattern(1048576), "", 0, false},
        {"large error text", {"ewrite", "300000", "E", "--", "stdout", "done"}, 0, "done", std::string(300000, 'E'),
         0, false},
        {"both streams", {"interleave", "3000"}, 0, outLines, errLines, 0, false},
        {"early exit", {"exit", "5"}, 1 << 20, "", "", 5, false},
        {"never reads its input", {"stdout", "hello", "--", "exit", "0"}, 1 << 20, "hello", "", 0, false},
        {"never exits", {"ignore-stdin"}, 1 << 20, "", "", 256, true},
        {"never exits, sleeping", {"sleep", "600000"}, 0, "", "", 256, true},
    };
  }();
  return kinds;
}

class RecordingObserver final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    ++starts;
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    stopStatus = status;
    ++stops;
    return NS_OK;
  }
  std::atomic<int> starts{0}, stops{0};
  std::atomic<nsresult> stopStatus{NS_ERROR_NOT_INITIALIZED};

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingObserver, nsIRequestObserver)

// One ExecAsync request from its start to its checked end, on the main thread.
class AsyncJob {
 public:
  explicit AsyncJob(const ExecKind& kind) : mKind(kind) {}

  void Start(nsIIPCService* service) {
    mStarted = qmsoak::Deadline::Now();
    mInput = qmsoak::RandomBytes(mKind.inputBytes);
    mOutput = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    mErrors = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    ASSERT_TRUE(mOutput && mErrors);
    ASSERT_EQ(NS_OK, mOutput->Open(4 << 20, PR_FALSE));
    ASSERT_EQ(NS_OK, mErrors->Open(4 << 20, PR_FALSE));
    mObserver = new RecordingObserver();
    nsCOMPtr<nsIPipeListener> output = do_QueryInterface(mOutput.get());
    nsCOMPtr<nsIPipeListener> errors = do_QueryInterface(mErrors.get());
    ASSERT_EQ(NS_OK, service->ExecAsync(ChildCommand(mKind.modes).c_str(), PR_FALSE, nullptr,
                                        mInput.empty() ? nullptr : mInput.data(), (PRUint32)mInput.size(),
                                        nullptr, 0, output, errors, mObserver, getter_AddRefs(mRequest)));
    // An endless child is ended at a random moment, by one of the two ways.
    mEndAfter = Between(0, 40) / 1000.0;
    mEndByClose = Between(0, 1) == 1;
    mReady = true;
  }

  bool Done() {
    if (!mReady) return true;
    if (mKind.endless) return qmsoak::Deadline::Now() - mStarted >= mEndAfter;
    return mObserver->stops.load() > 0;
  }

  void Finish() {
    SCOPED_TRACE(std::string("ExecAsync, ") + mKind.name);
    if (!mReady) return Abandon();
    nsCOMPtr<nsIPipeTransport> transport;
    ASSERT_EQ(NS_OK, mRequest->GetPipeTransport(getter_AddRefs(transport)));
    PRInt32 exitCode = -1;
    if (mKind.endless) {
      if (mEndByClose) {
        EXPECT_EQ(NS_OK, mRequest->Close(PR_TRUE));
      } else {
        EXPECT_EQ(NS_OK, transport->Terminate());
      }
      PRBool pending = PR_TRUE;
      EXPECT_EQ(NS_OK, mRequest->IsPending(&pending));
      EXPECT_FALSE(pending);
      EXPECT_EQ(0, mObserver->stops.load()) << "an ended child's request stopped as a success";
    } else {
      EXPECT_EQ(1, mObserver->stops.load());
      EXPECT_EQ(NS_OK, mObserver->stopStatus.load());
      std::string expected = mKind.output == "=" ? mInput : mKind.output;
      std::string output = Bytes(mOutput), errors = Bytes(mErrors);
      EXPECT_TRUE(output == expected) << qmsoak::FirstDifference(output, expected);
      EXPECT_TRUE(errors == mKind.errorText) << qmsoak::FirstDifference(errors, mKind.errorText);
    }
    EXPECT_EQ(NS_OK, transport->ExitCode(&exitCode));
    EXPECT_EQ(mKind.status, exitCode);
    EXPECT_EQ(NS_OK, mRequest->Close(PR_FALSE));
    Abandon();
  }

  void Abandon() {
    if (mRequest) mRequest->Close(PR_TRUE);
    if (mOutput) mOutput->Shutdown();
    if (mErrors) mErrors->Shutdown();
    mRequest = nullptr;
  }

 private:
  static std::string Bytes(nsIIPCBuffer* buffer) {
    PRUint32 count = 0;
    char* data = nullptr;
    EXPECT_EQ(NS_OK, buffer->GetByteData(&count, &data));
    return Take(data, count);
  }

  const ExecKind& mKind;
  std::string mInput;
  double mStarted = 0, mEndAfter = 0;
  bool mEndByClose = false, mReady = false;
  nsCOMPtr<nsIIPCBuffer> mOutput, mErrors;
  nsCOMPtr<RecordingObserver> mObserver;
  nsCOMPtr<nsIIPCRequest> mRequest;
};

class LoadTest : public qmsoak::SoakTest {
 protected:
  // Runs jobs on the main loop until every one is done, then finishes them.
  static void RunJobs(std::vector<std::unique_ptr<Job>>& jobs) {
    for (auto& job : jobs) {
      job->Start();
      if (testing::Test::HasFatalFailure()) break;
    }
    bool done = qmtest::RunMainLoopUntil(
        [&] {
          for (auto& job : jobs)
            if (!job->Done()) return false;
          return true;
        },
        120000);
    EXPECT_TRUE(done) << "jobs still running after 120 s";
    for (auto& job : jobs) {
      if (done)
        job->Finish();
      else
        job->Abandon();
    }
    jobs.clear();
  }

  void SetUp() override {
    qmsoak::SoakTest::SetUp();
    mBaselineThreads = NS_GetLiveThreadCount();
  }
  void TearDown() override {
    // Proxied stops of the last transports may still be on their way to this thread.
    qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; }, 20000);
    qmsoak::SoakTest::TearDown();
  }

  PRInt32 mBaselineThreads = 0;
};

TEST_F(LoadTest, TwoHundredExecPipeCallsInARow) {
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  std::vector<const ExecKind*> kinds;
  for (const ExecKind& kind : ExecKinds())
    if (!kind.endless) kinds.push_back(&kind);
  qmsoak::Deadline deadline(qmsoak::Seconds(0, 0.25));
  int calls = 0;
  qmsoak::GrowthWatch memory;
  for (; calls < 200 || !deadline.Passed(); ++calls) {
    if (calls % 50 == 49) memory.Look();
    const ExecKind& kind = *kinds[calls % kinds.size()];
    SCOPED_TRACE(std::string("ExecPipe, ") + kind.name + ", call " + std::to_string(calls));
    std::string input = qmsoak::RandomBytes(kind.inputBytes);
    bool useShell = calls % 7 == 3;
    std::string command = ChildCommand(kind.modes);
    if (useShell) command = "exec " + command;
    char *output = nullptr, *errors = nullptr;
    PRUint32 outputLength = 0, errorLength = 0;
    PRInt32 status = -1;
    ASSERT_EQ(NS_OK, service->ExecPipe(command.c_str(), useShell, nullptr, input.empty() ? nullptr : input.data(),
                                       (PRUint32)input.size(), nullptr, 0, &output, &outputLength, &errors,
                                       &errorLength, &status));
    std::string out = Take(output, outputLength), err = Take(errors, errorLength);
    std::string expected = kind.output == "=" ? input : kind.output;
    EXPECT_TRUE(out == expected) << qmsoak::FirstDifference(out, expected);
    EXPECT_TRUE(err == kind.errorText) << qmsoak::FirstDifference(err, kind.errorText);
    EXPECT_EQ(kind.status, status);
    if (HasFailure()) break;
  }
  std::printf("%d ExecPipe calls\n", calls);
  memory.Check("ExecPipe");
}

TEST_F(LoadTest, ThirtyTwoExecAsyncRequestsAtATime) {
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  qmsoak::Deadline deadline(qmsoak::Seconds(3, 0.25));
  int batches = 0;
  qmsoak::GrowthWatch memory;
  const std::vector<ExecKind>& kinds = ExecKinds();
  do {
    std::vector<std::unique_ptr<AsyncJob>> jobs;
    for (size_t i = 0; i < 32; ++i)
      jobs.emplace_back(new AsyncJob(kinds[i < kinds.size() ? i : (size_t)Between(0, (int)kinds.size() - 1)]));
    for (auto& job : jobs) {
      job->Start(service);
      if (HasFatalFailure()) break;
    }
    bool done = qmtest::RunMainLoopUntil(
        [&] {
          for (auto& job : jobs)
            if (!job->Done()) return false;
          return true;
        },
        120000);
    EXPECT_TRUE(done) << "requests still running after 120 s";
    for (auto& job : jobs) {
      if (done)
        job->Finish();
      else
        job->Abandon();
    }
    ++batches;
    jobs.clear();
    memory.Look();
  } while (!deadline.Passed() && !HasFailure());
  std::printf("%d batches of 32 ExecAsync requests\n", batches);
  memory.Check("ExecAsync");
}

TEST_F(LoadTest, ChildrenOfEveryKindOneAfterAnother) {
  qmsoak::Deadline deadline(qmsoak::Seconds(4, 0.25));
  int runs = 0;
  qmsoak::GrowthWatch memory;
  for (int round = 0; round == 0 || !deadline.Passed(); ++round) {
    for (int k = 0; k < kKinds && !HasFailure(); ++k) {
      std::vector<std::unique_ptr<Job>> jobs;
      jobs.emplace_back(new Job((Kind)k));
      RunJobs(jobs);
      ++runs;
    }
    if (HasFailure()) break;
    memory.Look();
  }
  std::printf("%d children one after another\n", runs);
  memory.Check("transports one after another");
}

TEST_F(LoadTest, ThirtyTwoChildrenAtATime) {
  qmsoak::Deadline deadline(qmsoak::Seconds(4, 0.25));
  int batches = 0;
  qmsoak::GrowthWatch memory;
  do {
    std::vector<std::unique_ptr<Job>> jobs;
    for (int i = 0; i < 32; ++i) jobs.emplace_back(new Job(i < kKinds ? (Kind)i : (Kind)Between(0, kKinds - 1)));
    RunJobs(jobs);
    ++batches;
    memory.Look();
  } while (!deadline.Passed() && !HasFailure());
  std::printf("%d batches of 32 children\n", batches);
  memory.Check("32 transports at a time");
}

}  // namespace
