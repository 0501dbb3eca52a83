// nsStdinWriter: the copy thread of WriteAsync.
#include "ipc/nsStdinWriter.h"

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
#endif
#include <prthread.h>
#include <unistd.h>

#include "ipc/process.h"
#include "nsIThread.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsPipeTransport", "nsStdinWriter");
const PRUint32 kChunkSize = 2048;
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS2(nsStdinWriter, nsIStdinWriter, nsIRunnable)

nsStdinWriter::nsStdinWriter() { sLog.Ctor(this); }

nsStdinWriter::~nsStdinWriter() {
  // A handle handed over (or our copy of a borrowed one) whose copy never ran.
  if (mPipe && (mCloseAfterWrite || mOwnsCopy)) IPC_Close(mPipe);
  sLog.Dtor(this);
}

NS_IMETHODIMP nsStdinWriter::WriteFromStream(nsIInputStream* inputStream, PRUint32 count, PRFileDesc* pipe,
                                             PRBool closeAfterWrite) {
  QM_DEBUG(sLog, "WriteFromStream", "count=%d\n", count);
  // The fields are set before the null check, so with closeAfterWrite the pipe already belongs to
  // this object, and the destructor closes it if the call fails here or no thread starts.
  mInputStream = inputStream;
  mCount = count;
  mPipe = pipe;
  mCloseAfterWrite = closeAfterWrite;
  if (!inputStream || !pipe) return NS_ERROR_NULL_POINTER;
  // A borrowed pipe is duplicated so that the caller may close its own handle while the thread is
  // still writing.
  if (!closeAfterWrite) {
#ifdef _WIN32
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(pipe), GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      copy = nullptr;
    mPipe = reinterpret_cast<PRFileDesc*>(copy);
#else
    // Close-on-exec keeps the copy out of programs started later, where it would hold the child's
    // input open; the minimum of 3 avoids the standard descriptors.
    int copy = fcntl(IPC_NativeFromPipe(pipe), F_DUPFD_CLOEXEC, 3);
    mPipe = IPC_PipeFromNative(copy);
#endif
    if (!mPipe) return NS_ERROR_FAILURE;
    mOwnsCopy = true;
  }
  return NS_NewThread(nullptr, this, 0, PR_UNJOINABLE_THREAD, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD);
}

NS_IMETHODIMP nsStdinWriter::Run() {
  QM_DEBUG(sLog, "Run", "myThread=%llx\n", qmLogThread());
  QM_DEBUG(sLog, "Run", "mCount=%d\n", mCount);
  // This thread only writes to the child until it ends: SIGPIPE stays blocked in it, which
  // spares every write the signal-mask changes.
  IPC_BlockSigpipeInThread();
  nsresult rv = NS_OK;
  char chunk[kChunkSize];
  // A count of 5000 is read as at most 2048, 2048 and 904 bytes; short reads just add rounds, and
  // a count of 0 goes directly to the closing below.
  while (mCount > 0) {
    PRUint32 want = mCount < kChunkSize ? mCount : kChunkSize;
    PRUint32 readCount = 0;
    rv = mInputStream->Read(chunk, want, &readCount);
    if (NS_FAILED(rv)) break;
    if (readCount == 0) {
      // The stream ended before count bytes.
      rv = NS_ERROR_FAILURE;
      break;
    }
    mCount -= readCount;
    PRInt32 writeCount = IPC_Write(mPipe, chunk, (PRInt32)readCount);
    if (writeCount != (PRInt32)readCount) {
      QM_DEBUG(sLog, "Run", "Error in writing to fd %x (count=%d, writeCount=%d, error code=%d)\n",
               (unsigned)IPC_NativeFromPipe(mPipe), readCount, writeCount, IPC_GetError());
      rv = NS_ERROR_FAILURE;
      break;
    }
  }
  // Reached after errors too, so the child sees end of input either way. Clearing mPipe stops the
  // destructor from closing it a second time.
  if (mCloseAfterWrite) {
    QM_DEBUG(sLog, "Run", "Closing pipe/inputStream\n");
    IPC_Close(mPipe);
    mPipe = nullptr;
    mInputStream->Close();
  } else if (mOwnsCopy) {
    // Only the duplicate is closed; the caller's handle keeps the child's input open for further
    // writes.
    IPC_Close(mPipe);
    mPipe = nullptr;
  }
  mInputStream = nullptr;
  QM_DEBUG(sLog, "Run", "exiting, rv=%x\n", rv);
  return rv;
}
