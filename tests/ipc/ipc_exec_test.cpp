// Command execution through the IPC service: ExecPipe with its input, output, error text
// and exit status (NUL bytes, the 2,000,000-byte cap, pre-input larger than a pipe holds),
// Exec and ExecSh, ExecAsync with and without listeners and observers, the request
// handle, and string channels.
// test-labels: threaded
#include <gtest/gtest.h>

#include <prrng.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIIPCRequest.h"
#include "ipc/interfaces/nsIIPCService.h"
#include "module/nsQuilContractIDs.h"
#include "nsIChannel.h"
#include "nsIIOService.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmscratch.h"

namespace {

// One word of a command line for InitCommand: single-quoted, backslashes escaped.
std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) {
    if (c == '\\' || c == '\'') q += '\\';
    q += c;
  }
  return q + "'";
}

// The test child with the given modes, as one command line.
std::string Child(const std::vector<std::string>& modes) {
  std::string command = Quote(qmtest::ChildPath());
  for (const std::string& m : modes) command += " " + Quote(m);
  return command;
}

std::string Take(char* data, PRUint32 length) {
  std::string s = data ? std::string(data, length) : "<null>";
  nsMemory::Free(data);
  return s;
}

std::string TakeText(char* data) {
  std::string s = data ? data : "<null>";
  nsMemory::Free(data);
  return s;
}

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 13 + i / 256) % 256);
  return s;
}

class RecordingObserver final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* context) override {
    ++starts;
    startContext = context;
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* context, nsresult status) override {
    ++stops;
    stopContext = context;
    stopStatus = status;
    return NS_OK;
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  nsISupports* startContext = nullptr;
  nsISupports* stopContext = nullptr;
  nsresult stopStatus = NS_ERROR_UNEXPECTED;

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingObserver, nsIRequestObserver)

nsrefcnt RefCount(nsISupports* object) {
  object->AddRef();
  return object->Release();
}

// Bounds a test whose calls block on children: past boundMs it kills every child of this
// process, so that a call waiting for one returns and the test fails rather than hangs.
class ChildWatchdog {
 public:
  explicit ChildWatchdog(int boundMs) : mThread([this, boundMs] { Watch(boundMs); }) {}
  ~ChildWatchdog() {
    {
      std::lock_guard<std::mutex> hold(mLock);
      mStop = true;
    }
    mWake.notify_all();
    mThread.join();
  }
  bool Fired() const { return mFired.load(); }

 private:
  void Watch(int boundMs) {
    std::unique_lock<std::mutex> hold(mLock);
    if (mWake.wait_for(hold, std::chrono::milliseconds(boundMs), [this] { return mStop; })) return;
    mFired = true;
    for (pid_t child : qmtest::ResourceSnapshot::Take().children) kill(child, SIGKILL);
  }
  std::mutex mLock;
  std::condition_variable mWake;
  bool mStop = false;
  std::atomic<bool> mFired{false};
  std::thread mThread;
};

// A pipe listener over an IPC buffer whose OnDataAvailable fails on its Nth call (counted
// from 0); everything else goes to the buffer, the observer's notifications included.
class FailingListener final : public nsIPipeListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  FailingListener(nsIIPCBuffer* buffer, int failingCall) : mBuffer(buffer), mFailingCall(failingCall) {}
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    return mBuffer->OnStartRequest(request, context);
  }
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override {
    return mBuffer->OnStopRequest(request, context, status);
  }
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    if (mCalls++ == mFailingCall) return NS_ERROR_FAILURE;
    return mBuffer->OnDataAvailable(request, context, stream, offset, count);
  }
  NS_IMETHOD Observe(nsIRequestObserver* observer, nsISupports* context) override {
    return mBuffer->Observe(observer, context);
  }
  NS_IMETHOD GetJoinable(PRBool* joinable) override { return mBuffer->GetJoinable(joinable); }
  NS_IMETHOD Join() override { return mBuffer->Join(); }
  NS_IMETHOD Shutdown() override { return mBuffer->Shutdown(); }
  NS_IMETHOD GetByteData(PRUint32* count, char** data) override { return mBuffer->GetByteData(count, data); }
  NS_IMETHOD GetOverflowed(PRBool* overflowed) override { return mBuffer->GetOverflowed(overflowed); }
  NS_IMETHOD Write(const char* text) override { return mBuffer->Write(text); }
  NS_IMETHOD WriteBuf(const char* buffer, PRUint32 count) override { return mBuffer->WriteBuf(buffer, count); }
  NS_IMETHOD GetFileDesc(PRFileDesc** fd) override { return mBuffer->GetFileDesc(fd); }

 private:
  ~FailingListener() = default;
  nsCOMPtr<nsIIPCBuffer> mBuffer;
  const int mFailingCall;
  std::atomic<int> mCalls{0};
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(FailingListener, NS_QI_ENTRY(FailingListener, nsIPipeListener),
                                   NS_QI_ENTRY_VIA(FailingListener, nsIStreamListener, nsIPipeListener),
                                   NS_QI_ENTRY_VIA(FailingListener, nsIRequestObserver, nsIPipeListener),
                                   NS_QI_ENTRY_VIA(FailingListener, nsISupports, nsIPipeListener))

class ExecTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() { qmtest::RegisterLibraryModule(); }
  // The service, its shared console with its reader thread, and the random source live
  // for the whole process.
  void WarmUp() override {
    mService = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ASSERT_TRUE(mService);
    char noise[4];
    PR_GetRandomNoise(noise, sizeof noise);
    // Started before the baseline and stopped after the leak check, which counts it in both.
    mWatchdog.reset(new ChildWatchdog(kTestBoundMs));
  }
  void TearDown() override {
    mService = nullptr;
    qmtest::LeakCheckedTest::TearDown();
    bool fired = mWatchdog && mWatchdog->Fired();
    mWatchdog.reset();
    EXPECT_FALSE(fired) << "the test ran past " << kTestBoundMs << " ms; its children were killed";
  }
  static constexpr int kTestBoundMs = 60000;

  struct Result {
    nsresult rv = NS_ERROR_UNEXPECTED;
    std::string output;
    std::string errors;
    PRInt32 status = -1;
  };
  // ExecPipe with a length pointer (and error data when wanted).
  Result Run(const std::string& command, const char* preInput = nullptr, const std::string* input = nullptr,
             bool wantErrors = false, bool useShell = false, std::vector<std::string> env = {}) {
    Result r;
    char* output = nullptr;
    PRUint32 outputLength = 0;
    char* errors = nullptr;
    PRUint32 errorLength = 0;
    std::vector<const char*> envp;
    for (const std::string& e : env) envp.push_back(e.c_str());
    r.rv = mService->ExecPipe(command.c_str(), useShell, preInput, input ? input->data() : nullptr,
                              input ? (PRUint32)input->size() : 0, envp.empty() ? nullptr : envp.data(),
                              (PRUint32)envp.size(), &output, &outputLength, wantErrors ? &errors : nullptr,
                              wantErrors ? &errorLength : nullptr, &r.status);
    if (output) r.output = Take(output, outputLength);
    if (errors) r.errors = Take(errors, errorLength);
    return r;
  }

  std::string ConsoleText() {
    nsCOMPtr<nsIPipeConsole> console;
    EXPECT_EQ(NS_OK, mService->GetConsole(getter_AddRefs(console)));
    char* text = nullptr;
    EXPECT_EQ(NS_OK, console->GetData(&text));
    return TakeText(text);
  }
  // The shared console's reader cannot be joined: wait, with a bound, until it shows text.
  bool ConsoleShows(const std::string& text) {
    for (int i = 0; i < 2000; ++i) {
      if (ConsoleText().find(text) != std::string::npos) return true;
      PR_Sleep(PR_MillisecondsToInterval(5));
    }
    return false;
  }
  std::string Marker() {
    char* hex = nullptr;
    EXPECT_EQ(NS_OK, mService->GetRandomHex(16, &hex));
    return "marker-" + TakeText(hex);
  }

  nsCOMPtr<nsIIPCBuffer> MakeBuffer() {
    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    EXPECT_TRUE(buffer);
    if (buffer) {
      EXPECT_EQ(NS_OK, buffer->Open(1 << 20, PR_FALSE));
    }
    return buffer;
  }
  std::string ByteData(nsIPipeListener* listener) {
    PRUint32 count = 0;
    char* bytes = nullptr;
    EXPECT_EQ(NS_OK, listener->GetByteData(&count, &bytes));
    return Take(bytes, count);
  }

  nsCOMPtr<nsIIPCService> mService;
  std::unique_ptr<ChildWatchdog> mWatchdog;
};

// ---------------------------------------------------------------------------------------

