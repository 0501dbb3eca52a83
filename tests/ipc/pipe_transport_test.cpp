// The pipe transport, driven through real children (the test child, /bin/sh): command
// splitting, process start and its failures, the kill sequence and exit codes, the write
// paths, the three ways of reading the output (input stream, asynchronous request with and
// without a proxy, prompts), the header search, Cancel, and the hazards of ending a
// transport while its threads still run.
// test-labels: threaded
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "ipc/interfaces/nsIPipeTransportListener.h"
#include "module/nsQuilContractIDs.h"
#include "nsIAsyncStream.h"
#include "nsIProxyObjectManager.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "plstr.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmsplit.h"

namespace {

using qmtest::CStrings;

// ---------------------------------------------------------------------------------------
// Listeners and processors that record what they are told, from any thread.

class Recorder final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++starts;
    startOnMain = NS_IsMainThread();
    lastRequest = request;
    startContext = context;
    return failStart;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    if (readNothing) {
      std::lock_guard<std::mutex> hold(mLock);
      ++dataCalls;
      return NS_OK;
    }
    char buffer[4096];
    std::string got;
    while (got.size() < count) {
      PRUint32 read = 0;
      PRUint32 want = std::min<PRUint32>(sizeof buffer, count - (PRUint32)got.size());
      if (NS_FAILED(stream->Read(buffer, want, &read)) || read == 0) break;
      got.append(buffer, read);
    }
    std::lock_guard<std::mutex> hold(mLock);
    if (starts == 0 || stops > 0) outOfOrder = true;
    if (NS_IsMainThread()) dataOnMain = true;
    if (offset != 0 || context != startContext) badArguments = true;
    data += got;
    ++dataCalls;
    return dataCalls >= failDataAt ? failData : NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++stops;
    stopOnMain = NS_IsMainThread();
    stopStatus = status;
    return NS_OK;
  }
  int Stops() {
    std::lock_guard<std::mutex> hold(mLock);
    return stops;
  }
  std::string Data() {
    std::lock_guard<std::mutex> hold(mLock);
    return data;
  }
  int DataCalls() {
    std::lock_guard<std::mutex> hold(mLock);
    return dataCalls;
  }

  std::mutex mLock;
  int starts = 0, stops = 0, dataCalls = 0;
  bool startOnMain = false, stopOnMain = false, dataOnMain = false, outOfOrder = false, badArguments = false;
  nsIRequest* lastRequest = nullptr;
  nsISupports* startContext = nullptr;
  nsresult stopStatus = NS_OK;
  std::string data;
  nsresult failStart = NS_OK;
  nsresult failData = NS_OK;
  int failDataAt = 1;
  bool readNothing = false;

 private:
  ~Recorder() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Recorder, NS_QI_ENTRY_VIA(Recorder, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(Recorder, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(Recorder, nsISupports, nsIStreamListener))

class HeaderProcessor final : public nsIPipeTransportHeaders {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit HeaderProcessor(bool accept) : mAccept(accept) {}
  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++calls;
    text.assign(headers, count);
    onMain = NS_IsMainThread();
    presetLength = *contentLength;
    return mAccept ? NS_OK : NS_ERROR_FAILURE;
  }
  std::mutex mLock;
  int calls = 0;
  std::string text;
  bool onMain = false;
  PRInt32 presetLength = 0;

 private:
  ~HeaderProcessor() = default;
  bool mAccept;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(HeaderProcessor, nsIPipeTransportHeaders)

// ---------------------------------------------------------------------------------------
// Fixture and helpers.

struct StartOptions {
  bool noProxy = false;
  bool mergeStderr = false;
  nsIPipeListener* console = nullptr;
  const char* killString = nullptr;
  std::vector<std::string> env;
};

// ---------------------------------------------------------------------------------------
// Starting children and reading their output.

nsCOMPtr<nsIPipeTransport> Make() {
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
  EXPECT_TRUE(transport);
  return transport;
}

// The test child with the given modes; null (and a test failure) if Init fails.
nsCOMPtr<nsIPipeTransport> Start(const std::vector<std::string>& modes, const StartOptions& o = {}) {
  nsCOMPtr<nsIPipeTransport> transport = Make();
  CStrings args(modes);
  CStrings env(o.env);
  nsresult rv = transport->Init(qmtest::ChildPath().c_str(), args.Get(), args.Count(), env.Get(), env.Count(), 0,
                                o.killString, o.noProxy, o.mergeStderr, o.console);
  EXPECT_EQ(NS_OK, rv);
  return NS_SUCCEEDED(rv) ? transport : nullptr;
}

// The transport's nsIOutputStream::Write.
nsresult WriteTo(nsIPipeTransport* transport, const char* buffer, PRUint32 count, PRUint32* written) {
  nsCOMPtr<nsIOutputStream> out = do_QueryInterface(transport);
  return out ? out->Write(buffer, count, written) : NS_ERROR_NO_INTERFACE;
}

std::string ReadAll(nsIInputStream* stream) {
  std::string data;
  char buffer[3000];
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = stream->Read(buffer, sizeof buffer, &read);
    EXPECT_EQ(NS_OK, rv);
    if (NS_FAILED(rv) || read == 0) break;
    data.append(buffer, read);
  }
  return data;
}

std::string Output(nsIPipeTransport* transport) {
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, transport->OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(stream)));
  return stream ? ReadAll(stream) : "";
}

PRInt32 ExitCodeOf(nsIPipeTransport* transport) {
  PRInt32 code = -1;
  EXPECT_EQ(NS_OK, transport->ExitCode(&code));
  return code;
}

std::string Pattern(size_t count) {
  std::string s(count, '\0');
  for (size_t i = 0; i < count; ++i) s[i] = (char)(i % 251);
  return s;
}


class PipeTransportTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
    // A host may leave SIGPIPE at its default: writes to dead children must still fail
    // with an error rather than end the process.
#ifndef _WIN32
    signal(SIGPIPE, SIG_DFL);
