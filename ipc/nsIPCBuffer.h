// nsIPCBuffer: collects a stream (as a listener, through its own pipe and reader thread,
// from a URI, or by direct writes) in memory up to a limit, then drops the rest or spills
// everything to a private temporary file, and hands it back as bytes, text or a stream.
// The reader thread and a stdin writer thread (reading the stream face) share it with
// the main thread: mLock guards every field and the temporary file, and no call to
// another object (observer, stream writer, thread join) is made while it is held.
#ifndef QUILMIME_IPC_NSIPCBUFFER_H
#define QUILMIME_IPC_NSIPCBUFFER_H

#include <prcvar.h>
#include <prinrval.h>
#include <prlock.h>

#include <memory>
#include <utility>

#include "nsFilePath.h"
#include "nsInputFileStream.h"
#include "nsOutputFileStream.h"
#include "ipc/interfaces/nsIIPCBuffer.h"
#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nsString.h"

class nsIPCBuffer : public nsIIPCBuffer, public nsIInputStream, public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsIPCBuffer();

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
  // nsIIPCBuffer
  NS_IMETHOD Open(PRInt32 maxBytes, PRBool overflowFile) override;
  NS_IMETHOD OpenURI(nsIURI* uri, PRInt32 maxBytes, PRBool synchronous, nsIRequestObserver* observer,
                     nsISupports* context) override;
  NS_IMETHOD OpenInputStream(nsIInputStream** result) override;
  NS_IMETHOD GetData(char** data) override;
  NS_IMETHOD GetStopped(PRBool* stopped) override;
  NS_IMETHOD GetTotalBytes(PRUint32* totalBytes) override;
  // nsIInputStream: the collected data, from memory or from the temporary file.
  NS_IMETHOD Close() override;
  NS_IMETHOD Available(PRUint32* count) override;
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override;
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override;
  // nsIRunnable: the reader thread of the buffer's pipe.
  NS_IMETHOD Run() override;

  // Makes sure the lock exists (NS_ERROR_OUT_OF_MEMORY otherwise).
  nsresult Init();
  // Bounds every later Join: it waits at most timeout for the reader thread to reach the
  // end of the pipe, and otherwise gives NS_ERROR_NOT_AVAILABLE with the thread still
  // reading (a process that outlives the child, such as a background grandchild, may
  // hold the pipe's write end for ever). Shutdown ends the reader in any case.
  void SetJoinTimeout(PRIntervalTime timeout);

 protected:
  virtual ~nsIPCBuffer();

  // The temporary file. Each takes mLock; the buffer itself uses the *Locked forms.
  virtual nsresult CreateTempFile();
  virtual nsresult CloseTempOutStream();
  virtual nsresult WriteTempOutStream(const char* buffer, PRUint32 count);
  virtual nsresult OpenTempInStream();
  virtual nsresult CloseTempInStream();
  virtual nsresult RemoveTempFile();

 private:
  // The references Finalize drops, released by the caller once the lock is let go.
  struct Dropped {
    nsCOMPtr<nsIThread> thread;
    nsCOMPtr<nsIRequestObserver> observer;
    nsCOMPtr<nsISupports> observerContext;
  };
  // Runs once, with mLock held; the caller interrupts dropped.thread (when set) after
  // letting the lock go.
  void FinalizeLocked(Dropped& dropped);

  nsresult WriteBufLocked(const char* buffer, PRUint32 count);
  nsresult SpillLocked(const char* rest, PRUint32 restCount);

  nsresult CreateTempFileLocked();
  nsresult CloseTempOutStreamLocked();
  nsresult WriteTempOutStreamLocked(const char* buffer, PRUint32 count);
  nsresult OpenTempInStreamLocked();
  void CloseTempInStreamLocked();
  void RemoveTempFileLocked();

  // The stream face. Its end is totalBytes when the data comes from the file, and the
  // bytes actually kept when it comes from memory (an overflow without a file keeps
  // fewer than totalBytes): it never hands out more than is stored.
  PRUint32 StreamEndLocked() const;
  PRUint32 StreamAvailableLocked() const;
  // Takes up to count bytes (count > 0, at most what is available) from the bytes read
  // ahead from the file, reading one more piece of at most kReadChunk bytes when there
  // are none. Sets *offered to the bytes now at the front of mFileReadAhead.
  nsresult FillFileReadAheadLocked(PRUint32 count, PRUint32* offered);
  // Closes the stream once everything has been handed out.
  void CloseStreamIfDoneLocked();
  void CloseStreamLocked();

  bool mFinalized = false;
  bool mThreadJoined = false;
  bool mOverflowed = false;
  bool mOverflowFile = false;
  // A spill into the temporary file failed, or memory ran out below the limit: the data
  // is incomplete for good.
  bool mSpillLost = false;
  bool mRequestStopped = false;
  PRLock* mLock;
  // Signalled by the reader thread when it has stopped reading (mReaderEnded set).
  PRCondVar* mReaderEndedCond;
  bool mReaderEnded = false;
  PRIntervalTime mJoinTimeout = PR_INTERVAL_NO_TIMEOUT;
  // Made readable by Finalize: the reader thread stops even while the pipe stays open.
#ifdef _WIN32
  void* mWakeEvent = nullptr;  // a manual-reset event
#else
  int mWakeFd = -1;
#endif
  PRInt32 mMaxBytes = 0;
  PRUint32 mTotalBytes = 0;
  PRUint32 mStreamOffset = 0;
  nsCString mBuffer;
  PRFileDesc* mPipeWrite = nullptr;
  PRFileDesc* mPipeRead = nullptr;
  std::unique_ptr<nsFileSpec> mTempFile;
  std::unique_ptr<nsOutputFileStream> mTempOutStream;
  std::unique_ptr<nsInputFileStream> mTempInStream;
  // Bytes read from the temporary file that a ReadSegments writer has not consumed yet;
  // they are handed out first, by ReadSegments and Read alike.
  nsCString mFileReadAhead;
  nsCOMPtr<nsIThread> mThread;
  nsCOMPtr<nsIRequestObserver> mObserver;
  nsCOMPtr<nsISupports> mObserverContext;
};

#endif