TEST_F(ExecTest, ExecPipeFeedsTheInputAndReturnsOutputAndStatus) {
  const std::string data = "data";
  const std::string empty;
  const std::string withNul("x\0y", 3);
  struct Case {
    const char* name;
    std::vector<std::string> modes;
    const char* preInput;
    const std::string* input;
    std::string output;
    PRInt32 status;
  };
  const Case cases[] = {
      {"input only", {"echo"}, nullptr, &data, "data", 0},
      {"pre-input, then input, then end of input", {"echo"}, "PRE:", &data, "PRE:data", 0},
      {"pre-input only", {"echo"}, "PRE", nullptr, "PRE", 0},
      {"neither: end of input at once", {"count"}, nullptr, nullptr, "0\n", 0},
      {"empty pre-input and empty input", {"count"}, "", &empty, "0\n", 0},
      {"input with NUL bytes", {"echo"}, nullptr, &withNul, withNul, 0},
      {"NUL bytes in the output", {"stdout", "a\\0b"}, nullptr, nullptr, std::string("a\0b", 3), 0},
      {"own exit code", {"stdout", "bye", "--", "exit", "7"}, nullptr, nullptr, "bye", 7},
      {"ended by SIGTERM", {"kill", "15"}, nullptr, nullptr, "", 128 + 15},
      {"killed", {"kill", "9"}, nullptr, nullptr, "", 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r = Run(Child(c.modes), c.preInput, c.input);
    EXPECT_EQ(NS_OK, r.rv);
    EXPECT_EQ(c.output, r.output);
    EXPECT_EQ(c.status, r.status);
  }
}

// A pre-input larger than the pipes hold, to a child that echoes while it reads: it must
// not block the thread that reads the echo.
TEST_F(ExecTest, LargePreInputAndInputToAnEchoingChildDoNotHang) {
  const std::string pre = Pattern(1 << 20);
  std::string preText = pre;
  for (char& c : preText)
    if (!c) c = 'z';
  const std::string input = Pattern(300000);
  Result r = Run(Child({"echo"}), preText.c_str(), &input);
  ASSERT_EQ(NS_OK, r.rv);
  EXPECT_EQ(preText.size() + input.size(), r.output.size());
  EXPECT_TRUE(r.output == preText + input);
}

// The cap holds however the output arrives, and an overflow fails at once: the child is
// ended rather than waited for, even when it keeps its output open far longer than the
// test allows (a tail past the cap that is smaller than a read batch must still be seen).
TEST_F(ExecTest, OutputIsCappedAtTwoMillionBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> modes;
    nsresult rv;
    size_t outputSize;
  };
  const Case cases[] = {
      {"exactly the cap", {"write", "2000000"}, NS_OK, 2000000},
      {"exactly the cap, the child lingering after it", {"write", "2000000", "--", "close-stdout-and-sleep", "100"},
       NS_OK, 2000000},
      {"one byte more, still writing", {"write", "2000001", "--", "sleep", "30000"}, NS_ERROR_FAILURE, 0},
      {"one byte more after a pause", {"write", "2000000", "--", "sleep", "200", "--", "stdout", "x", "--", "sleep",
                                       "30000"},
       NS_ERROR_FAILURE, 0},
      {"a small tail past the cap", {"write", "1999000", "--", "sleep", "200", "--", "write", "1500", "--", "sleep",
                                     "30000"},
       NS_ERROR_FAILURE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PRIntervalTime start = PR_IntervalNow();
    Result r = Run(Child(c.modes));
    PRUint32 elapsedMs = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
    EXPECT_EQ(c.rv, r.rv);
    EXPECT_EQ(c.outputSize, r.output.size()) << "nothing is handed out past the cap";
    if (NS_SUCCEEDED(c.rv)) {
      EXPECT_EQ(0, r.status);
    }
    EXPECT_LT(elapsedMs, 10000u) << "the call waited for the child";
  }
}

// A child that closes its output just before it exits is still running when the output
// ends; it keeps its own exit status instead of being reported as killed.
TEST_F(ExecTest, AChildThatClosesItsOutputBeforeExitingKeepsItsStatus) {
  const std::string command = Child({"stdout", "x", "--", "close-stdout", "--", "sleep", "1", "--", "exit", "3"});
  for (int i = 0; i < 20; ++i) {
    Result r = Run(command);
    ASSERT_EQ(NS_OK, r.rv);
    ASSERT_EQ(3, r.status) << "run " << i;
  }
}

TEST_F(ExecTest, AGrandchildHoldingTheInputDoesNotHoldTheCall) {
  // The child ends at once and leaves a grandchild that keeps the input pipe open without
  // reading it, so the stdin writer stays blocked on a full pipe: ExecPipe must return when
  // the child has ended, not when the grandchild lets go of the input.
  std::string input(1 << 20, 'x');
  char* output = nullptr;
  PRUint32 outputLength = 0;
  PRInt32 status = -1;
  PRIntervalTime start = PR_IntervalNow();
  ASSERT_EQ(NS_OK, mService->ExecPipe("exec 3<&0; sleep 2 <&3 >/dev/null 2>&1 & exit 0", PR_TRUE, nullptr,
                                      input.data(), (PRUint32)input.size(), nullptr, 0, &output, &outputLength,
                                      nullptr, nullptr, &status));
  EXPECT_LT(PR_IntervalToMilliseconds(PR_IntervalNow() - start), 1500u);
  EXPECT_EQ(0, status);
  EXPECT_EQ(0u, outputLength);
  nsMemory::Free(output);
}

// A background grandchild keeps the child's standard error open after the child has
// ended. The call returns once the child has ended and its output is over, with the error
// text the child wrote, rather than when the grandchild lets go; the error buffer's reader
// thread and its pipe are cleaned up all the same (the fixture checks).
TEST_F(ExecTest, AGrandchildHoldingTheErrorPipeDoesNotHoldTheCall) {
  for (bool wantErrors : {true, false}) {
    SCOPED_TRACE(wantErrors ? "error data asked for" : "error text to the shared console");
    PRIntervalTime start = PR_IntervalNow();
    Result r = Run("echo early >&2; sleep 30 >/dev/null & echo $!", nullptr, nullptr, wantErrors, true);
    PRUint32 elapsedMs = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
    pid_t grandchild = (pid_t)atoi(r.output.c_str());
    if (grandchild > 0) kill(grandchild, SIGKILL);
    EXPECT_EQ(NS_OK, r.rv);
    EXPECT_GT(grandchild, 0) << r.output;
    EXPECT_EQ(0, r.status);
    if (wantErrors) {
      EXPECT_EQ("early\n", r.errors);
    }
    EXPECT_LT(elapsedMs, 5000u) << "the call waited for the grandchild";
  }
}

// A host that ignores SIGCHLD has the system reap its children, so no exit status can be
// had: that is a failure, never the status 0 of a success.
TEST_F(ExecTest, AnExitStatusThatCannotBeCollectedIsAFailure) {
  // The host's setting is put back however the test ends.
  struct IgnoredChildSignal {
    IgnoredChildSignal() {
      struct sigaction ignore = {};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &ignore, &saved);
    }
    ~IgnoredChildSignal() { sigaction(SIGCHLD, &saved, nullptr); }
    struct sigaction saved = {};
  } ignored;
  {
    SCOPED_TRACE("ExecPipe");
    char* output = reinterpret_cast<char*>(0x1);
    PRUint32 outputLength = 7;
    PRInt32 status = 0;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mService->ExecPipe(Child({"stdout", "x", "--", "exit", "3"}).c_str(), PR_FALSE,
                                                         nullptr, nullptr, 0, nullptr, 0, &output, &outputLength,
                                                         nullptr, nullptr, &status));
    EXPECT_EQ(-1, status);
    ASSERT_NE(nullptr, output) << "what the child wrote is still handed out";
    EXPECT_EQ("x", std::string(output, outputLength));
    nsMemory::Free(output);
  }
  {
    SCOPED_TRACE("ExecPipe with error data");
    Result r = Run(Child({"stdout", "x", "--", "stderr", "e"}), nullptr, nullptr, true);
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, r.rv);
    EXPECT_EQ(-1, r.status);
    EXPECT_EQ("x", r.output);
    EXPECT_EQ("e", r.errors);
  }
  {
    SCOPED_TRACE("Exec and ExecSh");
    char* output = nullptr;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mService->Exec(Child({"stdout", "x"}).c_str(), &output));
    EXPECT_EQ(nullptr, output);
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mService->ExecSh("echo x", &output));
    EXPECT_EQ(nullptr, output);
  }
  {
    SCOPED_TRACE("the request's transport");
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer();
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    nsCOMPtr<nsIIPCRequest> request;
    ASSERT_EQ(NS_OK, mService->ExecAsync(Child({"stdout", "x"}).c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0,
                                         buffer, nullptr, observer, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return observer->stops.load() == 1; }));
    nsCOMPtr<nsIPipeTransport> transport;
    ASSERT_EQ(NS_OK, request->GetPipeTransport(getter_AddRefs(transport)));
    PRInt32 status = 0;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->ExitCode(&status));
    EXPECT_EQ(0, status) << "left as it was";
    transport = nullptr;
    EXPECT_EQ(NS_OK, request->Close(PR_TRUE));
  }
}

