// The process layer: command-line quoting and environment blocks, children started with
// exactly their arguments, environment and three standard descriptors, exit codes, kills,
// and reads and writes on pipes (end of data, dead readers, signals during a call).
// test-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ipc/process.h"
#include "prerror.h"
#include "prmem.h"
#include "qmleak.h"
#include "qmtest.h"

// Real children are started through the IPC_* calls, and what they print or how they end is
// compared with expectations built here. Most process tests go through RunChild, which turns
// strings into argument and environment vectors, starts the child, drains its output and reaps it.
// Tests that must act between start and wait call IPC_CreateProcess themselves and keep the same
// order: close the host's copies of the child's pipe ends, read to the end, then wait. Signal
// dispositions, signal masks and descriptor 0 are shared by the whole process or thread, so scope
// objects change them and put them back.
extern char** environ;

namespace {

// A null-terminated vector of C strings over its own copies.
class CVector {
 public:
  // The strings are moved into the member before any pointer is taken, so the pointers refer to
  // storage this object owns. A copied CVector would still point into the strings of the one it
  // was copied from.
  explicit CVector(std::vector<std::string> strings) : mStrings(std::move(strings)) {
    for (const std::string& s : mStrings) mPointers.push_back(s.c_str());
    // Added for an empty list too, so Get() then gives a vector holding just the terminator, which
    // is different from passing a null vector.
    mPointers.push_back(nullptr);
  }
  const char* const* Get() const { return mPointers.data(); }

 private:
  std::vector<std::string> mStrings;
  std::vector<const char*> mPointers;
};

// Puts the helper's path in front as argv[0]: {"exit", "0"} becomes {path, "exit", "0"}. In longer
// lists "--" separates one mode from the next.
std::vector<std::string> ChildArgs(std::vector<std::string> modeArgs) {
  modeArgs.insert(modeArgs.begin(), qmtest::BinPath("qm-test-child"));
  return modeArgs;
}

// Reads until IPC_Read gives 0, which happens only when no write end is open any more. A caller
// still holding its own write end would block here forever. A negative result is recorded as a
// test failure, and the data read so far is returned.
std::string ReadAll(PRFileDesc* pipe) {
  std::string data;
  char buffer[4096];
  PRInt32 n;
  while ((n = IPC_Read(pipe, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(0, n) << "a read failed";
  return data;
}

// Owns both ends of a pipe. A null member marks an end as closed, so a test can close one early
// and the destructor will not close it again; copying a Pipe would break that.
struct Pipe {
  PRFileDesc* read = nullptr;
  PRFileDesc* write = nullptr;
  Pipe() { EXPECT_EQ(0, IPC_CreateInheritablePipe(&read, &write, PR_FALSE, PR_TRUE)); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read) IPC_Close(read);
    read = nullptr;
  }
  // Has to be called once the child holds its own copy and before the read end is drained, as the
  // host's copy alone would hold back the end of data.
  void CloseWrite() {
    if (write) IPC_Close(write);
    write = nullptr;
  }
};

// When the start fails, started stays false and exitCode keeps its -1, which no expected exit code
// here uses.
struct ChildResult {
  bool started = false;
  std::string out, err;
  PRInt32 exitCode = -1;
};

struct RunOptions {
  // Null lets the child inherit the host's environment, while a pointer to an empty vector gives
  // it an empty one. The vector is borrowed and must outlive the RunChild call.
  const std::vector<std::string>* env = nullptr;
  const char* workingDir = nullptr;
  PRFileDesc* stdinPipe = nullptr;  // null: the test process's own
};

// Starts a child with stdout and stderr on pipes of their own, reads both to their end
// (stdout first: the children used here write little to stderr) and reaps it.
ChildResult RunChild(const std::vector<std::string>& args, const RunOptions& options = {}) {
  ChildResult result;
  Pipe out, err;
  CVector argv(args);
  std::vector<std::string> noEnv;
  // Built in either case so that it lives through the call; the call below passes null instead
  // when no environment was given.
  CVector envp(options.env ? *options.env : noEnv);
  IPCProcess* process = IPC_CreateProcess(args[0].c_str(), argv.Get(), options.env ? envp.Get() : nullptr,
                                          options.workingDir, options.stdinPipe, out.write, err.write);
  // The host's write ends are closed before the first read; otherwise ReadAll would never see the
  // end of data, even after the child had exited.
  out.CloseWrite();
  err.CloseWrite();
  if (!process) return result;
  result.started = true;
  result.out = ReadAll(out.read);
  result.err = ReadAll(err.read);
  // The wait comes after both reads: a child stuck writing to a full pipe could not exit, and the
  // two sides would wait for each other.
  EXPECT_EQ(0, IPC_WaitForProcess(process, &result.exitCode));
  return result;
}

// Splits at newlines without adding an empty line for a final one: "a\nb\n" gives two lines, and
// empty text gives none.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The descriptor numbers of the child's "fds" listing.
std::vector<int> FdNumbers(const std::string& listing) {
  std::vector<int> fds;
  // atoi stops at the first character that is not a digit, so "0 /dev/null" gives 0 and the target
  // after the number is dropped.
  for (const std::string& line : Lines(listing)) fds.push_back(atoi(line.c_str()));
  return fds;
}

// The child's "args"/"env" escaping, for building expectations.
std::string Escaped(const std::string& text) {
  std::string out;
  // Taken as unsigned so that bytes from 0x80 up stay in 128 to 255. As negative values they would
  // be sign-extended by the hex format: 0xc3 must give \xc3, not \xffffffc3.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The brackets keep an empty string visible as [] and show spaces at either end. A tab between
  // two letters comes out as [a\x09b], and as newlines are escaped, each entry takes exactly one
  // line.
  return "[" + out + "]";
}

// Sets a signal's disposition for the scope and puts the old one back.
class ScopedDisposition {
 public:
  // With the default flags of 0, SA_RESTART is not set, so a blocking system call interrupted by
  // the handler is not restarted by the kernel.
  ScopedDisposition(int signal, void (*handler)(int), int flags = 0) : mSignal(signal) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    action.sa_flags = flags;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &mSaved);
  }
  // Restores the whole saved action, with its flags and mask, and not just the handler.
  ~ScopedDisposition() { sigaction(mSignal, &mSaved, nullptr); }

 private:
  int mSignal;
  struct sigaction mSaved;
};

// Blocks signals in the calling thread for the scope.
class ScopedBlock {
 public:
  // The mask belongs to the calling thread, so the object has to be destroyed on the thread that
  // made it.
  explicit ScopedBlock(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &mSaved);
  }
  // Sets the saved mask instead of unblocking the listed signals, so one that was already blocked
  // before stays blocked. A signal still pending at this point is delivered as soon as it is
  // unblocked.
  ~ScopedBlock() { pthread_sigmask(SIG_SETMASK, &mSaved, nullptr); }

