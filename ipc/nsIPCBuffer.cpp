// nsIPCBuffer: the memory buffer, its spill file, its stream face and its pipe reader.
#include "ipc/nsIPCBuffer.h"

#include <errno.h>
#include <prthread.h>
#include <unistd.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#endif

#include <cstring>

#include "ipc/nsAutoLock.h"
#include "ipc/nsThreadJoiner.h"
#include "ipc/process.h"
#include "nsIIOService.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "nsSystemDirectory.h"
#include "qmLog.h"
#include "nsNoThrow.h"

namespace {
const qmLog sLog("nsIPCBuffer");
const PRUint32 kReadChunk = 1024;
// OnDataAvailable stores up to this many bytes of its pieces at once.
const PRUint32 kGatherSize = 16 * 1024;
const char kTempLeafName[] = "nsquil.tmp";
// The compat streams take signed counts; larger writes go in pieces of this size.
const PRUint32 kLargestFileWrite = 1u << 30;
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsIPCBuffer, NS_QI_ENTRY_VIA(nsIPCBuffer, nsIStreamListener, nsIIPCBuffer),
                                   NS_QI_ENTRY_VIA(nsIPCBuffer, nsIPipeListener, nsIIPCBuffer),
                                   NS_QI_ENTRY(nsIPCBuffer, nsIIPCBuffer), NS_QI_ENTRY(nsIPCBuffer, nsIInputStream),
                                   NS_QI_ENTRY(nsIPCBuffer, nsIRunnable),
                                   NS_QI_ENTRY_VIA(nsIPCBuffer, nsISupports, nsIIPCBuffer))

nsIPCBuffer::nsIPCBuffer() : mLock(PR_NewLock()), mReaderEndedCond(mLock ? PR_NewCondVar(mLock) : nullptr) {
  sLog.Ctor(this);
}

nsIPCBuffer::~nsIPCBuffer() {
  sLog.Dtor(this);
  if (mLock) {
    Dropped dropped;
    {
      nsAutoLock lock(mLock);
      FinalizeLocked(dropped);
      // Whatever happened after an earlier Finalize, no file outlives the buffer.
      RemoveTempFileLocked();
    }
    if (dropped.thread) dropped.thread->Interrupt();
    // The reader's run is over: it held this buffer while it ran.
    if (mThread && !mThreadJoined) NS_JoinThreadOrHandOff(mThread);
    if (mReaderEndedCond) PR_DestroyCondVar(mReaderEndedCond);
    PR_DestroyLock(mLock);
  }
#ifdef _WIN32
  if (mWakeEvent) CloseHandle(mWakeEvent);
#else
  if (mWakeFd >= 0) close(mWakeFd);
#endif
  // Only a reader thread that never started leaves its read end here.
  if (mPipeRead) IPC_Close(mPipeRead);
  if (mPipeWrite) IPC_Close(mPipeWrite);
}

nsresult nsIPCBuffer::Init() { return mLock && mReaderEndedCond ? NS_OK : NS_ERROR_OUT_OF_MEMORY; }

void nsIPCBuffer::SetJoinTimeout(PRIntervalTime timeout) {
  if (!mLock) return;
  nsAutoLock lock(mLock);
  mJoinTimeout = timeout;
}

void nsIPCBuffer::FinalizeLocked(Dropped& dropped) {
  if (mFinalized) return;
  mFinalized = true;
  QM_DEBUG(sLog, "Finalize", "\n");
  // The reader still ends only once every write end is closed; it is asked to stop
  // whether or not it was joined. The thread object is kept until the destructor, which
  // joins it if nobody has (a joinable thread that is never joined is never freed).
  dropped.thread = mThread;
#ifdef _WIN32
  if (mWakeEvent) SetEvent(mWakeEvent);
#else
  if (mWakeFd >= 0) eventfd_write(mWakeFd, 1);
#endif
  if (mPipeWrite) {
    IPC_Close(mPipeWrite);
    mPipeWrite = nullptr;
  }
  dropped.observer = std::move(mObserver);
  dropped.observerContext = std::move(mObserverContext);
  RemoveTempFileLocked();
  mBuffer.Truncate();
}

