// nsIPCService: start-up and shutdown of the shared console, the random utilities, and
// running commands (synchronously, asynchronously with a request) and string channels.
#include "ipc/nsIPCService.h"

#include <plstr.h>
#include <prinrval.h>
#include <prlock.h>
#include <prrng.h>
#include <prtime.h>

#include <cstring>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/nsIPCBuffer.h"
#include "ipc/nsIPCRequest.h"
#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsIAsyncStream.h"
#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "qmLog.h"
#include "nsNoThrow.h"

namespace {
const qmLog sLog("nsIPCService");
const char kVersion[] = "1.0.2.0";
const char kHexDigits[] = "0123456789abcdef";
const PRInt32 kConsoleRows = 500;
const PRInt32 kConsoleColumns = 80;
const PRUint32 kCookieDigits = 8;
// No caller means more random digits than this: a larger count is refused.
const PRUint32 kMaxRandomHexDigits = 1u << 26;

// A copy of text in an nsMemory allocation, or null.
char* CopyText(const nsCString& text) { return static_cast<char*>(nsMemory::Clone(text.get(), text.Length() + 1)); }
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsIPCService, NS_QI_ENTRY(nsIPCService, nsIIPCService),
                                   NS_QI_ENTRY(nsIPCService, nsIObserver),
                                   NS_QI_ENTRY_VIA(nsIPCService, nsISupports, nsIIPCService))

nsIPCService::nsIPCService() {
  static bool sAnnounced = false;
  if (!sAnnounced) {
    sAnnounced = true;
    QM_RAW(sLog, PR_LOG_ALWAYS, "Logging nsIPCService...\n");
  }
  sLog.Ctor(this, false);
}

nsIPCService::~nsIPCService() {
  sLog.Dtor(this, false);
  // A service that was never told "xpcom-shutdown" still ends its console.
  if (mConsole) mConsole->Shutdown();
}

