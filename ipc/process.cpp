// The process layer over POSIX: pipes made close-on-exec, children started with
// posix_spawn, each reaped by its own pid, and reads and writes as single blocking system
// calls. No state but the error-console flag; any thread may call any function.
#include "ipc/process.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <poll.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <prerror.h>
#include <prmem.h>
#include <prprf.h>

#include <atomic>
#include <limits>
#include <new>
#include <optional>

#include "qmLog.h"

extern char** environ;

struct IPCProcess {
  pid_t pid;
  // Set when the child has been reaped by somebody else (waitpid gave ECHILD): its pid
  // may belong to another process by now, so it is never signalled again.
  bool reaped;
};

namespace {

const qmLog sLog("nsIPCService");

std::atomic<bool> gErrorConsole{false};

// Owns a descriptor made for one call; closes it at the end of the scope.
class ScopedFd {
 public:
  ScopedFd() = default;
  ~ScopedFd() {
    if (mFd >= 0) close(mFd);
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  void Reset(int fd) {
    if (mFd >= 0) close(mFd);
    mFd = fd;
  }
  int Get() const { return mFd; }
  int Release() {
    int fd = mFd;
    mFd = -1;
    return fd;
  }

 private:
  int mFd = -1;
};

class ScopedPRMemory {
 public:
  explicit ScopedPRMemory(char* memory) : mMemory(memory) {}
  ~ScopedPRMemory() { PR_Free(mMemory); }
  ScopedPRMemory(const ScopedPRMemory&) = delete;
  ScopedPRMemory& operator=(const ScopedPRMemory&) = delete;