TEST_F(ExecTest, TextOutputShowsNulBytesAsZero) {
  char* output = nullptr;
  PRInt32 status = -1;
  ASSERT_EQ(NS_OK, mService->ExecPipe(Child({"stdout", "a\\0b\\0"}).c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr,
                                      0, &output, nullptr, nullptr, nullptr, &status));
  EXPECT_EQ("a0b0", TakeText(output));
}

TEST_F(ExecTest, ErrorTextGoesIntoABufferOrTheSharedConsole) {
  // Asked for: all of it, NUL bytes and what came just before the end included.
  Result r = Run(Child({"stderr", "oops\\0\\n", "--", "stdout", "out", "--", "stderr", "last words"}), nullptr,
                 nullptr, true);
  EXPECT_EQ(NS_OK, r.rv);
  EXPECT_EQ("out", r.output);
  EXPECT_EQ(std::string("oops\0\nlast words", 16), r.errors);

  std::string marker = Marker();
  // Not asked for: it goes to the shared console, which shows it afterwards.
  Result quiet = Run(Child({"stderr", marker + "\\n", "--", "stdout", "ok"}));
  EXPECT_EQ(NS_OK, quiet.rv);
  EXPECT_EQ("ok", quiet.output);
  EXPECT_EQ("", quiet.errors);
  EXPECT_TRUE(ConsoleShows(marker));
}