 private:
  sigset_t mSaved;
};

bool SignalPending(int signal) {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  return sigismember(&pending, signal) == 1;
}

bool SignalBlocked(int signal) {
  sigset_t mask;
  // With a null set nothing is changed and the current mask is only read; the first argument has
  // no effect.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, signal) == 1;
}

class ProcessTest : public qmtest::LeakCheckedTest {
 protected:
  // One child first, so that whatever the first start opens for good is in the baseline.
  void WarmUp() override { RunChild(ChildArgs({"exit", "0"})); }
};

// ---------------------------------------------------------------------------------------
// Command line and environment block

struct CommandLineCase {
  const char* name;
  std::vector<std::string> args;
  std::string expected;
};

// White space puts an argument in quotes. A run of n backslashes before a quote becomes 2n+1, so
// one gives three and two give five. Backslashes at the end are doubled only if a closing quote
// follows them, and those elsewhere are kept as they are.
TEST(ProcessCommandLine, QuotesAsTheWindowsRuntimeSplits) {
  const CommandLineCase cases[] = {
      {"bare words", {"prog", "a", "b"}, "prog a b"},
      {"argument with a space is quoted", {"a b", "c"}, "\"a b\" c"},
      {"quote without white space is escaped bare", {"x\"y"}, "x\\\"y"},
      {"quote with white space is escaped inside quotes", {"x \"y"}, "\"x \\\"y\""},
      {"final backslash with white space is doubled", {"a b\\"}, "\"a b\\\\\""},
      {"final backslash without white space is kept", {"ab\\"}, "ab\\"},
      {"backslash before a quote gives three", {"a\\\"b"}, "a\\\\\\\"b"},
      {"two backslashes before a quote give five", {"a\\\\\"b"}, "a\\\\\\\\\\\"b"},
      {"backslashes elsewhere stay single", {"C:\\dir\\file x"}, "\"C:\\dir\\file x\""},
      {"empty argument adds only its space", {"prog", "", "x"}, "prog  x"},
      {"tab quotes", {"a\tb"}, "\"a\tb\""},
      {"form feed quotes", {"a\fb"}, "\"a\fb\""},
      {"newline quotes", {"a\nb"}, "\"a\nb\""},
      {"carriage return quotes", {"a\rb"}, "\"a\rb\""},
      {"vertical tab quotes", {"a\vb"}, "\"a\vb\""},
      {"lone quote", {"\""}, "\\\""},
      {"no arguments", {}, ""},
  };
  for (const CommandLineCase& c : cases) {
    CVector argv(c.args);
    char* line = nullptr;
    ASSERT_EQ(0, IPC_BuildCommandLine(argv.Get(), &line)) << c.name;
    ASSERT_NE(nullptr, line) << c.name;
    EXPECT_EQ(c.expected, std::string(line)) << c.name;
    // The line is allocated by the library and handed to the caller, who frees it with PR_Free.
    PR_Free(line);
  }
}

