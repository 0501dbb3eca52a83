// nsPipeConsole: the line buffer, its pipe and its reader thread.
#include "ipc/nsPipeConsole.h"

#include <prthread.h>

#include <cstring>

#include "ipc/nsAutoLock.h"
#include "ipc/nsThreadJoiner.h"
#include "ipc/process.h"
#include "nsMemory.h"
#include "qmLog.h"
#include "nsNoThrow.h"

namespace {
// Collects text from a pipe, a stream or direct calls into one bounded buffer that callers poll
// for all of it or just the unread tail. Open makes the pipe and starts a thread on Run, which
// feeds WriteBuf until the pipe ends; OnDataAvailable and Write end in WriteBuf too.
// WriteBufLocked wraps long lines, counts unread bytes and cuts the oldest lines, and the getters
// copy out under the same lock. Join closes the console's write end and waits for the reader,
// while Shutdown empties the console and only interrupts it. References to other objects are moved
// out under the lock and used or released after it.
const qmLog sLog("nsPipeConsole");
const PRUint32 kReadChunk = 1024;
}  // namespace

// Both base classes lead to nsISupports, so that entry names nsIPipeConsole as the path; each
// query for nsISupports then gives the same pointer.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsPipeConsole, NS_QI_ENTRY_VIA(nsPipeConsole, nsIStreamListener, nsIPipeConsole),
                                   NS_QI_ENTRY_VIA(nsPipeConsole, nsIPipeListener, nsIPipeConsole),
                                   NS_QI_ENTRY(nsPipeConsole, nsIPipeConsole), NS_QI_ENTRY(nsPipeConsole, nsIRunnable),
                                   NS_QI_ENTRY_VIA(nsPipeConsole, nsISupports, nsIPipeConsole))

nsPipeConsole::nsPipeConsole() : mLock(PR_NewLock()) { sLog.Ctor(this); }

nsPipeConsole::~nsPipeConsole() {
  sLog.Dtor(this);
  if (mLock) {
    // Does nothing new if Shutdown has already run. The inner scope lets the lock go before the
    // interrupt and before the dropped references are released.
    Dropped dropped;
    bool interruptThread = false;
    {
      nsAutoLock lock(mLock);
      FinalizeLocked(dropped, interruptThread);
    }
    if (interruptThread) dropped.thread->Interrupt();
    // The reader's run is over: it held this console while it ran. A joinable thread
    // that nobody joins is never freed.
    if (mThread && mJoinable && !mThreadJoined) NS_JoinThreadOrHandOff(mThread);
  }
  // An Open after Shutdown may have made a pipe that no Finalize will close.
  if (mPipeWrite) IPC_Close(mPipeWrite);
  // Destroyed last, because finalizing above still takes it.
  if (mLock) PR_DestroyLock(mLock);
}

nsresult nsPipeConsole::Init() { return mLock ? NS_OK : NS_ERROR_OUT_OF_MEMORY; }

void nsPipeConsole::FinalizeLocked(Dropped& dropped, bool& interruptThread) {
  interruptThread = false;
  if (mFinalized) return;
  mFinalized = true;
  QM_DEBUG(sLog, "Finalize", "\n");
  // The reader is asked to stop; it still ends only once every write end is closed.
  interruptThread = mThread && !mThreadJoined;
  if (mPipeWrite) {
    IPC_Close(mPipeWrite);
    mPipeWrite = nullptr;
  }
  // The thread object stays until the destructor, which joins a joinable one nobody has.
  dropped.thread = mThread;
  // Moves the reference without releasing it: a release here could run another object's destructor
  // while mLock is held.
  dropped.observer.adopt(mObserver.forget());
  dropped.observerContext.adopt(mObserverContext.forget());
  mBuffer.Truncate();
  mLineCount = 0;
  mColumn = 0;
  mNewDataCount = 0;
  // Zero rows makes WriteBufLocked discard its input with NS_OK, so a reader that is still
  // draining the pipe stores nothing after this.
  mMaxRows = 0;
  mMaxCols = 0;
}

