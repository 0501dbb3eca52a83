// The command's early endings (see qmEnding.h). The watcher thread and whichever thread
// runs out of memory meet at one claim: the first to take it ends the process, any other
// waits for that. Nothing here allocates once the process is ending, and the library's
// objects are not touched: the children are found through /proc, the files through the
// compatibility classes' list.
//
// Why /proc: the library's transports start every child, and the command holds none of
// them in `run` (ExecPipe makes its own), while ending a transport from this thread when
// the main thread is inside it would race with it. Nor are the children put in a process
// group of their own, which would take them (or the command) out of the terminal's
// foreground group. Every live process whose parent is this one is a child the library
// started for the command, so all of them are ended, each pinned by a pidfd first.
#include "tools/qmEnding.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "compat/nsFilePath.h"

namespace {

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long children get to end on SIGTERM (gpg removes its lock and temporary files then),
// and how long to wait for them after SIGKILL.
const int kGraceMs = 1000;
const int kKillWaitMs = 1000;
const int kMaxChildren = 256;

std::atomic<int> sClaimed{0};
// The ending step: filled in before it is published, so that the ending thread never
// sees a step without its closure.
struct EndingStep {
  qmEndingStep step;
  void* closure;
};
EndingStep sStepRecord;
std::atomic<EndingStep*> sStep{nullptr};

void Say(const char* text) {
  size_t length = strlen(text);
  while (length > 0) {
    ssize_t n = write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= (size_t)n;
  }
}

// Reads the whole of a small /proc file into buffer (NUL-terminated); its length or -1.
ssize_t ReadSmallFile(const char* path, char* buffer, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t total = 0;
  while ((size_t)total < size - 1) {
    ssize_t n = read(fd, buffer + total, size - 1 - (size_t)total);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += n;
  }
  close(fd);
  buffer[total] = 0;
  return total;
}

// Whether pid is a live (not yet ended) child of this process, from /proc/PID/stat: the
// state after the command name in parentheses, then the parent's id.
bool IsLiveChild(pid_t pid) {
  char path[64], stat[512];
  snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
  if (ReadSmallFile(path, stat, sizeof stat) <= 0) return false;
  const char* close = strrchr(stat, ')');
  if (!close || close[1] != ' ' || !close[2]) return false;
  char state = close[2];
  long parent = strtol(close + 3, nullptr, 10);
  return parent == (long)getpid() && state != 'Z' && state != 'X';
}

// The live children of this process (of any of its threads), at most max of them.
int ListChildren(pid_t* children, int max) {
  int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int count = 0;
  alignas(8) char entries[8192];
  for (;;) {
    long n = syscall(SYS_getdents64, dir, entries, sizeof entries);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
      unsigned short length;
      memcpy(&length, entries + at + 16, sizeof length);
      const char* name = entries + at + 19;
      at += length;
      if (name[0] < '1' || name[0] > '9') continue;
      char* end;
      long pid = strtol(name, &end, 10);
      if (*end || count >= max || !IsLiveChild((pid_t)pid)) continue;
      children[count++] = (pid_t)pid;
    }
  }
  close(dir);
  return count;
}

long MonotonicMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// A child pinned by a pidfd where the kernel has them, so that a signal can never reach
// another process that took over its id; without one, plain kill on a checked child.
struct Child {
  pid_t pid;
  int pidfd;
};

void Signal(const Child& child, int signo) {
#ifdef SYS_pidfd_send_signal
  if (child.pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, child.pidfd, signo, nullptr, 0);
    return;
  }
#endif
  if (IsLiveChild(child.pid)) kill(child.pid, signo);
}

bool HasEnded(const Child& child) {
  if (child.pidfd >= 0) {
    struct pollfd ready = {child.pidfd, POLLIN, 0};
    return poll(&ready, 1, 0) > 0;
  }
  return !IsLiveChild(child.pid);
}