#endif
  }

  // What lives for the process: the IPC service and its console, the proxy manager, the
  // random source, whatever the first child start opens.
  void WarmUp() override {
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID);
    ASSERT_TRUE(proxies);
    nsCOMPtr<nsIPipeTransport> transport = Start({"exit", "0"});
    ASSERT_TRUE(transport);
    PRInt32 code = -1;
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_EQ(NS_OK, transport->ExitCode(&code));
    // The main queue may hold the end of an earlier test's proxied calls.
    DrainMainQueue();
  }

  // Runs the main loop until every platform thread of the test is gone, so the leak check
  // that follows sees none (pollers may wait for proxied calls on this thread).
  void TearDown() override {
    qmtest::RunMainLoopUntil([] { return NS_GetLiveThreadCount() == sBaselineThreads; }, 10000);
    DrainMainQueue();
    qmtest::LeakCheckedTest::TearDown();
  }
  void SetUp() override {
    qmtest::LeakCheckedTest::SetUp();
    sBaselineThreads = NS_GetLiveThreadCount();
  }

  static void DrainMainQueue() {
    nsCOMPtr<nsIEventQueue> queue = qmtest::MainQueue();
    if (queue) queue->ProcessPendingEvents();
  }

  static PRInt32 sBaselineThreads;
};
PRInt32 PipeTransportTest::sBaselineThreads = 0;

nsCOMPtr<nsIPipeConsole> JoinableConsole() {
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
  EXPECT_TRUE(console);
  EXPECT_EQ(NS_OK, console->Open(1000, 0, PR_TRUE));
  return console;
}

std::string ConsoleText(nsIPipeConsole* console) {
  PRUint32 count = 0;
  char* bytes = nullptr;
  EXPECT_EQ(NS_OK, console->GetByteData(&count, &bytes));
  std::string s(bytes ? bytes : "", count);
  nsMemory::Free(bytes);
  return s;
}

// The child's "args" listing of the expected arguments.
std::string ArgsListing(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) {
    out += "[";
    for (unsigned char c : a) {
      if (c == '\\') {
        out += "\\\\";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c < 0x20 || c >= 0x7f) {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
      } else {
        out += (char)c;
      }
    }
    out += "]\n";
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// Command splitting

struct SplitCase {
  const char* name;
  std::string arguments;  // after "<child> args "
  std::vector<std::string> expected;
};

const SplitCase kSplitCases[] = {
    {"single quotes group, a backslash escapes a blank", "'a b' c\\ d", {"a b", "c d"}},
    {"double quotes hold single quotes and escaped double quotes", "\"it's \\\"q\\\"\"", {"it's \"q\""}},
    {"the other quote inside a quoted part is copied", "'x\"y' \"p'q\"", {"x\"y", "p'q"}},
    {"runs of blanks make no empty arguments", "  a \t\r\n  b   ", {"a", "b"}},
    {"a pair of quotes is an empty argument", "'' \"\" x", {"", "", "x"}},
    {"quoted and bare parts join", "a\"b c\"d", {"ab cd"}},
    {"form feed and vertical tab are not separators", "a\fb c\vd", {"a\fb", "c\vd"}},
    {"a backslash escapes quotes and backslashes", "\\'x \\\"y \\\\z", {"'x", "\"y", "\\z"}},
    {"a backslash escapes inside quotes", "'a\\'b' \"c\\\\d\"", {"a'b", "c\\d"}},
    {"an escaped blank may start an argument", "\\ x", {" x"}},
    {"a backslash at the very end is dropped", "a b\\", {"a", "b"}},
    {"no arguments", "", {}},
};

TEST_F(PipeTransportTest, CommandSplitting) {
  for (const SplitCase& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIPipeTransport> transport = Make();
    std::string command = qmtest::ChildPath() + " args " + c.arguments;
    ASSERT_EQ(NS_OK, transport->InitCommand(command.c_str(), nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    EXPECT_EQ(qmtest::Printable(ArgsListing(c.expected)), qmtest::Printable(Output(transport)));
    nsCString name;
    EXPECT_EQ(NS_OK, transport->GetName(name));
    EXPECT_EQ(command, name.Data());
    EXPECT_EQ(0, ExitCodeOf(transport));
  }
}

TEST_F(PipeTransportTest, BadCommandsStartNothing) {
  const char* commands[] = {"", "   ", " \t\r\n ", "prog 'unclosed", "prog \"unclosed", "prog 'a\\'"};
  for (const char* command : commands) {
    SCOPED_TRACE(qmtest::Printable(command));
    nsCOMPtr<nsIPipeTransport> transport = Make();
    EXPECT_EQ(NS_ERROR_FAILURE,
              transport->InitCommand(command, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, transport->OpenInputStream(0, 0, 0, getter_AddRefs(stream)));
  }
  nsCOMPtr<nsIPipeTransport> transport = Make();
  EXPECT_EQ(NS_ERROR_FAILURE, transport->InitCommand(nullptr, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
}

// ---------------------------------------------------------------------------------------
// Process start

TEST_F(PipeTransportTest, InitStartsTheChildWithItsArgumentsAndEnvironment) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"args", "one", "two words", ""});
  EXPECT_EQ(ArgsListing({"one", "two words", ""}), Output(transport));
  nsCString name;
  EXPECT_EQ(NS_OK, transport->GetName(name));
  EXPECT_EQ(qmtest::ChildPath(), name.Data());

  StartOptions options;
  options.env = {"QM_ONLY=1", "OTHER=a b"};
  transport = Start({"env"}, options);
  EXPECT_EQ("[QM_ONLY=1]\n[OTHER=a b]\n", Output(transport));
}

TEST_F(PipeTransportTest, InitFailuresLeaveNothingBehind) {
  nsCOMPtr<nsIPipeTransport> transport = Make();
  const char* args[] = {"x"};
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED,
            transport->Init("/nonexistent/program", args, 1, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
  PRUint32 written = 0;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, WriteTo(transport, "x", 1, &written));
  transport = nullptr;

  // A console whose pipe is gone cannot take a child's standard error.
  nsCOMPtr<nsIPipeConsole> closed = JoinableConsole();
  EXPECT_EQ(NS_OK, closed->Join());
  transport = Make();
  EXPECT_EQ(NS_ERROR_FAILURE, transport->Init(qmtest::ChildPath().c_str(), nullptr, 0, nullptr, 0, 0, nullptr,
                                              PR_FALSE, PR_FALSE, closed));
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            transport->Init(nullptr, nullptr, 0, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
}

TEST_F(PipeTransportTest, SecondInitStartsNothing) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"count"});
  const char* args[] = {"exit", "9"};
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, transport->Init(qmtest::ChildPath().c_str(), args, 2, nullptr, 0, 0, nullptr,
                                                          PR_FALSE, PR_FALSE, nullptr));
  EXPECT_EQ(NS_OK, transport->WriteSync("abc", 3));
  EXPECT_EQ(NS_OK, transport->CloseStdin());
  EXPECT_EQ("3\n", Output(transport));
  EXPECT_EQ(0, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, MergedStandardErrorKeepsTheChildsOrder) {
  StartOptions options;
  options.mergeStderr = true;
  nsCOMPtr<nsIPipeTransport> transport = Start({"interleave", "300"}, options);
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "out " + std::to_string(i) + "\nerr " + std::to_string(i) + "\n";
  EXPECT_EQ(expected, Output(transport));
}

TEST_F(PipeTransportTest, StandardErrorGoesToTheConsole) {
  nsCOMPtr<nsIPipeConsole> console = JoinableConsole();
  StartOptions options;
  options.console = console;
  nsCOMPtr<nsIPipeTransport> transport = Start({"interleave", "3"}, options);
  nsCOMPtr<nsIPipeListener> given;
  EXPECT_EQ(NS_OK, transport->GetConsole(getter_AddRefs(given)));
  EXPECT_EQ(static_cast<nsIPipeListener*>(console.get()), given.get());
  EXPECT_EQ("out 0\nout 1\nout 2\n", Output(transport));
  // The poller joins the console at the end of the output: its text is complete now.
  EXPECT_EQ("err 0\nerr 1\nerr 2\n", ConsoleText(console));
  EXPECT_EQ(0, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, LoggingCopiesTheOutputToTheConsole) {
  nsCOMPtr<nsIPipeConsole> console = JoinableConsole();
  StartOptions options;
  options.console = console;
  nsCOMPtr<nsIPipeTransport> transport = Start({"until", "go", "--", "stdout", "A: 1\n\nbody"}, options);
  PRBool enabled = PR_TRUE;
  EXPECT_EQ(NS_OK, transport->GetLoggingEnabled(&enabled));
  EXPECT_FALSE(enabled);
  EXPECT_EQ(NS_OK, transport->SetLoggingEnabled(PR_TRUE));
  EXPECT_EQ(NS_OK, transport->GetLoggingEnabled(&enabled));
  EXPECT_TRUE(enabled);
  nsCOMPtr<HeaderProcessor> processor = new HeaderProcessor(true);
  EXPECT_EQ(NS_OK, transport->SetHeaderProcessor(processor));
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0, 0, getter_AddRefs(stream)));
  EXPECT_EQ(NS_OK, transport->WriteSync("go\n", 3));
  // The input stream has no header search: every byte is data, and every byte is copied.
  EXPECT_EQ("A: 1\n\nbody", ReadAll(stream));
  EXPECT_NE(std::string::npos, ConsoleText(console).find("A: 1\n\nbody"));
  EXPECT_EQ(0, processor->calls);
}