// Works in two locked steps with the thread creation between them. The pipe ends are stored first
// because the new thread looks for its read end as soon as it runs.
NS_IMETHODIMP nsPipeConsole::Open(PRInt32 maxRows, PRInt32 maxCols, PRBool joinable) {
  QM_DEBUG(sLog, "Open", "%d, %d, %d\n", maxRows, maxCols, joinable);
  nsresult rv = Init();
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIThread> previous;
  {
    nsAutoLock lock(mLock);
    // A console whose pipe is still open is in use; a second pipe would orphan it.
    if (mPipeWrite) return NS_ERROR_ALREADY_INITIALIZED;
    mJoinable = joinable;
    // Negative limits are refused. Zero is allowed: zero rows keeps no text, zero columns turns
    // wrapping off.
    if (maxRows < 0 || maxCols < 0) return NS_ERROR_FAILURE;
    mMaxRows = maxRows;
    // The narrowest wrap width is 3, so a request for 1 or 2 columns is raised to it.
    mMaxCols = (maxCols == 1 || maxCols == 2) ? 3 : maxCols;
    PRFileDesc* readEnd = nullptr;
    PRFileDesc* writeEnd = nullptr;
    if (IPC_CreateInheritablePipe(&readEnd, &writeEnd, PR_FALSE, PR_TRUE) != 0) {
      QM_ERROR(sLog, "Open", "IPC_CreateInheritablePipe failed\n");
      return NS_ERROR_FAILURE;
    }
    mPipeRead = readEnd;
    mPipeWrite = writeEnd;
    mThreadJoined = false;
    // The reference to an earlier reader is moved out here and released after the lock is let go.
    previous.adopt(mThread.forget());
  }
  previous = nullptr;

  nsCOMPtr<nsIThread> thread;
  // Called without mLock. The thread may run before mThread is set below, so Run must not rely on
  // mThread.
  rv = NS_NewThread(getter_AddRefs(thread), this, 0, joinable ? PR_JOINABLE_THREAD : PR_UNJOINABLE_THREAD,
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
  mThread = thread;
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::Run() {
  PRFileDesc* readEnd;
  {
    // The read end is the thread's from here on; a later Open may make a new one.
    nsAutoLock lock(mLock);
    readEnd = mPipeRead;
    mPipeRead = nullptr;
  }
  QM_DEBUG(sLog, "Run", "myThread=%llx\n", qmLogThread());
  char buffer[kReadChunk];
  for (;;) {
    // Without a read end the count is 0 and the thread ends at once. Zero or a negative count from
    // the read ends the loop as well.
    PRInt32 count = readEnd ? IPC_Read(readEnd, buffer, kReadChunk) : 0;
    QM_DEBUG(sLog, "Run", "Read %d chars\n", count);
    if (count <= 0) break;
    // The result is ignored on purpose of draining: even when text cannot be stored, the pipe is
    // still read, so a writing child does not block on a full pipe.
    WriteBuf(buffer, (PRUint32)count);
  }
  // Shutdown or the destructor may have interrupted this thread; a pending interrupt is cleared
  // before the last close.
  PR_ClearInterrupt();
  if (readEnd) IPC_Close(readEnd);
  return NS_OK;
}

// Ends the reader by closing the console's own write end, then waits. The wait lasts until other
// holders of a write end, such as child processes, have closed theirs too.
NS_IMETHODIMP nsPipeConsole::Join() {
  QM_DEBUG(sLog, "Join", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIThread> thread;
  {
    nsAutoLock lock(mLock);
    if (!mJoinable) return NS_ERROR_FAILURE;
    // After Finalize the pipe is closed and the destructor joins the reader.
    if (mThreadJoined || !mThread || mFinalized) return NS_OK;
    if (mPipeWrite) {
      IPC_Close(mPipeWrite);
      mPipeWrite = nullptr;
    }
    // Set before the wait, under the lock, so that a thread is joined once: a second Join returns
    // NS_OK without waiting, and the destructor skips its own join.
    mThreadJoined = true;
    thread = mThread;
  }
  // Must run without mLock, since the reader takes that lock in WriteBuf before it can finish;
  // holding it here would deadlock.
  return thread->Join();
}

NS_IMETHODIMP nsPipeConsole::Shutdown() {
  QM_DEBUG(sLog, "Shutdown", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  // Releasing the observer or its context may drop the last outside reference to this console. The
  // grip is declared before dropped, so it is released after it.
  nsCOMPtr<nsIPipeConsole> kungFuDeathGrip(this);
  Dropped dropped;
  bool interruptThread = false;
  {
    nsAutoLock lock(mLock);
    FinalizeLocked(dropped, interruptThread);
  }
  if (interruptThread) dropped.thread->Interrupt();
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::Observe(nsIRequestObserver* observer, nsISupports* context) {
  QM_DEBUG(sLog, "Observe", "%p, %p\n", (void*)observer, (void*)context);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRequestObserver> oldObserver;
  nsCOMPtr<nsISupports> oldContext;
  nsAutoLock lock(mLock);
  // The old pair goes into locals declared before the lock, so they are released after it is let
  // go. PRLock is not reentrant, and a release could call back into this console.
  oldObserver.adopt(mObserver.forget());
  oldContext.adopt(mObserverContext.forget());
  mObserver = observer;
  mObserverContext = context;
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::GetJoinable(PRBool* joinable) {
  if (!joinable) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *joinable = mJoinable;
  return NS_OK;
}

// The flag is set when WriteBufLocked first has lines to cut, and it stays set, even after
// Shutdown.
NS_IMETHODIMP nsPipeConsole::GetOverflowed(PRBool* overflowed) {
  if (!overflowed) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *overflowed = mOverflowed;
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::GetHasNewData(PRBool* hasNewData) {
  if (!hasNewData) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  *hasNewData = mNewDataCount != 0;
  QM_DEBUG(sLog, "GetHasNewData", "%d\n", *hasNewData);
  return NS_OK;
}

// The descriptor is lent, not given: the console still owns it, and Join, Shutdown or the
// destructor closes it.
NS_IMETHODIMP nsPipeConsole::GetFileDesc(PRFileDesc** fd) {
  QM_DEBUG(sLog, "GetFileDesc", "\n");
  if (!fd) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  if (!mPipeWrite) return NS_ERROR_FAILURE;
  *fd = mPipeWrite;
  return NS_OK;
}

// Null and empty text are accepted and change nothing. The length comes from strlen, so bytes that
// may contain NUL have to go through WriteBuf.
NS_IMETHODIMP nsPipeConsole::Write(const char* text) {
  PRUint32 length = text ? (PRUint32)strlen(text) : 0;
  QM_DEBUG(sLog, "Write", "%d\n", length);
  if (length == 0) return NS_OK;
  return WriteBuf(text, length);
}

NS_IMETHODIMP nsPipeConsole::WriteBuf(const char* buffer, PRUint32 count) try {
  QM_DEBUG(sLog, "WriteBuf", "%d\n", count);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (count && !buffer) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  return WriteBufLocked(buffer, count);
}
QM_CATCH_ALLOC

nsresult nsPipeConsole::WriteBufLocked(const char* buffer, PRUint32 count) {
  if (count == 0 || mMaxRows == 0) return NS_OK;
  PRUint32 oldLength = mBuffer.Length();
  // Start of the bytes not yet copied. Input is appended in runs, and a run is cut only where a
  // newline has to be inserted.
  PRUint32 runStart = 0;
  for (PRUint32 i = 0; i < count; ++i) {
    // Tested before the width, so a line that exactly fills it does not wrap. With 3 columns,
    // "abc\n" stays one line, while "abcd" is stored as "abc\nd" with the column at 1.
    if (buffer[i] == '\n') {
      mColumn = 0;
      ++mLineCount;
    } else if (mMaxCols != 0 && mColumn >= mMaxCols) {
      // Wrap: this byte opens a new line.
      ++mLineCount;
      mColumn = 1;
      mBuffer.Append(buffer + runStart, i - runStart);
      mBuffer.Append('\n');
      runStart = i;
    } else {
      ++mColumn;
    }
  }
  mBuffer.Append(buffer + runStart, count - runStart);
  // Measured on the buffer, so inserted newlines count as unread too.
  mNewDataCount += mBuffer.Length() - oldLength;

  // With 2 rows, "a\nb\nc\n" has 3 lines, so one must go: the first newline is at index 1, two
  // bytes are cut and "b\nc\n" remains.
  PRInt32 deleteLines = mLineCount - mMaxRows;
  if (deleteLines > 0) {
    mOverflowed = true;
    PRInt32 linesLocated = 0;
    PRInt32 lastNewline = -1;
    while (linesLocated < deleteLines) {
      PRInt32 found = mBuffer.FindChar('\n', (PRUint32)(lastNewline + 1));
      // A newline that ends the buffer would take every line with it: stop before it.
      if (found == nsCString::kNotFound || (PRUint32)found + 1 == mBuffer.Length()) break;
      lastNewline = found;
      ++linesLocated;
    }
    if (linesLocated != deleteLines) {
      QM_ERROR(sLog, "WriteBuf", "linesLocated(%d) != deleteLines(%d)\n", linesLocated, deleteLines);
      return NS_ERROR_FAILURE;
    }
    mBuffer.Cut(0, (PRUint32)lastNewline + 1);
    mLineCount -= deleteLines;
  }
  // Unread bytes may have been among those cut. In the example above, 6 unread bytes become 4.
  if (mNewDataCount > mBuffer.Length()) mNewDataCount = mBuffer.Length();
  return NS_OK;
}

// The unread text is the tail of the buffer: with 10 bytes stored and 4 unread, the copy starts at
// offset 6. The caller owns the copy.
nsresult nsPipeConsole::TakeNewDataLocked(char** data) {
  PRInt32 offset = (PRInt32)mBuffer.Length() - (PRInt32)mNewDataCount;
  if (offset < 0 || offset > (PRInt32)mBuffer.Length()) {
    QM_ERROR(sLog, "GetData", "Internal error - Invalid console offset");
    return NS_ERROR_FAILURE;
  }
  PRUint32 length = mBuffer.Length() - (PRUint32)offset;
  char* copy = static_cast<char*>(nsMemory::Alloc(length + 1));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  const char* source = mBuffer.get() + offset;
  // A NUL byte is copied as the character '0', since a real one would end the C string early.
  for (PRUint32 i = 0; i < length; ++i) copy[i] = source[i] ? source[i] : '0';
  copy[length] = '\0';
  *data = copy;
  mNewDataCount = 0;
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::GetNewData(char** data) {
  QM_DEBUG(sLog, "GetNewData", "\n");
  if (!data) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  return TakeNewDataLocked(data);
}

NS_IMETHODIMP nsPipeConsole::GetData(char** data) {
  QM_DEBUG(sLog, "GetData", "\n");
  if (!data) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  // Nothing is marked as read when the copy cannot be made.
  PRUint32 saved = mNewDataCount;
  // Counting the whole buffer as unread makes the offset 0, so the shared helper copies
  // everything.
  mNewDataCount = mBuffer.Length();
  nsresult rv = TakeNewDataLocked(data);
  if (NS_FAILED(rv)) mNewDataCount = saved;
  return rv;
}

NS_IMETHODIMP nsPipeConsole::GetByteData(PRUint32* count, char** data) {
  QM_DEBUG(sLog, "GetByteData", "\n");
  if (!count || !data) return NS_ERROR_NULL_POINTER;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsAutoLock lock(mLock);
  PRUint32 length = mBuffer.Length();
  char* copy = static_cast<char*>(nsMemory::Alloc(length + 1));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  // Unlike the string getters, this keeps NUL bytes as they are; count gives the true length,
  // without the added terminator.
  memcpy(copy, mBuffer.get(), length);
  copy[length] = '\0';
  *count = length;
  *data = copy;
  mNewDataCount = 0;
  return NS_OK;
}

NS_IMETHODIMP nsPipeConsole::OnStartRequest(nsIRequest* request, nsISupports*) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    nsAutoLock lock(mLock);
    // Copied, not moved, because OnStopRequest still needs the observer. It is called after the
    // lock is let go, with the context given to Observe rather than the one passed in.
    observer = mObserver;
    context = mObserverContext;
  }
  if (!observer) return NS_OK;
  return observer->OnStartRequest(request, context);
}

NS_IMETHODIMP nsPipeConsole::OnStopRequest(nsIRequest* request, nsISupports*, nsresult status) {
  QM_DEBUG(sLog, "OnStopRequest", "\n");
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  nsCOMPtr<nsIRequestObserver> observer;
  nsCOMPtr<nsISupports> context;
  {
    // The stop is the last notification: the observer and its context are let go here,
    // so an observer context that holds this console (an ExecAsync request does) does
    // not keep both alive for ever.
    nsAutoLock lock(mLock);
    observer.adopt(mObserver.forget());
    context.adopt(mObserverContext.forget());
  }
  if (!observer) return NS_OK;
  return observer->OnStopRequest(request, context, status);
}

NS_IMETHODIMP nsPipeConsole::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32 offset,
                                             PRUint32 count) {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%d, count=%d\n", offset, count);
  if (!stream) return NS_ERROR_NULL_POINTER;
  char buffer[kReadChunk];
  while (count > 0) {
    // Reads at most one buffer at a time: 3000 bytes are asked for as 1024, 1024 and 952 if each
    // read is full.
    PRUint32 want = count < kReadChunk ? count : kReadChunk;
    PRUint32 read = 0;
    nsresult rv = stream->Read(buffer, want, &read);
    if (NS_FAILED(rv)) {
      QM_ERROR(sLog, "OnDataAvailable", "Error in reading from input stream, %x\n", rv);
      return rv;
    }
    // A stream that ends before count bytes is not an error; without this test the loop would
    // never finish.
    if (read == 0) return NS_OK;
    rv = WriteBuf(buffer, read);
    if (NS_FAILED(rv)) return rv;
    count -= read;
  }
  return NS_OK;
}
