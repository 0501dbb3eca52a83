// nsStdoutPoller: the reader thread of a child's standard output.
#include "ipc/nsStdoutPoller.h"

#include <errno.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#endif
#include <prthread.h>
#ifndef _WIN32
#include <sys/eventfd.h>
#endif
#include <unistd.h>

#include "ipc/nsAutoLock.h"
#include "ipc/nsThreadJoiner.h"
#include "ipc/process.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsPlatformCID.h"
#include "nsNoThrow.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsPipeTransport", "nsStdoutPoller");
const PRInt32 kChunkSize = 2048;
const PRInt32 kWoken = -2;

// Holds off interrupts of the calling thread for a scope: an Interrupt meanwhile stays
// pending for the thread's next interruptible wait. The calls to the listener face are
// made so: a proxied call waits on a condition variable of its own, which an interrupt
// must not reach (the wait would go on anyway; the interrupt is meant for the poller's
// own waits in the in-process pipe).
class ScopedInterruptBlock {
 public:
  ScopedInterruptBlock() { PR_BlockInterrupt(); }
  ~ScopedInterruptBlock() { PR_UnblockInterrupt(); }
  ScopedInterruptBlock(const ScopedInterruptBlock&) = delete;
  ScopedInterruptBlock& operator=(const ScopedInterruptBlock&) = delete;
};