// ---------------------------------------------------------------------------------------
// Kill sequence and exit codes

TEST_F(PipeTransportTest, ExitCodes) {
  // Read to its end: the child's own code.
  nsCOMPtr<nsIPipeTransport> transport = Start({"stdout", "bye", "--", "exit", "7"});
  EXPECT_EQ("bye", Output(transport));
  EXPECT_EQ(7, ExitCodeOf(transport));
  EXPECT_EQ(7, ExitCodeOf(transport));
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(7, ExitCodeOf(transport));

  // Still running at Terminate: killed, 256.
  transport = Start({"sleep", "30000"});
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(256, ExitCodeOf(transport));
  PRUint32 written = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, WriteTo(transport, "x", 1, &written));

  // While the output is still being read there is no exit code yet.
  transport = Start({"sleep", "30000"});
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0, 0, getter_AddRefs(stream)));
  PRBool attached = PR_FALSE;
  EXPECT_EQ(NS_OK, transport->IsAttached(&attached));
  EXPECT_TRUE(attached);
  PRInt32 code = -1;
  EXPECT_EQ(NS_ERROR_FAILURE, transport->ExitCode(&code));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, transport->ExitCode(nullptr));
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(256, ExitCodeOf(transport));
  // The reader was woken although the child wrote nothing.
  EXPECT_EQ("", ReadAll(stream));
}

// Many programs close their output just before they exit: the end of the output comes
// while the child still runs. Its own exit code is kept, read by ExitCode or at the end of
// an asynchronous read, rather than the 256 of a kill.
// A host that ignores SIGCHLD has the system reap its children: their status is lost,
// and the transport says so rather than report its initial 0 (a failure or a kill passed
// as success). The host's setting is its own; the test puts it back.
TEST_F(PipeTransportTest, ExitStatusReapedByTheSystemIsNotAvailable) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGCHLD is POSIX";
#else
  struct sigaction ignore, saved;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
  struct LostCase {
    const char* name;
    std::vector<std::string> modes;
    bool terminate;  // ended while still running, rather than read to its end
  };
  const LostCase cases[] = {
      {"exit 7, read to its end", {"exit", "7"}, false},
      {"killed while running", {"sleep", "30000"}, true},
  };
  for (const LostCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIPipeTransport> transport = Start(c.modes);
    ASSERT_TRUE(transport);
    if (c.terminate) {
      EXPECT_EQ(NS_OK, transport->Terminate());
    } else {
      EXPECT_EQ("", Output(transport));
    }
    PRInt32 code = -77;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->ExitCode(&code));
    EXPECT_EQ(-77, code);
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->ExitCode(&code)) << "asked again";
  }
  struct sigaction now;
  ASSERT_EQ(0, sigaction(SIGCHLD, &saved, &now));
  EXPECT_EQ(SIG_IGN, now.sa_handler) << "the library left the host's setting alone";
  // With the host's setting back, statuses come through again.
  nsCOMPtr<nsIPipeTransport> transport = Start({"exit", "7"});
  ASSERT_TRUE(transport);
  EXPECT_EQ("", Output(transport));
  EXPECT_EQ(7, ExitCodeOf(transport));
#endif
}

TEST_F(PipeTransportTest, ChildThatClosesItsOutputBeforeExitingKeepsItsCode) {
  std::vector<std::string> modes = {"stdout", "done", "--", "close-stdout", "--", "sleep", "50", "--", "exit", "7"};
  nsCOMPtr<nsIPipeTransport> transport = Start(modes);
  EXPECT_EQ("done", Output(transport));
  EXPECT_EQ(7, ExitCodeOf(transport));

  transport = Start(modes);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsIRequest> request;
  ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
  // The proxied stop finalizes the transport (the child is reaped) in the same call.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return recorder->Stops() > 0; }));
  EXPECT_EQ(7, ExitCodeOf(transport));
  EXPECT_EQ("done", recorder->Data());
}

