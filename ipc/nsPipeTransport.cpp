// nsPipeTransport: process start, command splitting, the kill sequence and
// finalization; the write paths into the child; and the three ways of reading its output
// (input stream, asynchronous request, prompt by prompt).
#include "ipc/nsPipeTransport.h"

#include <fcntl.h>
#ifdef _WIN32
#include <windows.h>
// Not the window-class call of that name: the proxy's own RegisterClass is meant.
#undef RegisterClass
#endif
#include <plstr.h>
#include <prmem.h>
#include <prthread.h>

#include <cstring>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/nsAutoLock.h"
#include "ipc/nsPipeTransportListenerProxy.h"
#include "ipc/nsStdinWriter.h"
#include "ipc/nsStdoutPoller.h"
#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIProxyObjectManager.h"
#include "nsPlatformCID.h"
#include "nsNoThrow.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsPipeTransport");
// How long the kill sequence waits for a child to end by itself before it kills it.
const PRUint32 kExitGraceMs = 200;
const PRUint32 kChunkSize = 2048;
const PRUint32 kDefaultTimeoutMS = 3600000;
const PRUint32 kKillWaitMS = 20;

// Owns a pipe end made by Init until it is handed on; closes it otherwise.
class PipeEnd {
 public:
  PipeEnd() = default;
  ~PipeEnd() { Reset(); }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  PRFileDesc** operator&() { return &mFd; }
  PRFileDesc* get() const { return mFd; }
  PRFileDesc* release() {
    PRFileDesc* fd = mFd;
    mFd = nullptr;
    return fd;
  }
  void Reset() {
    if (mFd) IPC_Close(release());
  }

 private:
  PRFileDesc* mFd = nullptr;
};

// A PR_Malloc block freed at the end of the scope.
template <class T>
class PRBlock {
 public:
  explicit PRBlock(size_t count) : mData(static_cast<T*>(PR_Malloc(count * sizeof(T)))) {}
  ~PRBlock() { PR_Free(mData); }
  PRBlock(const PRBlock&) = delete;
  PRBlock& operator=(const PRBlock&) = delete;
  T* get() const { return mData; }

 private:
  T* mData;
};

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsPipeTransport, NS_QI_ENTRY(nsPipeTransport, nsIPipeTransport),
                                   NS_QI_ENTRY_VIA(nsPipeTransport, nsIPipeTransportHeaders, nsIPipeTransportListener),
                                   NS_QI_ENTRY(nsPipeTransport, nsIPipeTransportListener),
                                   NS_QI_ENTRY_VIA(nsPipeTransport, nsIRequest, nsIPipeTransport),
                                   NS_QI_ENTRY(nsPipeTransport, nsIOutputStream),
                                   NS_QI_ENTRY(nsPipeTransport, nsIStreamListener),
                                   NS_QI_ENTRY(nsPipeTransport, nsIInputStreamCallback),
                                   NS_QI_ENTRY(nsPipeTransport, nsIOutputStreamCallback),
                                   NS_QI_ENTRY_VIA(nsPipeTransport, nsISupports, nsIPipeTransport))

nsPipeTransport::nsPipeTransport() : mKillWaitInterval(PR_MillisecondsToInterval(kKillWaitMS)), mLock(PR_NewLock()) {
  sLog.Ctor(this);
}

nsPipeTransport::~nsPipeTransport() {
  QM_RAW(sLog, PR_LOG_DEBUG, "nsPipeTransport:: >>>>>>>>> DTOR(%llx): myThread=%llx START\n", qmLogId(this),
         qmLogThread());
  Finalize(true);
  mInputStream = nullptr;
  mOutputStream = nullptr;
  if (mLock) PR_DestroyLock(mLock);
  QM_RAW(sLog, PR_LOG_DEBUG, "nsPipeTransport:: ********* DTOR(%llx) END\n", qmLogId(this));
}

// ---------------------------------------------------------------------------------------
// Setting up: command splitting and process start.