 private:
  char* mMemory;
};

// Moves a descriptor that landed on 0, 1 or 2 (the host has closed its own) above them,
// so that a handle is never null and never collides with a child's standard descriptors.
// Returns the descriptor to use, or -1 (the original is closed either way then).
int AboveStandardFds(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// The three standard descriptors of a child, put in place in the child by file actions.
class ChildFileActions {
 public:
  ChildFileActions() { mValid = posix_spawn_file_actions_init(&mActions) == 0; }
  ~ChildFileActions() {
    if (mValid) posix_spawn_file_actions_destroy(&mActions);
  }
  ChildFileActions(const ChildFileActions&) = delete;
  ChildFileActions& operator=(const ChildFileActions&) = delete;

  // Builds the actions; 0, or an errno value.
  int Prepare(PRFileDesc* const handles[3], const char* workingDir) {
    if (!mValid) return ENOMEM;
    for (int target = 0; target < 3; ++target) {
      int error = PrepareOne(target, IPC_NativeFromPipe(handles[target]));
      if (error) return error;
    }
    // Everything but the three: the host's own descriptors, with or without close-on-exec.
    int error = posix_spawn_file_actions_addclosefrom_np(&mActions, 3);
    if (!error && workingDir) error = posix_spawn_file_actions_addchdir_np(&mActions, workingDir);
    return error;
  }
  const posix_spawn_file_actions_t* Get() const { return &mActions; }

 private:
  int PrepareOne(int target, int source) {
    if (source < 0) {
      // The library's own descriptor; dup2 onto itself clears its close-on-exec flag in
      // the child. A library without one gives the child /dev/null rather than a hole
      // that the child's first open would fill.
      if (fcntl(target, F_GETFD) < 0)
        return posix_spawn_file_actions_addopen(&mActions, target, "/dev/null", O_RDWR, 0);
      return posix_spawn_file_actions_adddup2(&mActions, target, target);
    }
    // The actions run in order 0, 1, 2: a source below 3 other than its own target could
    // be overwritten by an earlier dup2, so it is first copied above the three here.
    if (source < 3 && source != target) {
      int copy = fcntl(source, F_DUPFD_CLOEXEC, 3);
      if (copy < 0) return errno;
      mCopies[target].Reset(copy);
      source = copy;
    }
    return posix_spawn_file_actions_adddup2(&mActions, source, target);
  }

  posix_spawn_file_actions_t mActions;
  bool mValid = false;
  ScopedFd mCopies[3];
};

// Default dispositions for every signal (the host may ignore SIGPIPE or catch others,
// and ignored signals would survive exec) and an empty signal mask.
class ChildSpawnAttributes {
 public:
  ChildSpawnAttributes() { mValid = posix_spawnattr_init(&mAttributes) == 0; }
  ~ChildSpawnAttributes() {
    if (mValid) posix_spawnattr_destroy(&mAttributes);
  }
  ChildSpawnAttributes(const ChildSpawnAttributes&) = delete;
  ChildSpawnAttributes& operator=(const ChildSpawnAttributes&) = delete;

  int Prepare() {
    if (!mValid) return ENOMEM;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    int error = posix_spawnattr_setsigdefault(&mAttributes, &all);
    if (!error) error = posix_spawnattr_setsigmask(&mAttributes, &none);
    if (!error) error = posix_spawnattr_setflags(&mAttributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    return error;
  }
  const posix_spawnattr_t* Get() const { return &mAttributes; }

 private:
  posix_spawnattr_t mAttributes;
  bool mValid = false;
};

void TraceCreatedProcess(const char* const* argv, const char* const* envp, bool created, pid_t pid) {
  if (!sLog.Enabled(PR_LOG_DEBUG)) return;
  char* commandLine = nullptr;
  IPC_BuildCommandLine(argv, &commandLine);
  ScopedPRMemory freeCommandLine(commandLine);
  // The environment is described, never shown: its values may be secrets (passphrases,
  // tokens) that must not reach a log file.
  char environment[64];
  if (envp) {
    int entries = 0;
    while (envp[entries]) ++entries;
    PR_snprintf(environment, sizeof environment, "<%d environment entries>", entries);
  } else {
    PR_snprintf(environment, sizeof environment, "<inherited environment>");
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: created process %s (%d) %x: %s\n", commandLine ? commandLine : "",
         created ? 1 : 0, created ? static_cast<unsigned>(pid) : 0u, environment);
}

// A pipe handle as the traces show it: its descriptor, 0 for none.
unsigned HandleValue(PRFileDesc* pipe) { return pipe ? static_cast<unsigned>(IPC_NativeFromPipe(pipe)) : 0u; }

PRInt32 ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGKILL ? 256 : 128 + WTERMSIG(status);
  return -1;  // stopped or continued: not asked for, so not reported by waitpid
}

// Blocks SIGPIPE in the calling thread for the life of the object, so that a write to a
// pipe without a reader fails with EPIPE instead of ending the host. The signal the kernel
// then makes pending for this thread is taken back before the mask is restored, unless a
// SIGPIPE was pending already (that one is the host's, and stays). Only a SIGPIPE that
// the thread had blocked before can be pending (an unblocked one would have been
// delivered), so the pending set is looked at only then; and then the mask is as it was.
class SigpipeBlocker {
 public:
  SigpipeBlocker() {
    sigemptyset(&mPipe);
    sigaddset(&mPipe, SIGPIPE);
    sigemptyset(&mSaved);
    pthread_sigmask(SIG_BLOCK, &mPipe, &mSaved);
    mWasBlocked = sigismember(&mSaved, SIGPIPE) == 1;
    if (mWasBlocked) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      mWasPending = sigismember(&pending, SIGPIPE) == 1;
    }
  }
  ~SigpipeBlocker() {
    if (!mWasBlocked) pthread_sigmask(SIG_SETMASK, &mSaved, nullptr);
  }
  SigpipeBlocker(const SigpipeBlocker&) = delete;
  SigpipeBlocker& operator=(const SigpipeBlocker&) = delete;

  // After a write failed with EPIPE.
  void ConsumeOwnSignal() {
    if (mWasPending) return;
    struct timespec zero = {0, 0};
    while (sigtimedwait(&mPipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t mPipe;
  sigset_t mSaved;
  bool mWasBlocked = false;
  bool mWasPending = false;
};

// Set by IPC_BlockSigpipeInThread: this thread keeps SIGPIPE blocked for the rest of its
// life, so IPC_Write needs no mask changes of its own on it.
thread_local bool tSigpipeBlockedForLife = false;

}  // namespace

void IPC_BlockSigpipeInThread() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  if (pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0) tSigpipeBlockedForLife = true;
}

int IPC_CreateInheritablePipe(PRFileDesc** readPipe, PRFileDesc** writePipe, PRBool readInherit,
                              PRBool writeInherit) {
  // Every end is close-on-exec whichever end is meant for a child: the child's end is put
  // in place by the spawn's file actions alone.
  (void)readInherit;
  (void)writeInherit;
  if (!readPipe || !writePipe) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  ScopedFd readEnd, writeEnd;
  readEnd.Reset(AboveStandardFds(fds[0]));
  writeEnd.Reset(AboveStandardFds(fds[1]));
  if (readEnd.Get() < 0 || writeEnd.Get() < 0) return -1;
  *readPipe = IPC_PipeFromNative(readEnd.Release());
  *writePipe = IPC_PipeFromNative(writeEnd.Release());
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: created pipe %x, %x\n", HandleValue(*readPipe), HandleValue(*writePipe));
  return 0;
}

IPCProcess* IPC_CreateProcess(const char* executable, const char* const* argv, const char* const* envp,
                              const char* workingDir, PRFileDesc* stdinPipe, PRFileDesc* stdoutPipe,
                              PRFileDesc* stderrPipe) {
  // The program is argv[0], as on every platform: executable is not used.
  (void)executable;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: createProcess %x, %x, %x\n", HandleValue(stdinPipe),
         HandleValue(stdoutPipe), HandleValue(stderrPipe));
  if (!argv || !argv[0]) return nullptr;

  IPCProcess* process = new (std::nothrow) IPCProcess{-1, false};
  if (!process) return nullptr;

  PRFileDesc* const handles[3] = {stdinPipe, stdoutPipe, stderrPipe};
  ChildFileActions actions;
  ChildSpawnAttributes attributes;
  int error = actions.Prepare(handles, workingDir);
  if (!error) error = attributes.Prepare();
  if (!error) {
    // glibc reports a failed exec (and a failed file action) as the result here, after
    // reaping the child that failed. posix_spawnp searches PATH when argv[0] has no slash.
    error = posix_spawnp(&process->pid, argv[0], actions.Get(), attributes.Get(), const_cast<char* const*>(argv),
                         const_cast<char* const*>(envp ? envp : environ));
  }
  TraceCreatedProcess(argv, envp, error == 0, process->pid);
  if (error) {
    delete process;
    return nullptr;
  }
  return process;
}

int IPC_BuildEnvironmentBlock(const char* const* envp, char** block) {
  if (!block) return -1;
  *block = nullptr;
  if (!envp) return 0;
  // Linux has no per-drive current-directory entries to carry over: the block is the
  // vector's strings alone.
  size_t size = 1;
  for (const char* const* entry = envp; *entry; ++entry) size += strlen(*entry) + 1;
  if (size == 1) size = 2;  // an empty block is still ended by two NULs
  if (size > static_cast<size_t>(std::numeric_limits<PRInt32>::max())) return -1;
  char* out = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(size)));
  if (!out) return -1;
  char* write = out;
  for (const char* const* entry = envp; *entry; ++entry) {
    size_t length = strlen(*entry) + 1;
    memcpy(write, *entry, length);
    write += length;
  }
  *write++ = '\0';
  if (write == out + 1) *write = '\0';
  *block = out;
  return 0;
}