TEST_F(ExecTest, ErrorTextBeyondTheCapIsDropped) {
  Result r = Run(Child({"write", "2000100", "e"}) + " >&2", nullptr, nullptr, true, true);
  EXPECT_EQ(NS_OK, r.rv);
  EXPECT_EQ("", r.output);
  EXPECT_EQ(std::string(2000000, 'e'), r.errors);
  EXPECT_EQ(0, r.status);
}

TEST_F(ExecTest, ErrorDataWithoutALengthPointerStartsNothing) {
  PRInt32 threads = NS_GetLiveThreadCount();
  char* output = reinterpret_cast<char*>(0x1);
  char* errors = nullptr;
  PRInt32 status = 0;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->ExecPipe(Child({"stdout", "x"}).c_str(), PR_FALSE, nullptr, nullptr, 0,
                                                      nullptr, 0, &output, nullptr, &errors, nullptr, &status));
  EXPECT_EQ(threads, NS_GetLiveThreadCount());
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->ExecPipe(nullptr, PR_FALSE, nullptr, nullptr, 0, nullptr, 0, &output,
                                                      nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->ExecPipe("true", PR_FALSE, nullptr, nullptr, 0, nullptr, 0, nullptr,
                                                      nullptr, nullptr, nullptr, &status));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->ExecPipe("true", PR_FALSE, nullptr, nullptr, 0, nullptr, 0, &output,
                                                      nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ExecTest, TheEnvironmentReplacesTheLibrarysOwn) {
  Result r = Run(Child({"env"}), nullptr, nullptr, false, false, {"A=1", "B=two words"});
  EXPECT_EQ(NS_OK, r.rv);
  EXPECT_EQ("[A=1]\n[B=two words]\n", r.output);
}

