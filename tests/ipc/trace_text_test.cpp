// The trace lines of the process transport (transport, stdout poller, stdin writer,
// process layer, console) as a host's log reader sees them: this suite runs itself again
// as a child with NSPR logging switched on through NSPR_LOG_MODULES and NSPR_LOG_FILE,
// has it make a few representative calls, and matches the lines written against the
// texts that log readers look for.
// test-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "ipc/interfaces/nsIPipeTransportListener.h"
#include "module/nsQuilContractIDs.h"
#include "nsIAsyncStream.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "plstr.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmscratch.h"

extern char** environ;

namespace {

using qmtest::CStrings;

// Set in the child run: the log file it writes to.
const char kLogVariable[] = "QM_TRACE_TEXT_LOG";
// Given to a child in its environment only; it must never reach the log.
const char kSecret[] = "s3cr3t-passphrase-4711";

// ---------------------------------------------------------------------------------------
// The texts, as log readers match them: %x is a number in hex digits, %d a decimal
// number, %s any text. Every one must show up, as a whole line, in the child run's log.

struct TraceText {
  const char* name;
  const char* text;
};

const TraceText kTraceTexts[] = {
    // The transport: setting up, the end of the child, the destructor.
    {"transport ctor", "nsPipeTransport:: <<<<<<<<< CTOR(%x): myThread=%x"},
    {"command", "nsPipeTransport::InitCommand: command=%s [%d]"},
    {"unmatched quote", "nsPipeTransport::InitCommand: Unmatched quote in command string"},
    {"blank command", "nsPipeTransport::InitCommand: Blank/null command string"},
    {"argument count", "nsPipeTransport::InitCommand: argCount=%d"},
    {"executable", "nsPipeTransport::Init: executable=%s [%d]"},
    {"stderr pipe", "nsPipeTransport::Init: stderrPipe=0x%x"},
    {"argument", "nsPipeTransport::Init: arg[%d] = %s"},
    {"process created", "nsPipeTransport::Init: Created process %d, %s"},
    {"process not created", "nsPipeTransport::Init: Error in creating process ..."},
    {"kill string", "KillProcess: Failed to send kill string"},
    {"killed", "nsPipeTransport::KillProcess: Killed process"},
    {"not reaped", "nsPipeTransport::KillProcess: Failed to reap process"},
    {"join", "nsPipeTransport::Join: "},
    {"exit code", "nsPipeTransport::ExitCode: exit code = %d"},
    {"finalize", "nsPipeTransport::Finalize: "},
    {"transport dtor start", "nsPipeTransport:: >>>>>>>>> DTOR(%x): myThread=%x START"},
    {"transport dtor end", "nsPipeTransport:: ********* DTOR(%x) END"},
    // The stdout poller.
    {"poller ctor", "nsStdoutPoller:: <<<<<<<<< CTOR(%x): myThread=%x"},
    {"poller dtor", "nsStdoutPoller:: >>>>>>>>> DTOR(%x): myThread=%x"},
    {"poller start", "nsStdoutPoller::AsyncStart: %d"},
    {"poller interrupt", "nsStdoutPoller::Interrupt: myThread=%x"},
    {"poller interrupted?", "nsStdoutPoller::IsInterrupted: %x, myThread=%x"},
    {"poller get logging", "nsStdoutPoller::GetLoggingEnabled: "},
    {"poller set logging", "nsStdoutPoller::SetLoggingEnabled: %d"},
    {"poller finalize", "nsStdoutPoller::Finalize:"},
    {"poller run", "nsStdoutPoller::Run: myThread=%x"},
    {"poller read", "nsStdoutPoller::Run: Read %d chars"},
    {"poller end of file", "nsStdoutPoller::Run: End-of-file in reading"},
    {"poller joins console", "nsStdoutPoller::Run: ***** Joining console *****"},
    {"poller interrupted", "nsStdoutPoller::Run: Thread interrupted; data discarded"},
    {"poller write", "nsStdoutPoller::Run: writeCount=%d"},
    {"poller stop", "nsStdoutPoller::Run: Calling mProxyPipeListener->StopRequest"},
    {"poller exit", "nsStdoutPoller::Run: exiting, rv=%x"},
    {"header search", "nsStdoutPoller::HeaderSearch: count=%d, bufSize=%d"},
    {"header found", "nsStdoutPoller::HeaderSearch: headerFound=%d, offset=%d"},
    {"header search start", "nsStdoutPoller::HeaderSearch: Calling mProxyPipeListener->StartRequest"},
    // Writing into the child.
    {"write error", "nsPipeTransport::Write: Error in writing to fd %x (count=%d, writeCount=%d, error code=%d)"},
    {"write sync", "nsPipeTransport::WriteSync: %d"},
    {"listener read error", "nsPipeTransport::OnDataAvailable: Error in reading from input stream, %x"},
    {"write async", "nsPipeTransport::WriteAsync: %d"},
    {"writer start", "nsStdinWriter::WriteFromStream: count=%d"},
    {"writer run", "nsStdinWriter::Run: myThread=%x"},
    {"writer count", "nsStdinWriter::Run: mCount=%d"},
    {"writer error", "nsStdinWriter::Run: Error in writing to fd %x (count=%d, writeCount=%d, error code=%d)"},
    {"writer close", "nsStdinWriter::Run: Closing pipe/inputStream"},
    {"writer exit", "nsStdinWriter::Run: exiting, rv=%x"},
    // The output as a request and as a stream.
    {"input stream", "nsPipeTransport::OpenInputStream: "},
    {"async read", "nsPipeTransport::AsyncRead:"},
    {"input ready", "nsPipeTransport::OnInputStreamReady, myThread=%x"},
    {"input available", "nsPipeTransport::OnInputStreamReady: available=%d"},
    {"output ready", "nsPipeTransport::OnOutputStreamReady, myThread=%x"},
    {"parse headers", "nsPipeTransport::ParseMimeHeaders, myThread=%x"},
    {"start request", "nsPipeTransport::StartRequest, myThread=%x"},
    {"stop request", "nsPipeTransport::StopRequest, myThread=%x, status=%x"},
    {"cancel", "nsPipeTransport::Cancel, myThread=%x, status=%x"},
    {"prompt", "nsPipeTransport::ExecPrompt: command='%s', prompt='%s', maxOutputLen=%d, clearPrev=%x"},
    {"prompt available", "nsPipeTransport::ExecPrompt: available=%d"},
    {"prompt answer", "nsPipeTransport::ExecPrompt: *_retval='%s'"},
    // The console.
    {"console ctor", "nsPipeConsole:: <<<<<<<<< CTOR(%x): myThread=%x"},
    {"console read error", "nsPipeConsole::OnDataAvailable: Error in reading from input stream, %x"},
    // The process layer.
    {"pipe", "IPCProcess: created pipe %x, %x"},
    {"create process", "IPCProcess: createProcess %x, %x, %x"},
    {"created process", "IPCProcess: created process %s (%d) %x: %s"},
    {"wait", "IPCProcess: wait for %x"},
    {"kill", "IPCProcess: killing %x"},
    {"read", "IPCProcess: read %d bytes from %x"},
    {"wrote", "IPCProcess: wrote %d bytes to %x"},
    {"write failed", "IPCProcess: error in writing to %x (code=%d)"},
};

// Whether the whole line is the text: %x stands for hex digits, %d for a decimal number,
// %s for any run of characters.
bool Matches(const char* text, const char* line) {
  if (!*text) return !*line;
  if (text[0] == '%' && text[1]) {
    const char conversion = text[1];
    if (conversion == 's') {
      for (const char* p = line;; ++p) {
        if (Matches(text + 2, p)) return true;
        if (!*p) return false;
      }
    }
    const char* p = line;
    if (conversion == 'd' && *p == '-') ++p;
    const char* digits = p;
    auto isDigit = [conversion](char c) {
      return (c >= '0' && c <= '9') || (conversion == 'x' && c >= 'a' && c <= 'f');
    };
    while (*p && isDigit(*p)) ++p;
    // Greedy: no text has a digit right after a number.
    return p != digits && Matches(text + 2, p);
  }
  return *text == *line && Matches(text + 1, line + 1);
}

// The log's lines without NSPR's "<thread id>[<thread>]: " in front.
std::vector<std::string> LogLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    size_t close = line.find("]: ");
    size_t open = line.find('[');
    if (close != std::string::npos && open != std::string::npos && open < close &&
        line.find_first_not_of("-0123456789") == open)
      line.erase(0, close + 3);
    lines.push_back(line);
  }
  return lines;
}