void IPC_EnsureErrorConsole() { gErrorConsole.store(true); }

void IPC_FreeErrorConsole() { gErrorConsole.store(false); }

int IPC_WaitForProcess(IPCProcess* process, PRInt32* exitCode) {
  if (!process) return -1;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: wait for %x\n", static_cast<unsigned>(process->pid));
  if (process->reaped) return -1;
  int status = 0;
  pid_t result;
  do {
    result = waitpid(process->pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    if (errno == ECHILD) process->reaped = true;
    return -1;
  }
  if (exitCode) *exitCode = ExitCodeOf(status);
  delete process;
  return 0;
}

void IPC_FreeProcess(IPCProcess* process) { delete process; }

PRInt32 IPC_GetProcessId(const IPCProcess* process) { return process ? static_cast<PRInt32>(process->pid) : 0; }

int IPC_KillProcess(IPCProcess* process) {
  if (!process) return -1;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: killing %x\n", static_cast<unsigned>(process->pid));
  if (process->reaped) return -1;
  // A child that has ended is a zombie until it is reaped: it cannot be killed, and its
  // status is left for IPC_WaitForProcess (WNOWAIT). Until we reap it, its pid cannot be
  // reused, so the kill below never reaches another process.
  siginfo_t info;
  memset(&info, 0, sizeof info);
  int result;
  do {
    result = waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    if (errno == ECHILD) process->reaped = true;
    return -1;
  }
  if (info.si_pid == process->pid) return -1;
  return kill(process->pid, SIGKILL) == 0 ? 0 : -1;
}

int IPC_WaitForProcessEnd(IPCProcess* process, PRUint32 timeoutMs) {
  if (!process || process->reaped) return -1;
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A child about to end usually ends within microseconds: look often at first, then
  // less often, up to a millisecond apart.
  long pauseNs = 20000;
  // Where the kernel gives a descriptor for the child, poll() on it wakes the moment the
  // child ends, rather than at the next look; it is asked for only once a look has found
  // the child still running.
  int pidfd = -1;
  bool pidfdTried = false;
  for (;;) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int result = waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (result < 0 && errno == EINTR) continue;
    int ended = -1;
    if (result < 0) {
      if (errno == ECHILD) process->reaped = true;
    } else if (info.si_pid == process->pid) {
      ended = 1;
    } else {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      long elapsedNs = (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec);
      long leftNs = static_cast<long>(timeoutMs) * 1000000L - elapsedNs;
      if (!pidfdTried && leftNs > 0) {
        pidfdTried = true;
        pidfd = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(process->pid), 0));
      }
      if (leftNs <= 0) {
        ended = 0;
      } else if (pidfd >= 0) {
        struct pollfd wait = {pidfd, POLLIN, 0};
        poll(&wait, 1, static_cast<int>((leftNs + 999999L) / 1000000L));
        continue;
      } else {
        struct timespec pause = {0, pauseNs < leftNs ? pauseNs : leftNs};
        nanosleep(&pause, nullptr);
        if (pauseNs < 1000000L) pauseNs *= 2;
        continue;
      }
    }
    if (pidfd >= 0) close(pidfd);
    return ended;
  }
}