// The kill string reaches the child's input before it is killed. The child here is a
// shell whose background cat outlives it and copies its input to the console, so what
// arrived can be seen after the kill.
TEST_F(PipeTransportTest, KillSequenceWritesTheKillStringFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell whose background job keeps the input";
#else
  struct KillCase {
    const char* name;
    const char* killString;
    std::string consoleText;
    bool pause;
  } cases[] = {
      {"with a kill string", "QUIT\n", "QUIT\n", true},
      {"an empty kill string writes nothing", "", "", false},
      {"a null kill string writes nothing", nullptr, "", false},
  };
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIPipeConsole> console = JoinableConsole();
    nsCOMPtr<nsIPipeTransport> transport = Make();
    // (An asynchronous list starts with /dev/null as its input, so the cat reads a copy
    // of the shell's input made before it.)
    const char* args[] = {"-c", "exec 3<&0; cat <&3 >&2 & echo ready; exec sleep 30"};
    ASSERT_EQ(NS_OK, transport->Init("/bin/sh", args, 2, nullptr, 0, 0, c.killString, PR_FALSE, PR_FALSE, console));
    char* answer = nullptr;
    ASSERT_EQ(NS_OK, transport->ExecPrompt("", "ready\n", -1, PR_FALSE, &answer));
    PL_strfree(answer);
    PRIntervalTime start = PR_IntervalNow();
    EXPECT_EQ(NS_OK, transport->Terminate());
    PRUint32 elapsedMs = PR_IntervalToMilliseconds(PR_IntervalNow() - start);
    if (c.pause) {
      EXPECT_GE(elapsedMs, 19u);
    }
    EXPECT_EQ(256, ExitCodeOf(transport));
    // The cat ends when the closed input reaches it; then the console has all it wrote.
    EXPECT_EQ(NS_OK, console->Join());
    EXPECT_EQ(c.consoleText, ConsoleText(console));
  }
#endif
}

TEST_F(PipeTransportTest, KillSequenceDoesNotWaitForAChildThatStoppedReading) {
  // The child never reads its input; a kill string larger than the pipe cannot go in
  // whole, and the sequence must still end the child.
  std::string huge(1 << 20, 'k');
  StartOptions options;
  options.killString = huge.c_str();
  nsCOMPtr<nsIPipeTransport> transport = Start({"ignore-stdin"}, options);
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(256, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, JoinNeedsNoProxyMode) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"exit", "0"});
  EXPECT_EQ(NS_ERROR_FAILURE, transport->Join());
  EXPECT_EQ("", Output(transport));
}

// ---------------------------------------------------------------------------------------
// Writing into the child

TEST_F(PipeTransportTest, WritePathsAndTheirStates) {
  nsCOMPtr<nsIPipeTransport> before = Make();
  PRUint32 written = 7;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, WriteTo(before, "x", 1, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, WriteTo(before, "x", 1, nullptr));
  nsCOMPtr<nsIOutputStream> out;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, before->OpenOutputStream(0, 0, 0, getter_AddRefs(out)));
  nsCOMPtr<nsIStreamListener> listener;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, before->GetListener(getter_AddRefs(listener)));

  nsCOMPtr<nsIPipeTransport> transport = Start({"count"});
  ASSERT_EQ(NS_OK, transport->OpenOutputStream(0, 0, 0, getter_AddRefs(out)));
  PRBool nonBlocking = PR_FALSE;
  EXPECT_EQ(NS_OK, out->IsNonBlocking(&nonBlocking));
  EXPECT_TRUE(nonBlocking);
  EXPECT_EQ(NS_OK, out->Write("", 0, &written));
  EXPECT_EQ(NS_OK, out->Write("hello", 5, &written));
  EXPECT_EQ(5u, written);
  EXPECT_EQ(NS_OK, out->Flush());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, out->WriteFrom(nullptr, 0, &written));
  EXPECT_EQ(NS_OK, transport->WriteSync("12345", 5));
  EXPECT_EQ(NS_OK, out->Close());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, out->Write("x", 1, &written));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, transport->WriteSync("x", 1));
  EXPECT_EQ("10\n", Output(transport));
  EXPECT_EQ(0, ExitCodeOf(transport));
}

nsCOMPtr<nsIInputStream> BytesStream(const std::string& bytes) {
  char* buffer = static_cast<char*>(nsMemory::Clone(bytes.data(), bytes.size() ? bytes.size() : 1));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, NS_NewByteArrayInputStream(getter_AddRefs(stream), buffer, (PRUint32)bytes.size()));
  return stream;
}

TEST_F(PipeTransportTest, WriteToAChildThatIsGoneFailsAndTheHostLives) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"close-stdin", "--", "stdout", "closed"});
  EXPECT_EQ("closed", Output(transport));
  // A count of 0 writes nothing, even to a reader that has gone.
  PRUint32 written = 1;
  EXPECT_EQ(NS_OK, WriteTo(transport, "x", 0, &written));
  EXPECT_EQ(0u, written);
  EXPECT_EQ(NS_ERROR_FAILURE, transport->WriteSync("x", 1));
  EXPECT_EQ(0, ExitCodeOf(transport));

  // The same from the copy thread of WriteAsync: the copy fails, the host lives.
  transport = Start({"close-stdin", "--", "stdout", "closed"});
  EXPECT_EQ("closed", Output(transport));
  EXPECT_EQ(NS_OK, transport->WriteAsync(BytesStream(std::string(100000, 'w')), 100000, PR_TRUE));
  // The copy thread ends on its failed write (the leak check waits for it).
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == sBaselineThreads; }));
  EXPECT_EQ(0, ExitCodeOf(transport));
}


