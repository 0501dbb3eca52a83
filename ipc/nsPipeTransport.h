// nsPipeTransport: one child process with piped standard streams. The thread that made
// it (the main thread) calls its operations; the stdout poller's thread calls
// OnInputStreamReady, and, without a proxy, ParseMimeHeaders, StartRequest and
// StopRequest. mLock guards only what those calls share with the main thread: the
// listener, its context, the header processor, the request status and mStartedRequest.
#ifndef QUILMIME_IPC_NSPIPETRANSPORT_H
#define QUILMIME_IPC_NSPIPETRANSPORT_H

#include <prinrval.h>
#include <prlock.h>

#include "ipc/interfaces/nsIPipeTransport.h"
#include "ipc/interfaces/nsIPipeTransportListener.h"
#include "ipc/interfaces/nsIStdoutPoller.h"
#include "nsCOMPtr.h"
#include "nsIAsyncStream.h"
#include "nsString.h"

struct IPCProcess;
class nsStdoutPoller;

class nsPipeTransport : public nsIPipeTransport,
                        public nsIPipeTransportListener,
                        public nsIOutputStream,
                        public nsIStreamListener,
                        public nsIInputStreamCallback,
                        public nsIOutputStreamCallback {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsPipeTransport();

  // nsIRequest
  NS_IMETHOD GetName(nsACString& name) override;
  NS_IMETHOD IsPending(PRBool* pending) override;
  NS_IMETHOD GetStatus(nsresult* status) override;
  NS_IMETHOD Cancel(nsresult status) override;
  NS_IMETHOD Suspend() override;
  NS_IMETHOD Resume() override;
  NS_IMETHOD GetLoadGroup(nsILoadGroup** loadGroup) override;
  NS_IMETHOD SetLoadGroup(nsILoadGroup* loadGroup) override;
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override;
  NS_IMETHOD SetLoadFlags(nsLoadFlags flags) override;
  // nsIPipeTransport
  NS_IMETHOD Init(const char* executable, const char** args, PRUint32 argCount, const char** env,
                  PRUint32 envCount, PRUint32 timeoutMS, const char* killString, PRBool noProxy,
                  PRBool mergeStderr, nsIPipeListener* console) override;
  NS_IMETHOD InitCommand(const char* command, const char** env, PRUint32 envCount, PRUint32 timeoutMS,
                         const char* killString, PRBool noProxy, PRBool mergeStderr,
                         nsIPipeListener* console) override;
  NS_IMETHOD GetConsole(nsIPipeListener** console) override;
  NS_IMETHOD GetListener(nsIStreamListener** listener) override;
  NS_IMETHOD GetHeaderProcessor(nsIPipeTransportHeaders** processor) override;
  NS_IMETHOD SetHeaderProcessor(nsIPipeTransportHeaders* processor) override;
  NS_IMETHOD GetLoggingEnabled(PRBool* enabled) override;
  NS_IMETHOD SetLoggingEnabled(PRBool enabled) override;
  NS_IMETHOD OpenInputStream(PRUint32 offset, PRUint32 count, PRUint32 flags, nsIInputStream** stream) override;
  NS_IMETHOD OpenOutputStream(PRUint32 offset, PRUint32 count, PRUint32 flags, nsIOutputStream** stream) override;
  NS_IMETHOD AsyncRead(nsIStreamListener* listener, nsISupports* context, PRUint32 offset, PRUint32 count,
                       PRUint32 flags, nsIRequest** request) override;
  NS_IMETHOD IsAttached(PRBool* attached) override;
  NS_IMETHOD Join() override;
  NS_IMETHOD Terminate() override;
  NS_IMETHOD ExitCode(PRInt32* exitCode) override;
  NS_IMETHOD WriteSync(const char* buffer, PRUint32 count) override;
  NS_IMETHOD CloseStdin() override;
  NS_IMETHOD WriteAsync(nsIInputStream* inputStream, PRUint32 count, PRBool closeAfterWrite) override;
  NS_IMETHOD ExecPrompt(const char* command, const char* prompt, PRInt32 maxOutputLen, PRBool clearPrev,
                        char** result) override;
  NS_IMETHOD GetBufferSegmentSize(PRUint32* size) override;
  NS_IMETHOD SetBufferSegmentSize(PRUint32 size) override;
  NS_IMETHOD GetBufferMaxSize(PRUint32* size) override;
  NS_IMETHOD SetBufferMaxSize(PRUint32 size) override;
  NS_IMETHOD GetHeadersMaxSize(PRUint32* size) override;
  NS_IMETHOD SetHeadersMaxSize(PRUint32 size) override;
  // nsIPipeTransportHeaders / nsIPipeTransportListener
  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) override;
  NS_IMETHOD StartRequest() override;
  NS_IMETHOD StopRequest(nsresult status) override;
  // nsIOutputStream (Close is CloseStdin)
  NS_IMETHOD Close() override;
  NS_IMETHOD Flush() override;
  NS_IMETHOD Write(const char* buffer, PRUint32 count, PRUint32* written) override;
  NS_IMETHOD WriteFrom(nsIInputStream* from, PRUint32 count, PRUint32* written) override;
  NS_IMETHOD WriteSegments(nsReadSegmentFun reader, void* closure, PRUint32 count, PRUint32* written) override;
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override;
  // nsIStreamListener: the input of the child.
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;
  // nsIInputStreamCallback / nsIOutputStreamCallback
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* stream) override;
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* stream) override;

 protected:
  virtual ~nsPipeTransport();

 private:
  enum class PipeState { NotInitialized, Initialized, Closed };
  enum class StreamState { None, AsyncRead, InputStream, Closed };

  nsresult Finalize(bool fromDestructor);
  // outputEnded: the child's output has been read to its end (or the reading had
  // stopped before), so the child is given a moment to exit by itself first.
  void KillProcess(bool outputEnded = false);
  // Init's steps: the child's standard-error handle, and the start of the child.
  nsresult GetStderrHandle(PRBool mergeStderr, PRFileDesc* stdoutWrite, PRFileDesc** stderrPipe);
  // Under mLock: whether the listener is owed its OnStopRequest now that the read has
  // stopped with status; if so hands it over (once) with the status it is to hear.
  bool TakeListenerForStop(nsresult status, nsCOMPtr<nsIStreamListener>& listener, nsCOMPtr<nsISupports>& context,
                           nsresult* stopStatus);
  // Write's state checks.
  nsresult CheckWritable();
  nsIRequest* AsRequest() { return static_cast<nsIPipeTransport*>(this); }

  bool mFinalized = false;
  bool mNoProxy = false;
  bool mStartedRequest = false;
  PipeState mPipeState = PipeState::NotInitialized;
  StreamState mStdoutStreamState = StreamState::None;
  nsresult mCancelStatus = NS_OK;
  // The failure of the listener's own OnDataAvailable, which ended the data; the
  // listener hears it as the status of its OnStopRequest.
  nsresult mListenerStatus = NS_OK;
  PRUint32 mLoadFlags = 0;
  nsCString mExecutable;
  nsCString mCommand;
  nsCString mKillString;
  IPCProcess* mProcess = nullptr;
  PRIntervalTime mKillWaitInterval;
  PRInt32 mExitCode = 0;
  // The child was reaped without its status reaching us (the host ignores SIGCHLD):
  // mExitCode then means nothing, and ExitCode says so.
  bool mExitCodeLost = false;
  PRUint32 mBufferSegmentSize = 2048;
  PRUint32 mBufferMaxSize = 8192;
  PRUint32 mHeadersMaxSize = 4096;
  nsCString mExecBuf;
  PRFileDesc* mStdinWrite = nullptr;
  nsCOMPtr<nsIStdoutPoller> mStdoutPoller;
  nsCOMPtr<nsIPipeListener> mConsole;
  nsCOMPtr<nsIPipeTransportHeaders> mHeaderProcessor;
  nsCOMPtr<nsIAsyncInputStream> mInputStream;
  nsCOMPtr<nsIAsyncOutputStream> mOutputStream;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  PRLock* mLock;
};

#endif
