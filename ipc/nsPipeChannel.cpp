// nsPipeChannel: the channel over a pipe transport -- its start, the header block at the
// head of the output, content sniffing, and the hand-over of every notification to the
// caller's thread. OnDataAvailable runs on the transport's reader thread; the rest on the
// thread that opened the channel (see nsPipeChannel.h).
#include "ipc/nsPipeChannel.h"

#include <algorithm>
#include <string>
#include <utility>

#include "ipc/nsAutoLock.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIMIMEService.h"
#include "nsIProxyObjectManager.h"
#include "nsPlatformCID.h"
#include "qmLog.h"
#include "nsNoThrow.h"

namespace {

const qmLog sLog("nsPipeChannel");
const char kUnknownContentType[] = "application/x-unknown-content-type";
const char kWhiteSpace[] = " \t\r\n\f\v";
const nsCID kAsyncStreamListenerCID = NS_ASYNCSTREAMLISTENER_CID;
const PRUint32 kDiscardChunk = 1024;

// The bytes that still count as text when the first block of output is sniffed.
bool IsTextByte(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || (c >= 0x20 && c <= 0x7E);
}

void ReplaceAll(nsCString& text, const char* from, const char* to) {
  std::string& data = text.Data();
  const std::string pattern(from), replacement(to);
  for (size_t at = data.find(pattern); at != std::string::npos; at = data.find(pattern, at + replacement.size()))
    data.replace(at, pattern.size(), replacement);
}

void TrimSpaces(nsCString& text, bool leading) {
  std::string& data = text.Data();
  data.erase(data.find_last_not_of(' ') + 1);  // all spaces: npos + 1 erases everything
  if (leading) data.erase(0, std::min(data.find_first_not_of(' '), data.size()));
}

// A Content-Length value: an optional sign and decimal digits that fit 32 bits.
bool ParseDecimal(const nsCString& text, PRInt32* value) {
  const std::string& data = text.Data();
  size_t i = 0;
  bool negative = false;
  if (i < data.size() && (data[i] == '-' || data[i] == '+')) negative = data[i++] == '-';
  if (i == data.size()) return false;
  PRInt64 result = 0;
  for (; i < data.size(); ++i) {
    if (data[i] < '0' || data[i] > '9') return false;
    result = result * 10 + (data[i] - '0');
    if (result > (PRInt64)PR_INT32_MAX + 1) return false;
  }
  if (negative) result = -result;
  if (result > PR_INT32_MAX) return false;
  *value = (PRInt32)result;
  return true;
}

// Reads and drops count bytes of stream (the output of a read that has no listener).
nsresult DiscardBytes(nsIInputStream* stream, PRUint32 count) {
  char buffer[kDiscardChunk];
  while (count > 0) {
    PRUint32 read = 0;
    nsresult rv = stream->Read(buffer, count < kDiscardChunk ? count : kDiscardChunk, &read);
    if (NS_FAILED(rv)) return rv;
    if (read == 0) break;
    count -= read;
  }
  return NS_OK;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsPipeChannel, NS_QI_ENTRY(nsPipeChannel, nsIPipeChannel),
                                   NS_QI_ENTRY_VIA(nsPipeChannel, nsIChannel, nsIPipeChannel),
                                   NS_QI_ENTRY_VIA(nsPipeChannel, nsIRequest, nsIPipeChannel),
                                   NS_QI_ENTRY(nsPipeChannel, nsIStreamListener),
                                   NS_QI_ENTRY(nsPipeChannel, nsIPipeTransportHeaders),
                                   NS_QI_ENTRY_VIA(nsPipeChannel, nsISupports, nsIPipeChannel))

nsPipeChannel::nsPipeChannel()
    : mContentType(kUnknownContentType), mHeaderContentType(kUnknownContentType), mLock(PR_NewLock()) {
  sLog.Ctor(this);
}

nsPipeChannel::~nsPipeChannel() {
  sLog.Dtor(this);
  Finalize(true);
  mOwner = nullptr;
  if (mLock) PR_DestroyLock(mLock);
}

nsresult nsPipeChannel::Finalize(bool fromDestructor) {
  if (mFinalized) return NS_OK;
  mFinalized = true;
  QM_DEBUG(sLog, "Finalize", "\n");
  nsCOMPtr<nsIPipeChannel> self;
  if (!fromDestructor) self = this;

  // Released once the lock is let go.
  nsCOMPtr<nsIAsyncStreamListener> listener;
  nsCOMPtr<nsIProgressEventSink> sink;
  {
    nsAutoLock lock(mLock);
    mChannelState = ChannelState::kDone;
    listener.adopt(mAsyncListener.forget());
    sink.adopt(mProgressSink.forget());
  }
  if (mStatus == NS_OK) mStatus = NS_BINDING_ABORTED;

  nsresult rv = NS_OK;
  if (mPipeTransport) rv = mPipeTransport->Terminate();
  mPipeTransport = nullptr;
  mTransportRequest = nullptr;
  mURI = nullptr;
  mOriginalURI = nullptr;
  mLoadGroup = nullptr;
  mNotificationCallbacks = nullptr;
  mContext = nullptr;
  return rv;
}

// nsIPipeChannel

NS_IMETHODIMP nsPipeChannel::Init(nsIURI* uri, const char* executable, const char** args, PRUint32 argCount,
                                  const char** env, PRUint32 envCount, PRUint32 timeoutMS, const char* killString,
                                  PRBool noMimeHeaders, PRBool mergeStderr, PRBool keepOriginalURI,
                                  nsIPipeListener* console) try {
  QM_DEBUG(sLog, "Init", "executable=%s [%u]\n", executable ? executable : "(null)", envCount);
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  if (mChannelState != ChannelState::kCreated || mFinalized) return NS_ERROR_ALREADY_INITIALIZED;

  mKeepOriginalURI = keepOriginalURI;
  mNoMimeHeaders = noMimeHeaders;
  mURI = uri;
  mOriginalURI = uri;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  if (url) {
    nsCOMPtr<nsIMIMEService> mimeService = do_GetService(NS_MIMESERVICE_CONTRACTID, &rv);
    if (!mimeService) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    nsCString type;
    if (NS_SUCCEEDED(mimeService->GetTypeFromURI(uri, type)) && !type.IsEmpty()) mContentType = type;
  }

  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  if (!transport) {
    QM_DEBUG(sLog, "Init", "Failed to create pipe transport instance\n");
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }
  rv = transport->Init(executable, args, argCount, env, envCount, timeoutMS, killString, PR_FALSE, mergeStderr,
                       console);
  if (NS_FAILED(rv)) {
    QM_DEBUG(sLog, "Init", "Failed to initialize pipe transport\n");
    return rv;
  }
  transport->CloseStdin();  // the command gets no input
  mPipeTransport = transport;

  nsAutoLock lock(mLock);
  mChannelState = ChannelState::kOpen;
  return NS_OK;
}
QM_CATCH_ALLOC

// nsIRequest

NS_IMETHODIMP nsPipeChannel::GetName(nsACString& name) {
  QM_DEBUG(sLog, "GetName", "\n");
  if (!mURI) return NS_ERROR_FAILURE;
  return mURI->GetSpec(name);
}

NS_IMETHODIMP nsPipeChannel::IsPending(PRBool* pending) {
  QM_DEBUG(sLog, "IsPending", "\n");
  if (!pending) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *pending = mChannelState == ChannelState::kOpen;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetStatus(nsresult* status) {
  QM_DEBUG(sLog, "GetStatus", "\n");
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = mStatus;
  return NS_OK;
}

// The transport ends a cancelled read without telling its listener, so a read in
// progress is finished here: the listener hears OnStopRequest with the status (after an
// OnStartRequest if the start had not come yet) and the channel leaves its load group.
NS_IMETHODIMP nsPipeChannel::Cancel(nsresult status) {
  QM_DEBUG(sLog, "Cancel", "status=%x\n", status);
  if (status == NS_OK) return NS_ERROR_FAILURE;
  nsCOMPtr<nsIPipeChannel> self = this;
  if (mStatus == NS_OK) mStatus = status;

  nsCOMPtr<nsIPipeTransport> transport = mPipeTransport;
  if (mTransportRequest) mTransportRequest->Cancel(mStatus);

  bool reading = false;
  {
    nsAutoLock lock(mLock);
    reading = mReadOpened && mChannelState == ChannelState::kOpen;
  }
  if (reading) {
    nsCOMPtr<nsISupports> context = mContext;
    if (!mReadStarted) OnStartRequest(nullptr, context);
    StopReading(context, mStatus);
  }
  if (transport) transport->Terminate();
  Finalize(false);
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::Suspend() {
  QM_DEBUG(sLog, "Suspend", "\n");
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::Resume() {
  QM_DEBUG(sLog, "Resume", "\n");
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetLoadGroup(nsILoadGroup** loadGroup) {
  QM_DEBUG(sLog, "GetLoadGroup", "\n");
  return mLoadGroup.CopyTo(loadGroup);
}

NS_IMETHODIMP nsPipeChannel::SetLoadGroup(nsILoadGroup* loadGroup) {
  QM_DEBUG(sLog, "SetLoadGroup", "\n");
  mLoadGroup = loadGroup;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetLoadFlags(nsLoadFlags* flags) {
  QM_DEBUG(sLog, "GetLoadFlags", "\n");
  if (!flags) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *flags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::SetLoadFlags(nsLoadFlags flags) {
  QM_DEBUG(sLog, "SetLoadFlags", "%x\n", flags);
  nsAutoLock lock(mLock);
  mLoadFlags = flags;
  return NS_OK;
}

// nsIChannel

NS_IMETHODIMP nsPipeChannel::GetOriginalURI(nsIURI** uri) {
  QM_DEBUG(sLog, "GetOriginalURI", "\n");
  return mOriginalURI.CopyTo(uri);
}

NS_IMETHODIMP nsPipeChannel::SetOriginalURI(nsIURI* uri) {
  QM_DEBUG(sLog, "SetOriginalURI", "\n");
  if (!mKeepOriginalURI) mOriginalURI = uri;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetURI(nsIURI** uri) {
  QM_DEBUG(sLog, "GetURI", "\n");
  return mURI.CopyTo(uri);
}

NS_IMETHODIMP nsPipeChannel::GetOwner(nsISupports** owner) {
  QM_DEBUG(sLog, "GetOwner", "\n");
  return mOwner.CopyTo(owner);
}

NS_IMETHODIMP nsPipeChannel::SetOwner(nsISupports* owner) {
  QM_DEBUG(sLog, "SetOwner", "\n");
  mOwner = owner;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) {
  QM_DEBUG(sLog, "GetNotificationCallbacks", "\n");
  return mNotificationCallbacks.CopyTo(callbacks);
}

// The progress sink is called on the reader thread too, so it is kept as an
// asynchronous proxy that posts every notification to the user-interface thread.
NS_IMETHODIMP nsPipeChannel::SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) try {
  QM_DEBUG(sLog, "SetNotificationCallbacks", "\n");
  mNotificationCallbacks = callbacks;
  if (!callbacks) return NS_OK;

  void* raw = nullptr;
  nsCOMPtr<nsIProgressEventSink> sink;
  if (NS_SUCCEEDED(callbacks->GetInterface(NS_GET_IID(nsIProgressEventSink), &raw)))
    sink.adopt(static_cast<nsIProgressEventSink*>(raw));
  if (!sink) return NS_OK;  // the previous sink stays

  nsresult rv = NS_OK;
  nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID, &rv);
  if (!proxies) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  raw = nullptr;
  nsCOMPtr<nsIProgressEventSink> proxy;
  if (NS_SUCCEEDED(proxies->GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIProgressEventSink), sink,
                                              PROXY_ASYNC | PROXY_ALWAYS, &raw)))
    proxy.adopt(static_cast<nsIProgressEventSink*>(raw));
  {
    nsAutoLock lock(mLock);
    std::swap(proxy, mProgressSink);
  }
  return NS_OK;  // the previous proxy goes with `proxy`, outside the lock
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeChannel::GetSecurityInfo(nsISupports** securityInfo) {
  QM_DEBUG(sLog, "GetSecurityInfo", "\n");
  if (!securityInfo) return NS_ERROR_NULL_POINTER;
  *securityInfo = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetContentType(nsACString& contentType) try {
  QM_DEBUG(sLog, "GetContentType", "\n");
  if (mContentType.IsEmpty() || mContentType.Equals(kUnknownContentType))
    contentType.Assign("text/plain");
  else
    contentType.Assign(mContentType);
  return NS_OK;
}
QM_CATCH_ALLOC

// "Type/Sub ; Charset=value": the type in lower case without white space, the charset
// value (after "charset=" in any case) without white space, its case kept.
NS_IMETHODIMP nsPipeChannel::SetContentType(const nsACString& contentType) try {
  QM_DEBUG(sLog, "SetContentType", "%s\n", contentType.get());
  nsCString type(contentType);
  PRInt32 semicolon = contentType.FindChar(';');
  if (semicolon != nsCString::kNotFound) {
    type = contentType.Substring(0, (PRUint32)semicolon);
    nsCString parameters = contentType.Substring((PRUint32)semicolon + 1);
    nsCString lowered(parameters);
    lowered.ToLowerCase();
    static const char kCharset[] = "charset=";
    PRInt32 at = lowered.Find(kCharset);
    if (at != nsCString::kNotFound) {
      nsCString charset = parameters.Substring((PRUint32)at + sizeof(kCharset) - 1);
      charset.StripChars(kWhiteSpace);
      mContentCharset = charset;
    }
  }
  type.ToLowerCase();
  type.StripChars(kWhiteSpace);
  mContentType = type;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeChannel::GetContentCharset(nsACString& charset) try {
  QM_DEBUG(sLog, "GetContentCharset", "\n");
  charset.Assign(mContentCharset);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeChannel::SetContentCharset(const nsACString& charset) {
  QM_DEBUG(sLog, "SetContentCharset", "%s\n", charset.get());
  mContentCharset = charset;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::GetContentLength(PRInt32* length) {
  QM_DEBUG(sLog, "GetContentLength", "\n");
  if (!length) return NS_ERROR_NULL_POINTER;
  nsAutoLock lock(mLock);
  *length = mContentLength;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::SetContentLength(PRInt32 length) {
  QM_DEBUG(sLog, "SetContentLength", "%d\n", length);
  nsAutoLock lock(mLock);
  mContentLength = length;
  return NS_OK;
}

NS_IMETHODIMP nsPipeChannel::Open(nsIInputStream** result) {
  QM_DEBUG(sLog, "Open", "\n");
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
  return mPipeTransport->OpenInputStream(0, PR_UINT32_MAX, 0, result);
}

NS_IMETHODIMP nsPipeChannel::AsyncOpen(nsIStreamListener* listener, nsISupports* context) try {
  QM_DEBUG(sLog, "AsyncOpen", "listener=%p\n", static_cast<void*>(listener));
  if (!mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
  // A second read would be refused by the transport; refusing it here first keeps the
  // running read's listener in place.
  if (mReadOpened) return NS_ERROR_NOT_AVAILABLE;

  nsresult rv = NS_OK;
  if (listener) {
    nsCOMPtr<nsIAsyncStreamListener> asyncListener = do_CreateInstance(kAsyncStreamListenerCID, &rv);
    if (!asyncListener) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    rv = asyncListener->Init(listener, nullptr);  // delivers on this thread's queue
    if (NS_FAILED(rv)) return rv;
    nsAutoLock lock(mLock);
    std::swap(asyncListener, mAsyncListener);
    lock.Unlock();
  }

  rv = mPipeTransport->SetHeaderProcessor(mNoMimeHeaders ? nullptr : static_cast<nsIPipeTransportHeaders*>(this));
  if (NS_FAILED(rv)) return rv;

  mTransportRequest = nullptr;
  mContext = context;
  nsCOMPtr<nsIRequest> request;
  rv = mPipeTransport->AsyncRead(static_cast<nsIStreamListener*>(this), context, 0, PR_UINT32_MAX, 0,
                                 getter_AddRefs(request));
  mTransportRequest = request;
  if (NS_SUCCEEDED(rv)) mReadOpened = true;
  return rv;
}
QM_CATCH_ALLOC

// nsIStreamListener: the transport's calls. Start and stop come on the opening thread.

NS_IMETHODIMP nsPipeChannel::OnStartRequest(nsIRequest*, nsISupports* context) try {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  mReadStarted = true;
  if (mLoadGroup) {
    QM_DEBUG(sLog, "OnStartRequest", "AddRequest\n");
    nsCOMPtr<nsILoadGroup> loadGroup = mLoadGroup;
    nsresult rv = loadGroup->AddRequest(AsRequest(), nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  nsCOMPtr<nsIAsyncStreamListener> listener;
  {
    nsAutoLock lock(mLock);
    listener = mAsyncListener;
  }
  if (!listener) return NS_OK;  // AsyncOpen without a listener: nobody to tell
  return listener->OnStartRequest(AsRequest(), context);
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeChannel::OnStopRequest(nsIRequest*, nsISupports* context, nsresult status) try {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  return StopReading(context, status);
}
QM_CATCH_ALLOC

// A load group that refuses the removal does not stop the rest: the listener still hears
// the end and the transport is still released, and the group's failure is the result.
nsresult nsPipeChannel::StopReading(nsISupports* context, nsresult status) {
  nsCOMPtr<nsIPipeChannel> self = this;  // the load group may hold the last reference
  nsCOMPtr<nsIAsyncStreamListener> listener;
  nsCOMPtr<nsIProgressEventSink> sink;
  nsLoadFlags flags = 0;
  {
    nsAutoLock lock(mLock);
    if (mChannelState == ChannelState::kDone) return NS_OK;
    mChannelState = ChannelState::kDone;
    listener = mAsyncListener;
    sink = mProgressSink;
    flags = mLoadFlags;
  }
  mReadStarted = false;

  nsresult removeResult = NS_OK;
  if (mLoadGroup) {
    QM_DEBUG(sLog, "OnStopRequest", "RemoveRequest\n");
    nsCOMPtr<nsILoadGroup> loadGroup = mLoadGroup;
    removeResult = loadGroup->RemoveRequest(AsRequest(), nullptr, status);
    if (NS_FAILED(removeResult)) QM_DEBUG(sLog, "OnStopRequest", "RemoveRequest failed: %x\n", removeResult);
  }

  nsresult rv = NS_OK;
  if (listener) rv = listener->OnStopRequest(AsRequest(), context, status);
  if (sink && !(flags & nsIRequest::LOAD_BACKGROUND)) {
    nsString statusText;
    nsCString spec;
    if (mURI && NS_SUCCEEDED(mURI->GetSpec(spec))) statusText = NS_ConvertUTF8toUTF16(spec);
    rv = sink->OnStatus(AsRequest(), nullptr, NS_NET_STATUS_RECEIVING_FROM, statusText.get());
  }

  mPipeTransport = nullptr;
  mTransportRequest = nullptr;
  {
    nsAutoLock lock(mLock);
    mAsyncListener = nullptr;  // `listener` still holds it: the last release is outside the lock
  }
  return NS_FAILED(removeResult) ? removeResult : rv;
}

// On the transport's reader thread, while the opening thread may cancel: the listener, the
// sink and the figures reported are taken under the lock and held for the call.
NS_IMETHODIMP nsPipeChannel::OnDataAvailable(nsIRequest*, nsISupports* context, nsIInputStream* stream,
                                             PRUint32 offset, PRUint32 count) try {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%u, count=%u\n", offset, count);
  nsCOMPtr<nsIAsyncStreamListener> listener;
  nsCOMPtr<nsIProgressEventSink> sink;
  nsLoadFlags flags = 0;
  PRUint32 progress = 0;
  PRInt32 length = -1;
  {
    nsAutoLock lock(mLock);
    if (mChannelState != ChannelState::kOpen) return NS_ERROR_FAILURE;
    mBytesReceived += count;
    progress = mBytesReceived;
    listener = mAsyncListener;
    sink = mProgressSink;
    flags = mLoadFlags;
    length = mContentLength;
  }
  if (sink && !(flags & nsIRequest::LOAD_BACKGROUND))
    sink->OnProgress(AsRequest(), context, progress, length < 0 ? 0 : (PRUint32)length);
  if (!listener) return stream ? DiscardBytes(stream, count) : NS_ERROR_NULL_POINTER;
  return listener->OnDataAvailable(AsRequest(), context, stream, offset, count);
}
QM_CATCH_ALLOC

// nsIPipeTransportHeaders: the head of the output (up to and including its first empty
// line, or the transport's header limit). A failure makes the transport pass the bytes
// on as data.

NS_IMETHODIMP nsPipeChannel::ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) try {
  QM_DEBUG(sLog, "ParseMimeHeaders", "count=%u\n", count);
  if (!headers || !contentLength) return NS_ERROR_NULL_POINTER;

  nsCString block(headers, count);
  if (block.Length() >= 5 && block.StartsWith("HTTP/")) {
    PRInt32 newline = block.FindChar('\n');
    if (newline != nsCString::kNotFound) block.Cut(0, (PRUint32)newline + 1);  // the status line
  }
  ReplaceAll(block, "\r\n", "\n");
  if (block.Length() < 2) return NS_ERROR_FAILURE;

  const std::string& data = block.Data();
  bool isHeaderBlock = data[0] != '\n' && data.compare(data.size() - 2, 2, "\n\n") == 0;
  block.Data().erase(0, std::min(data.find_first_not_of(" \t\n"), data.size()));
  SniffContentType(block, headers, count);
  if (!isHeaderBlock) return NS_ERROR_FAILURE;

  ReplaceAll(block, "\n ", " ");  // folded lines
  mHeaderContentType.Assign(kUnknownContentType);
  {
    nsAutoLock lock(mLock);
    mHeaderContentLength = mContentLength;
  }
  nsresult rv = ParseHeaderLines(block);
  if (NS_FAILED(rv)) return rv;
  if (mHeaderContentType.Equals(kUnknownContentType)) return NS_ERROR_FAILURE;  // no Content-Type: data

  mContentType = mHeaderContentType;
  {
    nsAutoLock lock(mLock);
    mContentLength = mHeaderContentLength;
  }
  QM_DEBUG(sLog, "ParseMimeHeaders END", "cType=%s, clen=%d\n", mContentType.get(), mHeaderContentLength);
  return NS_OK;
}
QM_CATCH_ALLOC

// While nobody has named a type: "<html>" at the start (after leading blanks) makes
// text/html; otherwise the bytes as received decide between text and binary.
void nsPipeChannel::SniffContentType(const nsCString& trimmed, const char* headers, PRUint32 count) {
  if (mContentType.Equals(kUnknownContentType) && trimmed.Substring(0, 6).EqualsIgnoreCase("<html>"))
    mContentType.Assign("text/html");
  if (!mContentType.Equals(kUnknownContentType)) return;
  bool text = true;
  for (PRUint32 i = 0; i < count && text; ++i) text = IsTextByte((unsigned char)headers[i]);
  mContentType.Assign(text ? "text/plain" : "application/octet-stream");
}

// Each line up to the first empty one; a line that is not a header rejects the block.
nsresult nsPipeChannel::ParseHeaderLines(const nsCString& block) {
  PRUint32 start = 0;
  for (;;) {
    PRInt32 newline = block.FindChar('\n', start);
    if (newline == nsCString::kNotFound) return NS_ERROR_FAILURE;
    nsCString line = block.Substring(start, (PRUint32)newline - start);
    if (line.IsEmpty()) return NS_OK;
    nsresult rv = ParseHeader(line);
    if (NS_FAILED(rv)) return rv;
    start = (PRUint32)newline + 1;
  }
}

nsresult nsPipeChannel::ParseHeader(const nsCString& line) {
  if (line.IsEmpty()) return NS_OK;
  PRInt32 separator = line.FindChar(':');
  if (separator == nsCString::kNotFound) separator = line.FindChar(' ');
  if (separator == nsCString::kNotFound) separator = line.FindChar('\t');
  if (separator == nsCString::kNotFound || separator == 0) return NS_ERROR_FAILURE;

  nsCString name = line.Substring(0, (PRUint32)separator);
  name.ToLowerCase();
  nsCString value = line.Substring((PRUint32)separator + 1);
  TrimSpaces(value, true);

  if (name.Equals("content-type")) {
    PRInt32 comment = value.FindChar('(');
    if (comment != nsCString::kNotFound) value.Truncate((PRUint32)comment);
    TrimSpaces(value, false);
    if (!value.IsEmpty()) {
      PRInt32 semicolon = value.FindChar(';');
      mHeaderContentType = semicolon == nsCString::kNotFound ? value : value.Substring(0, (PRUint32)semicolon);
      // "text/html ; charset=..." names the type "text/html", without the space.
      TrimSpaces(mHeaderContentType, false);
    }
  } else if (name.Equals("content-length")) {
    PRInt32 length = -1;
    if (!ParseDecimal(value, &length)) return NS_ERROR_FAILURE;
    mHeaderContentLength = length;
  }
  return NS_OK;
}