NS_IMETHODIMP nsPipeTransport::InitCommand(const char* command, const char** env, PRUint32 envCount,
                                           PRUint32 timeoutMS, const char* killString, PRBool noProxy,
                                           PRBool mergeStderr, nsIPipeListener* console) try {
  QM_DEBUG(sLog, "InitCommand", "command=%s [%d]\n", command ? command : "(null)", envCount);
  if (!command) return NS_ERROR_FAILURE;
  mCommand.Assign(command);

  // Each argument is written into scratch followed by a NUL; no argument is longer than
  // the text it comes from, so the command's length plus one is enough.
  size_t length = strlen(command);
  PRBlock<char> scratch(length + 1);
  if (!scratch.get()) return NS_ERROR_OUT_OF_MEMORY;
  char* out = scratch.get();
  char quote = 0;
  bool escape = false;
  bool inArgument = false;
  PRUint32 argCount = 0;
  for (const char* p = command; *p; ++p) {
    char c = *p;
    if (!quote && !escape && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
      if (inArgument) {
        *out++ = '\0';
        inArgument = false;
      }
      continue;
    }
    if (!inArgument) {
      inArgument = true;
      ++argCount;
    }
    if (escape) {
      *out++ = c;
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (!quote && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote && c == quote) {
      quote = 0;
    } else {
      *out++ = c;
    }
  }
  if (inArgument) *out++ = '\0';

  if (quote) {
    QM_ERROR(sLog, "InitCommand", "Unmatched quote in command string\n");
    return NS_ERROR_FAILURE;
  }
  if (argCount == 0) {
    QM_ERROR(sLog, "InitCommand", "Blank/null command string\n");
    return NS_ERROR_FAILURE;
  }
  QM_DEBUG(sLog, "InitCommand", "argCount=%d\n", argCount);

  PRBlock<const char*> args(argCount + 1);
  if (!args.get()) return NS_ERROR_OUT_OF_MEMORY;
  const char* next = scratch.get();
  for (PRUint32 i = 0; i < argCount; ++i) {
    args.get()[i] = next;
    next += strlen(next) + 1;
  }
  args.get()[argCount] = nullptr;
  return Init(args.get()[0], args.get() + 1, argCount - 1, env, envCount, timeoutMS, killString, noProxy,
              mergeStderr, console);
}
QM_CATCH_ALLOC

nsresult nsPipeTransport::GetStderrHandle(PRBool mergeStderr, PRFileDesc* stdoutWrite, PRFileDesc** stderrPipe) {
  if (mergeStderr) {
    *stderrPipe = stdoutWrite;
    return NS_OK;
  }
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeListener> console = mConsole;
  if (!console) {
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID, &rv);
    if (!service) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    nsCOMPtr<nsIPipeConsole> serviceConsole;
    rv = service->GetConsole(getter_AddRefs(serviceConsole));
    if (NS_FAILED(rv)) return rv;
    console = serviceConsole;
  }
  // The console keeps this handle; the transport never closes it.
  rv = console->GetFileDesc(stderrPipe);
  if (NS_FAILED(rv)) return rv;
  QM_DEBUG(sLog, "Init", "stderrPipe=0x%x\n", (unsigned)IPC_NativeFromPipe(*stderrPipe));
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::Init(const char* executable, const char** args, PRUint32 argCount, const char** env,
                                    PRUint32 envCount, PRUint32 timeoutMS, const char* killString, PRBool noProxy,
                                    PRBool mergeStderr, nsIPipeListener* console) try {
  QM_DEBUG(sLog, "Init", "executable=%s [%d]\n", executable ? executable : "(null)", envCount);
  if (mPipeState != PipeState::NotInitialized) return NS_ERROR_ALREADY_INITIALIZED;
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (!executable || (argCount && !args) || (envCount && !env)) return NS_ERROR_NULL_POINTER;

  mNoProxy = noProxy;
  mConsole = console;
  // Handed to the poller, which stores it without applying it: a read waits for the
  // child for as long as the child keeps its output open.
  PRIntervalTime timeoutInterval = PR_MillisecondsToInterval(timeoutMS ? timeoutMS : kDefaultTimeoutMS);
  mExecutable.Assign(executable);
  mKillString.Assign(killString ? killString : "");

  // Every end made here is closed on every failure path; the child's two ends are closed
  // once the child has them.
  PipeEnd stdinRead, stdinWrite, stdoutRead, stdoutWrite;
  if (IPC_CreateInheritablePipe(&stdinRead, &stdinWrite, PR_TRUE, PR_FALSE) != 0) {
    QM_ERROR(sLog, "Init", "Error in creating pipe %d\n", 0);
    return NS_ERROR_FAILURE;
  }
  if (IPC_CreateInheritablePipe(&stdoutRead, &stdoutWrite, PR_FALSE, PR_TRUE) != 0) {
    QM_ERROR(sLog, "Init", "Error in creating pipe %d\n", 1);
    return NS_ERROR_FAILURE;
  }
  PRFileDesc* stderrPipe = nullptr;
  nsresult rv = GetStderrHandle(mergeStderr, stdoutWrite.get(), &stderrPipe);
  if (NS_FAILED(rv)) return rv;

  PRBlock<const char*> argv(argCount + 2);
  PRBlock<const char*> envp(envCount + 1);
  if (!argv.get() || !envp.get()) return NS_ERROR_OUT_OF_MEMORY;
  argv.get()[0] = executable;
  for (PRUint32 i = 0; i < argCount; ++i) {
    QM_DEBUG(sLog, "Init", "arg[%d] = %s\n", i + 1, args[i]);
    argv.get()[i + 1] = args[i];
  }
  argv.get()[argCount + 1] = nullptr;
  for (PRUint32 i = 0; i < envCount; ++i) envp.get()[i] = env[i];
  envp.get()[envCount] = nullptr;

  mProcess = IPC_CreateProcess(executable, argv.get(), envCount > 0 ? envp.get() : nullptr, nullptr, stdinRead.get(),
                               stdoutWrite.get(), stderrPipe);
  if (!mProcess) {
    QM_ERROR(sLog, "Init", "Error in creating process ...\n");
    return NS_ERROR_FILE_EXECUTION_FAILED;
  }
  QM_DEBUG(sLog, "Init", "Created process %d, %s\n", IPC_GetProcessId(mProcess), executable);
  stdinRead.Reset();
  stdoutWrite.Reset();
  mStdinWrite = stdinWrite.release();

  nsCOMPtr<nsStdoutPoller> poller = new (std::nothrow) nsStdoutPoller();
  rv = poller ? poller->Init(stdoutRead.release(), timeoutInterval, mConsole) : NS_ERROR_OUT_OF_MEMORY;
  if (NS_FAILED(rv)) {
    // Nothing may be left running behind a failed Init.
    KillProcess();
    return rv;
  }
  mStdoutPoller = poller;
  mPipeState = PipeState::Initialized;
  return NS_OK;
}
QM_CATCH_ALLOC

// ---------------------------------------------------------------------------------------
// The end of the child: kill sequence, join, exit code, finalization.

void nsPipeTransport::KillProcess(bool outputEnded) {
  if (!mProcess) return;
  if (mStdinWrite && !mKillString.IsEmpty()) {
    // The kill string goes in only as far as the pipe has room now: a child that has
    // stopped reading its input must not hold up its own end.
#ifdef _WIN32
    DWORD noWait = PIPE_NOWAIT;
    SetNamedPipeHandleState(reinterpret_cast<HANDLE>(mStdinWrite), &noWait, nullptr, nullptr);
#else
    int fd = IPC_NativeFromPipe(mStdinWrite);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
#endif
    PRInt32 length = (PRInt32)mKillString.Length();
    if (IPC_Write(mStdinWrite, mKillString.get(), length) != length)
      QM_RAW(sLog, PR_LOG_WARNING, "KillProcess: Failed to send kill string\n");
    PR_Sleep(mKillWaitInterval);
  }
  CloseStdin();
  // A child often closes its output just before it exits, so it may still be running
  // when its output has ended: it gets a moment to end by itself and keep its own exit
  // status, rather than being reported as killed.
  if (outputEnded && IPC_WaitForProcessEnd(mProcess, kExitGraceMs) == 1)
    QM_DEBUG(sLog, "KillProcess", "Process ended by itself\n");
  else if (IPC_KillProcess(mProcess) == 0)
    QM_DEBUG(sLog, "KillProcess", "Killed process\n");
  else
    QM_DEBUG(sLog, "KillProcess", "Failed to kill process\n");
  if (IPC_WaitForProcess(mProcess, &mExitCode) != 0) {
    QM_WARN(sLog, "KillProcess", "Failed to reap process\n");
    // The handle is let go all the same; the child is not looked at again.
    IPC_FreeProcess(mProcess);
    mExitCodeLost = true;
  }
  mProcess = nullptr;
}

NS_IMETHODIMP nsPipeTransport::Join() {
  QM_DEBUG(sLog, "Join", "\n");
  if (!mNoProxy) return NS_ERROR_FAILURE;
  CloseStdin();
  if (mStdoutPoller) {
    nsresult rv = mStdoutPoller->Join();
    if (NS_FAILED(rv)) return rv;
    mStdoutPoller = nullptr;
  }
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::Terminate() { return Finalize(false); }

NS_IMETHODIMP nsPipeTransport::ExitCode(PRInt32* exitCode) {
  if (!exitCode) return NS_ERROR_NULL_POINTER;
  if (mStdoutPoller) {
    PRBool interrupted = PR_FALSE;
    nsresult rv = mStdoutPoller->IsInterrupted(&interrupted);
    if (NS_FAILED(rv)) return rv;
    if (!interrupted) return NS_ERROR_FAILURE;
  }
  KillProcess(true);
  if (mExitCodeLost) {
    // Reporting the initial 0 would pass a child that failed, or was killed, as a success.
    QM_DEBUG(sLog, "ExitCode", "exit status not available\n");
    return NS_ERROR_NOT_AVAILABLE;
  }
  *exitCode = mExitCode;
  QM_DEBUG(sLog, "ExitCode", "exit code = %d\n", mExitCode);
  return NS_OK;
}

nsresult nsPipeTransport::Finalize(bool fromDestructor) {
  if (mFinalized) return NS_OK;
  mFinalized = true;
  QM_DEBUG(sLog, "Finalize", "\n");
  nsCOMPtr<nsIPipeTransport> kungFuDeathGrip;
  if (!fromDestructor) kungFuDeathGrip = this;
  mPipeState = PipeState::Closed;
  mStdoutStreamState = StreamState::Closed;

  nsresult result = NS_OK;
  bool joinPoller = false;
  // A call in progress on the poller thread holds its own references to these.
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  nsresult stopStatus = NS_OK;
  bool owedStop = false;
  PRBool readEnded = PR_TRUE;
  if (mStdoutPoller && NS_FAILED(mStdoutPoller->IsInterrupted(&readEnded))) readEnded = PR_FALSE;
  if (!readEnded && mNoProxy) {
    // Without a proxy the read ends during the wait for the poller below, which tells the
    // listener on its own thread, as Join would (the main thread holds no lock
    // meanwhile); but the end of output that the kill brings about is no normal end, so
    // the listener hears NS_BINDING_ABORTED rather than take what it got for the whole.
    nsAutoLock lock(mLock);
    mReadCut = true;
  } else if (!readEnded) {
    // Through the proxy a read cut off here is abandoned, not ended: the listener is let
    // go before the poller is told to stop and the child is killed, so that the end of
    // output these bring about is not reported to it as a normal stop.
    nsAutoLock lock(mLock);
    // A listener that ended the data by failing is still owed its stop, which the
    // poller can no longer bring it: it hears it here.
    if (NS_FAILED(mListenerStatus)) owedStop = TakeListenerForStop(NS_OK, listener, context, &stopStatus);
    listener.adopt(mListener.forget());
    context.adopt(mContext.forget());
  }
  if (owedStop) listener->OnStopRequest(AsRequest(), context, stopStatus);
  // Without a poller (joined) or with one that had stopped, the output has ended.
  PRBool outputEnded = mStdoutPoller ? PR_FALSE : PR_TRUE;
  if (mStdoutPoller) {
    nsresult rv = mStdoutPoller->Interrupt(&outputEnded);
    if (NS_FAILED(rv)) {
      QM_ERROR(sLog, "Finalize", "Failed to interrupt Stdout thread, %x\n", rv);
      result = NS_ERROR_FAILURE;
    } else {
      joinPoller = mNoProxy;
    }
  }
  // The child is ended before the poller thread is waited for: that thread also waits
  // for the end of the child's standard error, which a live child may keep open.
  KillProcess(outputEnded);
  CloseStdin();
  if (joinPoller) {
    // On the poller thread itself (the last reference went there) the join is handed on.
    nsresult rv = mStdoutPoller->Join();
    if (NS_FAILED(rv)) {
      QM_ERROR(sLog, "Finalize", "Failed to join Stdout thread, %x\n", rv);
      result = NS_ERROR_FAILURE;
    }
  }

  nsCOMPtr<nsIStreamListener> endedListener;
  nsCOMPtr<nsISupports> endedContext;
  nsCOMPtr<nsIPipeTransportHeaders> headerProcessor;
  owedStop = false;
  {
    nsAutoLock lock(mLock);
    // The poller's own stop may still be on its way through the proxy, and would find
    // no listener: one that failed hears of it now.
    if (NS_FAILED(mListenerStatus)) owedStop = TakeListenerForStop(NS_OK, endedListener, endedContext, &stopStatus);
    endedListener.adopt(mListener.forget());
    endedContext.adopt(mContext.forget());
    headerProcessor.adopt(mHeaderProcessor.forget());
  }
  if (owedStop) endedListener->OnStopRequest(AsRequest(), endedContext, stopStatus);
  mLoadGroup = nullptr;
  mConsole = nullptr;
  mStdoutPoller = nullptr;
  mExecBuf.Truncate();
  return result;
}

// ---------------------------------------------------------------------------------------
// Attributes.

NS_IMETHODIMP nsPipeTransport::GetConsole(nsIPipeListener** console) {
  if (!console) return NS_ERROR_NULL_POINTER;
  return mConsole.CopyTo(console);
}

NS_IMETHODIMP nsPipeTransport::GetHeaderProcessor(nsIPipeTransportHeaders** processor) {
  if (!processor) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  return mHeaderProcessor.CopyTo(processor);
}

NS_IMETHODIMP nsPipeTransport::SetHeaderProcessor(nsIPipeTransportHeaders* processor) {
  nsCOMPtr<nsIPipeTransportHeaders> old;
  nsAutoLock lock(mLock);
  old.adopt(mHeaderProcessor.forget());
  mHeaderProcessor = processor;
  lock.Unlock();
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetLoggingEnabled(PRBool* enabled) {
  if (!mStdoutPoller) return NS_ERROR_NOT_INITIALIZED;
  return mStdoutPoller->GetLoggingEnabled(enabled);
}

NS_IMETHODIMP nsPipeTransport::SetLoggingEnabled(PRBool enabled) {
  if (!mStdoutPoller) return NS_ERROR_NOT_INITIALIZED;
  return mStdoutPoller->SetLoggingEnabled(enabled);
}

NS_IMETHODIMP nsPipeTransport::IsAttached(PRBool* attached) {
  if (!attached) return NS_ERROR_NULL_POINTER;
  *attached = PR_FALSE;
  if (!mStdoutPoller) return NS_OK;
  PRBool interrupted = PR_FALSE;
  nsresult rv = mStdoutPoller->IsInterrupted(&interrupted);
  if (NS_FAILED(rv)) return rv;
  *attached = !interrupted;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetBufferSegmentSize(PRUint32* size) {
  QM_DEBUG(sLog, "GetBufferSegmentSize", "\n");
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mBufferSegmentSize;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::SetBufferSegmentSize(PRUint32 size) {
  QM_DEBUG(sLog, "SetBufferSegmentSize", "\n");
  mBufferSegmentSize = size;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetBufferMaxSize(PRUint32* size) {
  QM_DEBUG(sLog, "GetBufferMaxSize", "\n");
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mBufferMaxSize;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::SetBufferMaxSize(PRUint32 size) {
  QM_DEBUG(sLog, "SetBufferMaxSize", "\n");
  mBufferMaxSize = size;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetHeadersMaxSize(PRUint32* size) {
  QM_DEBUG(sLog, "GetHeadersMaxSize", "\n");
  if (!size) return NS_ERROR_NULL_POINTER;
  *size = mHeadersMaxSize;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::SetHeadersMaxSize(PRUint32 size) {
  QM_DEBUG(sLog, "SetHeadersMaxSize", "\n");
  mHeadersMaxSize = size;
  return NS_OK;
}

// ---------------------------------------------------------------------------------------
// Writing into the child.

nsresult nsPipeTransport::CheckWritable() {
  switch (mPipeState) {
    case PipeState::NotInitialized:
      return NS_ERROR_NOT_INITIALIZED;
    case PipeState::Closed:
      return NS_BASE_STREAM_CLOSED;
    case PipeState::Initialized:
      break;
  }
  return mStdinWrite ? NS_OK : NS_BASE_STREAM_CLOSED;
}

NS_IMETHODIMP nsPipeTransport::Write(const char* buffer, PRUint32 count, PRUint32* written) {
  if (!written) return NS_ERROR_NULL_POINTER;
  *written = 0;
  nsresult rv = CheckWritable();
  if (NS_FAILED(rv)) return rv;
  if (count == 0) return NS_OK;
  if (!buffer) return NS_ERROR_NULL_POINTER;
  PRInt32 writeCount = IPC_Write(mStdinWrite, buffer, (PRInt32)count);
  if (writeCount != (PRInt32)count)
    QM_DEBUG(sLog, "Write", "Error in writing to fd %x (count=%d, writeCount=%d, error code=%d)\n",
             (unsigned)IPC_NativeFromPipe(mStdinWrite), count, writeCount, IPC_GetError());
  if (writeCount < 0) return NS_ERROR_FAILURE;
  *written = (PRUint32)writeCount;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::WriteSync(const char* buffer, PRUint32 count) {
  QM_DEBUG(sLog, "WriteSync", "%d\n", count);
  PRUint32 written = 0;
  nsresult rv = Write(buffer, count, &written);
  if (NS_FAILED(rv)) return rv;
  return written < count ? NS_ERROR_FAILURE : NS_OK;
}

NS_IMETHODIMP nsPipeTransport::CloseStdin() {
  QM_DEBUG(sLog, "CloseStdin", "\n");
  if (mStdinWrite) {
    IPC_Close(mStdinWrite);
    mStdinWrite = nullptr;
  }
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::WriteAsync(nsIInputStream* inputStream, PRUint32 count, PRBool closeAfterWrite) {
  QM_DEBUG(sLog, "WriteAsync", "%d\n", count);
  nsresult rv = CheckWritable();
  if (NS_FAILED(rv)) return rv;
  if (!inputStream) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsStdinWriter> writer = new (std::nothrow) nsStdinWriter();
  if (!writer) return NS_ERROR_OUT_OF_MEMORY;
  rv = writer->WriteFromStream(inputStream, count, mStdinWrite, closeAfterWrite);
  // A handle handed over belongs to the writer, whatever became of its thread.
  if (closeAfterWrite) mStdinWrite = nullptr;
  return rv;
}

NS_IMETHODIMP nsPipeTransport::Close() { return CloseStdin(); }
NS_IMETHODIMP nsPipeTransport::Flush() { return NS_OK; }
NS_IMETHODIMP nsPipeTransport::WriteFrom(nsIInputStream*, PRUint32, PRUint32*) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsPipeTransport::WriteSegments(nsReadSegmentFun, void*, PRUint32, PRUint32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsPipeTransport::IsNonBlocking(PRBool* nonBlocking) {
  if (!nonBlocking) return NS_ERROR_NULL_POINTER;
  *nonBlocking = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::OpenOutputStream(PRUint32, PRUint32, PRUint32, nsIOutputStream** stream) {
  if (!stream) return NS_ERROR_NULL_POINTER;
  if (mPipeState != PipeState::Initialized) return NS_ERROR_NOT_INITIALIZED;
  *stream = static_cast<nsIOutputStream*>(this);
  AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetListener(nsIStreamListener** listener) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  if (mPipeState != PipeState::Initialized) return NS_ERROR_NOT_INITIALIZED;
  *listener = static_cast<nsIStreamListener*>(this);
  AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::OnStartRequest(nsIRequest*, nsISupports*) { return NS_OK; }

NS_IMETHODIMP nsPipeTransport::OnStopRequest(nsIRequest*, nsISupports*, nsresult) { return CloseStdin(); }

NS_IMETHODIMP nsPipeTransport::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32,
                                               PRUint32 count) {
  if (!stream) return NS_ERROR_NULL_POINTER;
  char chunk[kChunkSize];
  while (count > 0) {
    PRUint32 readCount = 0;
    nsresult rv = stream->Read(chunk, count < kChunkSize ? count : kChunkSize, &readCount);
    if (NS_FAILED(rv)) {
      QM_DEBUG(sLog, "OnDataAvailable", "Error in reading from input stream, %x\n", rv);
      return rv;
    }
    if (readCount == 0) return NS_OK;
    rv = WriteSync(chunk, readCount);
    if (NS_FAILED(rv)) return rv;
    count -= readCount;
  }
  return NS_OK;
}

// ---------------------------------------------------------------------------------------
// Reading the output: input stream, asynchronous request, prompts.

NS_IMETHODIMP nsPipeTransport::OpenInputStream(PRUint32, PRUint32, PRUint32, nsIInputStream** stream) {
  QM_DEBUG(sLog, "OpenInputStream", "\n");
  if (!stream) return NS_ERROR_NULL_POINTER;
  if (mPipeState != PipeState::Initialized) return NS_ERROR_NOT_INITIALIZED;
  if (mStdoutStreamState != StreamState::None) return NS_ERROR_NOT_AVAILABLE;
  if (!mStdoutPoller) return NS_ERROR_NOT_INITIALIZED;
  mStdoutStreamState = StreamState::InputStream;
  mOutputStream = nullptr;
  mInputStream = nullptr;

  PRUint32 segmentCount = mBufferSegmentSize ? mBufferMaxSize / mBufferSegmentSize : 0;
  nsresult rv = NS_NewPipe2(getter_AddRefs(mInputStream), getter_AddRefs(mOutputStream), PR_FALSE, PR_FALSE,
                            mBufferSegmentSize, segmentCount);
  if (NS_FAILED(rv)) return rv;
  rv = mStdoutPoller->AsyncStart(mOutputStream, nullptr, PR_FALSE, 0);
  if (NS_FAILED(rv)) return rv;
  return CallQueryInterface(mInputStream.get(), stream);
}

NS_IMETHODIMP nsPipeTransport::AsyncRead(nsIStreamListener* listener, nsISupports* context, PRUint32, PRUint32,
                                         PRUint32, nsIRequest** request) {
  QM_DEBUG_BARE(sLog, "AsyncRead", ":\n");
  if (!request) return NS_ERROR_NULL_POINTER;
  if (mPipeState != PipeState::Initialized) return NS_ERROR_NOT_INITIALIZED;
  if (mStdoutStreamState != StreamState::None) return NS_ERROR_NOT_AVAILABLE;
  if (!mStdoutPoller) return NS_ERROR_NOT_INITIALIZED;
  mStdoutStreamState = StreamState::AsyncRead;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeTransportListener> pipeListener;
  if (listener) {
    {
      nsAutoLock lock(mLock);
      mListener = listener;
      mContext = context;
    }
    nsCOMPtr<nsIProxyObjectManager> proxyManager = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID, &rv);
    if (!proxyManager) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    rv = NS_NewPipe2(getter_AddRefs(mInputStream), getter_AddRefs(mOutputStream), PR_TRUE, PR_FALSE, 0, 0);
    if (NS_FAILED(rv)) return rv;
    rv = mInputStream->AsyncWait(this, 0, 0, nullptr);
    if (NS_FAILED(rv)) return rv;
    if (mNoProxy) {
      pipeListener = this;
    } else {
      rv = nsPipeTransportListenerProxy::RegisterClass();
      if (NS_SUCCEEDED(rv))
        rv = proxyManager->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(nsIPipeTransportListener),
                                             static_cast<nsIPipeTransportListener*>(this), PROXY_SYNC | PROXY_ALWAYS,
                                             getter_AddRefs(pipeListener));
    }
  }
  if (NS_SUCCEEDED(rv)) {
    PRUint32 headersMaxSize;
    {
      nsAutoLock lock(mLock);
      headersMaxSize = mHeaderProcessor ? mHeadersMaxSize : 0;
    }
    rv = mStdoutPoller->AsyncStart(mOutputStream, pipeListener, mNoProxy, headersMaxSize);
  }
  if (NS_FAILED(rv)) {
    // Nobody will write to the pipe: drop the callback, which holds the transport.
    if (mInputStream) mInputStream->AsyncWait(nullptr, 0, 0, nullptr);
    return rv;
  }
  *request = AsRequest();
  AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::OnInputStreamReady(nsIAsyncInputStream* stream) {
  QM_DEBUG_BARE(sLog, "OnInputStreamReady", ", myThread=%llx\n", qmLogThread());
  // The references are the call's own, so a Finalize meanwhile cannot release the
  // listener under it.
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  {
    nsAutoLock lock(mLock);
    listener = mListener;
    context = mContext;
  }
  if (!listener) return NS_OK;
  if (!mInputStream) return NS_ERROR_NOT_INITIALIZED;
  PRUint32 available = 0;
  nsresult rv = mInputStream->Available(&available);
  if (NS_FAILED(rv)) return rv;
  QM_DEBUG(sLog, "OnInputStreamReady", "available=%d\n", available);
  rv = listener->OnDataAvailable(AsRequest(), context, mInputStream, 0, available);
  PRUint32 left = 0;
  if (NS_SUCCEEDED(rv) && available > 0 && NS_SUCCEEDED(mInputStream->Available(&left)) && left == available) {
    // A listener that takes none of what it is offered would be offered it again at
    // once, for ever, on the poller thread: that is a failure of the listener.
    QM_DEBUG(sLog, "OnInputStreamReady", "the listener read nothing of %d bytes\n", available);
    rv = NS_ERROR_UNEXPECTED;
  }
  if (NS_FAILED(rv)) {
    // Nothing will read the pipe again: record the failure as the request's status and
    // close the pipe, so the poller's next write fails and it ends (closing the child's
    // output), rather than block on a full pipe with the child blocked behind it.
    {
      nsAutoLock lock(mLock);
      if (mCancelStatus == NS_OK) mCancelStatus = rv;
      if (mListenerStatus == NS_OK) mListenerStatus = rv;
    }
    mInputStream->CloseWithStatus(rv);
    return rv;
  }
  return stream->AsyncWait(this, 0, 0, nullptr);
}

NS_IMETHODIMP nsPipeTransport::OnOutputStreamReady(nsIAsyncOutputStream*) {
  QM_DEBUG_BARE(sLog, "OnOutputStreamReady", ", myThread=%llx\n", qmLogThread());
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) {
  QM_DEBUG_BARE(sLog, "ParseMimeHeaders", ", myThread=%llx\n", qmLogThread());
  nsCOMPtr<nsIPipeTransportHeaders> processor;
  {
    nsAutoLock lock(mLock);
    processor = mHeaderProcessor;
  }
  if (!processor) return NS_ERROR_FAILURE;
  return processor->ParseMimeHeaders(headers, count, contentLength);
}

NS_IMETHODIMP nsPipeTransport::StartRequest() {
  QM_DEBUG_BARE(sLog, "StartRequest", ", myThread=%llx\n", qmLogThread());
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  {
    nsAutoLock lock(mLock);
    listener = mListener;
    context = mContext;
  }
  if (!listener) return NS_OK;
  nsresult rv = listener->OnStartRequest(AsRequest(), context);
  if (NS_FAILED(rv)) return rv;
  nsAutoLock lock(mLock);
  mStartedRequest = true;
  return NS_OK;
}

bool nsPipeTransport::TakeListenerForStop(nsresult status, nsCOMPtr<nsIStreamListener>& listener,
                                          nsCOMPtr<nsISupports>& context, nsresult* stopStatus) {
  if (!mStartedRequest || !mListener) return false;
  if (NS_FAILED(mListenerStatus)) {
    // The listener ended the data itself: it hears its own failure, whatever stopped the
    // read afterwards.
    *stopStatus = mListenerStatus;
  } else if (mCancelStatus == NS_OK && status == NS_OK) {
    *stopStatus = mReadCut ? NS_BINDING_ABORTED : NS_OK;
    // The request is no longer pending.
    mCancelStatus = NS_BINDING_ABORTED;
  } else {
    return false;
  }
  mStartedRequest = false;
  listener = mListener;
  context = mContext;
  return true;
}

NS_IMETHODIMP nsPipeTransport::StopRequest(nsresult status) {
  QM_DEBUG_BARE(sLog, "StopRequest", ", myThread=%llx, status=%x\n", qmLogThread(), status);
  nsCOMPtr<nsIStreamListener> listener;
  nsCOMPtr<nsISupports> context;
  nsresult stopStatus = NS_OK;
  bool owed;
  {
    nsAutoLock lock(mLock);
    owed = TakeListenerForStop(status, listener, context, &stopStatus);
  }
  if (owed) listener->OnStopRequest(AsRequest(), context, stopStatus);
  if (!mNoProxy) Finalize(false);
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::ExecPrompt(const char* command, const char* prompt, PRInt32 maxOutputLen,
                                          PRBool clearPrev, char** result) try {
  QM_DEBUG(sLog, "ExecPrompt", "command='%s', prompt='%s', maxOutputLen=%d, clearPrev=%x\n",
           command ? command : "", prompt ? prompt : "", maxOutputLen, clearPrev);
  if (!result) return NS_ERROR_NULL_POINTER;
  nsresult rv;
  if (!mInputStream) {
    nsCOMPtr<nsIInputStream> ignored;
    rv = OpenInputStream(0, 0xFFFFFFFF, 0, getter_AddRefs(ignored));
    if (NS_FAILED(rv)) return rv;
  }
  if (mStdoutStreamState != StreamState::InputStream) return NS_ERROR_NOT_AVAILABLE;

  char chunk[kChunkSize];
  if (clearPrev) {
    PRUint32 available = 0;
    if (NS_FAILED(mInputStream->Available(&available))) available = 0;
    QM_DEBUG(sLog, "ExecPrompt", "available=%d\n", available);
    while (available > 0) {
      PRUint32 readCount = 0;
      rv = mInputStream->Read(chunk, available < kChunkSize ? available : kChunkSize, &readCount);
      if (NS_FAILED(rv)) return rv;
      if (readCount == 0) break;
      available -= readCount;
    }
    mExecBuf.Truncate();
  }

  if (command && *command) {
    PRUint32 written = 0;
    rv = Write(command, (PRUint32)strlen(command), &written);
    if (NS_FAILED(rv)) return rv;
  }

  PRInt32 resultLength = -1;
  PRUint32 promptLength = prompt ? (PRUint32)strlen(prompt) : 0;
  if (maxOutputLen != 0) {
    bool atStartTest = promptLength > 1 && prompt[0] == '\n';
    PRUint32 searchOffset = 0;
    PRInt32 allowance = maxOutputLen > 0 ? maxOutputLen : (PRInt32)kChunkSize;
    while (allowance > 0) {
      PRUint32 readCount = 0;
      rv = mInputStream->Read(chunk, kChunkSize, &readCount);
      if (NS_FAILED(rv)) return rv;
      if (readCount == 0) break;
      mExecBuf.Append(chunk, readCount);

      if (atStartTest && mExecBuf.Length() >= promptLength - 1) {
        // A prompt that begins with a newline, met at the very start: the answer is empty.
        if (memcmp(mExecBuf.get(), prompt + 1, promptLength - 1) == 0) {
          mExecBuf.Cut(0, promptLength - 1);
          resultLength = 0;
          break;
        }
        atStartTest = false;
      }
      if (promptLength > 0 && mExecBuf.Length() >= promptLength) {
        PRInt32 position = mExecBuf.Find(prompt, searchOffset);
        if (position != nsCString::kNotFound) {
          if (prompt[0] == '\n') {
            // The newline stays as the last byte of the answer.
            resultLength = position + 1;
            mExecBuf.Cut((PRUint32)position + 1, promptLength - 1);
          } else {
            resultLength = position;
            mExecBuf.Cut((PRUint32)position, promptLength);
          }
          break;
        }
        // A prompt split across reads is still found.
        searchOffset = mExecBuf.Length() - promptLength + 1;
      }
      if (maxOutputLen > 0) allowance -= (PRInt32)readCount;
    }
    if (resultLength < 0) resultLength = (PRInt32)mExecBuf.Length();
  }

  nsCString answer;
  if (resultLength > 0) {
    mExecBuf.Left(answer, (PRUint32)resultLength);
    mExecBuf.Cut(0, (PRUint32)resultLength);
  }
  answer.ReplaceChar('\0', '0');
  *result = PL_strdup(answer.get());
  if (!*result) return NS_ERROR_OUT_OF_MEMORY;
  QM_DEBUG(sLog, "ExecPrompt", "*_retval='%s'\n", *result);
  return NS_OK;
}
QM_CATCH_ALLOC

// ---------------------------------------------------------------------------------------
// nsIRequest.

NS_IMETHODIMP nsPipeTransport::GetName(nsACString& name) try {
  name.Assign(mCommand.IsEmpty() ? mExecutable : mCommand);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeTransport::IsPending(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *pending = mCancelStatus == NS_OK;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *status = mCancelStatus;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::Cancel(nsresult status) {
  QM_DEBUG_BARE(sLog, "Cancel", ", myThread=%llx, status=%x\n", qmLogThread(), status);
  if (status == NS_OK) return NS_ERROR_FAILURE;
  {
    nsAutoLock lock(mLock);
    if (mCancelStatus == NS_OK) mCancelStatus = status;
  }
  StopRequest(status);
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsPipeTransport::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP nsPipeTransport::GetLoadGroup(nsILoadGroup** loadGroup) {
  if (!loadGroup) return NS_ERROR_NULL_POINTER;
  return mLoadGroup.CopyTo(loadGroup);
}

NS_IMETHODIMP nsPipeTransport::SetLoadGroup(nsILoadGroup* loadGroup) {
  mLoadGroup = loadGroup;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::GetLoadFlags(nsLoadFlags* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP nsPipeTransport::SetLoadFlags(nsLoadFlags flags) {
  mLoadFlags = flags;
  return NS_OK;
}