// ---------------------------------------------------------------------------------------
// nsIIPCBuffer

NS_IMETHODIMP nsIPCBuffer::Open(PRInt32 maxBytes, PRBool overflowFile) {
  QM_DEBUG(sLog, "Open", "%d, %d\n", maxBytes, overflowFile);
  nsresult rv = Init();
  if (NS_FAILED(rv)) return rv;
  nsAutoLock lock(mLock);
  mMaxBytes = maxBytes;
  mOverflowFile = overflowFile;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::OpenURI(nsIURI* uri, PRInt32 maxBytes, PRBool synchronous, nsIRequestObserver* observer,
                                   nsISupports* context) try {
  QM_DEBUG(sLog, "OpenURI", "\n");
  nsresult rv = Init();
  if (NS_FAILED(rv)) return rv;
  if (!uri) return NS_ERROR_NULL_POINTER;
  {
    nsAutoLock lock(mLock);
    mMaxBytes = maxBytes;
  }
  rv = Observe(observer, context);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  if (!ioService) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIChannel> channel;
  rv = ioService->NewChannelFromURI(uri, getter_AddRefs(channel));
  if (NS_FAILED(rv)) return rv;

  if (!synchronous) {
    rv = channel->AsyncOpen(static_cast<nsIIPCBuffer*>(this), uri);
    if (NS_FAILED(rv)) return rv;
    QM_DEBUG(sLog, "OpenURI", "Starting asynchronous load ...\n");
    return NS_OK;
  }

  QM_DEBUG(sLog, "OpenURI", "Starting synchronous load ...\n");
  nsCOMPtr<nsIInputStream> stream;
  rv = channel->Open(getter_AddRefs(stream));
  if (NS_FAILED(rv)) return rv;
  if (!stream) return NS_ERROR_FAILURE;
  // The observer hears the same start and stop as in an asynchronous load, with our own
  // context; OnStopRequest also lets go of it.
  OnStartRequest(nullptr, context);
  char buffer[kReadChunk];
  for (;;) {
    PRUint32 read = 0;
    rv = stream->Read(buffer, kReadChunk, &read);
    if (NS_FAILED(rv) || read == 0) break;
    rv = WriteBuf(buffer, read);
    if (NS_FAILED(rv)) break;
  }
  stream->Close();
  // A failed load still ends the request, so the observer (and the context it holds) is
  // never left waiting for a stop; the failure goes to it and to our caller.
  OnStopRequest(nullptr, context, rv);
  return rv;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::OpenInputStream(nsIInputStream** result) try {
  QM_DEBUG(sLog, "OpenInputStream", "\n");
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  {
    nsAutoLock lock(mLock);
    if (!mRequestStopped) {
      QM_ERROR(sLog, "OpenInputStream", "ERROR - request not stopped\n");
      return NS_ERROR_NOT_INITIALIZED;
    }
    if (mSpillLost) {
      // Memory holds only the head of the data: handing it out as a stream would pass
      // it off as all of it.
      QM_ERROR(sLog, "OpenInputStream", "ERROR - the temporary file was lost, the data is incomplete\n");
      return NS_ERROR_FAILURE;
    }
    mStreamOffset = 0;
    CloseTempInStreamLocked();
    if (mTotalBytes != 0 && mTempFile) {
      nsresult rv = OpenTempInStreamLocked();
      if (NS_FAILED(rv)) return rv;
    }
  }
  NS_ADDREF(*result = static_cast<nsIInputStream*>(this));
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::GetData(char** data) {
  QM_DEBUG(sLog, "GetData", "\n");
  if (!data) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  PRUint32 length = mBuffer.Length();
  char* copy = static_cast<char*>(nsMemory::Alloc(length + 1));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  const char* source = mBuffer.get();
  for (PRUint32 i = 0; i < length; ++i) copy[i] = source[i] ? source[i] : '0';
  copy[length] = '\0';
  *data = copy;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::GetStopped(PRBool* stopped) {
  if (!stopped) return NS_ERROR_INVALID_ARG;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *stopped = mRequestStopped;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::GetTotalBytes(PRUint32* totalBytes) {
  if (!totalBytes) return NS_ERROR_INVALID_ARG;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *totalBytes = mTotalBytes;
  return NS_OK;
}

// ---------------------------------------------------------------------------------------
// nsIPipeListener

NS_IMETHODIMP nsIPCBuffer::Observe(nsIRequestObserver* observer, nsISupports* context) {
  QM_DEBUG(sLog, "Observe", "%p, %p\n", (void*)observer, (void*)context);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  // The old references are dropped after the lock is let go.
  nsCOMPtr<nsIRequestObserver> oldObserver;
  nsCOMPtr<nsISupports> oldContext;
  nsAutoLock lock(mLock);
  oldObserver = std::move(mObserver);
  oldContext = std::move(mObserverContext);
  mObserver = observer;
  mObserverContext = context;
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::GetJoinable(PRBool* joinable) {
  if (!joinable) return NS_ERROR_NULL_POINTER;
  *joinable = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Join() {
  QM_DEBUG(sLog, "Join", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIThread> thread;
  {
    nsAutoLock lock(mLock);
    // After Finalize the pipe is closed and the destructor joins the reader.
    if (mThreadJoined || !mThread || mFinalized) return NS_OK;
    if (mPipeWrite) {
      IPC_Close(mPipeWrite);
      mPipeWrite = nullptr;
    }
    if (mJoinTimeout != PR_INTERVAL_NO_TIMEOUT) {
      PRIntervalTime start = PR_IntervalNow();
      while (!mReaderEnded) {
        PRIntervalTime waited = PR_IntervalNow() - start;
        if (waited >= mJoinTimeout) {
          QM_DEBUG(sLog, "Join", "the pipe is still held open; not joined\n");
          return NS_ERROR_NOT_AVAILABLE;
        }
        if (PR_WaitCondVar(mReaderEndedCond, mJoinTimeout - waited) != PR_SUCCESS) return NS_ERROR_ABORT;
      }
    }
    thread = mThread;
  }
  nsresult rv = thread->Join();
  if (NS_FAILED(rv)) return rv;
  nsAutoLock lock(mLock);
  mThreadJoined = true;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Shutdown() try {
  QM_DEBUG(sLog, "Shutdown", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIIPCBuffer> kungFuDeathGrip(this);
  Dropped dropped;
  {
    nsAutoLock lock(mLock);
    FinalizeLocked(dropped);
  }
  if (dropped.thread) dropped.thread->Interrupt();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::GetByteData(PRUint32* count, char** data) {
  QM_DEBUG(sLog, "GetByteData", "\n");
  if (!count || !data) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  PRUint32 length = mBuffer.Length();
  char* copy = static_cast<char*>(nsMemory::Alloc(length + 1));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  memcpy(copy, mBuffer.get(), length);
  copy[length] = '\0';
  *count = length;
  *data = copy;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::GetOverflowed(PRBool* overflowed) {
  if (!overflowed) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *overflowed = mOverflowed;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Write(const char* text) try {
  PRUint32 length = text ? (PRUint32)strlen(text) : 0;
  QM_DEBUG(sLog, "Write", "%d\n", length);
  if (length == 0) return NS_OK;
  return WriteBuf(text, length);
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::WriteBuf(const char* buffer, PRUint32 count) try {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (count && !buffer) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  QM_DEBUG(sLog, "WriteBuf", "%d (%d)\n", count, mTotalBytes);
  return WriteBufLocked(buffer, count);
}
QM_CATCH_ALLOC

nsresult nsIPCBuffer::WriteBufLocked(const char* buffer, PRUint32 count) {
  if (count == 0) return NS_OK;
  mTotalBytes += count;
  nsresult rv;
  if (mOverflowed) {
    if (!mOverflowFile || mFinalized) return NS_OK;
    rv = WriteTempOutStreamLocked(buffer, count);
    if (NS_FAILED(rv)) mSpillLost = true;
    return rv;
  }
  PRInt64 room = (PRInt64)mMaxBytes - (PRInt64)mBuffer.Length();
  if (room < 0) room = 0;
  PRUint32 kept = room >= (PRInt64)count ? count : (PRUint32)room;
  // After bytes were lost, none after them are kept either: the data would have a hole.
  if (mSpillLost) return NS_ERROR_OUT_OF_MEMORY;
  try {
    mBuffer.Append(buffer, kept);
  } catch (const std::exception&) {
    // Memory ran out below the limit: the bytes are counted but not kept, and the data
    // is incomplete for good, like a lost spill.
    QM_ERROR(sLog, "WriteBuf", "out of memory, %u bytes lost\n", count);
    mSpillLost = true;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (kept == count) return NS_OK;
  // The first overflow: memory keeps the first maxBytes bytes.
  mOverflowed = true;
  QM_DEBUG(sLog, "WriteBuf", "buffer overflow\n");
  // A finalized buffer no longer makes files (nothing would remove this one).
  if (!mOverflowFile || mFinalized) return NS_OK;
  rv = SpillLocked(buffer + room, count - (PRUint32)room);
  if (NS_FAILED(rv)) mSpillLost = true;
  return rv;
}

nsresult nsIPCBuffer::SpillLocked(const char* rest, PRUint32 restCount) {
  // A failure to create the file shows as a failure of the first write.
  CreateTempFileLocked();
  nsresult rv = WriteTempOutStreamLocked(mBuffer.get(), mBuffer.Length());
  if (NS_SUCCEEDED(rv)) rv = WriteTempOutStreamLocked(rest, restCount);
  return rv;
}

NS_IMETHODIMP nsIPCBuffer::GetFileDesc(PRFileDesc** fd) try {
  QM_DEBUG(sLog, "GetFileDesc", "\n");
  if (!fd) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  {
    nsAutoLock lock(mLock);
    if (mFinalized || mThread || mPipeWrite) {
      if (!mPipeWrite) return NS_ERROR_FAILURE;
      *fd = mPipeWrite;
      return NS_OK;
    }
    PRFileDesc* readEnd = nullptr;
    PRFileDesc* writeEnd = nullptr;
    if (IPC_CreateInheritablePipe(&readEnd, &writeEnd, PR_FALSE, PR_TRUE) != 0) {
      QM_ERROR(sLog, "GetFileDesc", "IPC_CreateInheritablePipe failed\n");
      return NS_ERROR_FAILURE;
    }
#ifdef _WIN32
    HANDLE wake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!wake) {
      QM_ERROR(sLog, "GetFileDesc", "CreateEvent failed (%lu)\n", GetLastError());
      IPC_Close(readEnd);
      IPC_Close(writeEnd);
      return NS_ERROR_FAILURE;
    }
    if (mWakeEvent) CloseHandle(mWakeEvent);
    mWakeEvent = wake;
#else
    int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      QM_ERROR(sLog, "GetFileDesc", "eventfd failed (%d)\n", errno);
      IPC_Close(readEnd);
      IPC_Close(writeEnd);
      return NS_ERROR_FAILURE;
    }
    if (mWakeFd >= 0) close(mWakeFd);
    mWakeFd = wakeFd;
#endif
    mReaderEnded = false;
    mPipeRead = readEnd;
    mPipeWrite = writeEnd;
  }
  // The thread is started without the lock; a second caller meanwhile sees the pipe and
  // starts none. Run takes the read end under the lock.
  nsCOMPtr<nsIThread> thread;
  nsresult rv = NS_NewThread(getter_AddRefs(thread), static_cast<nsIRunnable*>(this), 0, PR_JOINABLE_THREAD,
                             PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD);
  nsAutoLock lock(mLock);
  if (NS_FAILED(rv)) {
    // Nobody will read the pipe: close both ends rather than let a child block on it.
    if (mPipeRead) IPC_Close(mPipeRead);
    if (mPipeWrite) IPC_Close(mPipeWrite);
    mPipeRead = nullptr;
    mPipeWrite = nullptr;
    return rv;
  }
  // Kept even when a Shutdown came meanwhile: the destructor joins it.
  mThread = thread;
  if (!mPipeWrite) return NS_ERROR_FAILURE;
  *fd = mPipeWrite;
  return NS_OK;
}
QM_CATCH_ALLOC

// ---------------------------------------------------------------------------------------
// nsIStreamListener

NS_IMETHODIMP nsIPCBuffer::OnStartRequest(nsIRequest* request, nsISupports*) try {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    nsAutoLock lock(mLock);
    observer = mObserver;
    context = mObserverContext;
  }
  if (!observer) return NS_OK;
  return observer->OnStartRequest(request, context);
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::OnStopRequest(nsIRequest* request, nsISupports*, nsresult status) try {
  QM_DEBUG(sLog, "OnStopRequest", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    nsAutoLock lock(mLock);
    mRequestStopped = true;
    // A file that cannot be closed whole (a delayed write error) is as lost as one that
    // could not be written.
    if (NS_FAILED(CloseTempOutStreamLocked())) mSpillLost = true;
    // The stop is the last notification: the observer and its context are let go here,
    // so an observer context that holds this buffer (an ExecAsync request does) does not
    // keep both alive for ever.
    observer = std::move(mObserver);
    context = std::move(mObserverContext);
  }
  if (!observer) return NS_OK;
  return observer->OnStopRequest(request, context, status);
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32 offset,
                                           PRUint32 count) try {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%d, count=%d\n", offset, count);
  if (!stream) return NS_ERROR_NULL_POINTER;
  // The stream is read a piece at a time; the pieces read one after another are stored
  // together, so that data going to the temporary file takes one file write for each
  // gathered block rather than one for each piece.
  char gathered[kGatherSize];
  PRUint32 held = 0;
  while (count > 0) {
    PRUint32 want = count < kReadChunk ? count : kReadChunk;
    if (held + want > kGatherSize) {
      nsresult rv = WriteBuf(gathered, held);
      if (NS_FAILED(rv)) return rv;
      held = 0;
    }
    PRUint32 read = 0;
    nsresult rv = stream->Read(gathered + held, want, &read);
    if (NS_FAILED(rv)) {
      QM_ERROR(sLog, "OnDataAvailable", "Error in reading from input stream, %x\n", rv);
      // What was read before the failure is kept.
      if (held > 0) WriteBuf(gathered, held);
      return rv;
    }
    if (read == 0) break;
    held += read;
    count -= read;
  }
  return held > 0 ? WriteBuf(gathered, held) : NS_OK;
}
QM_CATCH_ALLOC

// ---------------------------------------------------------------------------------------
// nsIRunnable: the reader thread

NS_IMETHODIMP nsIPCBuffer::Run() {
  PRFileDesc* readEnd;
#ifdef _WIN32
  HANDLE wake;
#else
  int wakeFd;
#endif
  {
    nsAutoLock lock(mLock);
    readEnd = mPipeRead;
    mPipeRead = nullptr;
#ifdef _WIN32
    wake = mWakeEvent;
#else
    wakeFd = mWakeFd;
#endif
  }
  QM_DEBUG(sLog, "Run", "myThread=%p\n", (void*)PR_GetCurrentThread());
  char buffer[kReadChunk];
  while (readEnd) {
    // The read waits only once the pipe has data or has ended, so that Finalize can end
    // the thread while some other process still holds a write end.
#ifdef _WIN32
    // No overlapped reads on an anonymous pipe: look for data or its end, and wait on the
    // wake event between looks (backing off to 16 ms).
    DWORD available = 0, pause = 1;
    bool woken = false;
    while (PeekNamedPipe(reinterpret_cast<HANDLE>(readEnd), nullptr, 0, nullptr, &available, nullptr) &&
           available == 0) {
      if (WaitForSingleObject(wake, pause) == WAIT_OBJECT_0) {
        woken = true;
        break;
      }
      if (pause < 16) pause *= 2;
    }
    if (woken) {
#else
    struct pollfd waits[2] = {{IPC_NativeFromPipe(readEnd), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (waits[1].revents) {
#endif
      QM_DEBUG(sLog, "Run", "finalized; the rest of the pipe is not read\n");
      break;
    }
    PRInt32 count = IPC_Read(readEnd, buffer, kReadChunk);
    QM_DEBUG(sLog, "Run", "Read %d chars\n", count);
    if (count <= 0) break;
    WriteBuf(buffer, (PRUint32)count);
  }
  PR_ClearInterrupt();
  if (readEnd) IPC_Close(readEnd);
  nsAutoLock lock(mLock);
  mReaderEnded = true;
  PR_NotifyAllCondVar(mReaderEndedCond);
  return NS_OK;
}

// ---------------------------------------------------------------------------------------
// nsIInputStream. Used after the data has stopped, normally on one thread; but a stdin
// writer thread may read while the main thread shuts the buffer down, so every call
// takes the lock, and a finalized buffer reads as an ended stream.

PRUint32 nsIPCBuffer::StreamEndLocked() const {
  if (mTempInStream) return mTotalBytes;
  return mTotalBytes < mBuffer.Length() ? mTotalBytes : mBuffer.Length();
}

PRUint32 nsIPCBuffer::StreamAvailableLocked() const {
  if (mFinalized) return 0;
  PRUint32 end = StreamEndLocked();
  return mStreamOffset < end ? end - mStreamOffset : 0;
}

void nsIPCBuffer::CloseStreamLocked() {
  mStreamOffset = 0;
  mTotalBytes = 0;
  mBuffer.Truncate();
  RemoveTempFileLocked();
}

void nsIPCBuffer::CloseStreamIfDoneLocked() {
  if (!mFinalized && mStreamOffset >= StreamEndLocked()) CloseStreamLocked();
}

nsresult nsIPCBuffer::FillFileReadAheadLocked(PRUint32 count, PRUint32* offered) {
  if (mFileReadAhead.IsEmpty()) {
    char buffer[kReadChunk];
    PRUint32 want = count < kReadChunk ? count : kReadChunk;
    PRInt32 got = mTempInStream->read(buffer, (PRInt32)want);
    // The file holds every byte counted; one that ends early or fails to read has lost
    // data, which is an error rather than an early end of the stream.
    if (got <= 0) return NS_ERROR_FAILURE;
    mFileReadAhead.Append(buffer, (PRUint32)got);
  }
  *offered = mFileReadAhead.Length() < count ? mFileReadAhead.Length() : count;
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Close() {
  QM_DEBUG(sLog, "Close", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  CloseStreamLocked();
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Available(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *count = StreamAvailableLocked();
  QM_DEBUG(sLog, "Available", "%d (%d)\n", *count, mTotalBytes);
  return NS_OK;
}

NS_IMETHODIMP nsIPCBuffer::Read(char* buffer, PRUint32 count, PRUint32* read) try {
  QM_DEBUG(sLog, "Read", "%d\n", count);
  if (!buffer || !read) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  PRUint32 available = StreamAvailableLocked();
  PRUint32 n = count < available ? count : available;
  if (n > 0 && mTempInStream) {
    PRUint32 done = 0;
    if (!mFileReadAhead.IsEmpty()) {
      done = mFileReadAhead.Length() < n ? mFileReadAhead.Length() : n;
      memcpy(buffer, mFileReadAhead.get(), done);
      mFileReadAhead.Cut(0, done);
    }
    while (done < n) {
      PRUint32 want = n - done;
      PRInt32 got = mTempInStream->read(buffer + done, want > kLargestFileWrite ? (PRInt32)kLargestFileWrite : (PRInt32)want);
      if (got <= 0) {
        if (done > 0) break;  // hand out what was read; the next call reports the failure
        QM_ERROR(sLog, "Read", "Error in reading from TempInputStream\n");
        return NS_ERROR_FAILURE;
      }
      done += (PRUint32)got;
    }
    *read = done;
  } else if (n > 0) {
    memcpy(buffer, mBuffer.get() + mStreamOffset, n);
    *read = n;
  }
  mStreamOffset += *read;
  CloseStreamIfDoneLocked();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) try {
  QM_DEBUG(sLog, "ReadSegments", "%d\n", count);
  if (!read) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (!writer) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  char segment[kReadChunk];
  while (count > 0) {
    PRUint32 offered = 0;
    PRUint32 offset = 0;
    {
      // The offer is copied out so the writer runs without the lock (it may call back
      // into this stream, and Shutdown may run meanwhile).
      nsAutoLock lock(mLock);
      PRUint32 available = StreamAvailableLocked();
      if (available == 0) break;
      PRUint32 want = count < available ? count : available;
      if (want > kReadChunk) want = kReadChunk;
      if (mTempInStream) {
        nsresult rv = FillFileReadAheadLocked(want, &offered);
        if (NS_FAILED(rv)) {
          QM_ERROR(sLog, "ReadSegments", "Error in reading from TempInputStream\n");
          return rv;
        }
        memcpy(segment, mFileReadAhead.get(), offered);
      } else {
        offered = want;
        memcpy(segment, mBuffer.get() + mStreamOffset, offered);
      }
      offset = mStreamOffset;
    }
    PRUint32 consumed = 0;
    nsresult rv = writer(static_cast<nsIInputStream*>(this), closure, segment, offset, offered, &consumed);
    if (NS_FAILED(rv) || consumed == 0) return rv;
    if (consumed > offered) consumed = offered;
    QM_DEBUG(sLog, "ReadSegments", "consumed %d\n", consumed);
    nsAutoLock lock(mLock);
    // A Close or Shutdown during the writer's call ended the stream.
    if (mFinalized || mStreamOffset != offset) break;
    if (mTempInStream) mFileReadAhead.Cut(0, consumed);
    mStreamOffset += consumed;
    *read += consumed;
    count -= consumed;
  }
  nsAutoLock lock(mLock);
  CloseStreamIfDoneLocked();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCBuffer::IsNonBlocking(PRBool* nonBlocking) {
  if (!nonBlocking) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *nonBlocking = mTempInStream ? PR_FALSE : PR_TRUE;
  return NS_OK;
}

// ---------------------------------------------------------------------------------------
// The temporary file. Its data is complete whenever it exists: a write that fails
// removes it (later writes then fail too), so a reader never gets a file with a hole.

nsresult nsIPCBuffer::CreateTempFileLocked() {
  if (mTempFile) return NS_ERROR_FAILURE;
  std::unique_ptr<nsFileSpec> path(new (std::nothrow) nsFileSpec());
  if (!path) return NS_ERROR_OUT_OF_MEMORY;
  nsSpecialSystemDirectory directory(nsSpecialSystemDirectory::OS_TemporaryDirectory);
  // An exclusive create of each free variant of the name in turn: nothing that is
  // already there (a file, or a link planted there) is ever opened or followed.
  nsOutputFileStream* stream = nullptr;
  nsresult rv = nsFileSpec::CreateUniqueFile(directory, kTempLeafName, 0600, path.get(), &stream);
  if (NS_FAILED(rv)) {
    QM_DEBUG(sLog, "CreateTempFile", "cannot create a file in %s (%x)\n", directory.GetNativePathCString(), rv);
    return rv == NS_ERROR_OUT_OF_MEMORY ? rv : NS_ERROR_FAILURE;
  }
  QM_DEBUG(sLog, "CreateTempFile", "%s\n", path->GetNativePathCString());
  mTempOutStream.reset(stream);
  mTempFile = std::move(path);
  return mTempOutStream->is_open() ? NS_OK : NS_ERROR_FAILURE;
}

nsresult nsIPCBuffer::WriteTempOutStreamLocked(const char* buffer, PRUint32 count) {
  if (!mTempOutStream) return NS_ERROR_FAILURE;
  nsresult rv = NS_OK;
  while (count > 0 && NS_SUCCEEDED(rv)) {
    PRInt32 piece = count > kLargestFileWrite ? (PRInt32)kLargestFileWrite : (PRInt32)count;
    if (mTempOutStream->write(buffer, piece) != piece) rv = NS_ERROR_FAILURE;
    buffer += piece;
    count -= (PRUint32)piece;
  }
  if (NS_FAILED(rv)) {
    QM_DEBUG(sLog, "WriteTempOutStream", "write failed, removing the incomplete file\n");
    RemoveTempFileLocked();
  }
  return rv;
}

nsresult nsIPCBuffer::CloseTempOutStreamLocked() {
  if (!mTempOutStream) return NS_OK;
  nsresult flushed = mTempOutStream->flush();
  nsresult closed = mTempOutStream->close();
  bool failed = NS_FAILED(flushed) || NS_FAILED(closed) || mTempOutStream->failed();
  mTempOutStream.reset();
  return failed ? NS_ERROR_FAILURE : NS_OK;
}

nsresult nsIPCBuffer::OpenTempInStreamLocked() {
  if (!mTempFile) return NS_ERROR_FAILURE;
  if (mTempOutStream) {
    QM_ERROR(sLog, "OpenTempInStream", "ERROR - TempOutStream still open!\n");
    return NS_ERROR_FAILURE;
  }
  CloseTempInStreamLocked();
  std::unique_ptr<nsInputFileStream> stream(new (std::nothrow) nsInputFileStream());
  if (!stream) return NS_ERROR_OUT_OF_MEMORY;
  if (NS_FAILED(stream->Open(*mTempFile, PR_RDONLY)) || !stream->is_open()) return NS_ERROR_FAILURE;
  mTempInStream = std::move(stream);
  return NS_OK;
}

void nsIPCBuffer::CloseTempInStreamLocked() {
  if (mTempInStream) {
    mTempInStream->close();
    mTempInStream.reset();
  }
  mFileReadAhead.Truncate();
}

void nsIPCBuffer::RemoveTempFileLocked() {
  if (mTempOutStream) {
    mTempOutStream->close();
    mTempOutStream.reset();
  }
  CloseTempInStreamLocked();
  if (mTempFile) {
    QM_DEBUG(sLog, "RemoveTempFile", "Removing %s\n", mTempFile->GetNativePathCString());
    mTempFile->Delete();
    mTempFile.reset();
  }
}

nsresult nsIPCBuffer::CreateTempFile() try {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  return CreateTempFileLocked();
}
QM_CATCH_ALLOC

nsresult nsIPCBuffer::CloseTempOutStream() {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  return CloseTempOutStreamLocked();
}

nsresult nsIPCBuffer::WriteTempOutStream(const char* buffer, PRUint32 count) {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (count && !buffer) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  return WriteTempOutStreamLocked(buffer, count);
}

nsresult nsIPCBuffer::OpenTempInStream() {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  return OpenTempInStreamLocked();
}

nsresult nsIPCBuffer::CloseTempInStream() {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  CloseTempInStreamLocked();
  return NS_OK;
}

nsresult nsIPCBuffer::RemoveTempFile() {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  RemoveTempFileLocked();
  return NS_OK;
}
