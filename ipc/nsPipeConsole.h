// nsPipeConsole: keeps the last lines that child processes write to their standard error
// (through the console's own pipe and reader thread), or that are given to it as a
// stream listener or directly. The reader thread, stdout pollers (WriteBuf,
// OnDataAvailable, Join) and the main thread (everything) use it at once; mLock guards
// every field, and no call to another object is made while it is held.
#ifndef QUILMIME_IPC_NSPIPECONSOLE_H
#define QUILMIME_IPC_NSPIPECONSOLE_H

#include <prlock.h>

#include "ipc/interfaces/nsIPipeConsole.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nsString.h"

class nsPipeConsole final : public nsIPipeConsole, public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsPipeConsole();

  // nsIRequestObserver / nsIStreamListener
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;
  // nsIPipeListener
  NS_IMETHOD Observe(nsIRequestObserver* observer, nsISupports* context) override;
  NS_IMETHOD GetJoinable(PRBool* joinable) override;
  NS_IMETHOD Join() override;
  NS_IMETHOD Shutdown() override;
  NS_IMETHOD GetByteData(PRUint32* count, char** data) override;
  NS_IMETHOD GetOverflowed(PRBool* overflowed) override;
  NS_IMETHOD Write(const char* text) override;
  NS_IMETHOD WriteBuf(const char* buffer, PRUint32 count) override;
  NS_IMETHOD GetFileDesc(PRFileDesc** fd) override;
  // nsIPipeConsole
  NS_IMETHOD Open(PRInt32 maxRows, PRInt32 maxCols, PRBool joinable) override;
  NS_IMETHOD GetHasNewData(PRBool* hasNewData) override;
  NS_IMETHOD GetNewData(char** data) override;
  NS_IMETHOD GetData(char** data) override;
  // nsIRunnable: the reader thread.
  NS_IMETHOD Run() override;

  // Makes sure the lock exists (NS_ERROR_OUT_OF_MEMORY otherwise).
  nsresult Init();

 private:
  virtual ~nsPipeConsole();
  // The references Finalize drops, released by the caller once the lock is let go.
  struct Dropped {
    nsCOMPtr<nsIThread> thread;
    nsCOMPtr<nsIRequestObserver> observer;
    nsCOMPtr<nsISupports> observerContext;
  };
  // Runs once, with mLock held; returns the thread to interrupt (if any) in dropped.
  void FinalizeLocked(Dropped& dropped, bool& interruptThread);
  nsresult WriteBufLocked(const char* buffer, PRUint32 count);
  nsresult TakeNewDataLocked(char** data);

  bool mFinalized = false;
  bool mJoinable = false;
  bool mThreadJoined = false;
  bool mOverflowed = false;
  PRLock* mLock;
  nsCString mBuffer;
  PRInt32 mMaxRows = 0;
  PRInt32 mMaxCols = 0;
  PRInt32 mLineCount = 0;
  PRInt32 mColumn = 0;
  PRUint32 mNewDataCount = 0;
  PRFileDesc* mPipeWrite = nullptr;
  PRFileDesc* mPipeRead = nullptr;
  nsCOMPtr<nsIThread> mThread;
  nsCOMPtr<nsIRequestObserver> mObserver;
  nsCOMPtr<nsISupports> mObserverContext;
};

#endif
