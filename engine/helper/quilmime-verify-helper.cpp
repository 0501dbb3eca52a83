// quilmime-verify-helper: verifies the clear-signed text that the signed-message verifier
// rebuilds as a detached signature over the signed part's exact bytes. Started by the
// crypto engine in place of gpg, through the library's pipe transport. Single-threaded.
//
//   quilmime-verify-helper GPG [GPG-OPTION]...
//
// Reads the whole text on standard input, takes it apart (engine/qeClearSigned.h), puts
// the signed bytes and the signature into two anonymous in-memory files (nothing reaches
// the disk, and nothing is left behind whichever way the helper ends), and runs
//   GPG [GPG-OPTION]... --enable-special-filenames --verify -- -&3 -&4
// with the signature on descriptor 3 and the data on descriptor 4. gpg's standard error
// (its status lines, with the engine's --status-fd 2) is the helper's own, so they pass
// on as they come; its standard output goes to /dev/null. The helper exits with gpg's
// exit code, or with one of its own:
//   3  the input is not a rebuilt clear-signed text (a message on standard error says why)
//   4  gpg could not be run
//   5  the helper itself failed (memory, descriptors)
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/qeClearSigned.h"

extern char** environ;

namespace {

const char kName[] = "quilmime-verify-helper";
enum { kExitNotClearSigned = 3, kExitNoProgram = 4, kExitInternal = 5 };

// A descriptor closed when the holder goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) close(mFd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

void Complain(const char* what, const char* detail) {
  fprintf(stderr, "%s: %s%s%s\n", kName, what, *detail ? ": " : "", detail);
}

bool ReadAll(int fd, std::string* out) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, (size_t)n);
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// An anonymous file holding data, positioned at its start: an in-memory file, or where
// that is not available an unlinked private temporary file. Close-on-exec; the spawn's
// dup2 makes the child's copy inheritable.
int AnonymousFile(const char* name, const std::string& data) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) {
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/quilmime-verify.XXXXXX";
    std::vector<char> templ(path.begin(), path.end());
    templ.push_back('\0');
    fd = mkostemp(templ.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return -1;
    unlink(templ.data());
  }
  // Kept above the numbers the child's copies take (3 and 4), so that putting one in
  // place never overwrites the other.
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  if (high < 0) return -1;
  if (!WriteAll(high, data) || lseek(high, 0, SEEK_SET) != 0) {
    close(high);
    return -1;
  }
  return high;
}

int RunGpg(int argc, char** argv, int signatureFd, int dataFd) {
  std::vector<char*> args(argv + 1, argv + argc);
  static char kSpecial[] = "--enable-special-filenames", kVerify[] = "--verify", kEnd[] = "--", kSigArg[] = "-&3",
              kDataArg[] = "-&4";
  for (char* extra : {kSpecial, kVerify, kEnd, kSigArg, kDataArg}) args.push_back(extra);
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return kExitInternal;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kExitInternal;
  }
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, signatureFd, 3);
  posix_spawn_file_actions_adddup2(&actions, dataFd, 4);

  pid_t pid = -1;
  int err = posix_spawn(&pid, argv[1], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    Complain("cannot run the OpenPGP program", strerror(err));
    return kExitNoProgram;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return kExitInternal;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s GPG [GPG-OPTION]...\n", kName);
    return kExitInternal;
  }
  std::string text;
  if (!ReadAll(0, &text)) {
    Complain("cannot read the signed text", strerror(errno));
    return kExitInternal;
  }
  qeClearSignedParts parts;
  std::string error;
  if (!qeSplitClearSigned(text, &parts, &error)) {
    Complain("not a signed text", error.c_str());
    return kExitNotClearSigned;
  }
  text.clear();
  text.shrink_to_fit();
  Fd signature(AnonymousFile("quilmime-signature", parts.signature));
  Fd data(AnonymousFile("quilmime-signed-data", parts.signedData));
  if (signature.get() < 0 || data.get() < 0) {
    Complain("cannot hold the signed data", strerror(errno));
    return kExitInternal;
  }
  return RunGpg(argc, argv, signature.get(), data.get());
}