PRInt32 IPC_Read(PRFileDesc* pipe, void* buffer, PRInt32 count) {
  const int fd = IPC_NativeFromPipe(pipe);
  ssize_t result = -1;
  int error = EINVAL;
  if (fd >= 0 && count >= 0 && (buffer || count == 0)) {
    do {
      result = read(fd, buffer, static_cast<size_t>(count));
    } while (result < 0 && errno == EINTR);
    error = errno;
  }
  if (result < 0) {
    QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: error in reading from %x (code=%d)\n", HandleValue(pipe), error);
    return -1;
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: read %d bytes from %x\n", static_cast<int>(result), HandleValue(pipe));
  return static_cast<PRInt32>(result);
}

PRInt32 IPC_Write(PRFileDesc* pipe, const void* buffer, PRInt32 count) {
  const int fd = IPC_NativeFromPipe(pipe);
  int error = 0;
  size_t written = 0;
  if (fd < 0 || count < 0 || (!buffer && count > 0)) {
    error = EINVAL;
  } else if (count > 0) {
    // A thread that keeps SIGPIPE blocked for life needs no mask changes; the SIGPIPE a
    // failed write makes pending there stays on that thread and ends with it.
    std::optional<SigpipeBlocker> blocker;
    if (!tSigpipeBlockedForLife) blocker.emplace();
    const char* data = static_cast<const char*>(buffer);
    // A blocking write to a pipe may still return early (a signal after part of the data
    // went): write the rest.
    while (written < static_cast<size_t>(count)) {
      ssize_t result = write(fd, data + written, static_cast<size_t>(count) - written);
      if (result < 0) {
        if (errno == EINTR) continue;
        error = errno;
        break;
      }
      written += static_cast<size_t>(result);
    }
    if (error == EPIPE && blocker) blocker->ConsumeOwnSignal();
  }
  if (error) {
    QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: error in writing to %x (code=%d)\n", HandleValue(pipe), error);
    return -1;
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: wrote %d bytes to %x\n", static_cast<int>(written), HandleValue(pipe));
  return static_cast<PRInt32>(written);
}

int IPC_Close(PRFileDesc* pipe) {
  const int fd = IPC_NativeFromPipe(pipe);
  if (fd < 0) return -1;
  // On Linux the descriptor is gone even when close reports EINTR: never retry.
  if (close(fd) != 0 && errno != EINTR) return -1;
  return 0;
}

PRInt32 IPC_GetError() { return PR_UNKNOWN_ERROR; }
