// quilmime.exe as a user runs it: started with its standard handles on pipes of the test's,
// its output, error text and exit code compared with what each command line must give.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qmwin32.h"

namespace {

// Starts the program under test once per command line and compares what comes back. RunCommand
// joins the words into one command line through Quoted, starts the process, drains both pipes with
// ReadAll and fills a Result. One test walks a table of cases, while the others send a temporary
// file in as input and pull a large output through. A Result whose started is false carries
// nothing else of use, so the tests assert it before they trust an exit code or an output.
struct Result {
  bool started = false;
  bool timedOut = false;
  DWORD exitCode = 0;
  std::string out, err;
};

std::string CommandPath() { return qmwin32::BinDir() + "quilmime.exe"; }

// A word without a space, tab or quote passes through untouched, and an empty word becomes "" so
// that it still counts as an argument. For example, say "x" becomes "say \"x\"", which the
// receiving side splits back into the one original word.
std::wstring Quoted(const std::string& word) {
  std::wstring wide = qmwin32::Wide(word);
  if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) return wide;
  // Words here hold no backslash before a quote, so only the quotes need escaping.
  std::wstring quoted = L"\"";
  for (wchar_t c : wide) {
    if (c == L'"') quoted += L'\\';
    quoted += c;
  }
  return quoted + L"\"";
}

// The loop ends when ReadFile fails, which is how a pipe reports that its last write handle has
// closed. The caller must therefore have closed its own write end first. Appending by count keeps
// zero bytes in the data.
void ReadAll(HANDLE pipe, std::string* into) {
  char piece[4096];
  DWORD got = 0;
  while (ReadFile(pipe, piece, sizeof piece, &got, nullptr) && got > 0) into->append(piece, got);
}

// Runs quilmime.exe with args and an input of the null device; waits up to a minute.
Result RunCommand(const std::vector<std::string>& args) {
  Result result;
  // The program is the first word because CreateProcessW gets no application name below and finds
  // the program in the command line. Quoting it keeps a folder name with spaces in one piece.
  std::wstring line = Quoted(CommandPath());
  for (const std::string& a : args) line += L" " + Quoted(a);
  // The TRUE makes handles created with this structure inheritable, which the child needs for its
  // three standard handles.
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return result;
  if (!CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    CloseHandle(outRead);
    CloseHandle(outWrite);
    return result;
  }
  // CreatePipe made both ends inheritable, but the read ends belong to this process alone. With a
  // copy of them in the child, its writes would still find a reader after this side had closed.
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  // Inheritable like the pipes. A child that reads it gets end of file at once instead of waiting
  // on the console of whoever runs the tests.
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into its command line, so it gets a modifiable copy. The iterators
  // leave out the terminator, which is why it is added by hand.
  std::vector<wchar_t> commandLine(line.begin(), line.end());
  commandLine.push_back(L'\0');
  result.started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                  &startup, &info) != 0;
  // These copies must go before the reading starts: while this process holds a write end, ReadAll
  // would never see the end of the data. They are closed on a failed start as well.
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (result.started) {
    // Both pipes are drained at the same time. If only one were read, a child that filled the
    // other would block, and this side would wait for an end that never comes.
    std::thread errReader(ReadAll, errRead, &result.err);
    ReadAll(outRead, &result.out);
    if (WaitForSingleObject(info.hProcess, 60000) != WAIT_OBJECT_0) {
      result.timedOut = true;
      TerminateProcess(info.hProcess, 1);
      // TerminateProcess returns before the process has necessarily ended. Waiting here makes the
      // exit code read below the final one.
      WaitForSingleObject(info.hProcess, INFINITE);
    }
    // The thread writes into result.err and reads from errRead, so it has to finish before the
    // result is returned and the handle closed.
    errReader.join();
    GetExitCodeProcess(info.hProcess, &result.exitCode);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return result;
}