nsresult nsIPCService::Init() try {
  QM_DEBUG(sLog, "Init", "\n");
  if (mInitialized) return NS_OK;
  mInitialized = true;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID, &rv);
  if (!console) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = console->Open(kConsoleRows, kConsoleColumns, PR_FALSE);
  if (NS_FAILED(rv)) return rv;
  mConsole = console;

  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->AddObserver(this, NS_XPCOM_SHUTDOWN_OBSERVER_ID, PR_FALSE);
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult nsIPCService::Shutdown() {
  QM_DEBUG(sLog, "Shutdown", "\n");
  if (!mInitialized) return NS_OK;
  // The observer service may hold the last reference other than the caller's.
  nsCOMPtr<nsIIPCService> kungFuDeathGrip(this);
  if (mConsole) {
    mConsole->Shutdown();
    mConsole = nullptr;
  }
  IPC_FreeErrorConsole();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->RemoveObserver(this, NS_XPCOM_SHUTDOWN_OBSERVER_ID);
  mInitialized = false;
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::Observe(nsISupports*, const char* topic, const PRUnichar*) try {
  QM_DEBUG(sLog, "Observe", "%s\n", topic ? topic : "(null)");
  if (topic && PL_strcmp(topic, NS_XPCOM_SHUTDOWN_OBSERVER_ID) == 0) Shutdown();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCService::GetVersion(char** version) try {
  if (!version) return NS_ERROR_NULL_POINTER;
  *version = CopyText(nsCString(kVersion));
  return *version ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCService::GetConsole(nsIPipeConsole** console) {
  QM_DEBUG(sLog, "GetConsole", "\n");
  if (!console || !mConsole) return NS_ERROR_FAILURE;
  return mConsole.CopyTo(console);
}

NS_IMETHODIMP nsIPCService::GetRandomTime(PRUint32* value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  PRExplodedTime now;
  PR_ExplodeTime(PR_Now(), PR_LocalTimeParameters, &now);
  PRUint32 timePart = (PRUint32)now.tm_sec * 1000000u + (PRUint32)now.tm_usec;
  PRUint32 counterPart = (PRUint32)PR_IntervalNow() & 0xFFFu;
  *value = (timePart << 12) | counterPart;
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::GetRandomHex(PRUint32 digits, char** hex) {
  QM_DEBUG(sLog, "GetRandomHex", "%u\n", digits);
  if (!hex) return NS_ERROR_NULL_POINTER;
  *hex = nullptr;
  if (digits == 0) return NS_ERROR_FAILURE;
  if (digits > kMaxRandomHexDigits) return NS_ERROR_INVALID_ARG;
  const PRUint32 byteCount = digits / 2 + (digits & 1);
  unsigned char* noise = static_cast<unsigned char*>(nsMemory::Alloc(byteCount));
  char* text = static_cast<char*>(nsMemory::Alloc(digits + 1));
  nsresult rv = NS_OK;
  if (!noise || !text) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  } else if (PR_GetRandomNoise(noise, byteCount) < byteCount) {
    rv = NS_ERROR_NOT_AVAILABLE;
  } else {
    // Two digits a byte; an odd count takes one digit (the low four bits) of the last.
    PRUint32 at = 0;
    for (PRUint32 i = 0; i < byteCount; ++i) {
      if (at + 1 < digits) text[at++] = kHexDigits[noise[i] >> 4];
      text[at++] = kHexDigits[noise[i] & 0xF];
    }
    text[digits] = '\0';
  }
  if (noise) {
    // The noise is the secret the digits show; it does not stay behind in freed memory.
    memset(noise, 0, byteCount);
    nsMemory::Free(noise);
  }
  if (NS_FAILED(rv)) {
    if (text) nsMemory::Free(text);
    return rv;
  }
  *hex = text;
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::GetCookie(char** cookie) try {
  if (!cookie) return NS_ERROR_NULL_POINTER;
  if (mCookie.IsEmpty()) {
    // The cookie is a secret: its bits come from the system's random source, not from the
    // clock, and it is never logged.
    unsigned char noise[4];
    if (PR_GetRandomNoise(noise, sizeof noise) < sizeof noise) return NS_ERROR_NOT_AVAILABLE;
    PRUint32 number = (PRUint32)noise[0] | (PRUint32)noise[1] << 8 | (PRUint32)noise[2] << 16 |
                      (PRUint32)noise[3] << 24;
    nsCString text;
    for (PRUint32 i = 0; i < kCookieDigits; ++i) text.Append(kHexDigits[(number >> (4 * i)) & 0xF]);
    mCookie = text;
  }
  *cookie = CopyText(mCookie);
  return *cookie ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
QM_CATCH_ALLOC

// ---------------------------------------------------------------------------------------
// Running commands

namespace {
// The shell that runs ExecSh-style commands; the whole command is its one argument.
#ifdef _WIN32
// The command interpreter, found by the system's search like any program.
const char kShell[] = "cmd.exe";
const char kShellCommandOption[] = "/c";
#else
const char kShell[] = "/bin/sh";
const char kShellCommandOption[] = "-c";
#endif
// The cap on a synchronous execution's output and on its error text.
const PRUint32 kMaxExecOutput = 2000000;
const PRUint32 kReadChunk = 1024;
// How long a synchronous execution waits for the rest of the error text once the output
// has ended and again once the child has been reaped.
const PRUint32 kErrorTextWaitMs = 200;
// The capacity of the in-process pipe between a synchronous execution's output reader
// and this thread.
const PRUint32 kExecPipeBufferMaxSize = 65536;

// The caller's pre-input and input, read in place by the stdin writer of a synchronous
// execution, which outlives neither: Detach (once the child is gone) cuts the stream off
// from them, so that a writer thread still running afterwards reads no more of them.
class BorrowedInput final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  BorrowedInput(const char* first, PRUint32 firstLength, const char* second, PRUint32 secondLength)
      : mLock(PR_NewLock()), mFirst(first), mFirstLength(firstLength), mSecond(second), mSecondLength(secondLength) {}
  bool IsValid() const { return mLock != nullptr; }
  void Detach() {
    PR_Lock(mLock);
    mDetached = true;
    PR_Unlock(mLock);
  }
  NS_IMETHOD Close() override {
    Detach();
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* count) override {
    if (!count) return NS_ERROR_NULL_POINTER;
    PR_Lock(mLock);
    nsresult rv = mDetached ? NS_BASE_STREAM_CLOSED : NS_OK;
    *count = mDetached ? 0 : mFirstLength + mSecondLength - mOffset;
    PR_Unlock(mLock);
    return rv;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    if (!buffer && count) return NS_ERROR_NULL_POINTER;
    return ReadSegments(NS_CopySegmentToBuffer, buffer, count, read);
  }
  // Each piece is copied out under the lock (the caller's bytes may go the moment it is
  // released) and handed to the writer with no lock held: the writer blocks on the
  // child's input pipe, and Detach must never wait for that.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override {
    if (!writer || !read) return NS_ERROR_NULL_POINTER;
    *read = 0;
    char piece[4096];
    while (count > 0) {
      PR_Lock(mLock);
      if (mDetached) {
        PR_Unlock(mLock);
        return *read ? NS_OK : NS_BASE_STREAM_CLOSED;
      }
      PRUint32 left = mFirstLength + mSecondLength - mOffset;
      if (left == 0) {
        PR_Unlock(mLock);
        break;
      }
      const char* from = mOffset < mFirstLength ? mFirst + mOffset : mSecond + (mOffset - mFirstLength);
      PRUint32 span = mOffset < mFirstLength ? mFirstLength - mOffset : left;
      if (span > count) span = count;
      if (span > sizeof piece) span = sizeof piece;
      std::memcpy(piece, from, span);
      PR_Unlock(mLock);
      PRUint32 taken = 0;
      nsresult writerRv = writer(this, closure, piece, *read, span, &taken);
      if (NS_FAILED(writerRv) || taken == 0) break;
      if (taken > span) taken = span;
      PR_Lock(mLock);
      mOffset += taken;  // only the one writer thread reads, so the offset is still ours
      PR_Unlock(mLock);
      *read += taken;
      count -= taken;
    }
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~BorrowedInput() {
    if (mLock) PR_DestroyLock(mLock);
  }
  PRLock* mLock;
  const char* mFirst;
  const PRUint32 mFirstLength;
  const char* mSecond;
  const PRUint32 mSecondLength;
  PRUint32 mOffset = 0;
  bool mDetached = false;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(BorrowedInput, nsIInputStream)

// Hands the pre-input and then the input to the child through one stdin writer thread,
// which closes the child's input at the end; with neither, the input is closed at once.
// Both go the same way so that a large pre-input cannot block the calling thread while
// it is also the one that must read the child's output. With borrowed, the writer reads
// the caller's bytes in place through *borrowed, which the caller detaches before they
// go; otherwise it reads a copy of its own.
nsresult FeedInput(nsIPipeTransport* transport, const char* preInput, const char* inputData, PRUint32 inputLength,
                   nsCOMPtr<nsIInputStream>* borrowed = nullptr) {
  PRUint32 preLength = preInput ? (PRUint32)strlen(preInput) : 0;
  if (!inputData) inputLength = 0;
  if ((PRUint64)preLength + inputLength > PR_UINT32_MAX) return NS_ERROR_INVALID_ARG;
  PRUint32 total = preLength + inputLength;
  if (total == 0) return transport->CloseStdin();
  if (borrowed) {
    nsCOMPtr<nsIInputStream> stream = new (std::nothrow) BorrowedInput(preInput, preLength, inputData, inputLength);
    if (!stream) return NS_ERROR_OUT_OF_MEMORY;
    BorrowedInput* input = static_cast<BorrowedInput*>(stream.get());
    if (!input->IsValid()) return NS_ERROR_OUT_OF_MEMORY;
    *borrowed = stream;
    return transport->WriteAsync(stream, total, PR_TRUE);
  }
  char* copy = static_cast<char*>(nsMemory::Alloc(total));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  if (preLength) memcpy(copy, preInput, preLength);
  if (inputLength) memcpy(copy + preLength, inputData, inputLength);
  nsCOMPtr<nsIInputStream> stream;
  if (NS_FAILED(NS_NewByteArrayInputStream(getter_AddRefs(stream), copy, total))) {
    nsMemory::Free(copy);
    return NS_ERROR_FAILURE;
  }
  return transport->WriteAsync(stream, total, PR_TRUE);
}

// The content-type rule of channels: the type is the text before the first ";", lower
// case and without white space; the charset is what follows "charset=" (any case) after
// the ";", without white space.
void SplitContentType(const nsCString& value, nsCString& type, nsCString& charset) {
  static const char kWhiteSpace[] = " \t\r\n\f\v";
  PRInt32 semicolon = value.FindChar(';');
  if (semicolon == nsCString::kNotFound) {
    type = value;
  } else {
    type = value.Substring(0, (PRUint32)semicolon);
    nsCString parameters = value.Substring((PRUint32)semicolon + 1);
    nsCString lower = parameters;
    lower.ToLowerCase();
    PRInt32 at = lower.Find("charset=");
    if (at != nsCString::kNotFound) {
      charset = parameters.Substring((PRUint32)at + 8);
      charset.StripChars(kWhiteSpace);
    }
  }
  type.ToLowerCase();
  type.StripChars(kWhiteSpace);
}

// The child's output, collected in one growing nsMemory block so that it can be handed
// out without another copy.
class OutputCollector {
 public:
  ~OutputCollector() {
    if (mData) nsMemory::Free(mData);
  }
  // Room for kReadChunk more bytes and a terminating NUL; false when out of memory.
  bool Reserve() {
    if (mLength + kReadChunk + 1 <= mCapacity) return true;
    PRUint32 capacity = mCapacity ? mCapacity * 2 : 16 * kReadChunk;
    char* grown = static_cast<char*>(nsMemory::Realloc(mData, capacity));
    if (!grown) return false;
    mData = grown;
    mCapacity = capacity;
    return true;
  }
  char* End() { return mData + mLength; }
  void Grow(PRUint32 count) { mLength += count; }
  PRUint32 Length() const { return mLength; }
  // Hands the bytes out with a terminating NUL; as text, NUL bytes become '0'.
  char* Release(bool asText) {
    if (!Reserve()) return nullptr;
    mData[mLength] = '\0';
    if (asText) {
      for (PRUint32 i = 0; i < mLength; ++i)
        if (!mData[i]) mData[i] = '0';
    }
    char* data = mData;
    mData = nullptr;
    return data;
  }

 private:
  char* mData = nullptr;
  PRUint32 mLength = 0;
  PRUint32 mCapacity = 0;
};

// Ends a synchronous execution on every path: the child is ended and reaped first, so
// that its copy of the error pipe is closed; then the error buffer's reader is joined
// (for a bounded time), which takes in everything the child wrote before it ended rather
// than what happened to have arrived when the output ended; the buffer is shut down
// last, which also ends a reader still waiting on a pipe that another process holds.
class ExecPipeEnd {
 public:
  ~ExecPipeEnd() {
    EndChild();
    if (errorBuffer) errorBuffer->Shutdown();
  }
  void EndChild() {
    if (transport) transport->Terminate();
    if (input) static_cast<BorrowedInput*>(input.get())->Detach();
    if (errorBuffer && !mJoined) errorBuffer->Join();
    mJoined = true;
  }
  nsCOMPtr<nsIPipeTransport> transport;
  nsCOMPtr<nsIIPCBuffer> errorBuffer;
  nsCOMPtr<nsIInputStream> input;  // the caller's bytes, borrowed by the stdin writer

 private:
  bool mJoined = false;
};
}  // namespace

nsresult nsIPCService::ExecCommand(const char* command, PRBool useShell, const char** env, PRUint32 envCount,
                                   nsIPipeListener* console, nsIPipeTransport** result) try {
  QM_DEBUG(sLog, "ExecCommand", "%s [%d]\n", command ? command : "(null)", envCount);
  if (!command || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  if (!transport) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  if (useShell) {
    // The command is one argument of the shell and is not split again here.
    const char* args[] = {kShellCommandOption, command};
    rv = transport->Init(kShell, args, 2, env, envCount, 0, "", PR_FALSE, PR_FALSE, console);
  } else {
    rv = transport->InitCommand(command, env, envCount, 0, "", PR_FALSE, PR_FALSE, console);
  }
  if (NS_FAILED(rv)) return rv;
  *result = transport.forget();
  return NS_OK;
}
QM_CATCH_ALLOC

namespace {
// Exec and ExecSh report no status, so a run whose status was lost is only a failure to
// them: the output ExecPipe still hands out with it is dropped.
nsresult TextOnly(nsresult rv, char** output) {
  if (rv == NS_ERROR_NOT_AVAILABLE && output && *output) {
    nsMemory::Free(*output);
    *output = nullptr;
  }
  return rv;
}
}  // namespace

NS_IMETHODIMP nsIPCService::ExecSh(const char* command, char** output) {
  PRInt32 status = 0;
  return TextOnly(
      ExecPipe(command, PR_TRUE, nullptr, nullptr, 0, nullptr, 0, output, nullptr, nullptr, nullptr, &status), output);
}

NS_IMETHODIMP nsIPCService::Exec(const char* command, char** output) {
  PRInt32 status = 0;
  return TextOnly(
      ExecPipe(command, PR_FALSE, nullptr, nullptr, 0, nullptr, 0, output, nullptr, nullptr, nullptr, &status), output);
}

NS_IMETHODIMP nsIPCService::ExecPipe(const char* command, PRBool useShell, const char* preInput, const char* inputData,
                                     PRUint32 inputLength, const char** env, PRUint32 envCount, char** outputData,
                                     PRUint32* outputLength, char** errorData, PRUint32* errorLength,
                                     PRInt32* status) try {
  QM_DEBUG(sLog, "ExecPipe", "%s (%d)\n", command ? command : "(null)", inputLength);
  if (!command || !outputData || !status) return NS_ERROR_NULL_POINTER;
  *status = 0;
  *outputData = nullptr;
  // Error data comes with its length; without a place for it nothing is started.
  if (errorData && !errorLength) return NS_ERROR_NULL_POINTER;
  nsresult rv = NS_OK;
  ExecPipeEnd end;

  nsCOMPtr<nsIPipeListener> errorConsole;
  if (errorData) {
    *errorData = nullptr;
    *errorLength = 0;
    // The buffer is this call's own, made directly: its joins are bounded, because a
    // process that outlives the child (a background grandchild) may keep the error pipe
    // open for ever. Both the stdout poller's join at the end of the output and ours
    // after the child has been reaped then take what has arrived and go on.
    nsCOMPtr<nsIPCBuffer> buffer = new (std::nothrow) nsIPCBuffer();
    if (!buffer) return NS_ERROR_OUT_OF_MEMORY;
    buffer->SetJoinTimeout(PR_MillisecondsToInterval(kErrorTextWaitMs));
    end.errorBuffer = buffer.get();
    rv = end.errorBuffer->Open((PRInt32)kMaxExecOutput, PR_FALSE);
    if (NS_FAILED(rv)) return rv;
    errorConsole = do_QueryInterface(end.errorBuffer.get());
    if (!errorConsole) return NS_ERROR_FAILURE;
  }

  rv = ExecCommand(command, useShell, env, envCount, errorConsole, getter_AddRefs(end.transport));
  if (NS_FAILED(rv)) return rv;
  // Room for the reader thread to run ahead of the 1024-byte reads below, rather than
  // stopping every 8 KiB until this thread has caught up.
  end.transport->SetBufferMaxSize(kExecPipeBufferMaxSize);
  nsCOMPtr<nsIInputStream> output;
  rv = end.transport->OpenInputStream(0, PR_UINT32_MAX, 0, getter_AddRefs(output));
  if (NS_FAILED(rv)) return rv;
  // Everything is read to the end before any of it is used: this thread wakes for every
  // half pipe of output, not for every piece the reader thread passes on.
  PRUint32 readBatch = kExecPipeBufferMaxSize / 2;
  (void)NS_SetPipeReadBatch(output, readBatch);
  rv = FeedInput(end.transport, preInput, inputData, inputLength, &end.input);
  if (NS_FAILED(rv)) return rv;

  OutputCollector collected;
  for (;;) {
    if (!collected.Reserve()) return NS_ERROR_OUT_OF_MEMORY;
    // Near the cap the batch shrinks to the bytes that would pass it, so that the first
    // byte too many wakes this thread: a child that overflows and then keeps its output
    // open is failed at once, not waited for.
    PRUint32 toOverflow = kMaxExecOutput + 1 - collected.Length();
    if (toOverflow < readBatch) {
      readBatch = toOverflow;
      (void)NS_SetPipeReadBatch(output, readBatch);
    }
    PRUint32 read = 0;
    rv = output->Read(collected.End(), kReadChunk, &read);
    if (NS_FAILED(rv)) return rv;
    if (read == 0) break;
    collected.Grow(read);
    if (collected.Length() > kMaxExecOutput) {
      QM_DEBUG(sLog, "ExecPipe", "OVERFLOW - %d chars read on stdout\n", collected.Length());
      return NS_ERROR_FAILURE;
    }
  }
  output->Close();
  end.EndChild();
  // The child has been reaped: a status that could not be collected (the host has the
  // system reap its children) fails the call with NS_ERROR_NOT_AVAILABLE and status -1,
  // never a status that would read as a success; the output and error text the child
  // wrote are still handed out with it, so nothing it wrote is lost.
  PRInt32 exitStatus = 0;
  nsresult statusRv = end.transport->ExitCode(&exitStatus);
  if (NS_FAILED(statusRv)) {
    *status = -1;
    if (statusRv != NS_ERROR_NOT_AVAILABLE) return statusRv;
  }

  if (errorData) {
    rv = end.errorBuffer->GetByteData(errorLength, errorData);
    if (NS_FAILED(rv)) return rv;
  }
  *outputData = collected.Release(!outputLength);
  if (!*outputData) {
    if (errorData && *errorData) {
      nsMemory::Free(*errorData);
      *errorData = nullptr;
      *errorLength = 0;
    }
    return NS_ERROR_OUT_OF_MEMORY;
  }
  if (outputLength) *outputLength = collected.Length();
  if (NS_FAILED(statusRv)) return statusRv;
  *status = exitStatus;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCService::ExecAsync(const char* command, PRBool useShell, const char* preInput,
                                      const char* inputData, PRUint32 inputLength, const char** env,
                                      PRUint32 envCount, nsIPipeListener* outputListener,
                                      nsIPipeListener* errorConsole, nsIRequestObserver* observer,
                                      nsIIPCRequest** request) try {
  QM_DEBUG(sLog, "ExecAsync", "%s (%d)\n", command ? command : "(null)", inputLength);
  if (!command || !request) return NS_ERROR_NULL_POINTER;
  *request = nullptr;
  nsCOMPtr<nsIPipeTransport> transport;
  nsresult rv = ExecCommand(command, useShell, env, envCount, errorConsole, getter_AddRefs(transport));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIIPCRequest> ipcRequest = new (std::nothrow) nsIPCRequest();
  if (!ipcRequest) {
    transport->Terminate();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  ipcRequest->Init(command, transport, outputListener, errorConsole);

  bool observing = false;
  if (outputListener && observer) {
    rv = outputListener->Observe(observer, ipcRequest);
    observing = NS_SUCCEEDED(rv);
  }
  if (NS_SUCCEEDED(rv)) {
    nsIStreamListener* listener = outputListener ? static_cast<nsIStreamListener*>(outputListener)
                                                 : static_cast<nsIStreamListener*>(mConsole.get());
    nsCOMPtr<nsIRequest> asyncRequest;
    rv = transport->AsyncRead(listener, nullptr, 0, PR_UINT32_MAX, 0, getter_AddRefs(asyncRequest));
  }
  if (NS_SUCCEEDED(rv)) rv = FeedInput(transport, preInput, inputData, inputLength);
  if (NS_FAILED(rv)) {
    // The listener would otherwise keep the request (its observer context) and the
    // request the listener, for ever.
    if (observing) outputListener->Observe(nullptr, nullptr);
    ipcRequest->Close(PR_FALSE);
    return rv;
  }
  *request = ipcRequest.forget();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCService::NewStringChannel(nsIURI* uri, const nsACString& contentType,
                                             const nsACString& contentCharset, const char* data,
                                             nsIChannel** channel) try {
  QM_DEBUG(sLog, "NewStringChannel", "\n");
  if (!channel) return NS_ERROR_NULL_POINTER;
  *channel = nullptr;
  // The stream reads its own copy of the text, so the channel outlives the caller's string.
  nsCOMPtr<nsISupports> streamObject;
  nsresult rv = NS_NewCharInputStream(getter_AddRefs(streamObject), data ? data : "");
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIInputStream> stream = do_QueryInterface(streamObject.get());
  if (!stream) return NS_ERROR_FAILURE;

  nsCString type(contentType);
  nsCString charset(contentCharset);
  if (charset.IsEmpty()) SplitContentType(contentType, type, charset);

  nsCOMPtr<nsIInputStreamChannel> streamChannel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID, &rv);
  if (!streamChannel) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  nsresult uriResult = streamChannel->SetURI(uri);
  nsresult streamResult = streamChannel->SetContentStream(stream);
  nsresult typeResult = streamChannel->SetContentType(type);
  nsresult charsetResult = streamChannel->SetContentCharset(charset);
  if (NS_FAILED(uriResult) || NS_FAILED(streamResult) || NS_FAILED(typeResult) || NS_FAILED(charsetResult))
    return uriResult | streamResult | typeResult | charsetResult;
  *channel = streamChannel.forget();
  return NS_OK;
}
QM_CATCH_ALLOC