TEST_F(PipeTransportTest, WriteAsyncHandsTheInputOver) {
  // Exactly count bytes, then end of input; the transport cannot write any more.
  nsCOMPtr<nsIPipeTransport> transport = Start({"count"});
  std::string data = Pattern(200000);
  ASSERT_EQ(NS_OK, transport->WriteAsync(BytesStream(data), 150000, PR_TRUE));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, transport->WriteSync("x", 1));
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, transport->WriteAsync(BytesStream("y"), 1, PR_TRUE));
  EXPECT_EQ("150000\n", Output(transport));
  EXPECT_EQ(0, ExitCodeOf(transport));

  // A stream shorter than count: what exists is written, and the input is still closed.
  transport = Start({"count"});
  ASSERT_EQ(NS_OK, transport->WriteAsync(BytesStream("short"), 1000, PR_TRUE));
  EXPECT_EQ("5\n", Output(transport));

  // Without the hand-over the copy borrows the input; closing it meanwhile does not cut
  // the copy off, and the child sees the end once both are done.
  transport = Start({"count"});
  ASSERT_EQ(NS_OK, transport->WriteAsync(BytesStream(data), (PRUint32)data.size(), PR_FALSE));
  EXPECT_EQ(NS_OK, transport->CloseStdin());
  EXPECT_EQ("200000\n", Output(transport));

  EXPECT_EQ(NS_ERROR_NULL_POINTER, Start({"count"})->WriteAsync(nullptr, 1, PR_TRUE));
}

TEST_F(PipeTransportTest, TransportAsAListenerFeedsTheChild) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"echo"});
  nsCOMPtr<nsIStreamListener> listener;
  ASSERT_EQ(NS_OK, transport->GetListener(getter_AddRefs(listener)));
  std::string data = Pattern(10000);
  nsCOMPtr<nsIInputStream> stream = BytesStream(data);
  EXPECT_EQ(NS_OK, listener->OnStartRequest(nullptr, nullptr));
  nsCOMPtr<nsIInputStream> output;
  ASSERT_EQ(NS_OK, transport->OpenInputStream(0, 0, 0, getter_AddRefs(output)));
  std::string echoed;
  std::thread reader([&] { echoed = ReadAll(output); });
  EXPECT_EQ(NS_OK, listener->OnDataAvailable(nullptr, nullptr, stream, 0, 6000));
  EXPECT_EQ(NS_OK, listener->OnDataAvailable(nullptr, nullptr, stream, 0, 4000));
  // Whatever the upstream status, the child sees the end of its input.
  EXPECT_EQ(NS_OK, listener->OnStopRequest(nullptr, nullptr, NS_BINDING_ABORTED));
  reader.join();
  EXPECT_TRUE(echoed == data) << echoed.size();
  EXPECT_EQ(0, ExitCodeOf(transport));
}

// ---------------------------------------------------------------------------------------
// Reading the output as a stream

TEST_F(PipeTransportTest, OpenInputStreamDeliversEveryByte) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"write", "300000"});
  EXPECT_EQ(NS_OK, transport->SetBufferSegmentSize(1000));
  EXPECT_EQ(NS_OK, transport->SetBufferMaxSize(3000));
  PRUint32 size = 0;
  EXPECT_EQ(NS_OK, transport->GetBufferMaxSize(&size));
  EXPECT_EQ(3000u, size);
  EXPECT_TRUE(Output(transport) == Pattern(300000));
  nsCOMPtr<nsIInputStream> again;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->OpenInputStream(0, 0, 0, getter_AddRefs(again)));
  nsCOMPtr<nsIRequest> request;
  nsCOMPtr<Recorder> recorder = new Recorder();
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
  EXPECT_EQ(0, ExitCodeOf(transport));
  EXPECT_EQ(NS_OK, transport->Terminate());
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, transport->OpenInputStream(0, 0, 0, getter_AddRefs(again)));
}

// ---------------------------------------------------------------------------------------
// Asynchronous reads and the header search

struct HeaderCase {
  const char* name;
  std::vector<std::string> pieces;  // each written by the child in one write
  PRUint32 headersMaxSize;
  int processor;  // 0: none, 1: accepts, 2: refuses
  int parseCalls;
  std::string headers;
  std::string data;
};

std::string Lines(size_t total, char fill) {
  // Header-like lines of 60 bytes filling exactly total bytes, the last ending in '\n'.
  std::string s;
  while (s.size() + 60 < total) s += std::string(59, fill) + "\n";
  s += std::string(total - s.size() - 1, fill) + "\n";
  return s;
}

std::vector<HeaderCase> HeaderCases() {
  // A first read takes 2048 bytes of a single 4096-byte write (atomic on a pipe), so the
  // empty line can be put across the read boundary.
  std::string head2048 = Lines(2048, 'h');
  std::string head2048cr = Lines(2047, 'h') + "\r";
  std::string long4096(4096, 'z');
  return {
      {"a block and data", {"A: 1\nB: 2\n\nbody"}, 4096, 1, 1, "A: 1\nB: 2\n\n", "body"},
      {"a block ended by CRLF", {"A: 1\r\n\r\nbody\r\n"}, 4096, 1, 1, "A: 1\r\n\r\n", "body\r\n"},
      {"output that begins with an empty line", {"\nrest"}, 4096, 1, 1, "\n", "rest"},
      {"output that begins with CRLF", {"\r\nrest"}, 4096, 1, 1, "\r\n", "rest"},
      {"the empty line split across reads",
       {head2048 + "\nbody" + std::string(4096 - 2048 - 5, 'b')},
       4096, 1, 1, head2048 + "\n", "body" + std::string(4096 - 2048 - 5, 'b')},
      {"CR and LF split across reads",
       {head2048cr + "\nbody" + std::string(4096 - 2048 - 5, 'b')},
       4096, 1, 1, head2048cr + "\n", "body" + std::string(4096 - 2048 - 5, 'b')},
      {"limit reached, refused: the bytes are data", {"0123456789abcdefXYZ"}, 16, 2, 1, "0123456789abcdef",
       "0123456789abcdefXYZ"},
      {"limit reached, accepted", {"0123456789abcdefXYZ"}, 16, 1, 1, "0123456789abcdef", "XYZ"},
      {"limit in the second read", {long4096, "tail"}, 3000, 1, 1, long4096.substr(0, 3000),
       long4096.substr(3000) + "tail"},
      {"a refused block is data", {"A: 1\n\nbody"}, 4096, 2, 1, "A: 1\n\n", "A: 1\n\nbody"},
      {"empty output", {}, 4096, 1, 1, "", ""},
      {"without a processor the limit has no effect", {"A: 1\n\nbody"}, 4096, 0, 0, "", "A: 1\n\nbody"},
      {"no header search with a limit of 0", {"A: 1\n\nbody"}, 0, 1, 0, "", "A: 1\n\nbody"},
  };
}

