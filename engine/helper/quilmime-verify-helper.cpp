// quilmime-verify-helper: verifies the clear-signed text that the signed-message verifier
// rebuilds as a detached signature over the signed part's exact bytes. Started by the
// crypto engine in place of gpg, through the library's pipe transport. Single-threaded.
//
//   quilmime-verify-helper GPG [GPG-OPTION]...
//
// Takes the text on standard input apart as it comes (engine/qeClearSigned.h) and runs
//   GPG [GPG-OPTION]... --enable-special-filenames --verify -- -&3 -&4
// with the signature on descriptor 3 and the signed bytes on descriptor 4. gpg is
// started first of all, so that its own start-up runs while the text is still arriving:
// the signed bytes go into an unnamed temporary file (O_TMPFILE, mode 0600, in TMPDIR or
// /tmp) as they are taken apart, and the signature, which comes last, through a pipe. gpg
// reads the signature before it reads a byte of the data, so by the time it turns to
// descriptor 4 the file is complete. The signed part may be as large as the message, so
// it is not held in memory; the file has no name, so nothing is left behind whichever
// way the helper ends. A temporary directory that is missing or full ends the helper
// with code 5 and a message saying so, and gpg is given no signature.
// gpg's standard error (its status lines, with the engine's --status-fd 2) is kept in
// another in-memory file and passed on as the helper's own once gpg has ended, and the
// helper's output ends right then, before it cleans up; gpg's standard output goes to
// /dev/null. The helper exits with gpg's exit code, or with one of its own:
//   3  the input is not a rebuilt clear-signed text (a message on standard error says
//      why; gpg is given no signature, and its output is dropped)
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

#include <new>
#include <string>
#include <vector>

#include "engine/qeClearSigned.h"

extern char** environ;

namespace {

const char kName[] = "quilmime-verify-helper";
enum { kExitNotClearSigned = 3, kExitNoProgram = 4, kExitInternal = 5 };
const size_t kReadPiece = 65536;
// The input pipe is made this large where the system allows it, so that the verifier
// can write ahead while the helper starts gpg and takes earlier bytes apart.
const int kInputPipeSize = 1 << 20;

// A descriptor closed when the holder goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : mFd(fd) {}
  ~Fd() { Close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return mFd; }
  void Reset(int fd) {
    Close();
    mFd = fd;
  }
  void Close() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
  }

 private:
  int mFd;
};

void Complain(const char* what, const char* detail) {
  fprintf(stderr, "%s: %s%s%s\n", kName, what, *detail ? ": " : "", detail);
}

bool WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Writes at an offset without moving the descriptor's position, which gpg's copy shares.
bool WriteAllAt(int fd, const char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, size - done, offset + (off_t)done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n == 0) {
      errno = ENOSPC;  // a file that takes nothing more is full
      return false;
    } else if (errno != EINTR) {
      return false;
    }
  }
  return true;
}

// Moves fd above the numbers the child's copies take (2 to 4), so that putting one in
// place never overwrites another. Close-on-exec; the spawn's dup2 makes the child's copy
// inheritable. -1 on failure, with fd closed.
int KeepHigh(int fd) {
  if (fd < 0) return -1;
  int high = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  int saved = errno;
  close(fd);
  errno = saved;
  return high;
}

