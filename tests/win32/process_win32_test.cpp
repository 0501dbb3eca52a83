// The process layer over Win32: children started with exactly their arguments (through
// the command line and the runtime's splitting), environment, working directory and
// three standard handles; what a child inherits; exit codes, kills and waits; reads and
// writes at the end of a pipe's life.
#include <gtest/gtest.h>

#include <windows.h>

#include <prmem.h>

#include <string>
#include <thread>
#include <vector>

#include "ipc/process.h"
#include "qmwin32.h"

namespace {

using qmwin32::ChildPath;

// Drives the IPC_ process functions against a small test child and checks what the child reports
// about its arguments, environment, directory and handles. CVector lends null-terminated string
// arrays, Pipe owns two pipe ends, and RunChild combines them into one complete run; tests of
// kills, waits and broken pipes call the functions directly. The order matters throughout: create
// the process, close this side's copies of the child's ends, read to the end of data, then collect
// the exit code with IPC_WaitForProcess. A process is not used again after that last call.
class CVector {
 public:
  explicit CVector(std::vector<std::string> strings) : mStrings(std::move(strings)) {
    // The loop must go over mStrings, as the parameter has been moved from. The pointers lead into
    // the stored strings, so mStrings must not change afterwards and a CVector is built in place,
    // not copied.
    for (const std::string& s : mStrings) mPointers.push_back(s.c_str());
    mPointers.push_back(nullptr);
  }
  // The array is valid only as long as this object lives.
  const char* const* Get() const { return mPointers.data(); }

 private:
  std::vector<std::string> mStrings;
  std::vector<const char*> mPointers;
};

struct Pipe {
  PRFileDesc* read = nullptr;
  PRFileDesc* write = nullptr;
  // The defaults suit a child's output: it inherits the write end and this side keeps the read
  // end. A pipe for input passes the two flags the other way round.
  Pipe(PRBool readInherit = PR_FALSE, PRBool writeInherit = PR_TRUE) {
    EXPECT_EQ(0, IPC_CreateInheritablePipe(&read, &write, readInherit, writeInherit));
  }
  // Closes whatever the test has left open. Each close function sets its end to null, so closing
  // an end early or twice does no harm.
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read) {
      EXPECT_EQ(0, IPC_Close(read));
    }
    read = nullptr;
  }
  void CloseWrite() {
    if (write) {
      EXPECT_EQ(0, IPC_Close(write));
    }
    write = nullptr;
  }
};

// Zero from IPC_Read means end of data, which comes only when every write end is closed, including
// the caller's own. A negative count is a failure; the test records it and still gets the data
// read so far.
std::string ReadAll(PRFileDesc* pipe) {
  std::string data;
  char buffer[4096];
  PRInt32 n;
  while ((n = IPC_Read(pipe, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
  EXPECT_EQ(0, n) << "a read failed";
  return data;
}

struct ChildResult {
  bool started = false;
  std::string out, err;
  PRInt32 exitCode = -1;
};

// Runs qm-test-child with the modes, feeding it input, and collects both outputs.
ChildResult RunChild(const std::vector<std::string>& modes, const char* const* envp = nullptr,
                     const char* workingDir = nullptr, const std::string& input = std::string()) {
  ChildResult result;
  std::vector<std::string> args = modes;
  // The child's path takes the place of argv[0], and the modes follow it.
  args.insert(args.begin(), ChildPath());
  CVector argv(args);
  Pipe in(PR_TRUE, PR_FALSE), out, err;
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), envp, workingDir, in.read, out.write, err.write);
  // Done even when the start failed. Keeping out.write or err.write open would leave the readers
  // below waiting forever, and keeping in.read would stop a write from failing once the child has
  // gone.
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  if (!process) return result;
  result.started = true;
  // Error text is read on its own thread, so a child that fills that pipe cannot block while this
  // thread writes input or reads output.
  std::thread errReader([&] { result.err = ReadAll(err.read); });
  // The input is written whole before any output is read, so it must stay small: with a child that
  // echoes, a large input could fill both pipes and stop both sides.
  if (!input.empty()) {
    EXPECT_EQ(static_cast<PRInt32>(input.size()), IPC_Write(in.write, input.data(), static_cast<PRInt32>(input.size())));
  }
  // Closing the write end is the child's end of input. An echoing child would otherwise keep
  // waiting, and the read below with it.
  in.CloseWrite();
  result.out = ReadAll(out.read);
  errReader.join();
  EXPECT_EQ(0, IPC_WaitForProcess(process, &result.exitCode));
  return result;
}

bool Inheritable(PRFileDesc* pipe) {
  DWORD flags = 0;
  // The pipe pointers of this layer are Windows handles underneath, so a cast is enough to query
  // them.
  EXPECT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(pipe), &flags));
  return (flags & HANDLE_FLAG_INHERIT) != 0;
}