std::vector<std::string> WriterModes(const std::vector<std::string>& pieces) {
  std::vector<std::string> modes;
  for (const std::string& piece : pieces) {
    if (!modes.empty()) modes.push_back("--");
    std::string escaped;
    for (char c : piece) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    modes.push_back("stdout");
    modes.push_back(escaped);
  }
  if (modes.empty()) modes = {"exit", "0"};
  return modes;
}

void RunHeaderCase(const HeaderCase& c, bool noProxy) {
  StartOptions options;
  options.noProxy = noProxy;
  nsCOMPtr<nsIPipeTransport> transport = Start(WriterModes(c.pieces), options);
  ASSERT_TRUE(transport);
  nsCOMPtr<HeaderProcessor> processor;
  if (c.processor) {
    processor = new HeaderProcessor(c.processor == 1);
    EXPECT_EQ(NS_OK, transport->SetHeaderProcessor(processor));
  }
  EXPECT_EQ(NS_OK, transport->SetHeadersMaxSize(c.headersMaxSize));
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsISupports> context = new Recorder();
  nsCOMPtr<nsIRequest> request;
  ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, context, 0, 0, 0, getter_AddRefs(request)));
  EXPECT_EQ(static_cast<nsIRequest*>(static_cast<nsIPipeTransport*>(transport.get())), request.get());
  if (noProxy) {
    EXPECT_EQ(NS_OK, transport->Join());
  } else {
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return recorder->Stops() > 0; }));
  }
  EXPECT_EQ(1, recorder->starts);
  EXPECT_EQ(1, recorder->stops);
  EXPECT_EQ(NS_OK, recorder->stopStatus);
  EXPECT_FALSE(recorder->outOfOrder);
  EXPECT_FALSE(recorder->badArguments);
  EXPECT_EQ(context.get(), recorder->startContext);
  EXPECT_EQ(request.get(), recorder->lastRequest);
  // Start and stop run on the reading thread through the proxy, data on the poller's.
  EXPECT_EQ(!noProxy, recorder->startOnMain);
  EXPECT_EQ(!noProxy, recorder->stopOnMain);
  EXPECT_FALSE(recorder->dataOnMain);
  EXPECT_EQ(qmtest::Printable(c.data), qmtest::Printable(recorder->Data()));
  if (processor) {
    EXPECT_EQ(c.parseCalls, processor->calls);
    EXPECT_EQ(qmtest::Printable(c.headers), qmtest::Printable(processor->text));
    if (processor->calls) {
      EXPECT_EQ(-1, processor->presetLength);
      EXPECT_EQ(!noProxy, processor->onMain);
    }
  }
  nsresult status = NS_OK;
  EXPECT_EQ(NS_OK, transport->GetStatus(&status));
  EXPECT_EQ(NS_BINDING_ABORTED, status);
  PRBool pending = PR_TRUE;
  EXPECT_EQ(NS_OK, transport->IsPending(&pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(0, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, HeaderSearchWithoutProxyAndJoin) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    RunHeaderCase(c, true);
  }
}

TEST_F(PipeTransportTest, HeaderSearchThroughTheProxyWithTheMainLoopRunning) {
  for (const HeaderCase& c : HeaderCases()) {
    SCOPED_TRACE(c.name);
    RunHeaderCase(c, false);
  }
}

TEST_F(PipeTransportTest, AsyncReadStateRules) {
  nsCOMPtr<nsIPipeTransport> before = Make();
  nsCOMPtr<nsIRequest> request;
  nsCOMPtr<Recorder> recorder = new Recorder();
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, before->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));

  nsCOMPtr<nsIPipeTransport> transport = Start({"write", "5000"});
  EXPECT_EQ(NS_ERROR_NULL_POINTER, transport->AsyncRead(recorder, nullptr, 0, 0, 0, nullptr));
  // A null listener: the output is read and dropped, and the end does not finalize.
  ASSERT_EQ(NS_OK, transport->AsyncRead(nullptr, nullptr, 0, 0, 0, getter_AddRefs(request)));
  EXPECT_TRUE(request);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->OpenInputStream(0, 0, 0, getter_AddRefs(stream)));
  char* answer = nullptr;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, transport->ExecPrompt("", "x", -1, PR_FALSE, &answer));
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
    PRBool attached = PR_TRUE;
    transport->IsAttached(&attached);
    return !attached;
  }));
  EXPECT_EQ(0, ExitCodeOf(transport));
  nsresult status = NS_ERROR_FAILURE;
  EXPECT_EQ(NS_OK, transport->GetStatus(&status));
  EXPECT_EQ(NS_OK, status);
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, transport->Suspend());
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, transport->Resume());
  nsLoadFlags flags = 1;
  EXPECT_EQ(NS_OK, transport->SetLoadFlags(nsIRequest::LOAD_BACKGROUND));
  EXPECT_EQ(NS_OK, transport->GetLoadFlags(&flags));
  EXPECT_EQ(nsIRequest::LOAD_BACKGROUND, flags);
}

TEST_F(PipeTransportTest, FailedStartGetsNoDataAndNoStop) {
  for (bool noProxy : {true, false}) {
    SCOPED_TRACE(noProxy ? "without proxy" : "through the proxy");
    StartOptions options;
    options.noProxy = noProxy;
    nsCOMPtr<nsIPipeTransport> transport = Start({"write", "100000"}, options);
    nsCOMPtr<Recorder> recorder = new Recorder();
    recorder->failStart = NS_ERROR_ABORT;
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
    if (noProxy) {
      EXPECT_EQ(NS_OK, transport->Join());
    } else {
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
        PRBool attached = PR_TRUE;
        transport->IsAttached(&attached);
        return !attached;
      }));
    }
    EXPECT_EQ(1, recorder->starts);
    EXPECT_EQ(0, recorder->dataCalls);
    EXPECT_EQ(0, recorder->stops);
    EXPECT_EQ(NS_OK, transport->Terminate());
  }
}

// A listener that fails while data is still coming: the chain of callbacks ends, the
// transport must not leave the poller (and behind it the child) blocked on a full pipe,
// and the listener, which had its start, hears of the end once, with its own failure.
struct FailingListenerCase {
  const char* name;
  std::vector<std::string> child;
  int failDataAt;    // the OnDataAvailable call that fails (0: none fails)
  bool readNothing;  // the listener answers NS_OK but takes none of the data
  bool terminate;    // the transport is ended once the failure is in, the child still running
  nsresult expected;
};