// The thread interrupt that Interrupt also sends is still pending here, and NSPR's log
// write would take it as its own and fail, losing the line: it has done its work once
// the loop ends, so it goes first.
void LogDiscarded() {
  PR_ClearInterrupt();
  QM_WARN(sLog, "Run", "Thread interrupted; data discarded\n");
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS2(nsStdoutPoller, nsIStdoutPoller, nsIRunnable)

nsStdoutPoller::nsStdoutPoller() : mLock(PR_NewLock()) { sLog.Ctor(this); }

nsStdoutPoller::~nsStdoutPoller() {
  Finalize(true);
  CloseStdoutRead();
  // A joinable thread is always joined; its run is over by now (it held the poller).
  if (mStdoutThread && mJoinable) NS_JoinThreadOrHandOff(mStdoutThread);
  mStdoutThread = nullptr;
#ifdef _WIN32
  if (mWakeEvent) CloseHandle(mWakeEvent);
#else
  if (mWakeFd >= 0) close(mWakeFd);
#endif
  mHeadersBuf.Truncate();
  if (mLock) PR_DestroyLock(mLock);
  sLog.Dtor(this);
}

nsresult nsStdoutPoller::Init(PRFileDesc* stdoutRead, PRIntervalTime timeoutInterval, nsIPipeListener* console) {
  mStdoutRead = stdoutRead;
  // The time-out is kept for its callers to see; no read applies it.
  mTimeoutInterval = timeoutInterval;
  mConsole = console;
  return mLock ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsStdoutPoller::AsyncStart(nsIOutputStream* outputStream, nsIPipeTransportListener* pipeListener,
                                         PRBool joinable, PRUint32 headersMaxSize) {
  QM_DEBUG(sLog, "AsyncStart", "%d\n", headersMaxSize);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
#ifdef _WIN32
  if (mWakeEvent) return NS_ERROR_ALREADY_INITIALIZED;
  mWakeEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!mWakeEvent) return NS_ERROR_FAILURE;
#else
  if (mWakeFd >= 0) return NS_ERROR_ALREADY_INITIALIZED;
  mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (mWakeFd < 0) return NS_ERROR_FAILURE;
  // Reads try first and wait in poll() only when the pipe is empty, so the end of the
  // pipe that the poller owns is made non-blocking (the child's end is not affected).
  int fd = IPC_NativeFromPipe(mStdoutRead);
  if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif

  mHeadersBufSize = headersMaxSize;
  mJoinable = joinable;
  mOutputStream = outputStream;
  mProxyPipeListener = pipeListener;
  {
    nsAutoLock lock(mLock);
#ifdef _WIN32
    if (mInterrupted) SetEvent(mWakeEvent);
#else
    if (mInterrupted) eventfd_write(mWakeFd, 1);
#endif
  }

  nsCOMPtr<nsIThread> thread;
  nsresult rv = NS_NewThread(getter_AddRefs(thread), this, 0, joinable ? PR_JOINABLE_THREAD : PR_UNJOINABLE_THREAD,
                             PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD);
  if (NS_FAILED(rv)) {
    mOutputStream = nullptr;
    mProxyPipeListener = nullptr;
    return rv;
  }
  // The thread may already have run to its end; an unjoinable one must not be kept then.
  nsAutoLock lock(mLock);
  if (joinable || !mRunEnded) mStdoutThread = thread;
  return NS_OK;
}

NS_IMETHODIMP nsStdoutPoller::Interrupt(PRBool* alreadyInterrupted) {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIThread> thread;
  {
    nsAutoLock lock(mLock);
    if (alreadyInterrupted) *alreadyInterrupted = mInterrupted;
    if (mInterrupted) return NS_OK;
    mInterrupted = true;
    thread = mStdoutThread;
  }
  QM_DEBUG(sLog, "Interrupt", "myThread=%llx\n", qmLogThread());
  // The eventfd ends a read that is waiting for the child; the thread interrupt ends a
  // wait in the in-process pipe.
#ifdef _WIN32
  if (mWakeEvent) SetEvent(mWakeEvent);
#else
  if (mWakeFd >= 0) eventfd_write(mWakeFd, 1);
#endif
  if (thread) thread->Interrupt();
  return NS_OK;
}

NS_IMETHODIMP nsStdoutPoller::IsInterrupted(PRBool* interrupted) {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (!interrupted) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *interrupted = mInterrupted;
  lock.Unlock();
  QM_DEBUG(sLog, "IsInterrupted", "%x, myThread=%llx\n", *interrupted, qmLogThread());
  return NS_OK;
}

NS_IMETHODIMP nsStdoutPoller::Join() {
  if (!mJoinable) return NS_ERROR_FAILURE;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIThread> thread;
  {
    nsAutoLock lock(mLock);
    thread.adopt(mStdoutThread.forget());
  }
  if (!thread) return NS_OK;
  return NS_JoinThreadOrHandOff(thread);
}

NS_IMETHODIMP nsStdoutPoller::GetLoggingEnabled(PRBool* enabled) {
  QM_DEBUG(sLog, "GetLoggingEnabled", "\n");
  if (!enabled) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *enabled = mLoggingEnabled.load();
  return NS_OK;
}

NS_IMETHODIMP nsStdoutPoller::SetLoggingEnabled(PRBool enabled) {
  QM_DEBUG(sLog, "SetLoggingEnabled", "%d\n", enabled);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  mLoggingEnabled.store(enabled != PR_FALSE);
  return NS_OK;
}

#ifdef _WIN32
PRInt32 nsStdoutPoller::ReadChunk(char* buffer, PRInt32 count) {
  // An anonymous pipe has no overlapped reads: the read is made only once the pipe has
  // data or has ended, and the wait between looks is on the wake event, so Interrupt ends
  // it at once. The looks start often and back off to 16 ms apart.
  HANDLE pipe = reinterpret_cast<HANDLE>(mStdoutRead);
  if (!pipe) return -1;
  DWORD pause = 1;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr))
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    if (available > 0)
      return IPC_Read(mStdoutRead, buffer, available < (DWORD)count ? (PRInt32)available : count);
    if (WaitForSingleObject(mWakeEvent, pause) == WAIT_OBJECT_0) return kWoken;
    if (pause < 16) pause *= 2;
  }
}
#else
PRInt32 nsStdoutPoller::ReadChunk(char* buffer, PRInt32 count) {
  int fd = IPC_NativeFromPipe(mStdoutRead);
  if (fd < 0) return -1;
  for (;;) {
    ssize_t result = read(fd, buffer, (size_t)count);
    if (result >= 0) return (PRInt32)result;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    struct pollfd waits[2] = {{fd, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0 && errno != EINTR) return -1;
    if (waits[1].revents) return kWoken;
  }
}
#endif

void nsStdoutPoller::CloseStdoutRead() {
  if (mStdoutRead) {
    IPC_Close(mStdoutRead);
    mStdoutRead = nullptr;
  }
}

NS_IMETHODIMP nsStdoutPoller::Run() {
  QM_DEBUG(sLog, "Run", "myThread=%llx\n", qmLogThread());
  if (!mStdoutRead) return NS_ERROR_NOT_INITIALIZED;

  nsresult rv = NS_OK;
  char chunk[kChunkSize];
  for (;;) {
    PRInt32 readCount = ReadChunk(chunk, kChunkSize);
    if (readCount == kWoken) {
      LogDiscarded();
      break;
    }
    QM_DEBUG(sLog, "Run", "Read %d chars\n", readCount);
    if (readCount < 0) {
      QM_WARN(sLog, "Run", "Error in reading from fd %x (readCount=%d, error code=%d)\n",
              (unsigned)IPC_NativeFromPipe(mStdoutRead), readCount, IPC_GetError());
      rv = NS_ERROR_FAILURE;
      break;
    }
    if (readCount == 0) {
      QM_DEBUG(sLog, "Run", "End-of-file in reading\n");
      if (mConsole) {
        QM_DEBUG(sLog, "Run", "***** Joining console *****\n");
        mConsole->Join();
      }
      break;
    }
    PRBool interrupted = PR_FALSE;
    rv = IsInterrupted(&interrupted);
    if (NS_FAILED(rv)) break;
    if (interrupted) {
      LogDiscarded();
      break;
    }
    if (mLoggingEnabled.load(std::memory_order_relaxed) && mConsole) mConsole->WriteBuf(chunk, (PRUint32)readCount);

    PRUint32 headerOffset = 0;
    rv = HeaderSearch(chunk, (PRUint32)readCount, &headerOffset);
    if (NS_FAILED(rv)) break;
    if ((PRUint32)readCount > headerOffset && mOutputStream) {
      PRUint32 writeCount = 0;
      rv = mOutputStream->Write(chunk + headerOffset, (PRUint32)readCount - headerOffset, &writeCount);
      if (NS_FAILED(rv)) break;
      QM_DEBUG(sLog, "Run", "writeCount=%d\n", writeCount);
    }
  }

  // The end steps run whatever ended the loop.
  CloseStdoutRead();
  PR_ClearInterrupt();
  PRUint32 ignored = 0;
  HeaderSearch(nullptr, 0, &ignored);
  {
    // From now on the poller counts as interrupted; there is nothing left to wake.
    nsAutoLock lock(mLock);
    mInterrupted = true;
  }
  if (mOutputStream) mOutputStream->Close();
  if (mProxyPipeListener && mRequestStarted) {
    QM_DEBUG(sLog, "Run", "Calling mProxyPipeListener->StopRequest\n");
    ScopedInterruptBlock noInterrupt;
    mProxyPipeListener->StopRequest(NS_OK);
    mRequestStarted = false;
  }
  Finalize(false);
  QM_DEBUG(sLog, "Run", "exiting, rv=%x\n", rv);
  return rv;
}

nsresult nsStdoutPoller::HeaderSearch(const char* chunk, PRUint32 count, PRUint32* headerOffset) try {
  *headerOffset = 0;
  if (!mProxyPipeListener || mRequestStarted) return NS_OK;
  QM_DEBUG(sLog, "HeaderSearch", "count=%d, bufSize=%d\n", count, mHeadersBufSize);

  bool headersParsed = false;
  if (mHeadersBufSize > 0) {
    PRUint32 room = mHeadersBufSize - mHeadersBuf.Length();
    bool cutShort = count >= room;
    bool headerFound = false;
    if (count > 0) {
      PRUint32 searched = cutShort ? room : count;
      if (mHeadersBuf.IsEmpty()) mHeadersLastNewline = 1;
      PRUint32 end = searched;
      for (PRUint32 i = 0; i < searched; ++i) {
        if (mHeadersLastNewline == 1 && chunk[i] == '\r') {
          mHeadersLastNewline = 2;
          if (i + 1 == searched) break;
          ++i;
        }
        if (mHeadersLastNewline != 0 && chunk[i] == '\n') {
          headerFound = true;
          end = i + 1;
          break;
        }
        mHeadersLastNewline = chunk[i] == '\n' ? 1 : 0;
      }
      QM_DEBUG(sLog, "HeaderSearch", "headerFound=%d, offset=%d\n", headerFound, end);
      mHeadersBuf.Append(chunk, end);
      *headerOffset = end;
    }
    if (!headerFound && !cutShort && count > 0) return NS_OK;

    PRInt32 contentLength = -1;
    ScopedInterruptBlock noInterrupt;
    headersParsed = NS_SUCCEEDED(mProxyPipeListener->ParseMimeHeaders(mHeadersBuf.get(), mHeadersBuf.Length(),
                                                                      &contentLength));
  }

  // Set before the call, so the stop is sent even when the start fails.
  mRequestStarted = true;
  QM_DEBUG(sLog, "HeaderSearch", "Calling mProxyPipeListener->StartRequest\n");
  nsresult rv;
  {
    ScopedInterruptBlock noInterrupt;
    rv = mProxyPipeListener->StartRequest();
  }
  if (NS_FAILED(rv)) return rv;

  // Header bytes that were not taken as headers are data, ahead of the rest.
  if (!headersParsed && mHeadersBufSize > 0 && mOutputStream && !mHeadersBuf.IsEmpty()) {
    PRUint32 writeCount = 0;
    rv = mOutputStream->Write(mHeadersBuf.get(), mHeadersBuf.Length(), &writeCount);
    if (NS_FAILED(rv)) return rv;
  }
  mHeadersBuf.Truncate();
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult nsStdoutPoller::Finalize(bool fromDestructor) {
  if (mFinalized) return NS_OK;
  mFinalized = true;
  nsCOMPtr<nsIThread> unjoinable;
  if (mLock) {
    nsAutoLock lock(mLock);
    mInterrupted = true;
    mRunEnded = true;
    if (!mJoinable) unjoinable.adopt(mStdoutThread.forget());
  }
  QM_DEBUG_BARE(sLog, "Finalize", ":\n");
  nsCOMPtr<nsIStdoutPoller> kungFuDeathGrip;
  if (!fromDestructor) kungFuDeathGrip = this;
  mOutputStream = nullptr;
  mProxyPipeListener = nullptr;
  mConsole = nullptr;
  unjoinable = nullptr;
  return NS_OK;
}
