// quilmime run, as a user runs it: the program's exact output bytes, its error text on
// request or on failure, its exit status (signals as 128 + N), programs that cannot
// start, input from a file or standard input, the environment, the shell, and usage.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "qmleak.h"
#include "qmscratch.h"
#include "qmtest.h"

extern char** environ;

namespace {

struct Outcome {
  std::string out;
  std::string err;
  int code = -1;
};

// How the command is started: as it is, or with the children's ends ignored (SIGCHLD set
// to SIG_IGN, which a program keeps across exec).
enum class Start { Plain, ChildStatusIgnored };

// Runs "quilmime run ARGS..." with standard input from a file holding stdinText.
Outcome RunTool(const std::vector<std::string>& args, const std::string& stdinText = "", Start start = Start::Plain) {
  qmtest::ScratchDir files;
  files.Write("stdin", stdinText);
  std::vector<std::string> words = {qmtest::BinPath("quilmime"), "run"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  const std::string in = files.File("stdin"), out = files.File("stdout"), err = files.File("stderr");
  // The process layer does not free the record of a child that the kernel reaped before
  // it could: a leak of the library's own, for its own tests to show. The case with the
  // status ignored is about the command's exit status, so leak checks are off for it.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    if (start != Start::ChildStatusIgnored || strncmp(*e, "ASAN_OPTIONS=", 13)) environment.push_back(*e);
  if (start == Start::ChildStatusIgnored) {
    const char* asan = getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
  }
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  Outcome outcome;
  // fork and exec, with only async-signal-safe calls between them: this process has threads.
  pid_t pid = fork();
  if (pid == 0) {
    int fd0 = open(in.c_str(), O_RDONLY);
    int fd1 = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fd2 = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd0 < 0 || fd1 < 0 || fd2 < 0 || dup2(fd0, 0) < 0 || dup2(fd1, 1) < 0 || dup2(fd2, 2) < 0) _exit(99);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = start == Start::ChildStatusIgnored ? SIG_IGN : SIG_DFL;
    sigaction(SIGCHLD, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(98);
  }
  EXPECT_GT(pid, 0);
  if (pid <= 0) return outcome;
  int status = 0;
  EXPECT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << "quilmime itself ended by a signal";
  outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = qmtest::ScratchDir::Read(out);
  outcome.err = qmtest::ScratchDir::Read(err);
  return outcome;
}

std::string Child() { return qmtest::BinPath("qm-test-child"); }

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::string stdinText;
  std::string out;
  std::string errContains;  // "" : standard error must stay empty
  int code;
};

TEST(QuilmimeRun, PassesOnOutputErrorTextAndStatus) {
  qmtest::ScratchDir files;
  files.Write("input", std::string("file\0input", 10));
  const std::vector<Case> cases = {
      {"printf with a NUL byte", {"--", "printf", "a\\0b"}, "", std::string("a\0b", 3), "", 0},
      {"own exit code", {"--", Child(), "stdout", "x", "--", "exit", "3"}, "", "x", "", 3},
      {"ended by SIGTERM", {"--", Child(), "kill", "15"}, "", "", "", 143},
      {"killed", {"--", Child(), "kill", "9"}, "", "", "", 137},
      {"cannot start", {"--", "/no/such/program"}, "", "", "cannot start '/no/such/program'", 127},
      {"error text with --stderr", {"--stderr", "--", Child(), "stderr", "warn\\n"}, "", "", "warn\n", 0},
      {"error text hidden on success", {"--", Child(), "stderr", "warn\\n", "--", "stdout", "ok"}, "", "ok", "",
       0},
      {"error text shown on failure", {"--", Child(), "stderr", "bad\\n", "--", "exit", "1"}, "", "", "bad\n", 1},
      {"input from a file", {"--input", files.File("input"), "--", Child(), "echo"}, "", std::string("file\0input", 10),
       "", 0},
      {"input from standard input", {"--input", "-", "--", Child(), "echo"}, "piped in", "piped in", "", 0},
      {"no input: end of input at once", {"--", Child(), "count"}, "ignored", "0\n", "", 0},
      {"arguments arrive as given",
       {"--", Child(), "args", "a b", "it's", "back\\slash", "", "\"q\""},
       "",
       "[a b]\n[it's]\n[back\\\\slash]\n[]\n[\"q\"]\n",
       "",
       0},
      {"environment settings added", {"--env", "QM_RUN_A=1", "--env", "QM_RUN_A=2", "--", "sh", "-c",
                                      "echo $QM_RUN_A; test -n \"$PATH\""},
       "", "2\n", "", 0},
      {"shell", {"--shell", "--", "echo one | tr o 0;", "exit 4"}, "", "0ne\n", "", 4},
      {"shell, command not found", {"--shell", "--", "/no/such/program"}, "", "", "not found", 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunTool(c.args, c.stdinText);
    EXPECT_EQ(c.code, o.code);
    EXPECT_EQ(c.out, o.out);
    if (c.errContains.empty()) {
      EXPECT_EQ("", o.err);
    } else {
      EXPECT_NE(std::string::npos, o.err.find(c.errContains)) << o.err;
    }
  }
}

TEST(QuilmimeRun, BadUsageExitsTwoWithUsage) {
  struct Usage {
    const char* name;
    std::vector<std::string> args;
  };
  const std::vector<Usage> cases = {
      {"no program", {}},
      {"only the separator", {"--"}},
      {"unknown option", {"--frobnicate", "--", "true"}},
      {"--env without a value", {"--env"}},
      {"--env without NAME=", {"--env", "NOVALUE", "--", "true"}},
      {"--env with an empty name", {"--env", "=x", "--", "true"}},
      {"unreadable input", {"--input", "/no/such/file", "--", "true"}},
      {"input is a directory", {"--input", "/", "--", "true"}},
  };
  for (const Usage& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = RunTool(c.args);
    EXPECT_EQ(2, o.code);
    EXPECT_EQ("", o.out);
    EXPECT_NE(std::string::npos, o.err.find("quilmime: ")) << o.err;
  }
  Outcome help = RunTool({"--help"});
  EXPECT_EQ(0, help.code);
  EXPECT_NE(std::string::npos, help.out.find("usage: quilmime run"));
}

TEST(QuilmimeRun, AStatusThatCannotBeCollectedIsNoSuccess) {
  // With SIGCHLD ignored the kernel reaps each child at once: its output still comes, but
  // nobody can know how it ended, so the run neither passes on a status nor reports 0.
  for (const char* exitCode : {"0", "3"}) {
    SCOPED_TRACE(exitCode);
    Outcome o = RunTool({"--", Child(), "stdout", "out", "--", "exit", exitCode}, "", Start::ChildStatusIgnored);
    EXPECT_EQ(125, o.code);
    EXPECT_EQ("out", o.out);
    EXPECT_NE(std::string::npos, o.err.find("exit status of '" + Child() + "' is unknown")) << o.err;
  }
}

TEST(QuilmimeRun, TooFewDescriptorsAreNamedAsTheCause) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // Their runtimes need descriptors of their own (UBSan's vptr check tests memory through
  // a pipe), and report failures of their own under such a limit.
  GTEST_SKIP() << "sanitizer runtimes cannot run within a descriptor limit this small";
#endif
  // Under a small descriptor limit the run either works, or fails saying so: never
  // blaming the size of the program's output. Some limit in the range fails.
  bool someFailed = false;
  for (int limit = 6; limit <= 16; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    Outcome o = RunTool({"--", "/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + "; exec \"$0\" \"$@\"",
                         qmtest::BinPath("quilmime"), "run", "--", Child(), "stdout", "hi"});
    // The outer run passes on what the inner one said, on its error text too.
    if (o.code == 0) {
      EXPECT_EQ("hi", o.out);
      continue;
    }
    someFailed = true;
    EXPECT_EQ(125, o.code) << o.err;
    EXPECT_EQ("", o.out);
    EXPECT_NE(std::string::npos, o.err.find("Too many open files")) << o.err;
    EXPECT_EQ(std::string::npos, o.err.find("2,000,000")) << o.err;
  }
  EXPECT_TRUE(someFailed);
}

TEST(QuilmimeRun, LargeOutputAndInputPassWhole) {
  qmtest::ScratchDir files;
  std::string big(3000000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  files.Write("big", big);
  {
    SCOPED_TRACE("5,000,000 bytes of output");
    Outcome o = RunTool({"--", Child(), "write", "5000000", "x"});
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_EQ(5000000u, o.out.size());
    EXPECT_EQ(std::string::npos, o.out.find_first_not_of('x'));
  }
  {
    SCOPED_TRACE("3,000,000 bytes through cat");
    Outcome o = RunTool({"--input", files.File("big"), "--", "cat"});
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_TRUE(o.out == big) << o.out.size() << " bytes came out";
  }
  {
    SCOPED_TRACE("a program that stops reading its input early");
    Outcome o = RunTool({"--input", files.File("big"), "--", "head", "-c", "10"});
    EXPECT_EQ(0, o.code) << o.err;
    EXPECT_EQ(big.substr(0, 10), o.out);
    EXPECT_EQ("", o.err);
  }
}

// Reads fd into *text until want is in it or waitMs has passed; false on the timeout.
bool ReadUntil(int fd, std::string* text, const std::string& want, int waitMs) {
  while (text->find(want) == std::string::npos) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text->append(buffer, (size_t)n);
  }
  return true;
}

TEST(QuilmimeRun, OutputAndErrorTextArriveWhileTheProgramRuns) {
  // The program writes a line, then waits for a line on its input, which the test gives
  // only once the first line has come through the command: a run that collected the
  // output before passing it on would never show it, and the wait would time out.
  struct Streamed {
    const char* name;
    std::vector<std::string> args;
    bool watchError;
  };
  const std::vector<Streamed> cases = {
      {"output", {"--input", "-", "--", "sh", "-c", "echo first; read x; echo second"}, false},
      {"error text with --stderr",
       {"--stderr", "--input", "-", "--", "sh", "-c", "echo first >&2; read x; echo second >&2"},
       true},
  };
  for (const Streamed& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::LeakGuard guard;
    std::vector<std::string> words = {qmtest::BinPath("quilmime"), "run"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int in[2], out[2], err[2];
    ASSERT_EQ(0, pipe2(in, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(out, O_CLOEXEC));
    ASSERT_EQ(0, pipe2(err, O_CLOEXEC));
    pid_t pid = fork();
    if (pid == 0) {
      if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0) _exit(99);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execv(argv[0], argv.data());
      _exit(98);
    }
    ASSERT_GT(pid, 0);
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::string watched;
    const int watchFd = c.watchError ? err[0] : out[0];
    EXPECT_TRUE(ReadUntil(watchFd, &watched, "first\n", 20000)) << "nothing came before the program ended";
    EXPECT_EQ(3, write(in[1], "go\n", 3));
    close(in[1]);
    std::string rest;
    ReadUntil(watchFd, &rest, "never", 20000);
    watched += rest;
    std::string other;
    ReadUntil(c.watchError ? out[0] : err[0], &other, "never", 20000);
    close(out[0]);
    close(err[0]);
    int status = 0;
    EXPECT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ("first\nsecond\n", watched);
    EXPECT_EQ("", other);
  }
}

}  // namespace