TEST_F(PipeTransportTest, FailingListenerGetsOneStopWithItsFailure) {
  const std::vector<std::string> flood = {"write", "5000000"};
  const std::vector<std::string> silent = {"stdout", "first", "--", "sleep", "30000"};
  const FailingListenerCase cases[] = {
      {"fails on its first call", flood, 1, false, false, NS_ERROR_ILLEGAL_VALUE},
      {"fails on a later call", flood, 3, false, false, NS_ERROR_ILLEGAL_VALUE},
      {"takes nothing of what it is offered", flood, 0, true, false, NS_ERROR_UNEXPECTED},
      {"fails, then the transport is ended", silent, 1, false, true, NS_ERROR_ILLEGAL_VALUE},
  };
  for (const FailingListenerCase& c : cases) {
    for (bool noProxy : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (noProxy ? ", without proxy" : ", through the proxy"));
      StartOptions options;
      options.noProxy = noProxy;
      nsCOMPtr<nsIPipeTransport> transport = Start(c.child, options);
      ASSERT_TRUE(transport);
      nsCOMPtr<Recorder> recorder = new Recorder();
      if (c.failDataAt) {
        recorder->failData = c.expected;
        recorder->failDataAt = c.failDataAt;
      }
      recorder->readNothing = c.readNothing;
      nsCOMPtr<nsIRequest> request;
      ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
      auto failureRecorded = [&] {
        nsresult status = NS_OK;
        transport->GetStatus(&status);
        return status == c.expected;
      };
      if (c.terminate) {
        ASSERT_TRUE(qmtest::RunMainLoopUntil(failureRecorded, 10000));
        EXPECT_EQ(NS_OK, transport->Terminate());
      } else if (noProxy) {
        EXPECT_EQ(NS_OK, transport->Join());
      } else {
        EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return recorder->Stops() > 0; }, 10000));
      }
      // Whatever was still to come through the proxy has come once the threads are gone.
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == sBaselineThreads; }, 10000));
      EXPECT_EQ(1, recorder->starts);
      EXPECT_EQ(c.readNothing ? 1 : c.failDataAt, recorder->DataCalls());
      EXPECT_EQ(1, recorder->Stops());
      EXPECT_EQ(c.expected, recorder->stopStatus);
      if (!c.terminate) {
        EXPECT_EQ(!noProxy, recorder->stopOnMain);
      }
      EXPECT_FALSE(recorder->outOfOrder);
      EXPECT_TRUE(failureRecorded());
      // The child got a broken pipe instead of blocking: it ended by SIGPIPE (or its own
      // exit code 3 for a failed write), or was killed when the read ended.
      PRInt32 code = ExitCodeOf(transport);
      if (c.terminate) {
        EXPECT_EQ(256, code);
      } else {
#ifdef _WIN32
        EXPECT_TRUE(code == 3 || code == 256) << code;
#else
        EXPECT_TRUE(code == 128 + SIGPIPE || code == 3 || code == 256) << code;
#endif
      }
      EXPECT_EQ(NS_OK, transport->Terminate());
      EXPECT_EQ(1, recorder->Stops());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Cancel and the end of a transport while its threads run

TEST_F(PipeTransportTest, CancelThroughTheProxyKillsTheChild) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"stdout", "first", "--", "sleep", "30000"});
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsIRequest> request;
  ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return recorder->Data() == "first"; }));
  EXPECT_EQ(NS_ERROR_FAILURE, request->Cancel(NS_OK));
  nsresult status = NS_ERROR_FAILURE;
  EXPECT_EQ(NS_OK, request->GetStatus(&status));
  EXPECT_EQ(NS_OK, status);
  EXPECT_EQ(NS_OK, request->Cancel(NS_ERROR_ABORT));
  EXPECT_EQ(NS_OK, request->GetStatus(&status));
  EXPECT_EQ(NS_ERROR_ABORT, status);
  EXPECT_EQ(256, ExitCodeOf(transport));
  // The poller, woken although the child wrote nothing more, still calls its stop
  // through the proxy; it finds the transport finalized and does nothing.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == sBaselineThreads; }));
  EXPECT_EQ(0, recorder->Stops());
  EXPECT_EQ(NS_OK, request->Cancel(NS_BINDING_ABORTED));
  EXPECT_EQ(NS_OK, request->GetStatus(&status));
  EXPECT_EQ(NS_ERROR_ABORT, status);
}

TEST_F(PipeTransportTest, CancelWithoutProxyOnlyRecordsTheStatus) {
  StartOptions options;
  options.noProxy = true;
  nsCOMPtr<nsIPipeTransport> transport = Start({"until", "end", "--", "stdout", "done"}, options);
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsIRequest> request;
  ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
  EXPECT_EQ(NS_OK, request->Cancel(NS_ERROR_ABORT));
  // The child still runs and reads its input.
  EXPECT_EQ(NS_OK, transport->WriteSync("end\n", 4));
  EXPECT_EQ(NS_OK, transport->Join());
  EXPECT_EQ("done", recorder->Data());
  EXPECT_EQ(0, recorder->stops);
  EXPECT_EQ(0, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, TerminateWithoutProxyEndsTheReadWithoutWaitingForALiveChild) {
  // A child that keeps its output open, and one that has closed it but keeps its
  // standard error open (the poller waits for the console then).
  std::vector<std::vector<std::string>> children = {{"sleep", "30000"},
                                                    {"stdout", "x", "--", "close-stdout-and-sleep", "30000"}};
  for (const std::vector<std::string>& modes : children) {
    SCOPED_TRACE(modes[0]);
    nsCOMPtr<nsIPipeConsole> console = JoinableConsole();
    StartOptions options;
    options.noProxy = true;
    options.console = console;
    nsCOMPtr<nsIPipeTransport> transport = Start(modes, options);
    nsCOMPtr<Recorder> recorder = new Recorder();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
    if (modes[0] == "stdout") {
      // Wait until the poller, at the end of the output, is waiting for the console (its
      // join has closed the console's own write end).
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
        PRFileDesc* fd = nullptr;
        return NS_FAILED(console->GetFileDesc(&fd));
      }));
    }
    EXPECT_EQ(NS_OK, transport->Terminate());
    // The read ended during Terminate's wait for the poller, which told the listener so
    // on its own thread: once, and not as a normal end, since the kill cut it off.
    EXPECT_EQ(1, recorder->Stops());
    EXPECT_EQ(NS_BINDING_ABORTED, recorder->stopStatus);
    EXPECT_FALSE(recorder->stopOnMain);
    EXPECT_FALSE(recorder->outOfOrder);
    nsresult status = NS_OK;
    EXPECT_EQ(NS_OK, request->GetStatus(&status));
    EXPECT_EQ(NS_BINDING_ABORTED, status);
    EXPECT_EQ(256, ExitCodeOf(transport));
    EXPECT_EQ(NS_OK, console->Join());
  }
}