struct EnvironmentCase {
  const char* name;
  // Selects a null vector instead of an empty one. The results differ: a null block for the first,
  // two NULs for the second.
  bool null;
  std::vector<std::string> entries;
  std::string expected;  // the whole block, its final NULs included
};

TEST(ProcessEnvironmentBlock, JoinsEntriesWithNulsAndEndsWithTwo) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs: "X=\0\0"s has four characters, while a string made from
  // the plain literal would stop after "X=".
  const EnvironmentCase cases[] = {
      {"null vector gives a null block", true, {}, ""},
      {"entries in order, not sorted", false, {"B=2", "A=one two"}, "B=2\0A=one two\0\0"s},
      {"empty value", false, {"X="}, "X=\0\0"s},
      {"empty vector", false, {}, "\0\0"s},
  };
  for (const EnvironmentCase& c : cases) {
    CVector envp(c.entries);
    // Starts out as something other than null, so the null case passes only if the call really
    // wrote to its output.
    char* block = reinterpret_cast<char*>(0x1);
    ASSERT_EQ(0, IPC_BuildEnvironmentBlock(c.null ? nullptr : envp.Get(), &block)) << c.name;
    if (c.null) {
      EXPECT_EQ(nullptr, block) << c.name;
      continue;
    }
    ASSERT_NE(nullptr, block) << c.name;
    // Stops at the first of two adjacent NULs, and the + 2 below takes both in. For "B=2" and
    // "A=one two" the NUL at index 3 is passed over because 'A' follows; the scan ends at 13 and
    // the block is 15 characters long.
    size_t length = 0;
    while (block[length] || block[length + 1]) ++length;
    EXPECT_EQ(c.expected, std::string(block, length + 2)) << c.name;
    PR_Free(block);
  }
}

// ---------------------------------------------------------------------------------------
// What a child sees

TEST_F(ProcessTest, ChildSeesExactlyItsArguments) {
  // Covers what a shell or a joined command line would change: spaces, an empty argument, a quote,
  // a final backslash and bytes outside ASCII. The "--" must come through as plain data here.
  const std::vector<std::string> given = {"a b", "", "x\"y", "tab\there", "back\\", "--", "two  spaces", "\xc3\xbc"};
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), given.begin(), given.end());
  ChildResult result = RunChild(ChildArgs(args));
  ASSERT_TRUE(result.started);
  std::vector<std::string> expected;
  for (const std::string& arg : given) expected.push_back(Escaped(arg));
  EXPECT_EQ(expected, Lines(result.out));
  EXPECT_EQ(0, result.exitCode);
}