// The number after prefix at the start of line, in the given base; -1 when there is none.
long NumberAfter(const std::string& line, const std::string& prefix, int base) {
  if (line.rfind(prefix, 0) != 0) return -1;
  char* end = nullptr;
  long value = strtol(line.c_str() + prefix.size(), &end, base);
  return end == line.c_str() + prefix.size() ? -1 : value;
}

std::string SelfPath() {
  char path[4096];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return "";
  path[length] = '\0';
  return path;
}

// Runs this suite's TraceTextRun test in a child with logging to logPath; its output goes
// to outPath. The exit status, or -1 (and a test failure) if it did not end in time.
int RunLoggedChild(const std::string& logPath, const std::string& outPath) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string e = *entry;
    if (e.rfind("NSPR_LOG_", 0) == 0 || e.rfind(kLogVariable, 0) == 0) continue;
    env.push_back(e);
  }
  env.push_back("NSPR_LOG_MODULES=nsPipeTransport:5,nsIPCService:5,nsPipeConsole:5");
  env.push_back("NSPR_LOG_FILE=" + logPath);
  env.push_back(std::string(kLogVariable) + "=" + logPath);
  CStrings envp(env);
  CStrings argv({SelfPath(), "--gtest_filter=TraceTextRun.*"});

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int error = posix_spawn(&pid, argv.Get()[0], &actions, nullptr, const_cast<char* const*>(argv.Get()),
                          const_cast<char* const*>(envp.Get()));
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(0, error);
  if (error) return -1;
  // Bounded: a run that hangs fails the test instead of holding up the suite.
  PRIntervalTime start = PR_IntervalNow();
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (PR_IntervalToMilliseconds(PR_IntervalNow() - start) > 120000) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "the logged run did not end within 120 s";
      return -1;
    }
    PR_Sleep(PR_MillisecondsToInterval(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TraceTexts, LinesWrittenAtDebugLevelAreTheTextsLogReadersMatch) {
  qmtest::LeakGuard guard;
  std::string scratchPath;
  {
    qmtest::ScratchDir scratch;
    scratchPath = scratch.Path();
    const std::string logPath = scratch.File("trace.log");
    const std::string outPath = scratch.File("run.out");
    int status = RunLoggedChild(logPath, outPath);
    ASSERT_EQ(0, status) << qmtest::ScratchDir::Read(outPath);
    std::string log = qmtest::ScratchDir::Read(logPath);
    ASSERT_FALSE(log.empty());
    std::vector<std::string> lines = LogLines(log);
    for (const TraceText& t : kTraceTexts) {
      bool found = false;
      for (const std::string& line : lines) {
        if (Matches(t.text, line.c_str())) {
          found = true;
          break;
        }
      }
      // A near miss (the same start) helps to see what drifted.
      std::string nearest;
      if (!found) {
        // The class and method (or the layer's name) of the text.
        const std::string text = t.text;
        size_t method = text.find("::");
        std::string head = text.substr(0, text.find_first_of(":,", method == std::string::npos ? 0 : method + 2));
        for (const std::string& line : lines) {
          if (line.rfind(head, 0) == 0) {
            nearest = line;
            break;
          }
        }
      }
      EXPECT_TRUE(found) << t.name << ": no line \"" << t.text << "\"; nearest: \"" << nearest << "\"";
    }
    // A process handle is the child's id, in hex in the process layer's lines and in
    // decimal in the transport's: the same child must read the same both ways.
    std::set<long> started, created, waited;
    for (const std::string& line : lines) {
      long pid = NumberAfter(line, "nsPipeTransport::Init: Created process ", 10);
      if (pid >= 0) started.insert(pid);
      size_t mark = line.rfind(" (1) ");
      pid = line.rfind("IPCProcess: created process ", 0) == 0 && mark != std::string::npos
                ? NumberAfter(line.substr(mark), " (1) ", 16)
                : -1;
      if (pid >= 0) created.insert(pid);
      pid = NumberAfter(line, "IPCProcess: wait for ", 16);
      if (pid >= 0) waited.insert(pid);
    }
    EXPECT_FALSE(started.empty());
    EXPECT_EQ(started, created);
    EXPECT_EQ(started, waited);
    EXPECT_EQ(std::string::npos, log.find(kSecret)) << "a child's environment reached the log";
  }
  EXPECT_NE(0, access(scratchPath.c_str(), F_OK)) << "the log was left behind";
  EXPECT_TRUE(guard.Check());
}

// ---------------------------------------------------------------------------------------
// The logged run: representative calls, made only in the child started above.

class Listener final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32,
                             PRUint32 count) override {
    char buffer[4096];
    while (count > 0) {
      PRUint32 read = 0;
      if (NS_FAILED(stream->Read(buffer, count < sizeof buffer ? count : sizeof buffer, &read)) || read == 0) break;
      std::lock_guard<std::mutex> hold(mLock);
      mData.append(buffer, read);
      count -= read;
    }
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override {
    std::lock_guard<std::mutex> hold(mLock);
    mStopped = true;
    return NS_OK;
  }
  bool Stopped() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStopped;
  }
  std::string Data() {
    std::lock_guard<std::mutex> hold(mLock);
    return mData;
  }

 private:
  ~Listener() = default;
  std::mutex mLock;
  std::string mData;
  bool mStopped = false;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Listener, NS_QI_ENTRY_VIA(Listener, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(Listener, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(Listener, nsISupports, nsIStreamListener))

class AcceptingHeaders final : public nsIPipeTransportHeaders {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD ParseMimeHeaders(const char*, PRUint32, PRInt32*) override { return NS_OK; }

 private:
  ~AcceptingHeaders() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(AcceptingHeaders, nsIPipeTransportHeaders)

// A stream whose every read fails.
class FailingStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* count) override {
    *count = 10;
    return NS_OK;
  }
  NS_IMETHOD Read(char*, PRUint32, PRUint32* read) override {
    *read = 0;
    return NS_ERROR_FAILURE;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~FailingStream() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(FailingStream, nsIInputStream)

// A stream over its own copy of bytes.
nsCOMPtr<nsIInputStream> BytesStream(const std::string& bytes) {
  char* buffer = static_cast<char*>(nsMemory::Clone(bytes.data(), bytes.size()));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, NS_NewByteArrayInputStream(getter_AddRefs(stream), buffer, (PRUint32)bytes.size()));
  return stream;
}

nsCOMPtr<nsIPipeTransport> Started(const std::vector<std::string>& modes, bool noProxy,
                                   nsIPipeListener* console = nullptr, const std::vector<std::string>& env = {},
                                   const char* killString = nullptr) {
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
  EXPECT_TRUE(transport);
  if (!transport) return nullptr;
  CStrings args(modes);
  CStrings envp(env);
  nsresult rv = transport->Init(qmtest::ChildPath().c_str(), args.Get(), args.Count(), envp.Get(), envp.Count(), 0,
                                killString, noProxy, PR_FALSE, console);
  EXPECT_EQ(NS_OK, rv);
  return NS_SUCCEEDED(rv) ? transport : nullptr;
}

TEST(TraceTextRun, RepresentativeCalls) {
  if (!getenv(kLogVariable)) GTEST_SKIP() << "runs as the child of TraceTexts only";
  qmtest::RegisterLibraryModule();
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  const PRInt32 threads = NS_GetLiveThreadCount();
  // The run itself leaves nothing behind either.
  qmtest::LeakGuard guard;

  {
    // Through the proxy, with a header block, a console of the transport's own, the
    // output copied to it, and a secret in the child's environment.
    nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
    ASSERT_TRUE(console);
    ASSERT_EQ(NS_OK, console->Open(100, 0, PR_TRUE));
    nsCOMPtr<nsIPipeTransport> transport =
        Started({"stdout", "A: 1\\n\\nbody", "--", "stderr", "oops"}, false, console,
                {std::string("QM_TRACE_SECRET=") + kSecret});
    ASSERT_TRUE(transport);
    nsCOMPtr<nsIPipeTransportHeaders> headers = new AcceptingHeaders();
    EXPECT_EQ(NS_OK, transport->SetHeaderProcessor(headers));
    EXPECT_EQ(NS_OK, transport->SetLoggingEnabled(PR_TRUE));
    PRBool logging = PR_FALSE;
    EXPECT_EQ(NS_OK, transport->GetLoggingEnabled(&logging));
    nsCOMPtr<Listener> listener = new Listener();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(listener, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return listener->Stopped(); }));
    EXPECT_EQ("body", listener->Data());
    PRInt32 code = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&code));
    EXPECT_EQ(0, code);
    EXPECT_EQ(NS_OK, console->Join());
    nsCOMPtr<nsIInputStream> failing = new FailingStream();
    EXPECT_EQ(NS_ERROR_FAILURE, console->OnDataAvailable(nullptr, nullptr, failing, 0, 10));
  }
  {
    // Commands that cannot be split, a program that cannot be started, and a command
    // cancelled while its child runs.
    nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    ASSERT_TRUE(transport);
    EXPECT_EQ(NS_ERROR_FAILURE, transport->InitCommand("prog 'open", nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    EXPECT_EQ(NS_ERROR_FAILURE, transport->InitCommand("   ", nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    const char* none[] = {nullptr};
    EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED,
              transport->Init("/nonexistent/program", none, 0, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    std::string command = "'" + qmtest::ChildPath() + "' stdout first -- sleep 30000";
    ASSERT_EQ(NS_OK, transport->InitCommand(command.c_str(), nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    nsCOMPtr<Listener> listener = new Listener();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(listener, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return listener->Data() == "first"; }));
    EXPECT_EQ(NS_OK, request->Cancel(NS_BINDING_ABORTED));
    PRInt32 code = -1;
    EXPECT_EQ(NS_OK, transport->ExitCode(&code));
    EXPECT_EQ(256, code);
  }
  {
    // Without a proxy, read to its end and joined.
    nsCOMPtr<nsIPipeTransport> transport = Started({"write", "3000"}, true);
    ASSERT_TRUE(transport);
    nsCOMPtr<Listener> listener = new Listener();
    nsCOMPtr<nsIRequest> request;
    ASSERT_EQ(NS_OK, transport->AsyncRead(listener, nullptr, 0, 0, 0, getter_AddRefs(request)));
    EXPECT_EQ(NS_OK, transport->Join());
    EXPECT_EQ(3000u, listener->Data().size());
    nsCOMPtr<nsIOutputStreamCallback> callback = do_QueryInterface(transport.get());
    ASSERT_TRUE(callback);
    EXPECT_EQ(NS_OK, callback->OnOutputStreamReady(nullptr));
    EXPECT_EQ(NS_OK, transport->Terminate());
  }
  {
    // Prompts and the write paths, into a child that echoes and into one that has
    // closed its input.
    nsCOMPtr<nsIPipeTransport> transport = Started({"echo"}, false);
    ASSERT_TRUE(transport);
    char* answer = nullptr;
    ASSERT_EQ(NS_OK, transport->ExecPrompt("hello\n", "\n", -1, PR_TRUE, &answer));
    EXPECT_STREQ("hello\n", answer);
    PL_strfree(answer);
    EXPECT_EQ(NS_OK, transport->WriteSync("more\n", 5));
    nsCOMPtr<nsIStreamListener> feed;
    ASSERT_EQ(NS_OK, transport->GetListener(getter_AddRefs(feed)));
    nsCOMPtr<nsIInputStream> failing = new FailingStream();
    EXPECT_EQ(NS_ERROR_FAILURE, feed->OnDataAvailable(nullptr, nullptr, failing, 0, 10));
    EXPECT_EQ(NS_OK, transport->WriteAsync(BytesStream("tail\n"), 5, PR_TRUE));
    ASSERT_EQ(NS_OK, transport->ExecPrompt("", "tail\n", -1, PR_FALSE, &answer));
    EXPECT_STREQ("more\n", answer);
    PL_strfree(answer);
    EXPECT_EQ(NS_OK, transport->Terminate());

    const std::vector<std::string> closesItsInput = {"close-stdin", "--", "stdout", "closed", "--", "sleep", "30000"};
    // The kill string finds nobody reading.
    nsCOMPtr<nsIPipeTransport> stubborn = Started(closesItsInput, false, nullptr, {}, "quit\n");
    ASSERT_TRUE(stubborn);
    ASSERT_EQ(NS_OK, stubborn->ExecPrompt("", "closed", -1, PR_FALSE, &answer));
    PL_strfree(answer);
    EXPECT_EQ(NS_OK, stubborn->Terminate());

    nsCOMPtr<nsIPipeTransport> deaf = Started(closesItsInput, false);
    ASSERT_TRUE(deaf);
    ASSERT_EQ(NS_OK, deaf->ExecPrompt("", "closed", -1, PR_FALSE, &answer));
    PL_strfree(answer);
    EXPECT_EQ(NS_ERROR_FAILURE, deaf->WriteSync("x", 1));
    EXPECT_EQ(NS_OK, deaf->WriteAsync(BytesStream("tail\n"), 5, PR_TRUE));
    EXPECT_EQ(NS_OK, deaf->Terminate());
  }
  {
    // A host that ignores SIGCHLD: the system reaps the child, whose status is lost.
    struct sigaction ignore, saved;
    memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(0, sigaction(SIGCHLD, &ignore, &saved));
    nsCOMPtr<nsIPipeTransport> transport = Started({"exit", "7"}, false);
    nsCOMPtr<nsIInputStream> output;
    nsresult rv = transport ? transport->OpenInputStream(0, 0, 0, getter_AddRefs(output)) : NS_ERROR_FAILURE;
    EXPECT_EQ(NS_OK, rv);
    char buffer[16];
    PRUint32 read = 1;
    while (output && NS_SUCCEEDED(output->Read(buffer, sizeof buffer, &read)) && read > 0) {
    }
    PRInt32 code = -1;
    rv = transport ? transport->ExitCode(&code) : NS_ERROR_FAILURE;
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, rv);
    sigaction(SIGCHLD, &saved, nullptr);
  }
  // The copy threads and the pollers end by themselves; their last lines are in once
  // they have.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() <= threads; }));
}

}  // namespace