// A grandchild that keeps the output open after the child has gone: killing the child
// does not end the output, so ending the transport must wake the poller's read itself.
TEST_F(PipeTransportTest, EndingTheTransportWakesAReadThatNoKillEnds) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell background job and kill(SIGKILL)";
#else
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way == 0 ? "input stream" : way == 1 ? "asynchronous, without proxy" : "asynchronous, proxy");
    nsCOMPtr<nsIPipeTransport> transport = Make();
    const char* args[] = {"-c", "sleep 30 & echo $!"};
    ASSERT_EQ(NS_OK, transport->Init("/bin/sh", args, 2, nullptr, 0, 0, nullptr, way == 1, PR_FALSE, nullptr));
    nsCOMPtr<Recorder> recorder = new Recorder();
    std::string pidLine;
    if (way == 0) {
      char* answer = nullptr;
      ASSERT_EQ(NS_OK, transport->ExecPrompt("", "\n", -1, PR_FALSE, &answer));
      pidLine = answer;
      PL_strfree(answer);
    } else {
      nsCOMPtr<nsIRequest> request;
      ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return recorder->Data().find('\n') != std::string::npos; }));
      pidLine = recorder->Data();
    }
    int grandchild = atoi(pidLine.c_str());
    ASSERT_GT(grandchild, 0) << pidLine;
    PRIntervalTime start = PR_IntervalNow();
    EXPECT_EQ(NS_OK, transport->Terminate());
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == sBaselineThreads; }, 5000));
    EXPECT_LT(PR_IntervalToMilliseconds(PR_IntervalNow() - start), 5000u);
    kill(grandchild, SIGKILL);
  }
#endif
}

// The last reference to a transport may go on its own poller thread (the poller holds
// the transport's listener face); its Finalize must not try to join that thread.
TEST_F(PipeTransportTest, LastReleaseOnThePollerThread) {
  for (bool noProxy : {true, false}) {
    SCOPED_TRACE(noProxy ? "without proxy" : "through the proxy");
    StartOptions options;
    options.noProxy = noProxy;
    nsCOMPtr<nsIPipeTransport> transport = Start({"until", "go", "--", "write", "20000"}, options);
    nsCOMPtr<Recorder> recorder = new Recorder();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(recorder, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_EQ(NS_OK, transport->WriteSync("go\n", 3));
    request = nullptr;
    transport = nullptr;
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == sBaselineThreads; }));
    EXPECT_EQ(Pattern(20000), recorder->Data());
    EXPECT_EQ(1, recorder->Stops());
  }
}

// ---------------------------------------------------------------------------------------
// Prompts

TEST_F(PipeTransportTest, ExecPrompt) {
  nsCOMPtr<nsIPipeTransport> transport = Start({"echo"});
  EXPECT_EQ(NS_ERROR_NULL_POINTER, transport->ExecPrompt("", "x", -1, PR_FALSE, nullptr));
  auto prompt = [&](const char* command, const char* promptText, PRInt32 max, bool clear) {
    char* answer = nullptr;
    EXPECT_EQ(NS_OK, transport->ExecPrompt(command, promptText, max, clear, &answer));
    std::string s = answer ? answer : "<null>";
    PL_strfree(answer);
    return s;
  };
  EXPECT_EQ("hello\n", prompt("hello\n> ", "> ", -1, false));
  // Text after the prompt is kept for the next call.
  EXPECT_EQ("a\n", prompt("a\n> b\n", "> ", -1, false));
  EXPECT_EQ("b\nc\n", prompt("c\n> ", "> ", -1, false));
  // A prompt that begins with a newline keeps the newline in the answer.
  EXPECT_EQ("line\n", prompt("line\n$ ", "\n$ ", -1, false));
  // Its text met at the very start gives an empty answer.
  EXPECT_EQ("", prompt("$ ", "\n$ ", -1, false));
  // maxOutputLen 0 sends the command and reads nothing.
  EXPECT_EQ("", prompt("later\n", "x", 0, false));
  EXPECT_EQ("later\n", prompt("", "\n", -1, false));
  // clearPrev drops the text an earlier call kept.
  EXPECT_EQ("one\n", prompt("one\nMARK\nextra\n", "MARK\n", -1, false));
  EXPECT_EQ("two\n", prompt("two\nMARK\n", "MARK\n", -1, true));
  // NUL bytes show as '0'.
  EXPECT_EQ(NS_OK, transport->WriteSync("a\0b.c", 5));
  EXPECT_EQ("a0b", prompt("", ".", -1, false));
  EXPECT_EQ(NS_OK, transport->CloseStdin());
  // The end of the output ends the read; what is left comes back.
  EXPECT_EQ("c", prompt("", "never", -1, false));
  EXPECT_EQ(0, ExitCodeOf(transport));
}

TEST_F(PipeTransportTest, ExecPromptSplitAcrossReadsAndMaxOutputLen) {
  nsCOMPtr<nsIPipeTransport> transport =
      Start({"stdout", "abc PRO", "--", "sleep", "100", "--", "stdout", "MPT> tail", "--", "write", "10000", "q"});
  char* answer = nullptr;
  ASSERT_EQ(NS_OK, transport->ExecPrompt("", "PROMPT> ", -1, PR_FALSE, &answer));
  EXPECT_STREQ("abc ", answer);
  PL_strfree(answer);
  // A positive limit ends the read once that many bytes have been read, prompt or not.
  ASSERT_EQ(NS_OK, transport->ExecPrompt("", "never", 100, PR_FALSE, &answer));
  size_t length = strlen(answer);
  EXPECT_GE(length, 100u);
  // (What the first call kept comes first, then at most one read past the limit.)
  EXPECT_LT(length, 4u + 2 * 2048);
  EXPECT_EQ(0, strncmp(answer, "tail", 4));
  PL_strfree(answer);
  EXPECT_EQ(NS_OK, transport->Terminate());
}

}  // namespace