TEST_F(ProcessTest, GivenEnvironmentReplacesTheLibrarysOwn) {
  // Set in the host only. The exact comparisons below fail if it, or any other host variable,
  // reaches the child.
  ASSERT_EQ(0, setenv("QM_PROCESS_TEST_MARKER", "host only", 1));
  const std::vector<std::string> env = {"B=2", "A=one two", "EMPTY="};
  RunOptions options;
  options.env = &env;
  ChildResult result = RunChild(ChildArgs({"env"}), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ((std::vector<std::string>{"[B=2]", "[A=one two]", "[EMPTY=]"}), Lines(result.out));

  // An empty vector is not the same as a null one: the child must then see no variables at all.
  const std::vector<std::string> none;
  options.env = &none;
  result = RunChild(ChildArgs({"env"}), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ("", result.out);
  unsetenv("QM_PROCESS_TEST_MARKER");
}

TEST_F(ProcessTest, NullEnvironmentInheritsTheWholeEnvironment) {
  ASSERT_EQ(0, setenv("QM_PROCESS_TEST_MARKER", "inherited", 1));
  ChildResult result = RunChild(ChildArgs({"env"}));
  ASSERT_TRUE(result.started);
  // Multisets leave the order of entries open but still notice one that is missing, added or
  // repeated.
  std::multiset<std::string> expected, seen;
  for (char** entry = environ; *entry; ++entry) expected.insert(Escaped(*entry));
  for (const std::string& line : Lines(result.out)) seen.insert(line);
  EXPECT_EQ(expected, seen);
  // The marker was set while the host was running, so the child must get the environment as it is
  // at the start call and not an earlier snapshot.
  EXPECT_EQ(1u, seen.count("[QM_PROCESS_TEST_MARKER=inherited]"));
  unsetenv("QM_PROCESS_TEST_MARKER");
}

TEST_F(ProcessTest, ProgramWithoutSlashIsSearchedOnPath) {
  ChildResult result = RunChild({"sh", "-c", "exit 5"});
  ASSERT_TRUE(result.started);
  EXPECT_EQ(5, result.exitCode);
}

TEST_F(ProcessTest, ChildRunsInTheGivenWorkingDirectory) {
  RunOptions options;
  options.workingDir = "/";
  ChildResult result = RunChild(ChildArgs({"cwd"}), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ("/\n", result.out);
}

struct StartFailureCase {
  const char* name;
  std::string program;
  const char* workingDir;
};

// Each failure has to show in the start call itself, as a null process, and not as a child that
// starts and then exits with an error. The last case names a program that does exist, so only the
// directory can be the cause.
TEST_F(ProcessTest, ProgramThatCannotBeStartedFails) {
  const StartFailureCase cases[] = {
      {"missing path", "/nonexistent/qm-test-child", nullptr},
      {"missing on PATH", "qm-no-such-program-here", nullptr},
      {"not executable", "/etc/passwd", nullptr},
      {"a directory", "/", nullptr},
      {"missing working directory", qmtest::BinPath("qm-test-child"), "/nonexistent/dir"},
  };
  for (const StartFailureCase& c : cases) {
    RunOptions options;
    options.workingDir = c.workingDir;
    EXPECT_FALSE(RunChild({c.program, "exit", "0"}, options).started) << c.name;
  }
  // A program name does not make up for missing arguments: a vector with no argv[0] is refused
  // just as a null vector is.
  const char* const empty[] = {nullptr};
  EXPECT_EQ(nullptr, IPC_CreateProcess("x", empty, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, IPC_CreateProcess("x", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ProcessTest, ChildGetsOnlyItsStandardDescriptors) {
  // A descriptor of the host without close-on-exec must not reach the child either.
  int hostFd = open("/dev/null", O_RDONLY);
  // If the host lacked a standard descriptor, open would take its number and the check on the
  // child's listing would prove nothing.
  ASSERT_GE(hostFd, 3);
  Pipe spare;  // another pipe of the library's, meant for some other child
  ChildResult result = RunChild(ChildArgs({"fds"}));
  close(hostFd);
  ASSERT_TRUE(result.started);
  EXPECT_EQ((std::vector<int>{0, 1, 2}), FdNumbers(result.out)) << result.out;
}

// Each thread has pipes open while the other starts children. A descriptor that slipped into the
// wrong child would show in its listing, and a stray write end could also keep the other thread's
// read from ending.
TEST_F(ProcessTest, ChildrenStartedAtOnceFromTwoThreadsSeeOnlyTheirOwn) {
  std::atomic<int> failures{0};
  auto starter = [&failures] {
    for (int i = 0; i < 25; ++i) {
      ChildResult result = RunChild(ChildArgs({"fds"}));
      if (!result.started || FdNumbers(result.out) != std::vector<int>{0, 1, 2}) ++failures;
    }
  };
  std::thread first(starter), second(starter);
  first.join();
  second.join();
  EXPECT_EQ(0, failures.load());
}

// Puts the process's descriptor 0 aside for the scope (closed) and back afterwards.
class ScopedClosedStdin {
 public:
  // The copy gets the lowest free number from 3 up, so it takes no standard slot, and it is
  // close-on-exec, so a child does not keep it.
  ScopedClosedStdin() : mSaved(fcntl(0, F_DUPFD_CLOEXEC, 3)) { close(0); }
  ~ScopedClosedStdin() {
    // dup2 replaces whatever took number 0 in the meantime and leaves the new descriptor 0 without
    // close-on-exec. The saved copy can be closed only after this.
    dup2(mSaved, 0);
    close(mSaved);
  }

 private:
  int mSaved;
};

TEST_F(ProcessTest, HostWithoutStdinGivesTheChildDevNullAndPipesStayAboveTwo) {
  ChildResult result;
  PRFileDesc* readEnd = nullptr;
  PRFileDesc* writeEnd = nullptr;
  {
    ScopedClosedStdin closed;
    // With 0 free, a plain pipe call would take it for the read end. The library has to move such
    // an end above 2, out of the numbers where the child's standard descriptors go.
    ASSERT_EQ(0, IPC_CreateInheritablePipe(&readEnd, &writeEnd, PR_TRUE, PR_FALSE));
    // Started while descriptor 0 is still closed, so there is nothing for the child to inherit as
    // its stdin.
    result = RunChild(ChildArgs({"fds"}));
  }
  EXPECT_GT(IPC_NativeFromPipe(readEnd), 2);
  EXPECT_GT(IPC_NativeFromPipe(writeEnd), 2);
  EXPECT_EQ(0, IPC_Close(readEnd));
  EXPECT_EQ(0, IPC_Close(writeEnd));
  ASSERT_TRUE(result.started);
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(3u, lines.size()) << result.out;
  EXPECT_EQ("0 /dev/null", lines[0]);
}

TEST_F(ProcessTest, NullHandleGivesTheLibrarysOwnDescriptorEvenWithCloseOnExec) {
  char target[4096];
  // readlink does not add a terminator, so one byte is held back for the NUL written below.
  ssize_t length = readlink("/proc/self/fd/0", target, sizeof target - 1);
  ASSERT_GT(length, 0);
  target[length] = '\0';
  int flags = fcntl(0, F_GETFD);
  // Left alone, exec would now close descriptor 0 in the child; the start has to pass it on
  // without the flag.
  ASSERT_EQ(0, fcntl(0, F_SETFD, flags | FD_CLOEXEC));
  ChildResult result = RunChild(ChildArgs({"fds"}));
  // Put back before the checks, so that a failing assertion does not leave the flag set for later
  // tests.
  fcntl(0, F_SETFD, flags);
  ASSERT_TRUE(result.started);
  std::vector<std::string> lines = Lines(result.out);
  ASSERT_EQ(3u, lines.size()) << result.out;
  EXPECT_EQ("0 " + std::string(target), lines[0]);
}

TEST_F(ProcessTest, StandardHandlesReachTheChild) {
  Pipe in;
  // Five bytes fit in the pipe's buffer, so the write returns although no child is reading yet.
  ASSERT_EQ(5, IPC_Write(in.write, "hello", 5));
  // Without this, the child would inherit no end of data on its stdin and its echo would not
  // finish.
  in.CloseWrite();
  RunOptions options;
  options.stdinPipe = in.read;
  // The child receives a backslash and an n as two characters and writes a newline for them, as
  // the expected text shows.
  ChildResult result = RunChild(ChildArgs({"echo", "--", "stderr", "oops\\n"}), options);
  ASSERT_TRUE(result.started);
  EXPECT_EQ("hello", result.out);
  EXPECT_EQ("oops\n", result.err);
}

TEST_F(ProcessTest, OnePipeForStdoutAndStderrKeepsTheirOrder) {
  Pipe merged;
  CVector argv(ChildArgs({"interleave", "3"}));
  // A null program means that argv[0] names what to start. The same write end serves as stdout and
  // stderr, so the pipe keeps the order in which the child wrote; two pipes would lose the order
  // between the streams.
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, nullptr, merged.write, merged.write);
  ASSERT_NE(nullptr, process);
  merged.CloseWrite();
  EXPECT_EQ("out 0\nerr 0\nout 1\nerr 1\nout 2\nerr 2\n", ReadAll(merged.read));
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(0, code);
}

// ---------------------------------------------------------------------------------------
// Exit codes and kills

struct ExitCase {
  const char* name;
  std::vector<std::string> modes;
  PRInt32 expected;
};

// A normal exit gives its status, 0 to 255, and a signal gives 128 plus its number, so SIGTERM
// (15) gives 143. SIGKILL is the exception: it gives 256 and not 137, a value that no normal exit
// can have.
TEST_F(ProcessTest, ExitCodes) {
  const ExitCase cases[] = {
      {"end of modes", {"sleep", "0"}, 0},
      {"exit 3", {"exit", "3"}, 3},
      {"exit 255", {"exit", "255"}, 255},
      {"SIGKILL gives 256", {"kill", "9"}, 256},
      {"SIGTERM", {"kill", "15"}, 128 + SIGTERM},
      {"SIGHUP", {"kill", "1"}, 128 + SIGHUP},
      {"SIGSEGV", {"kill", "11"}, 128 + SIGSEGV},
  };
  for (const ExitCase& c : cases) {
    ChildResult result = RunChild(ChildArgs(c.modes));
    ASSERT_TRUE(result.started) << c.name;
    EXPECT_EQ(c.expected, result.exitCode) << c.name;
  }
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // What a host may have done: ignored SIGPIPE (NSPR does) and SIGINT, caught SIGHUP,
  // blocked SIGTERM and SIGUSR1 in the starting thread. A child that kept any of it
  // survives its raise and exits with 99.
  ScopedDisposition ignorePipe(SIGPIPE, SIG_IGN), ignoreInt(SIGINT, SIG_IGN);
  ScopedDisposition catchHup(SIGHUP, [](int) {});
  // Ignored signals and the blocked mask survive exec, while caught handlers are reset by it, so
  // the start has to undo the first two itself.
  ScopedBlock blocked({SIGTERM, SIGUSR1});
  // The modes give signals by their Linux numbers, while the expected codes use the names.
  const ExitCase cases[] = {
      {"ignored SIGPIPE", {"kill", "13"}, 128 + SIGPIPE},
      {"ignored SIGINT", {"kill", "2"}, 128 + SIGINT},
      {"caught SIGHUP", {"kill", "1"}, 128 + SIGHUP},
      {"blocked SIGTERM", {"kill", "15"}, 128 + SIGTERM},
      {"blocked SIGUSR1", {"kill", "10"}, 128 + SIGUSR1},
  };
  for (const ExitCase& c : cases) {
    ChildResult result = RunChild(ChildArgs(c.modes));
    ASSERT_TRUE(result.started) << c.name;
    EXPECT_EQ(c.expected, result.exitCode) << c.name;
  }
}

TEST_F(ProcessTest, KillEndsARunningChildWith256) {
  CVector argv(ChildArgs({"ignore-stdin"}));
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // The kill does not reap the child; the wait that follows is still needed to collect it and get
  // the code.
  EXPECT_EQ(0, IPC_KillProcess(process));
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(256, code);
}

TEST_F(ProcessTest, KillOfAnEndedChildFailsAndKeepsItsExitCode) {
  Pipe out;
  CVector argv(ChildArgs({"pid", "--", "exit", "7"}));
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, nullptr, out.write, nullptr);
  ASSERT_NE(nullptr, process);
  out.CloseWrite();
  // Also waits for the child to let go of its stdout. That can happen shortly before it can be
  // waited for, which is why waitid follows.
  pid_t pid = atoi(ReadAll(out.read).c_str());
  ASSERT_GT(pid, 0);
  // Wait until it has ended, leaving it unreaped.
  siginfo_t info;
  // WNOWAIT leaves the status in place, so IPC_WaitForProcess can still collect it afterwards.
  ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT));
  // The refused kill must not mark the process as killed: the wait below has to give 7, not 256.
  EXPECT_EQ(-1, IPC_KillProcess(process));
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(7, code);
}

// A host that ignores SIGCHLD (or sets SA_NOCLDWAIT) has the system reap its children:
// their status is gone, and the wait says so instead of making one up. The host's setting
// is left as it is.
TEST_F(ProcessTest, StatusReapedByTheSystemIsReportedAsAFailedWait) {
  struct HostSetting {
    const char* name;
    void (*handler)(int);
    int flags;
  };
  const HostSetting settings[] = {{"SIGCHLD ignored", SIG_IGN, 0}, {"SA_NOCLDWAIT", SIG_DFL, SA_NOCLDWAIT}};
  for (const HostSetting& setting : settings) {
    SCOPED_TRACE(setting.name);
    ScopedDisposition reapedBySystem(SIGCHLD, setting.handler, setting.flags);
    CVector exiting(ChildArgs({"exit", "7"}));
    IPCProcess* process = IPC_CreateProcess(nullptr, exiting.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, process);
    // A value the layer does not return, to show that a failed wait leaves the caller's variable
    // untouched.
    PRInt32 code = -77;
    EXPECT_EQ(-1, IPC_WaitForProcess(process, &code));
    EXPECT_EQ(-77, code);
    EXPECT_EQ(-1, IPC_WaitForProcessEnd(process, 10));
    EXPECT_EQ(-1, IPC_KillProcess(process)) << "a child gone without its status is never signalled";
    // The handle outlives a failed wait and has to be freed by the caller. Tests whose wait
    // succeeds do not call this.
    IPC_FreeProcess(process);

    // The second round uses a child that is still running, so the kill itself succeeds and only
    // the status is lost.
    CVector running(ChildArgs({"ignore-stdin"}));
    process = IPC_CreateProcess(nullptr, running.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(0, IPC_KillProcess(process));
    EXPECT_EQ(-1, IPC_WaitForProcess(process, &code));
    EXPECT_EQ(-77, code) << "not 256: whether the kill or something else ended it is unknown";
    IPC_FreeProcess(process);

    struct sigaction now;
    ASSERT_EQ(0, sigaction(SIGCHLD, nullptr, &now));
    EXPECT_EQ(setting.handler, now.sa_handler);
    // Only this flag is compared, so other bits the system may report do not matter.
    EXPECT_EQ(setting.flags, now.sa_flags & SA_NOCLDWAIT);
  }
}

// Waiting for a child to end by itself leaves it unreaped with its own status, and gives
// up at the bound on one that keeps running.
TEST_F(ProcessTest, WaitForProcessEndWaitsWithABound) {
  CVector ending(ChildArgs({"sleep", "30", "--", "exit", "5"}));
  IPCProcess* process = IPC_CreateProcess(nullptr, ending.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // The result is 1 once the child has ended, 0 when the bound passes first and -1 on failure, as
  // for the null handle at the end of this test.
  EXPECT_EQ(1, IPC_WaitForProcessEnd(process, 20000));
  EXPECT_EQ(1, IPC_WaitForProcessEnd(process, 0)) << "still unreaped";
  EXPECT_EQ(-1, IPC_KillProcess(process)) << "it has ended";
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(5, code);

  CVector running(ChildArgs({"ignore-stdin"}));
  process = IPC_CreateProcess(nullptr, running.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // 0 means the child is still running, so the kill after it must succeed and the wait must give
  // 256.
  EXPECT_EQ(0, IPC_WaitForProcessEnd(process, 30));
  EXPECT_EQ(0, IPC_KillProcess(process));
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(256, code);
  EXPECT_EQ(-1, IPC_WaitForProcessEnd(nullptr, 10));
}

TEST(ProcessNullHandles, AreRefused) {
  EXPECT_EQ(-1, IPC_KillProcess(nullptr));
  EXPECT_EQ(-1, IPC_WaitForProcess(nullptr, nullptr));
  // Nothing to compare: the check is that the call returns.
  IPC_FreeProcess(nullptr);
  char buffer[4];
  EXPECT_EQ(-1, IPC_Read(nullptr, buffer, sizeof buffer));
  EXPECT_EQ(-1, IPC_Write(nullptr, buffer, sizeof buffer));
  EXPECT_EQ(-1, IPC_Close(nullptr));
  PRFileDesc* end = nullptr;
  // A place for just one of the two ends is not enough; the call fails and sets the error that is
  // checked next.
  EXPECT_EQ(-1, IPC_CreateInheritablePipe(&end, nullptr, PR_FALSE, PR_FALSE));
  EXPECT_EQ(PR_UNKNOWN_ERROR, IPC_GetError());
}

// ---------------------------------------------------------------------------------------
// Reads and writes

TEST_F(ProcessTest, ReadGivesTheDataThenZeroOnceTheWriterHasClosed) {
  Pipe pipe;
  char buffer[16];
  ASSERT_EQ(3, IPC_Write(pipe.write, "abc", 3));
  pipe.CloseWrite();
  // The read gives the three bytes that are there and does not wait to fill the 16-byte buffer.
  EXPECT_EQ(3, IPC_Read(pipe.read, buffer, sizeof buffer));
  EXPECT_EQ(0, memcmp(buffer, "abc", 3));
  EXPECT_EQ(0, IPC_Read(pipe.read, buffer, sizeof buffer));
  // The end of data is lasting: a further read gives 0 again, not an error.
  EXPECT_EQ(0, IPC_Read(pipe.read, buffer, sizeof buffer));
}

TEST_F(ProcessTest, WriteToAnExitedChildFailsAndTheHostLives) {
  // NSPR ignores SIGPIPE when it starts; a host need not.
  ScopedDisposition defaultPipe(SIGPIPE, SIG_DFL);
  Pipe in;
  CVector argv(ChildArgs({"exit", "0"}));
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, in.read, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  in.CloseRead();
  // With the host's read end closed and the child gone, the pipe has no reader left. Before that,
  // the write could still succeed into the buffer. The null pointer shows that the exit code is
  // optional.
  ASSERT_EQ(0, IPC_WaitForProcess(process, nullptr));

  EXPECT_EQ(-1, IPC_Write(in.write, "data", 4));
  // The failed write must leave no trace in this thread: no pending signal and no change to its
  // mask.
  EXPECT_FALSE(SignalPending(SIGPIPE));
  EXPECT_FALSE(SignalBlocked(SIGPIPE));

  // A SIGPIPE that was pending before the write is the host's: it stays pending.
  {
    ScopedBlock blocked({SIGPIPE});
    pthread_kill(pthread_self(), SIGPIPE);
    ASSERT_TRUE(SignalPending(SIGPIPE));
    EXPECT_EQ(-1, IPC_Write(in.write, "data", 4));
    EXPECT_TRUE(SignalPending(SIGPIPE));
    EXPECT_TRUE(SignalBlocked(SIGPIPE));
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    struct timespec zero = {0, 0};
    // Takes the pending signal out before the block ends. Otherwise unblocking would deliver it
    // with the default action and end the test process. The zero timeout makes this a poll that
    // does not wait.
    EXPECT_EQ(SIGPIPE, sigtimedwait(&pipeSet, nullptr, &zero));
  }
}

TEST_F(ProcessTest, WriteDeliversAMegabyteToTheChild) {
  Pipe in, out;
  CVector argv(ChildArgs({"count"}));
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, in.read, out.write, nullptr);
  ASSERT_NE(nullptr, process);
  in.CloseRead();
  out.CloseWrite();
  // 1 << 20 is 1048576 bytes, more than a pipe holds by default on Linux, so the write can finish
  // only while the child is reading, and one system call may move just a part.
  std::string data(1 << 20, 'q');
  EXPECT_EQ(1 << 20, IPC_Write(in.write, data.data(), static_cast<PRInt32>(data.size())));
  // The child prints its count only at the end of its input, so this must come before the read of
  // its output.
  in.CloseWrite();
  EXPECT_EQ("1048576\n", ReadAll(out.read));
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(0, code);
}

// A thread's scheduler state from /proc ('S' while it sleeps in a blocking call).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The line has the form "id (name) state ...". The name may itself hold a ')', so the last one
  // is searched for; the state is two characters further on. An unreadable or short line gives
  // '?'.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
}

// A global because the handler is a lambda without captures; atomic because the handler and the
// waiting thread both use it.
std::atomic<int> gSignalsHandled{0};

// Interrupts a thread blocked in a pipe call with a handler installed without SA_RESTART,
// so that the call returns early (EINTR, or a short count) unless the layer retries.
class InterruptedCallTest : public ProcessTest {
 protected:
  // Returns at once when the thread's call has already returned.
  void InterruptWhenBlocked(const std::atomic<pid_t>& tid, const std::atomic<bool>& returned, pthread_t thread) {
    while (!returned.load() && (tid.load() == 0 || ThreadState(tid.load()) != 'S')) std::this_thread::yield();
    if (returned.load()) return;
    // Read before the signal is sent, so a handler that runs at once still shows as a change.
    // Waiting for that change keeps two signals in a row from merging into a single pending one.
    int before = gSignalsHandled.load();
    pthread_kill(thread, SIGUSR1);
    while (gSignalsHandled.load() == before && !returned.load()) std::this_thread::yield();
  }
  // As a fixture member it is in place before the test body starts its thread and is put back when
  // the fixture is destroyed.
  ScopedDisposition mHandler{SIGUSR1, [](int) { ++gSignalsHandled; }, 0};
};

TEST_F(InterruptedCallTest, ReadIsRetriedAfterASignal) {
  Pipe pipe;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  // Neither a byte count nor the -1 of a failure, so a call that never stored its result is
  // noticed.
  PRInt32 result = -2;
  char buffer[16];
  std::thread reader([&] {
    // Stored just before the call; the interrupter treats 0 as a thread that has not got this far.
    tid = gettid();
    result = IPC_Read(pipe.read, buffer, sizeof buffer);
    returned = true;
  });
  InterruptWhenBlocked(tid, returned, reader.native_handle());
  InterruptWhenBlocked(tid, returned, reader.native_handle());
  // Until this write the pipe is empty and open, so a correct read cannot have returned. Getting 4
  // means it was resumed after both signals.
  ASSERT_EQ(4, IPC_Write(pipe.write, "late", 4));
  // The join also makes the plain variable result readable here, as the other thread wrote it.
  reader.join();
  EXPECT_EQ(4, result);
  EXPECT_EQ(0, memcmp(buffer, "late", 4));
}

TEST_F(InterruptedCallTest, WriteCompletesAfterSignalsCutItShort) {
  Pipe pipe;
  std::atomic<pid_t> tid{0};
  std::atomic<bool> returned{false};
  PRInt32 result = -2;
  std::string data(1 << 20, '\0');
  // The pattern repeats every 251 bytes, which does not divide the usual power-of-two chunk sizes.
  // A lost or repeated block of 4096 bytes would shift what follows by 80 places (4096 % 251) and
  // show in the comparison.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i % 251);
  std::thread writer([&] {
    tid = gettid();
    result = IPC_Write(pipe.write, data.data(), static_cast<PRInt32>(data.size()));
    returned = true;
    pipe.CloseWrite();  // a write that stopped short ends the reads below
  });
  // A signal that ends a write which has moved part of the data gives a short count; one
  // that ends a write still blocked on a full pipe before moving anything gives EINTR.
  std::string received;
  // Adds to received until it holds at least size bytes and may run past it, since one read can
  // bring up to 65536. Gives false when the data ends or a read fails first.
  auto receiveUpTo = [&](size_t size) {
    char buffer[65536];
    while (received.size() < size) {
      PRInt32 n = IPC_Read(pipe.read, buffer, sizeof buffer);
      if (n <= 0) return false;
      received.append(buffer, static_cast<size_t>(n));
    }
    return true;
  };
  // Nothing has been read yet, so the writer fills the pipe and sleeps; the first two signals
  // reach it there.
  InterruptWhenBlocked(tid, returned, writer.native_handle());
  InterruptWhenBlocked(tid, returned, writer.native_handle());
  bool complete = receiveUpTo(data.size() / 2);
  // Half the data has been taken out, so the writer has moved on and is stopped once more in the
  // middle of its transfer.
  InterruptWhenBlocked(tid, returned, writer.native_handle());
  // After a failed first half the second read is skipped, and the join below can still finish.
  complete = complete && receiveUpTo(data.size());
  writer.join();
  EXPECT_TRUE(complete) << "received " << received.size() << " bytes";
  EXPECT_EQ(static_cast<PRInt32>(data.size()), result);
  // Compared as a condition, so a mismatch does not print two strings of a megabyte each.
  EXPECT_TRUE(received == data);
}

}  // namespace