TEST_F(ExecTest, ExecSplitsTheCommandAndExecShHandsItToTheShellWhole) {
  struct Case {
    const char* name;
    bool shell;
    std::string command;
    std::string output;
  };
  const Case cases[] = {
      {"Exec splits by the transport's rules", false, Quote(qmtest::ChildPath()) + " args 'a b' c\\ d \"e'f\"",
       "[a b]\n[c d]\n[e'f]\n"},
      {"ExecSh: a pipeline", true, "echo one two | tr a-z A-Z", "ONE TWO\n"},
      {"ExecSh: quotes are the shell's", true, "printf '%s|' \"a  b\" 'c'", "a  b|c|"},
      {"ExecSh: NUL shows as 0", true, "printf 'a\\0b'", "a0b"},
      {"ExecSh: the status is not reported", true, "echo x; exit 3", "x\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* output = nullptr;
    nsresult rv = c.shell ? mService->ExecSh(c.command.c_str(), &output) : mService->Exec(c.command.c_str(), &output);
    EXPECT_EQ(NS_OK, rv);
    EXPECT_EQ(c.output, TakeText(output));
  }
}

TEST_F(ExecTest, AProgramThatCannotStartIsAnError) {
  char* output = nullptr;
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, mService->Exec("/no/such/program arg", &output));
  EXPECT_EQ(nullptr, output);
  Result r = Run("/no/such/program", nullptr, nullptr, true);
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, r.rv);
  EXPECT_EQ(NS_ERROR_FAILURE, mService->Exec("'unclosed", &output));
}

// ---------------------------------------------------------------------------------------
// ExecAsync and the request

TEST_F(ExecTest, ExecAsyncWithAListenerAndAnObserver) {
  nsCOMPtr<nsIIPCBuffer> output = MakeBuffer();
  nsCOMPtr<nsIIPCBuffer> errors = MakeBuffer();
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  const std::string input = "async input";
  nsCOMPtr<nsIIPCRequest> request;
  std::string command = Child({"stderr", "err", "--", "echo"});
  ASSERT_EQ(NS_OK, mService->ExecAsync(command.c_str(), PR_FALSE, "pre ", input.data(), (PRUint32)input.size(),
                                       nullptr, 0, output, errors, observer, getter_AddRefs(request)));
  ASSERT_TRUE(request);
  char* text = nullptr;
  ASSERT_EQ(NS_OK, request->GetCommand(&text));
  EXPECT_EQ(command, TakeText(text));
  nsCOMPtr<nsIPipeListener> listener;
  EXPECT_EQ(NS_OK, request->GetStdoutConsole(getter_AddRefs(listener)));
  EXPECT_EQ(static_cast<nsIPipeListener*>(output.get()), listener.get());
  EXPECT_EQ(NS_OK, request->GetStderrConsole(getter_AddRefs(listener)));
  EXPECT_EQ(static_cast<nsIPipeListener*>(errors.get()), listener.get());
  listener = nullptr;

  ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return observer->stops.load() == 1; }));
  EXPECT_EQ(1, observer->starts.load());
  EXPECT_EQ(static_cast<nsISupports*>(request.get()), observer->startContext);
  EXPECT_EQ(static_cast<nsISupports*>(request.get()), observer->stopContext);
  EXPECT_EQ(NS_OK, observer->stopStatus);
  EXPECT_EQ("pre async input", ByteData(output));
  PRBool pending = PR_TRUE;
  EXPECT_EQ(NS_OK, request->IsPending(&pending));
  EXPECT_FALSE(pending);

  // Close(false) ends the child and lets go, but the listeners stay readable.
  EXPECT_EQ(NS_OK, request->Close(PR_FALSE));
  EXPECT_EQ(NS_OK, errors->Join());
  EXPECT_EQ("err", ByteData(errors));
  EXPECT_EQ("pre async input", ByteData(output));
  nsCOMPtr<nsIPipeTransport> transport;
  EXPECT_EQ(NS_ERROR_FAILURE, request->GetPipeTransport(getter_AddRefs(transport)));
  EXPECT_EQ(NS_ERROR_FAILURE, request->GetStdoutConsole(getter_AddRefs(listener)));
  EXPECT_EQ(NS_ERROR_FAILURE, request->GetStderrConsole(getter_AddRefs(listener)));
  ASSERT_EQ(NS_OK, request->GetCommand(&text));
  EXPECT_EQ("", TakeText(text));
  errors->Shutdown();
  output->Shutdown();
}