// A file of the test's own in the temporary folder, removed when the test ends.
class TempFile {
 public:
  explicit TempFile(const std::string& contents) {
    wchar_t dir[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    // With 0 as its number, GetTempFileNameW picks a free name and creates an empty file there to
    // reserve it. The open below therefore uses CREATE_ALWAYS, as CREATE_NEW would fail on that
    // file.
    GetTempFileNameW(dir, L"qmc", 0, name);
    mPath = name;
    HANDLE file = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    if (file != INVALID_HANDLE_VALUE) {
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
      // The file was opened without sharing, so it must be closed before another process can open
      // it.
      CloseHandle(file);
    }
  }
  ~TempFile() { DeleteFileW(mPath.c_str()); }
  // Arguments travel as UTF-8 strings, and Quoted widens them again when the command line is
  // built.
  std::string Path() const { return qmwin32::Utf8(mPath); }

 private:
  std::wstring mPath;
};

class CommandWin32Test : public qmwin32::LeakCheckedTest {};

// out is compared only when outHas is null, so cases with outHas leave it empty. errHas must not
// be null, because the loop looks at its first character.
struct Case {
  const char* name;
  std::vector<std::string> args;
  DWORD exitCode;
  std::string out;       // exactly, unless outHas is set
  const char* outHas;    // a piece the output must hold
  const char* errHas;    // a piece the error text must hold ("" for none expected)
};

TEST_F(CommandWin32Test, CommandLinesGiveTheirOutputAndExitCode) {
  const std::string child = qmwin32::ChildPath();
  // The first "--" separates the program's own options from the command to run, and later ones
  // separate the modes of the test child. The child turns a written \n into a line feed, so
  // "oops\\n" here arrives as "oops" and a newline. In the shell case "a&&" is one word because
  // cmd's echo would print a space standing before the &&.
  const Case cases[] = {
      {"cmd echo", {"run", "--", "cmd", "/c", "echo", "hi"}, 0, "hi\r\n", nullptr, ""},
      {"exit status passed on", {"run", "--", "cmd", "/c", "exit", "3"}, 3, "", nullptr, ""},
      {"error text shown on failure", {"run", "--", child, "stderr", "oops\\n", "--", "exit", "4"}, 4, "", nullptr,
       "oops\n"},
      {"error text hidden on success", {"run", "--", child, "stderr", "quiet\\n"}, 0, "", nullptr, ""},
      {"error text passed on with --stderr", {"run", "--stderr", "--", child, "stderr", "loud\\n"}, 0, "", nullptr,
       "loud\n"},
      {"shell runs cmd.exe /c", {"run", "--shell", "--", "echo", "a&&", "echo", "b"}, 0, "a\r\nb\r\n", nullptr, ""},
      {"bytes unchanged", {"run", "--", child, "stdout", "one\\ntwo\\r\\n"}, 0, "one\ntwo\r\n", nullptr, ""},
      {"arguments with spaces and quotes", {"run", "--", child, "args", "a b", "say \"x\""}, 0,
       "[a b]\n[say \"x\"]\n", nullptr, ""},
      {"environment setting", {"run", "--env", "QM_COMMAND_TEST=set here", "--", "cmd", "/c", "echo",
                               "%QM_COMMAND_TEST%"}, 0, "set here\r\n", nullptr, ""},
      {"no such program", {"run", "--", "qm-no-such-program-here"}, 127, "", nullptr, "cannot start"},
      {"no program", {"run", "--"}, 2, "", nullptr, "no program given"},
      {"help", {"--help"}, 0, "", "usage: quilmime COMMAND", ""},
      {"run help", {"run", "--help"}, 0, "", "cmd.exe /c", ""},
      {"components", {"components"}, 0, "", "components registered", ""},
      {"env of an unset name", {"env", "QM_COMMAND_TEST_NEVER_SET"}, 0, "\n", nullptr, ""},
      {"env with no name", {"env"}, 2, "", nullptr, "usage: quilmime env"},
      {"unknown command", {"frobnicate"}, 2, "", nullptr, "unknown command"},
      {"message commands left out", {"sign"}, 2, "", nullptr, "not available on this platform"},
  };
  // No SCOPED_TRACE: on Windows GoogleTest's per-thread trace starts a watcher thread that
  // outlives the test. Each expectation names its case instead.
  for (const Case& c : cases) {
    Result r = RunCommand(c.args);
    // A failed start ends the whole test, as the other fields would then mean nothing. The checks
    // after it let the remaining cases run on.
    ASSERT_TRUE(r.started) << c.name;
    EXPECT_FALSE(r.timedOut) << c.name;
    EXPECT_EQ(c.exitCode, r.exitCode) << c.name << ": " << r.err;
    if (c.outHas)
      EXPECT_NE(std::string::npos, r.out.find(c.outHas)) << c.name << ": " << r.out;
    else
      EXPECT_EQ(c.out, r.out) << c.name;
    // An empty errHas is a demand of its own: the error text must then be empty too.
    if (*c.errHas)
      EXPECT_NE(std::string::npos, r.err.find(c.errHas)) << c.name << ": " << r.err;
    else
      EXPECT_EQ("", r.err) << c.name;
  }
}

TEST_F(CommandWin32Test, InputComesFromAFileByteForByte) {
  // Line feed, CR LF, a zero byte and a long run are mixed so that newline translation or string
  // handling that stops at zero would show. The sizes add up to 11 + 8 + 1 + 200000 = 200020
  // bytes.
  std::string contents = "first line\nsecond\r\n";
  contents += std::string(1, '\0') + std::string(200000, 'x');
  TempFile input(contents);
  Result r = RunCommand({"run", "--input", input.Path(), "--", qmwin32::ChildPath(), "echo"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0u, r.exitCode) << r.err;
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 200000-byte strings.
  EXPECT_TRUE(r.out == contents) << r.out.size() << " bytes instead of " << contents.size();
  EXPECT_EQ("", r.err);

  // The empty output shows that the command was not run, since echo would have printed x.
  Result missing = RunCommand({"run", "--input", input.Path() + ".none", "--", "cmd", "/c", "echo", "x"});
  EXPECT_EQ(2u, missing.exitCode);
  EXPECT_EQ("", missing.out);
  EXPECT_NE(std::string::npos, missing.err.find("cannot read input")) << missing.err;
}

TEST_F(CommandWin32Test, LargeOutputArrivesWhole) {
  // Three million bytes are far more than a pipe holds, so output has to be passed along while the
  // child is still writing. The size reveals lost bytes and the search for anything but q reveals
  // altered ones.
  Result r = RunCommand({"run", "--", qmwin32::ChildPath(), "write", "3000000", "q"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(0u, r.exitCode) << r.err;
  EXPECT_EQ(3000000u, r.out.size());
  EXPECT_EQ(std::string::npos, r.out.find_first_not_of('q'));
}

}  // namespace