class ProcessWin32Test : public qmwin32::LeakCheckedTest {};

TEST_F(ProcessWin32Test, OnlyTheEndMeantForAChildIsInheritable) {
  struct Case {
    PRBool readInherit, writeInherit;
  } cases[] = {{PR_FALSE, PR_FALSE}, {PR_TRUE, PR_FALSE}, {PR_FALSE, PR_TRUE}, {PR_TRUE, PR_TRUE}};
  for (const Case& c : cases) {
    Pipe pipe(c.readInherit, c.writeInherit);
    ASSERT_NE(nullptr, pipe.read);
    EXPECT_EQ(c.readInherit == PR_TRUE, Inheritable(pipe.read)) << c.readInherit << c.writeInherit;
    EXPECT_EQ(c.writeInherit == PR_TRUE, Inheritable(pipe.write)) << c.readInherit << c.writeInherit;
  }
  // Without places to store the two ends the call must fail and not crash.
  EXPECT_EQ(-1, IPC_CreateInheritablePipe(nullptr, nullptr, PR_FALSE, PR_FALSE));
}

TEST_F(ProcessWin32Test, ArgumentsArriveAsGiven) {
  // The child prints a backslash doubled and control or non-ASCII bytes as \x and two digits, so a
  // tab shows as \x09. The argument a\"b therefore prints as [a\\"b]. On the command line its one
  // backslash has to be doubled and the quote escaped, giving a\\\"b, or the runtime would split
  // it differently. The last case fixes that an empty argument is dropped and leaves no empty
  // line.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string expected;  // the child's "[ARG]\n" lines
  } cases[] = {
      {"plain words", {"a", "bc"}, "[a]\n[bc]\n"},
      {"spaces and tabs", {"a b", "c\td"}, "[a b]\n[c\\x09d]\n"},
      {"quotes", {"say \"hi\"", "\""}, "[say \"hi\"]\n[\"]\n"},
      {"backslashes before a quote", {"a\\\"b", "c\\\\\"d"}, "[a\\\\\"b]\n[c\\\\\\\\\"d]\n"},
      {"trailing backslashes in a quoted argument", {"dir with space\\", "x\\\\"}, "[dir with space\\\\]\n[x\\\\\\\\]\n"},
      {"backslashes elsewhere stay single", {"C:\\path\\to\\file"}, "[C:\\\\path\\\\to\\\\file]\n"},
      {"non-ASCII text in UTF-8", {"gr\xc3\xbc\xc3\x9f", "\xe2\x82\xac 5"}, "[gr\\xc3\\xbc\\xc3\\x9f]\n[\\xe2\\x82\\xac 5]\n"},
      {"an empty argument adds nothing", {"a", "", "b"}, "[a]\n[b]\n"},
  };
  for (const Case& c : cases) {
    // The args mode takes every word after it as an argument to print.
    std::vector<std::string> modes = {"args"};
    modes.insert(modes.end(), c.args.begin(), c.args.end());
    ChildResult r = RunChild(modes);
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_EQ(c.expected, r.out) << c.name;
    EXPECT_EQ(0, r.exitCode) << c.name;
  }
}