TEST_F(ExecTest, ExecAsyncWithoutAListenerWritesToTheSharedConsole) {
  PRInt32 threads = NS_GetLiveThreadCount();
  std::string marker = Marker();
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  nsCOMPtr<nsIIPCRequest> request;
  ASSERT_EQ(NS_OK, mService->ExecAsync(Child({"stdout", marker}).c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0,
                                       nullptr, nullptr, observer, getter_AddRefs(request)));
  nsCOMPtr<nsIPipeListener> listener;
  EXPECT_EQ(NS_ERROR_FAILURE, request->GetStdoutConsole(getter_AddRefs(listener)));
  EXPECT_EQ(NS_ERROR_FAILURE, request->GetStderrConsole(getter_AddRefs(listener)));
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return ConsoleText().find(marker) != std::string::npos; }));
  nsCOMPtr<nsIPipeTransport> transport;
  ASSERT_EQ(NS_OK, request->GetPipeTransport(getter_AddRefs(transport)));
  ASSERT_TRUE(qmtest::RunMainLoopUntil([&] {
    PRBool pending = PR_TRUE;
    request->IsPending(&pending);
    return !pending;
  }));
  EXPECT_EQ(0, observer->starts.load()) << "no listener, so no observer";
  EXPECT_EQ(0, observer->stops.load());
  transport = nullptr;
  EXPECT_EQ(NS_OK, request->Close(PR_FALSE));
  // The reader's last call waits for the main thread's queue, as a host's loop runs it.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() <= threads; }));
}

TEST_F(ExecTest, CloseWithAbortEndsARunningChildAndShutsTheListenersDown) {
  PRInt32 threads = NS_GetLiveThreadCount();
  nsCOMPtr<nsIIPCBuffer> output = MakeBuffer();
  nsCOMPtr<nsIIPCBuffer> errors = MakeBuffer();
  nsCOMPtr<nsIIPCRequest> request;
  ASSERT_EQ(NS_OK, mService->ExecAsync(Child({"stdout", "started", "--", "ignore-stdin"}).c_str(), PR_FALSE, nullptr,
                                       nullptr, 0, nullptr, 0, output, errors, nullptr, getter_AddRefs(request)));
  ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return ByteData(output) == "started"; }));
  PRBool pending = PR_FALSE;
  EXPECT_EQ(NS_OK, request->IsPending(&pending));
  EXPECT_TRUE(pending) << "the child still runs";
  EXPECT_EQ(NS_OK, request->Close(PR_TRUE));
  EXPECT_EQ(NS_OK, request->IsPending(&pending));
  EXPECT_FALSE(pending) << "no transport after Close";
  EXPECT_EQ("", ByteData(output)) << "shut down";
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, errors->GetFileDesc(&fd));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, request->IsPending(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, request->GetCommand(nullptr));
  // The reader ends once the killed child's output closes; its last call waits for the
  // main thread's queue, as a host's loop would run it.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() <= threads; }));
}

// A listener that fails ends the request: the observer hears the stop once, with the
// failure, not a success and not silence.
TEST_F(ExecTest, AFailingListenerEndsTheRequestWithItsFailure) {
  qmtest::ScratchDir scratch;
  const char* oldTmpDir = getenv("TMPDIR");
  const std::string savedTmpDir = oldTmpDir ? oldTmpDir : "";
  struct Case {
    const char* name;
    bool spillFails;  // a buffer that spills to a temporary file in a missing directory
    int failingCall;  // else the listener fails on this call
  };
  const Case cases[] = {
      {"the buffer cannot spill", true, -1},
      {"the first data call fails", false, 0},
      {"a later data call fails", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    ASSERT_TRUE(buffer);
    nsCOMPtr<nsIPipeListener> listener;
    if (c.spillFails) {
      ASSERT_EQ(NS_OK, buffer->Open(16, PR_TRUE));
      setenv("TMPDIR", scratch.File("missing").c_str(), 1);
      listener = buffer;
    } else {
      ASSERT_EQ(NS_OK, buffer->Open(1 << 20, PR_FALSE));
      listener = new FailingListener(buffer, c.failingCall);
    }
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    nsCOMPtr<nsIIPCRequest> request;
    ASSERT_EQ(NS_OK, mService->ExecAsync(Child({"write", "1000000"}).c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr,
                                         0, listener, nullptr, observer, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return observer->stops.load() >= 1; })) << "the observer never heard";
    EXPECT_EQ(1, observer->starts.load());
    EXPECT_EQ(static_cast<nsISupports*>(request.get()), observer->stopContext);
    EXPECT_EQ(NS_ERROR_FAILURE, observer->stopStatus);
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
      PRBool pending = PR_TRUE;
      request->IsPending(&pending);
      return !pending;
    })) << "the request goes on";
    EXPECT_EQ(NS_OK, request->Close(PR_TRUE));
    qmtest::RunMainLoopUntil([] { return false; }, 20);
    EXPECT_EQ(1, observer->stops.load()) << "one stop only";
    if (oldTmpDir) {
      setenv("TMPDIR", savedTmpDir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    EXPECT_EQ(std::set<std::string>(), scratch.Entries()) << "a file was left";
  }
}

