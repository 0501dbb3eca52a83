// quilmime ended before its work is done: by SIGTERM or SIGINT in the middle of a run, and
// by its memory running out (a low RLIMIT_AS). Either way it exits with a code of its own
// (128 + N; 2 and "out of memory"), and leaves nothing behind: no child of its own still
// running (this suite is the child subreaper of everything it starts, so that an orphan
// comes back to it), no temporary file, nothing on standard output that was not asked for.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmleak.h"
#include "qmscratch.h"
#include "qmtest.h"

extern char** environ;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
const bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
const bool kSanitized = true;
#else
const bool kSanitized = false;
#endif
#else
const bool kSanitized = false;
#endif

const char kBob[] = "bob@example.org";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The processes whose parent is parent, with whether each has ended (a zombie).
std::vector<std::pair<pid_t, bool>> ChildrenOf(pid_t parent) {
  std::vector<std::pair<pid_t, bool>> children;
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (dirent* entry = readdir(proc)) {
    char* end;
    long pid = strtol(entry->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
    std::string stat;
    // A process that ends between the open and the read fails the read (ESRCH), which
    // the stream buffer throws: it is no child any more.
    try {
      stat.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
      continue;
    }
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    if (strtol(stat.c_str() + close + 3, nullptr, 10) == (long)parent)
      children.push_back({(pid_t)pid, state == 'Z' || state == 'X'});
  }
  closedir(proc);
  return children;
}

// Orphans of the command that came back to this subreaper: the ones that have ended are
// reaped; the ones still running after a bounded wait (a GnuPG agent told to stop takes
// a moment) are named, then killed and reaped, so that one failure does not spill into
// the next case.
std::string TakeBackOrphans() {
  for (int waited = 0; waited < 500; ++waited) {
    bool running = false;
    for (const auto& child : ChildrenOf(getpid())) running = running || !child.second;
    if (!running) break;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  std::string running;
  for (const auto& child : ChildrenOf(getpid())) {
    if (!child.second) {
      std::ifstream in("/proc/" + std::to_string(child.first) + "/comm");
      std::string name;
      std::getline(in, name);
      running += " " + std::to_string(child.first) + " (" + name + ")";
      kill(child.first, SIGKILL);
    }
    waitpid(child.first, nullptr, 0);
  }
  return running;
}

// Whether a GnuPG agent (started by a gpg below the command, so come back to this
// subreaper) is running.
bool AgentAdopted() {
  for (const auto& child : ChildrenOf(getpid())) {
    std::ifstream in("/proc/" + std::to_string(child.first) + "/comm");
    std::string name;
    std::getline(in, name);
    if (!child.second && name == "gpg-agent") return true;
  }
  return false;
}

std::string ReadFile(const std::string& path) { return qmtest::ScratchDir::Read(path); }

class EndingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({kBob});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
    // A message of 16 MiB of letters that do not compress, and its encryption.
    sFiles = new qmtest::ScratchDir();
    std::string body;
    body.reserve(17u << 20);
    unsigned state = 2024;
    while (body.size() < (16u << 20)) {
      for (int i = 0; i < 76; ++i) {
        state = state * 1103515245u + 12345u;
        body += (char)('a' + (state >> 16) % 26);
      }
      body += "\r\n";
    }
    sFiles->Write("message.eml", "From: bob@example.org\r\nTo: bob@example.org\r\nSubject: large\r\n\r\n" + body);
    qmtest::ProgramRun made = qmtest::RunProgram({qmtest::BinPath("quilmime"), "encrypt", "--gnupghome", sHome->Dir(),
                                                  "--to", kBob, sFiles->File("message.eml")});
    ASSERT_EQ(0, made.exitCode) << made.err;
    sFiles->Write("encrypted.eml", made.out);
    ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));
  }
  static void TearDownTestSuite() {
    prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0);
    delete sFiles;
    delete sHome;
  }

  void SetUp() override { ASSERT_EQ(0, mkdir(TmpDir().c_str(), 0700)); }

  // The command's temporary directory, empty after every case.
  std::string TmpDir() const { return mScratch.File("tmp"); }
  std::set<std::string> TmpEntries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(TmpDir().c_str())) {
      while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }

  struct Command {
    const char* name;
    std::vector<std::string> args;  // after "quilmime"
  };
  std::vector<Command> Commands() const {
    return {
        {"sign", {"sign", "--gnupghome", sHome->Dir(), "--from", kBob, sFiles->File("message.eml")}},
        {"decrypt", {"decrypt", "--gnupghome", sHome->Dir(), sFiles->File("encrypted.eml")}},
        {"run", {"run", "--input", sFiles->File("message.eml"), "--", "cat"}},
    };
  }

  static qmtest::GpgHome* sHome;
  static qmtest::ScratchDir* sFiles;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* EndingTest::sHome = nullptr;
qmtest::ScratchDir* EndingTest::sFiles = nullptr;