TEST_F(ProcessWin32Test, AGivenEnvironmentReplacesOursAndANullOneInherits) {
  // Set only in this process: it must be missing from the child that gets its own environment and
  // present in the one that inherits.
  SetEnvironmentVariableW(L"QM_PARENT_ONLY", L"parent");
  CVector env({"QM_ONE=1", "QM_TEXT=caf\xc3\xa9"});
  ChildResult given = RunChild({"env"}, env.Get());
  ASSERT_TRUE(given.started);
  EXPECT_EQ(0, given.exitCode) << given.err;
  EXPECT_NE(std::string::npos, given.out.find("[QM_ONE=1]\n")) << given.out;
  EXPECT_NE(std::string::npos, given.out.find("[QM_TEXT=caf\\xc3\\xa9]\n")) << given.out;
  EXPECT_EQ(std::string::npos, given.out.find("QM_PARENT_ONLY")) << given.out;

  ChildResult inherited = RunChild({"env"});
  ASSERT_TRUE(inherited.started);
  EXPECT_NE(std::string::npos, inherited.out.find("[QM_PARENT_ONLY=parent]\n")) << inherited.out;
  SetEnvironmentVariableW(L"QM_PARENT_ONLY", nullptr);
}

TEST_F(ProcessWin32Test, EnvironmentBlockKeepsTheDriveDirectories) {
  // "=C:=C:\..." entries are the per-drive current directories; a given environment keeps
  // the library's, ahead of its own entries.
  SetEnvironmentVariableW(L"=Q:", L"Q:\\somewhere");
  CVector env({"A=1"});
  char* block = nullptr;
  ASSERT_EQ(0, IPC_BuildEnvironmentBlock(env.Get(), &block));
  std::vector<std::string> entries;
  // Each entry ends with a zero byte and an empty entry ends the block. From "A=1" the pointer
  // moves 4 bytes on and finds the final zero. The entries are copied because the block is freed
  // next.
  for (const char* entry = block; *entry; entry += strlen(entry) + 1) entries.push_back(entry);
  PR_Free(block);
  SetEnvironmentVariableW(L"=Q:", nullptr);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ("A=1", entries.back());
  bool found = false;
  for (const std::string& entry : entries) found = found || entry == "=Q:=Q:\\somewhere";
  EXPECT_TRUE(found);

  // A null environment is a success that yields a null block, which tells Windows to inherit. The
  // variable still holds the old address here, so the check proves that the call resets it.
  ASSERT_EQ(0, IPC_BuildEnvironmentBlock(nullptr, &block));
  EXPECT_EQ(nullptr, block);
}

TEST_F(ProcessWin32Test, TheChildRunsInTheGivenDirectory) {
  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  // The accented letters test the conversion from UTF-8 on the way in and back, and the process id
  // keeps the name unique.
  std::wstring dir = std::wstring(temp) + L"qm-cwd-\u00e9t\u00e9-" + std::to_wstring(GetCurrentProcessId());
  ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
  std::string dirUtf8 = qmwin32::Utf8(dir);
  ChildResult r = RunChild({"cwd"}, nullptr, dirUtf8.c_str());
  // Windows will not remove a directory that is a running process's current one, so this works
  // only because RunChild has waited for the child. It comes before the assertion so that a failed
  // start leaves no folder behind.
  EXPECT_TRUE(RemoveDirectoryW(dir.c_str()));
  ASSERT_TRUE(r.started);
  EXPECT_EQ(dirUtf8 + "\n", r.out);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(dir.c_str()));
}

