// quilmime ended before its work is done by its memory running out (a low RLIMIT_AS): it
// exits with 2 and "out of memory", and leaves nothing behind: no child of its own still
// running (this suite is the child subreaper of everything it starts, so that an orphan
// comes back to it), no temporary file, nothing on standard output that was not asked for.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmleak.h"
#include "qmscratch.h"
#include "qmtest.h"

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
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
// reaped; the ones still running are named, then killed and reaped, so that one failure
// does not spill into the next case.
std::string TakeBackOrphans() {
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
        // The output of cat is larger than a run passes on.
        EXPECT_EQ(125, run.exitCode) << run.err;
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

}  // namespace
