// nsStdoutPoller: reads a child's standard output on a thread of its own for a pipe
// transport, finds the header block at its head, and writes the data into the
// transport's in-process pipe. The transport calls Init, AsyncStart, Interrupt,
// IsInterrupted, Join and the logging attribute on its own thread; everything else runs on
// the poller's thread. mLock guards mInterrupted, mLoggingEnabled's writes, the thread
// reference and mRunEnded.
#ifndef QUILMIME_IPC_NSSTDOUTPOLLER_H
#define QUILMIME_IPC_NSSTDOUTPOLLER_H

#include <prinrval.h>
#include <prlock.h>

#include <atomic>

#include "ipc/interfaces/nsIPipeListener.h"
#include "ipc/interfaces/nsIStdoutPoller.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nsString.h"

class nsStdoutPoller final : public nsIStdoutPoller, public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsStdoutPoller();

  // Takes ownership of stdoutRead (the read end of the child's output pipe).
  nsresult Init(PRFileDesc* stdoutRead, PRIntervalTime timeoutInterval, nsIPipeListener* console);

  // nsIStdoutPoller
  NS_IMETHOD AsyncStart(nsIOutputStream* outputStream, nsIPipeTransportListener* pipeListener, PRBool joinable,
                        PRUint32 headersMaxSize) override;
  NS_IMETHOD Interrupt(PRBool* alreadyInterrupted) override;
  NS_IMETHOD IsInterrupted(PRBool* interrupted) override;
  NS_IMETHOD Join() override;
  NS_IMETHOD GetLoggingEnabled(PRBool* enabled) override;
  NS_IMETHOD SetLoggingEnabled(PRBool enabled) override;
  // nsIRunnable: the reader thread.
  NS_IMETHOD Run() override;

  // Takes the header bytes off the head of a chunk (count 0: the output has ended);
  // *headerOffset is how many of the chunk's bytes it took. Reader thread only.
  nsresult HeaderSearch(const char* chunk, PRUint32 count, PRUint32* headerOffset);

 private:
  ~nsStdoutPoller() override;
  nsresult Finalize(bool fromDestructor);
  // Reads up to count bytes: the count, 0 at end of data, -1 on error, or kWoken once
  // Interrupt has been called.
  PRInt32 ReadChunk(char* buffer, PRInt32 count);
  // Ends the loop's work: the output pipe's read end is closed at once, so a child that
  // is still writing gets a broken pipe rather than blocking.
  void CloseStdoutRead();

  bool mFinalized = false;
  PRLock* mLock;
  bool mInterrupted = false;
  // Read by the reader thread for every chunk without the lock.
  std::atomic<bool> mLoggingEnabled{false};
  bool mJoinable = false;
  // Stored only: reads wait for data, the end of the output or Interrupt, however long.
  PRIntervalTime mTimeoutInterval = 0;
  nsCString mHeadersBuf;
  PRUint32 mHeadersBufSize = 0;
  int mHeadersLastNewline = 0;
  bool mRequestStarted = false;
  PRFileDesc* mStdoutRead = nullptr;
  nsCOMPtr<nsIThread> mStdoutThread;
  nsCOMPtr<nsIOutputStream> mOutputStream;
  nsCOMPtr<nsIPipeTransportListener> mProxyPipeListener;
  nsCOMPtr<nsIPipeListener> mConsole;
  // Set when the run has finalized: an unjoinable thread's reference is then dropped,
  // and AsyncStart must not store it afterwards.
  bool mRunEnded = false;
  // An eventfd that Interrupt signals, so a read blocked on a silent child ends. It lives
  // as long as the poller, so a late Interrupt never writes to a reused descriptor.
#ifdef _WIN32
  void* mWakeEvent = nullptr;  // the same, as a manual-reset event
#else
  int mWakeFd = -1;
#endif
};

#endif