// Waits until every child has ended or timeoutMs has passed; true when all ended.
bool WaitForChildren(const Child* children, int count, int timeoutMs) {
  const long deadline = MonotonicMs() + timeoutMs;
  for (;;) {
    bool all = true;
    for (int i = 0; i < count && all; ++i) all = HasEnded(children[i]);
    if (all) return true;
    long left = deadline - MonotonicMs();
    if (left <= 0) return false;
    // The first child still running wakes the wait when it ends; a child without a pidfd
    // is looked at again every 10 ms.
    struct pollfd ready = {-1, POLLIN, 0};
    for (int i = 0; i < count; ++i) {
      if (!HasEnded(children[i]) && children[i].pidfd >= 0) {
        ready.fd = children[i].pidfd;
        break;
      }
    }
    int wait = ready.fd >= 0 ? (int)left : (left < 10 ? (int)left : 10);
    poll(ready.fd >= 0 ? &ready : nullptr, ready.fd >= 0 ? 1 : 0, wait);
  }
}

// SIGTERM to every child, SIGKILL to those still running after the grace. A child started
// meanwhile (a spawn under way on another thread) is found by the next look.
void EndChildren() {
  for (int round = 0; round < 3; ++round) {
    pid_t pids[kMaxChildren];
    int count = ListChildren(pids, kMaxChildren);
    if (count == 0) return;
    Child children[kMaxChildren];
    for (int i = 0; i < count; ++i) {
      children[i].pid = pids[i];
      children[i].pidfd = -1;
#ifdef SYS_pidfd_open
      int fd = (int)syscall(SYS_pidfd_open, pids[i], 0);
      // Pinned now: still the child that was listed, unless it ended and was reaped and
      // its id taken over in between.
      if (fd >= 0 && !IsLiveChild(pids[i])) {
        close(fd);
        fd = -1;
        children[i].pid = 0;
      }
      children[i].pidfd = fd;
#endif
    }
    for (int i = 0; i < count; ++i)
      if (children[i].pid) Signal(children[i], SIGTERM);
    if (!WaitForChildren(children, count, kGraceMs)) {
      for (int i = 0; i < count; ++i)
        if (children[i].pid && !HasEnded(children[i])) Signal(children[i], SIGKILL);
      WaitForChildren(children, count, kKillWaitMs);
    }
    for (int i = 0; i < count; ++i)
      if (children[i].pidfd >= 0) close(children[i].pidfd);
  }
}

void* WatchSignals(void*) {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kEndingSignals) sigaddset(&set, signo);
  for (;;) {
    int signo = 0;
    if (sigwait(&set, &signo) != 0) continue;
    qmEndNow(128 + signo);
  }
  return nullptr;
}

[[noreturn]] void OnTerminate() {
  bool outOfMemory = false;
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (outOfMemory) qmEndOutOfMemory();
  Say("quilmime: internal error: an exception was not handled\n");
  qmEndNow(2);
}

}  // namespace

bool qmInstallEndings() {
  sigset_t set;
  sigemptyset(&set);
  for (int signo : kEndingSignals) sigaddset(&set, signo);
  // A signal that this process was started with ignored (nohup, a background job of a
  // shell without job control) stays ignored: the caller asked for that.
  for (int signo : kEndingSignals) {
    struct sigaction current;
    if (sigaction(signo, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) sigdelset(&set, signo);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::set_terminate(OnTerminate);
  pthread_t watcher;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  int rc = pthread_create(&watcher, &attributes, WatchSignals, nullptr);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    Say("quilmime: cannot start the signal watcher\n");
    return false;
  }
  return true;
}

void qmEndNow(int exitCode) {
  if (sClaimed.exchange(1) != 0) {
    // Another thread is ending the process; it exits for this one too.
    for (;;) pause();
  }
  EndChildren();
  if (EndingStep* step = sStep.load()) step->step(step->closure);
  nsFileSpec::RemoveUniqueFiles();
  _exit(exitCode);
}

void qmSetEndingStep(qmEndingStep step, void* closure) {
  if (!step) {
    sStep.store(nullptr);
    return;
  }
  sStepRecord.step = step;
  sStepRecord.closure = closure;
  sStep.store(&sStepRecord);
}

void qmEndOutOfMemory() {
  if (sClaimed.load() == 0) Say("quilmime: out of memory\n");
  qmEndNow(2);
}

void qmClaimOrdinaryExit() {
  if (sClaimed.exchange(1) != 0) {
    for (;;) pause();
  }
}