TEST_F(ProcessWin32Test, AChildThatCannotStartGivesNull) {
  // The last case names a program that does exist, so only the working directory can make it fail.
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* workingDir;
  } cases[] = {
      {"no such program", {"qm-no-such-program-anywhere.exe"}, nullptr},
      {"no such path", {"C:\\no\\such\\dir\\prog.exe"}, nullptr},
      {"no such working directory", {ChildPath()}, "C:\\qm\\no\\such\\dir"},
  };
  for (const Case& c : cases) {
    CVector argv(c.argv);
    EXPECT_EQ(nullptr, IPC_CreateProcess(nullptr, argv.Get(), nullptr, c.workingDir, nullptr, nullptr, nullptr))
        << c.name;
  }
  EXPECT_EQ(nullptr, IPC_CreateProcess(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  // An argument list with nothing but its terminator names no program, and is refused like a null
  // list.
  const char* const empty[] = {nullptr};
  EXPECT_EQ(nullptr, IPC_CreateProcess(nullptr, empty, nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(ProcessWin32Test, InputOutputAndErrorGoWhereTheyAreSent) {
  // The length is given because the text holds a zero byte, where the plain constructor would
  // stop: 9 bytes for the first line and 10 for the rest make 19.
  ChildResult echo = RunChild({"echo"}, nullptr, nullptr, std::string("line one\nline\0two\r\n", 19));
  ASSERT_TRUE(echo.started);
  EXPECT_EQ(std::string("line one\nline\0two\r\n", 19), echo.out);
  EXPECT_EQ("", echo.err);

  // The modes run in turn, so the first 6 bytes of output are the text and the 100000 patterned
  // bytes follow.
  ChildResult both = RunChild({"stdout", "to out", "--", "stderr", "to err", "--", "write", "100000"});
  ASSERT_TRUE(both.started);
  EXPECT_EQ("to err", both.err);
  ASSERT_EQ(6u + 100000u, both.out.size());
  EXPECT_EQ("to out", both.out.substr(0, 6));
  // The child's pattern repeats every 251 bytes. The cast is needed because values above 127 would
  // be negative in a signed char, and FAIL stops at the first wrong byte.
  for (size_t i = 0; i < 100000; ++i)
    if (static_cast<unsigned char>(both.out[6 + i]) != i % 251) FAIL() << "byte " << i;
}

TEST_F(ProcessWin32Test, ExitCodesAndKills) {
  struct Case {
    std::vector<std::string> modes;
    PRInt32 code;
  } cases[] = {{{"exit", "0"}, 0}, {{"exit", "3"}, 3}, {{"exit", "255"}, 255}, {{"exit", "1000"}, 1000}};
  // The code 1000 shows that nothing is cut down to 8 bits, which would give 232.
  for (const Case& c : cases) {
    ChildResult r = RunChild(c.modes);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(c.code, r.exitCode) << c.modes[1];
  }

  // A running child that is killed reports 256; the wait bound sees it still running first.
  CVector sleeper({ChildPath(), "sleep", "60000"});
  IPCProcess* process = IPC_CreateProcess(nullptr, sleeper.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  EXPECT_NE(0, IPC_GetProcessId(process));
  // IPC_WaitForProcessEnd gives 0 when the time runs out with the child still running, 1 once it
  // has ended and -1 for a null process.
  EXPECT_EQ(0, IPC_WaitForProcessEnd(process, 50));
  EXPECT_EQ(0, IPC_KillProcess(process));
  EXPECT_EQ(1, IPC_WaitForProcessEnd(process, 10000));
  PRInt32 code = 0;
  ASSERT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(256, code);

  // A child that has ended keeps its own code: the kill fails and changes nothing.
  CVector quick({ChildPath(), "exit", "7"});
  process = IPC_CreateProcess(nullptr, quick.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // Waiting for the end makes sure that the kill comes too late. It does not use up the exit code,
  // which IPC_WaitForProcess still delivers below.
  EXPECT_EQ(1, IPC_WaitForProcessEnd(process, 10000));
  EXPECT_EQ(-1, IPC_KillProcess(process));
  ASSERT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(7, code);

  // A null process gives -1 from these calls, but 0 as a process id.
  EXPECT_EQ(-1, IPC_KillProcess(nullptr));
  EXPECT_EQ(-1, IPC_WaitForProcess(nullptr, &code));
  EXPECT_EQ(-1, IPC_WaitForProcessEnd(nullptr, 0));
  EXPECT_EQ(0, IPC_GetProcessId(nullptr));
}

TEST_F(ProcessWin32Test, AChildInheritsNoOtherPipe) {
  // Another child's pipe end, inheritable and alive while this child runs, must not reach
  // it: were it inherited, the read below would see no end of data until the child ended.
  Pipe other;
  ASSERT_TRUE(Inheritable(other.write));
  CVector sleeper({ChildPath(), "sleep", "60000"});
  IPCProcess* process = IPC_CreateProcess(nullptr, sleeper.Get(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // This must come after the child has started, or there would be no write end it could have
  // inherited. Now the pipe has no writer left unless the child holds one.
  other.CloseWrite();
  const DWORD start = GetTickCount();
  char c;
  EXPECT_EQ(0, IPC_Read(other.read, &c, 1));
  // Half of the child's 60 seconds: a read that had to wait for the child would exceed it. The
  // unsigned difference stays right even if the tick count wraps round to zero in between.
  EXPECT_LT(GetTickCount() - start, 30000u);
  // A bound of 0 only asks for the state and does not wait.
  EXPECT_EQ(0, IPC_WaitForProcessEnd(process, 0)) << "the child ended before the read did";
  EXPECT_EQ(0, IPC_KillProcess(process));
  PRInt32 code = 0;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &code));
}

TEST_F(ProcessWin32Test, ReadsAndWritesAtTheEndOfAPipe) {
  {
    Pipe pipe;
    ASSERT_EQ(5, IPC_Write(pipe.write, "hello", 5));
    // What was written before the close stays in the pipe, so the first read still gets all 5
    // bytes and only the second reports the end.
    pipe.CloseWrite();
    char buffer[16];
    EXPECT_EQ(5, IPC_Read(pipe.read, buffer, sizeof buffer));
    EXPECT_EQ(0, IPC_Read(pipe.read, buffer, sizeof buffer)) << "end of data once the writer has gone";
  }
  {
    Pipe pipe;
    pipe.CloseRead();
    EXPECT_EQ(-1, IPC_Write(pipe.write, "x", 1)) << "a write without a reader fails";
  }
  // A child that never reads and has gone: the write fails instead of blocking or crashing.
  Pipe in(PR_TRUE, PR_FALSE);
  CVector quick({ChildPath(), "exit", "0"});
  IPCProcess* process = IPC_CreateProcess(nullptr, quick.Get(), nullptr, nullptr, in.read, nullptr, nullptr);
  ASSERT_NE(nullptr, process);
  // With this copy closed and the child ended, nobody can read the pipe any more. Waiting for the
  // child before the write removes any race with its exit.
  in.CloseRead();
  PRInt32 code = -1;
  ASSERT_EQ(0, IPC_WaitForProcess(process, &code));
  std::string data(200000, 'x');
  EXPECT_EQ(-1, IPC_Write(in.write, data.data(), static_cast<PRInt32>(data.size())));

  // code serves only as some memory to point at; the null handle has to be refused before anything
  // is read.
  EXPECT_EQ(-1, IPC_Read(nullptr, &code, 1));
  EXPECT_EQ(-1, IPC_Write(nullptr, "x", 1));
  EXPECT_EQ(-1, IPC_Close(nullptr));
}

TEST_F(ProcessWin32Test, OneHandleMayServeAsOutputAndError) {
  Pipe out;
  CVector argv({ChildPath(), "stdout", "a", "--", "stderr", "b", "--", "stdout", "c"});
  // The same handle is passed for both outputs. The result "abc" shows that neither use closes or
  // replaces the other and that the child's writes keep their order. With a single pipe to drain,
  // no second reading thread is needed.
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, nullptr, out.write, out.write);
  ASSERT_NE(nullptr, process);
  out.CloseWrite();
  EXPECT_EQ("abc", ReadAll(out.read));
  PRInt32 code = -1;
  ASSERT_EQ(0, IPC_WaitForProcess(process, &code));
  EXPECT_EQ(0, code);
}

}  // namespace