TEST_F(EndingTest, RunningOutOfMemoryIsAClearErrorAndLeavesNothing) {
  if (kSanitized) GTEST_SKIP() << "sanitizer builds reserve more address space than any RLIMIT_AS these runs fit in";
  for (const Command& command : Commands()) {
    // Limits from too small for the message to plenty: each run must end soundly, and at
    // least one of them must run out of memory.
    int outOfMemory = 0;
    for (int limitMiB : {16, 24, 32, 48, 72, 128}) {
      SCOPED_TRACE(std::string(command.name) + " under " + std::to_string(limitMiB) + " MiB");
      qmtest::LeakGuard guard(10000);
      std::vector<std::string> argv = {"/bin/sh", "-c",
                                       "ulimit -v " + std::to_string(limitMiB * 1024) + " && exec \"$0\" \"$@\"",
                                       qmtest::BinPath("quilmime")};
      argv.insert(argv.end(), command.args.begin(), command.args.end());
      qmtest::ProgramRun run = qmtest::RunProgram(argv, "", {"TMPDIR=" + TmpDir()});
      EXPECT_FALSE(Contains(run.err, "terminate called")) << run.err;
      if (run.exitCode == 2) {
        ++outOfMemory;
        EXPECT_TRUE(Contains(run.err, "quilmime: out of memory")) << run.err;
        EXPECT_EQ(0u, run.out.size());
      } else if (command.args[0] == "run") {
        // The run streams the message through cat whole, or fails for want of memory.
        if (run.exitCode == 125) {
          ++outOfMemory;
          EXPECT_TRUE(Contains(run.err, "out of memory")) << run.err;
        } else {
          EXPECT_EQ(0, run.exitCode) << run.err;
          EXPECT_TRUE(run.out == qmtest::ScratchDir::Read(sFiles->File("message.eml"))) << run.out.size();
        }
      } else {
        EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode << ": " << run.err;
        if (run.exitCode == 1) {
          EXPECT_EQ(0u, run.out.size());
        }
      }
      EXPECT_EQ(std::set<std::string>(), TmpEntries());
      EXPECT_EQ("", TakeBackOrphans());
    }
    EXPECT_GT(outOfMemory, 0) << command.name << " never ran out of memory";
  }
}

// Starts quilmime ARGS with its output in files; its pid.
pid_t Start(const std::vector<std::string>& args, const std::string& tmpdir, const qmtest::ScratchDir& files) {
  std::vector<std::string> words = {qmtest::BinPath("quilmime")};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  std::vector<std::string> env = {"TMPDIR=" + tmpdir};
  for (char** e = environ; *e; ++e)
    if (strncmp(*e, "TMPDIR=", 7)) env.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, files.File("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, files.File("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Default dispositions and an empty mask, whatever this process has.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

long NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Waits (polling, at most timeoutMs) for pid to end; its status, or -1 after killing it.
int WaitBounded(pid_t pid, int timeoutMs) {
  const long deadline = NowMs() + timeoutMs;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (NowMs() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    struct timespec pause = {0, 2 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return status;
}

TEST_F(EndingTest, ASignalEndsTheChildrenAndRemovesTheFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool tempFile;  // the case is caught once the command's temporary file (or directory) exists
  };
  const std::vector<Case> cases = {
      {"decrypt, with its ciphertext spilled to a file",
       {"decrypt", "--gnupghome", sHome->Dir(), sFiles->File("encrypted.eml")},
       true},
      {"sign", {"sign", "--gnupghome", sHome->Dir(), "--from", kBob, sFiles->File("message.eml")}, false},
      {"run", {"run", "--", qmtest::BinPath("qm-test-child"), "sleep", "60000"}, false},
      {"demo, with its throwaway GnuPG home", {"demo"}, true},
      {"run, a program that ignores SIGTERM",
       {"run", "--", "/bin/sh", "-c", "trap '' TERM INT; exec \"$0\" sleep 60000", qmtest::BinPath("qm-test-child")},
       false},
  };
  for (int signo : {SIGTERM, SIGINT}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + strsignal(signo));
      qmtest::LeakGuard guard(10000);
      qmtest::ScratchDir files;
      pid_t pid = Start(c.args, TmpDir(), files);
      ASSERT_GT(pid, 0);
      // Mid-run: the command has a child running (and its file made, where it makes one).
      const long deadline = NowMs() + 20000;
      bool caught = false;
      while (!caught && NowMs() < deadline) {
        bool childRunning = false;
        for (const auto& child : ChildrenOf(pid)) childRunning = childRunning || !child.second;
        caught = childRunning && (!c.tempFile || !TmpEntries().empty());
        // The demo is caught once its home's agent has started: an agent that a gpg ended
        // in the middle of its start comes up on its own later, which no ending can stop.
        if (caught && c.args[0] == "demo") caught = AgentAdopted();
        if (waitpid(pid, nullptr, WNOHANG) == pid) break;
        if (!caught) {
          struct timespec pause = {0, 1000 * 1000};
          nanosleep(&pause, nullptr);
        }
      }
      if (!caught) {
        ADD_FAILURE() << "the command was never seen in the middle of its run";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        TakeBackOrphans();
        continue;
      }
      ASSERT_EQ(0, kill(pid, signo));
      int status = WaitBounded(pid, 15000);
      ASSERT_NE(-1, status) << "the command did not end";
      EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      if (WIFEXITED(status)) {
        EXPECT_EQ(128 + signo, WEXITSTATUS(status)) << ReadFile(files.File("stderr"));
      }
      EXPECT_EQ(std::set<std::string>(), TmpEntries());
      EXPECT_EQ("", TakeBackOrphans());
    }
  }
}

}  // namespace