// The temporary directory: TMPDIR when it is set and not empty, else /tmp.
const char* TemporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// An empty unnamed file in the temporary directory, for data as large as the message.
int UnnamedFile() { return KeepHigh(open(TemporaryDirectory(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)); }

// An empty in-memory file, for gpg's few lines of output.
int MemoryFile(const char* name) { return KeepHigh(memfd_create(name, MFD_CLOEXEC)); }

// The gpg run: started before the text is read, given the signed bytes as they come
// and the signature at the end, then waited for.
class GpgRun {
 public:
  // A failure leaves a message and an exit code for the end, when a text that is not
  // of the form is still reported first.
  void Start(int argc, char** argv) {
    mData.Reset(UnnamedFile());
    if (mData.get() < 0) {
      std::string where = std::string("in ") + TemporaryDirectory() + ": " + strerror(errno);
      Fail(kExitInternal, "cannot make a temporary file for the signed data", where.c_str());
      return;
    }
    mOutput.Reset(MemoryFile("quilmime-gpg-output"));
    int ends[2];
    if (mOutput.get() < 0 || pipe2(ends, O_CLOEXEC) != 0) {
      Fail(kExitInternal, "cannot hold the signed data", strerror(errno));
      return;
    }
    Fd signatureRead(KeepHigh(ends[0]));
    mSignature.Reset(ends[1]);
    if (signatureRead.get() < 0) {
      Fail(kExitInternal, "cannot hold the signed data", strerror(errno));
      return;
    }
    Spawn(argc, argv, signatureRead.get());
  }

  bool Running() const { return mPid > 0; }
  int FailureCode() const { return mFailureCode; }
  void ReportFailure() const { Complain(mFailure.c_str(), mFailureDetail.c_str()); }

  // Takes the signed bytes for gpg's data file. Once the run has failed they are dropped.
  void AddData(std::string* bytes) {
    if (Running() && mFailureCode == 0 && !bytes->empty()) {
      if (!WriteAllAt(mData.get(), bytes->data(), bytes->size(), mDataSize)) {
        std::string where = std::string("in ") + TemporaryDirectory() + ": " + strerror(errno);
        Fail(kExitInternal, "cannot write the signed data to a temporary file", where.c_str());
      }
      mDataSize += (off_t)bytes->size();
    }
    bytes->clear();
  }

  // Gives gpg the signature and waits for it; its output then becomes the helper's.
  // A write that fails (gpg ended before it read it all) leaves the result to gpg.
  int Finish(const std::string& signature) {
    WriteAll(mSignature.get(), signature.data(), signature.size());
    mSignature.Close();
    int code = Wait();
    PassOnOutput();
    return code;
  }

  // Ends gpg without a signature and drops what it said.
  void Abandon() {
    mSignature.Close();
    if (Running()) Wait();
  }

 private:
  void Fail(int code, const char* what, const char* detail) {
    if (mFailureCode == 0) {
      mFailureCode = code;
      mFailure = what;
      mFailureDetail = detail;
    }
  }

  void Spawn(int argc, char** argv, int signatureFd) {
    std::vector<char*> args(argv + 1, argv + argc);
    static char kSpecial[] = "--enable-special-filenames", kVerify[] = "--verify", kEnd[] = "--",
                kSigArg[] = "-&3", kDataArg[] = "-&4";
    for (char* extra : {kSpecial, kVerify, kEnd, kSigArg, kDataArg}) args.push_back(extra);
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0) {
      Fail(kExitInternal, "cannot run the OpenPGP program", "no memory");
      return;
    }
    if (posix_spawnattr_init(&attr) != 0) {
      posix_spawn_file_actions_destroy(&actions);
      Fail(kExitInternal, "cannot run the OpenPGP program", "no memory");
      return;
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
    posix_spawn_file_actions_adddup2(&actions, mOutput.get(), 2);
    posix_spawn_file_actions_adddup2(&actions, signatureFd, 3);
    posix_spawn_file_actions_adddup2(&actions, mData.get(), 4);

    pid_t pid = -1;
    int err = posix_spawn(&pid, argv[1], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
      Fail(kExitNoProgram, "cannot run the OpenPGP program", strerror(err));
      return;
    }
    mPid = pid;
  }

  int Wait() {
    int status = 0;
    pid_t pid = mPid;
    mPid = -1;
    while (waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return kExitInternal;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  }

  void PassOnOutput() {
    char buffer[4096];
    off_t at = 0;
    for (;;) {
      ssize_t n = pread(mOutput.get(), buffer, sizeof buffer, at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAll(2, buffer, (size_t)n)) return;
      at += n;
    }
  }

  Fd mData, mOutput, mSignature;
  off_t mDataSize = 0;
  pid_t mPid = -1;
  int mFailureCode = 0;
  std::string mFailure, mFailureDetail;
};

int Run(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s GPG [GPG-OPTION]...\n", kName);
    return kExitInternal;
  }
  // The signature pipe's reader may end first; that is gpg's to report, not a signal.
  signal(SIGPIPE, SIG_IGN);
  fcntl(0, F_SETPIPE_SZ, kInputPipeSize);  // best effort; not a pipe, or over the limit

  qeClearSignedReader reader;
  GpgRun gpg;
  gpg.Start(argc, argv);
  std::vector<char> buffer(kReadPiece);
  for (;;) {
    ssize_t n = read(0, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      int saved = errno;
      gpg.Abandon();
      Complain("cannot read the signed text", strerror(saved));
      return kExitInternal;
    }
    // The rest of a text that is not of the form is read all the same, so that the
    // writer's input is taken whole and the failure reported at its end.
    if (!reader.Feed(buffer.data(), (size_t)n)) continue;
    gpg.AddData(reader.SignedData());
  }
  if (!reader.End()) {
    gpg.Abandon();
    Complain("not a signed text", reader.Error().c_str());
    return kExitNotClearSigned;
  }
  gpg.AddData(reader.SignedData());
  if (gpg.FailureCode() != 0) {
    gpg.Abandon();
    gpg.ReportFailure();
    return gpg.FailureCode();
  }
  int code = gpg.Finish(reader.Signature());
  // The helper's output ends here, so that its readers need not wait for the clean-up
  // (standard error first: its reader is the one waited for at the end of standard
  // output); what is left (descriptors, memory) goes with the process, at once.
  close(2);
  close(1);
  _exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Memory running out while the text is taken apart ends the helper with its own code,
  // not with an abort that reads like gpg being killed.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    Complain("the helper failed", "out of memory");
  } catch (...) {
    Complain("the helper failed", "an internal error");
  }
  return kExitInternal;
}