// The request is the listener's observer context and the listener is the request's: once
// the stop has come, only the caller holds the request, so dropping it frees both.
TEST_F(ExecTest, ARequestDroppedWithoutCloseIsFreedAfterTheStop) {
  for (bool console : {false, true}) {
    SCOPED_TRACE(console ? "pipe console listener" : "IPC buffer listener");
    nsCOMPtr<nsIPipeListener> listener;
    if (console) {
      nsCOMPtr<nsIPipeConsole> pipeConsole = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
      ASSERT_TRUE(pipeConsole);
      ASSERT_EQ(NS_OK, pipeConsole->Open(10, 80, PR_TRUE));
      listener = pipeConsole;
    } else {
      listener = MakeBuffer();
    }
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    nsCOMPtr<nsIIPCRequest> request;
    ASSERT_EQ(NS_OK, mService->ExecAsync(Child({"stdout", "x"}).c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0,
                                         listener, nullptr, observer, getter_AddRefs(request)));
    ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return observer->stops.load() == 1; }));
    EXPECT_EQ(1u, RefCount(request));
    request = nullptr;
    listener->Join();  // a console's reader thread holds it too, until it ends
    EXPECT_EQ(1u, RefCount(listener)) << "the request let go of the listener";
    listener->Shutdown();
  }
}

TEST_F(ExecTest, ExecAsyncOfAProgramThatCannotStartHandsOutNothing) {
  nsCOMPtr<nsIIPCBuffer> output = MakeBuffer();
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  nsIIPCRequest* request = reinterpret_cast<nsIIPCRequest*>(0x1);
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, mService->ExecAsync("/no/such/program", PR_FALSE, nullptr, nullptr, 0,
                                                                nullptr, 0, output, nullptr, observer, &request));
  EXPECT_EQ(nullptr, request);
  EXPECT_EQ(1u, RefCount(output));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->ExecAsync(nullptr, PR_FALSE, nullptr, nullptr, 0, nullptr, 0, output,
                                                       nullptr, observer, &request));
  output->Shutdown();
}

// ---------------------------------------------------------------------------------------
// String channels

std::string ChannelText(nsIChannel* channel) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  std::string text;
  char chunk[64];
  PRUint32 read = 0;
  while (stream && NS_SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0) text.append(chunk, read);
  return text;
}

TEST_F(ExecTest, NewStringChannelServesItsOwnCopyWithTypeAndCharset) {
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  ASSERT_TRUE(io);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, io->NewURI(nsCString("file:///tmp/x.txt"), nullptr, nullptr, getter_AddRefs(uri)));
  struct Case {
    const char* name;
    const char* type;
    const char* charset;
    const char* expectedType;
    const char* expectedCharset;
  };
  const Case cases[] = {
      {"type and charset given", "text/plain", "utf-8", "text/plain", "utf-8"},
      {"charset parameter split off", "Text/ HTML ; CharSet=ISO-8859-1 ; x", "", "text/html", "ISO-8859-1;x"},
      {"parameters without a charset", "text/plain; format=flowed", "", "text/plain", ""},
      {"a given charset wins over the parameter", "text/plain; charset=a", "b", "text/plain; charset=a", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text = "served text";
    nsCOMPtr<nsIChannel> channel;
    ASSERT_EQ(NS_OK, mService->NewStringChannel(uri, nsCString(c.type), nsCString(c.charset), text.c_str(),
                                                getter_AddRefs(channel)));
    text.assign("overwritten");
    nsCString type, charset;
    EXPECT_EQ(NS_OK, channel->GetContentType(type));
    EXPECT_EQ(NS_OK, channel->GetContentCharset(charset));
    EXPECT_STREQ(c.expectedType, type.get());
    EXPECT_STREQ(c.expectedCharset, charset.get());
    nsCOMPtr<nsIURI> channelURI;
    EXPECT_EQ(NS_OK, channel->GetURI(getter_AddRefs(channelURI)));
    EXPECT_EQ(uri.get(), channelURI.get());
    EXPECT_EQ("served text", ChannelText(channel));
  }
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            mService->NewStringChannel(uri, nsCString("text/plain"), nsCString(""), "x", nullptr));
}

}  // namespace
