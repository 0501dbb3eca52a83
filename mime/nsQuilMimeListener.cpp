// The MIME listener. Until the header block has ended, every byte is held in mDataBuffer
// and looked at once by HeaderSearch (its position, mLineState and mPendingCR, carries
// over from write to write). StartRequest then parses the block, starts the downstream
// request and hands on what was held; after that, data goes straight through: the
// producer's own stream when nothing is to be decoded, the lent face otherwise.
#include "mime/nsQuilMimeListener.h"

#include <prmem.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "mime/HeaderParameter.h"
#include "nsNoThrow.h"

namespace {
const qmLog sLog("nsQuilMimeListener");

// Spaces (not tabs) off both ends.
std::string TrimSpaces(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(' ');
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = nsCString::Lower(c);
  return text;
}

// A whole decimal integer (optional sign, digits) that fits 32 bits.
bool ParseDecimal(const std::string& text, PRInt32* value) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  errno = 0;
  long long parsed = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = (PRInt32)parsed;
  return true;
}

// Sub-part treatment: the first position, at the start of the bytes or just after a CR or
// LF, where two hyphens stand before a byte that is neither CR nor LF -- a boundary line.
// The last three positions of the range are not tried. 0 when there is none.
PRUint32 FindBoundaryLine(const char* bytes, PRUint32 count) {
  for (PRUint32 p = 0; p + 3 < count; ++p) {
    bool lineStart = p == 0 || bytes[p - 1] == '\r' || bytes[p - 1] == '\n';
    if (lineStart && bytes[p] == '-' && bytes[p + 1] == '-' && bytes[p + 2] != '\r' && bytes[p + 2] != '\n') return p;
  }
  return 0;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMimeListener, NS_QI_ENTRY(nsQuilMimeListener, nsIQuilMimeListener),
                                   NS_QI_ENTRY_VIA(nsQuilMimeListener, nsIStreamListener, nsIQuilMimeListener),
                                   NS_QI_ENTRY_VIA(nsQuilMimeListener, nsIRequestObserver, nsIQuilMimeListener),
                                   NS_QI_ENTRY_VIA(nsQuilMimeListener, nsISupports, nsIQuilMimeListener),
                                   NS_QI_ENTRY(nsQuilMimeListener, nsIInputStream))

nsQuilMimeListener::nsQuilMimeListener() : nsLentInputStream(kOneWriterCall) { sLog.Ctor(this); }

nsQuilMimeListener::~nsQuilMimeListener() {
  sLog.Dtor(this);
  // A decoder still here passes its last bytes on to a listener that was never stopped.
  if (mDecoder) {
    TransferDecoder* decoder = mDecoder;
    mDecoder = nullptr;
    TransferDecoder_Destroy(decoder, PR_FALSE);
  }
}

NS_IMETHODIMP nsQuilMimeListener::Init(nsIStreamListener* listener, nsISupports* context, PRUint32 maxHeaderBytes,
                                       PRBool skipHeaders, PRBool skipBody, PRBool decodeContent) try {
  if (!listener) return NS_ERROR_NULL_POINTER;
  mListener = listener;
  mContext = context;
  mMaxHeaderBytes = maxHeaderBytes;
  mSkipHeaders = skipHeaders;
  mSkipBody = skipBody;
  mDecodeContent = decodeContent;
  mPendingCR = PR_FALSE;
  mLineState = kAfterLineBreak;
  mInitialized = PR_TRUE;
  QM_DEBUG(sLog, "Init", "(%p) %d, %d, %d, %d\n", (void*)this, maxHeaderBytes, skipHeaders, skipBody, decodeContent);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::Write(const char* bytes, PRUint32 count, nsIRequest* request,
                                        nsISupports* context) try {
  if (!bytes && count) return NS_ERROR_NULL_POINTER;
  return WriteBytes(bytes, count, nullptr, request, context);
}
QM_CATCH_ALLOC

nsresult nsQuilMimeListener::WriteBytes(const char* bytes, PRUint32 count, char* writable, nsIRequest* request,
                                        nsISupports* context) {
  // Once the request has started everything is body: with skipBody it is dropped however
  // the stream was cut, also when it comes by Write or through a decoder.
  if (mRequestStarted) return mSkipBody ? NS_OK : Transmit(bytes, count, writable, request, context);
  if (!HeaderSearch(bytes, count)) return NS_OK;
  return StartRequest(request, context);
}

bool nsQuilMimeListener::HeaderSearch(const char* bytes, PRUint32 count) {
  if (mMaxHeaderBytes == 0) {
    mDataBuffer.Append(bytes, count);
    return true;
  }
  if (count == 0) return false;

  const PRUint32 held = mDataBuffer.Length();
  const PRUint32 room = mMaxHeaderBytes > held ? mMaxHeaderBytes - held : 0;
  const PRUint32 scanned = count < room ? count : room;
  const bool lastLook = count >= room;

  PRUint32 start = 0;
  if (mSubPartTreatment) {
    start = FindBoundaryLine(bytes, scanned);
    mSubPartTreatment = PR_FALSE;
  }

  // The block ends at the first empty line: LF LF, CR LF CR LF, CR CR (mixed forms too).
  // A CR that may end it waits in mPendingCR for the next byte, which may be in the next
  // write.
  bool found = false;
  PRUint32 end = 0;
  for (PRUint32 i = start; i < scanned; ++i) {
    const char c = bytes[i];
    if (mPendingCR) {
      mPendingCR = PR_FALSE;
      found = true;
      if (c == '\n') {
        end = i + 1;
        mLinebreak.Assign("\r\n");
      } else {
        end = i;  // this byte is the first of the body
        mLinebreak.Assign("\r");
      }
      break;
    }
    if (c == '\n') {
      if (mLineState == kAfterLineBreak) {
        found = true;
        end = i + 1;
        mLinebreak.Assign("\n");
        break;
      }
      mLineState = kAfterLineBreak;
    } else if (c == '\r') {
      if (mLineState == kInsideLine) {
        mLineState = kAfterCR;
      } else {
        mPendingCR = PR_TRUE;
      }
    } else {
      mLineState = kInsideLine;
    }
  }

  if (found) {
    // Bytes in front of a boundary line found by the sub-part treatment are dropped.
    mDataBuffer.Append(bytes + start, end - start);
    mHeaders.Assign(mDataBuffer);
    if (mSkipHeaders) mDataBuffer.Truncate();
    if (!mSkipBody) mDataBuffer.Append(bytes + end, count - end);
    QM_DEBUG(sLog, "HeaderSearch", "header block of %u bytes\n", mHeaders.Length());
    return true;
  }
  // Not found: the whole write is held. After the last write the search may look at, it
  // gives up and the held bytes go on as data, without headers.
  mDataBuffer.Append(bytes, count);
  if (lastLook) QM_DEBUG(sLog, "HeaderSearch", "no header block in %u bytes\n", mDataBuffer.Length());
  return lastLook;
}

nsresult nsQuilMimeListener::StartRequest(nsIRequest* request, nsISupports* context) {
  if (!mHeaders.IsEmpty()) ParseMimeHeaders(mHeaders);
  QM_DEBUG(sLog, "StartRequest", "headers=%u, data=%u, decoder=%p\n", mHeaders.Length(), mDataBuffer.Length(),
           (void*)mDecoder);
  if (mListener) {
    nsresult rv = mListener->OnStartRequest(request, DownstreamContext(context));
    if (NS_FAILED(rv)) return rv;
  }
  mRequestStarted = PR_TRUE;
  if (mHeaders.IsEmpty() && mSkipBody) mDataBuffer.Truncate();
  if (mDataBuffer.IsEmpty()) return NS_OK;

  nsCString data;
  data.Data().swap(mDataBuffer.Data());
  mStreamOffset += data.Length();
  return Transmit(data.get(), data.Length(), data.BeginWriting(), request, context);
}

void nsQuilMimeListener::ParseMimeHeaders(const nsCString& text) {
  // One kind of line break (LF), no leading blank lines.
  std::string headers;
  headers.reserve(text.Length());
  const std::string& raw = text.Data();
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      headers += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      headers += raw[i];
    }
  }
  size_t begin = headers.find_first_not_of(" \t\n");
  headers.erase(0, begin == std::string::npos ? headers.size() : begin);
  if (headers.size() <= 3) return;

  // Folded lines joined: the LF before a space or tab goes.
  std::string unfolded;
  unfolded.reserve(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    if (headers[i] == '\n' && i + 1 < headers.size() && (headers[i + 1] == ' ' || headers[i + 1] == '\t')) continue;
    unfolded += headers[i];
  }

  for (size_t start = 0; start < unfolded.size();) {
    size_t end = unfolded.find('\n', start);
    if (end == std::string::npos) end = unfolded.size();
    if (end == start) break;  // the empty line that ends the block
    ParseHeader(unfolded.substr(start, end - start));
    start = end + 1;
  }

  if (mDecodeContent && !mDecoder) {
    if (mContentEncoding.EqualsIgnoreCase("base64")) {
      mDecoder = TransferDecoder_NewBase64(QuilMimeListener_write, this);
    } else if (mContentEncoding.EqualsIgnoreCase("quoted-printable")) {
      mDecoder = TransferDecoder_NewQuotedPrintable(QuilMimeListener_write, this);
    }
  }
}

void nsQuilMimeListener::ParseHeader(const std::string& line) {
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return;
  const std::string name = Lower(line.substr(0, colon));  // not trimmed: "Content-Type :" matches nothing
  const std::string value = TrimSpaces(line.substr(colon + 1));
  const std::string firstPart = TrimSpaces(value.substr(0, value.find(';')));

  if (name == "content-type") {
    mContentType.Assign(firstPart.c_str(), (PRUint32)firstPart.size());
    if (value.empty()) return;
    struct Parameter {
      const char* name;
      nsCString* field;
    };
    const Parameter parameters[] = {{"charset", &mContentCharset},
                                    {"BOUNDARY", &mContentBoundary},
                                    {"protocol", &mContentProtocol},
                                    {"micalg", &mContentMicalg}};
    for (const Parameter& parameter : parameters) {
      char* found = GetHeaderParameter(value.c_str(), parameter.name, nullptr, nullptr);
      if (!found) continue;
      parameter.field->Assign(found);
      PR_Free(found);
    }
  } else if (name == "content-transfer-encoding") {
    const std::string lower = Lower(value);
    mContentEncoding.Assign(lower.c_str(), (PRUint32)lower.size());
  } else if (name == "content-disposition") {
    mContentDisposition.Assign(value.c_str(), (PRUint32)value.size());
  } else if (name == "content-length") {
    PRInt32 length;
    if (ParseDecimal(firstPart, &length)) mContentLength = length;
  }
}

nsresult nsQuilMimeListener::Transmit(const char* bytes, PRUint32 count, char* writable, nsIRequest* request,
                                      nsISupports* context) {
  if (!mDecoder) return SendStream(bytes, count, request, context);
  if (writable) return TransferDecoder_Write(mDecoder, writable, (PRInt32)count) < 0 ? NS_ERROR_FAILURE : NS_OK;
  // The decoder writes over its input: the caller's bytes are decoded from a copy.
  char piece[kStreamPieceSize];
  for (PRUint32 at = 0; at < count; at += kStreamPieceSize) {
    PRUint32 n = count - at < kStreamPieceSize ? count - at : kStreamPieceSize;
    std::memcpy(piece, bytes + at, n);
    if (TransferDecoder_Write(mDecoder, piece, (PRInt32)n) < 0) return NS_ERROR_FAILURE;
  }
  return NS_OK;
}

PRInt32 nsQuilMimeListener::QuilMimeListener_write(const char* bytes, PRInt32 length, void* closure) {
  if (!closure) return (PRInt32)NS_ERROR_FAILURE;
  return (PRInt32)static_cast<nsQuilMimeListener*>(closure)->SendStream(bytes, (PRUint32)length, nullptr, nullptr);
}

nsresult nsQuilMimeListener::SendStream(const char* bytes, PRUint32 count, nsIRequest* request,
                                        nsISupports* context) {
  if (!mListener) return NS_OK;
  LendScope lend(*this, bytes, count);
  return mListener->OnDataAvailable(request, DownstreamContext(context), static_cast<nsIInputStream*>(this), 0,
                                    count);
}

NS_IMETHODIMP nsQuilMimeListener::OnStartRequest(nsIRequest*, nsISupports*) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  return mInitialized ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

NS_IMETHODIMP nsQuilMimeListener::OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream,
                                                  PRUint32 offset, PRUint32 count) try {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%u, count=%u\n", offset, count);
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  if (!stream) return NS_ERROR_NULL_POINTER;

  // Read while the headers are searched or the body is decoded; our own piece buffer is
  // decoded in place.
  bool exhausted = false;
  nsresult rv = QM_ReadStreamInPieces(
      stream, count, sLog, "OnDataAvailable", [this] { return !mRequestStarted || mDecoder; },
      [&](char* piece, PRUint32 length) { return WriteBytes(piece, length, piece, request, context); }, &exhausted);
  if (NS_FAILED(rv) || count == 0 || exhausted) return rv;

  // The rest goes through as the producer's own stream, unread.
  if (mSkipBody) {
    return QM_ReadStreamInPieces(
        stream, count, sLog, "OnDataAvailable", [] { return true; }, [](char*, PRUint32) { return NS_OK; });
  }
  if (!mListener) return NS_OK;
  PRUint32 sourceOffset = mStreamOffset;
  mStreamOffset += count;
  return mListener->OnDataAvailable(request, DownstreamContext(context), stream, sourceOffset, count);
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) try {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  if (!mRequestStarted) {
    // A CR CR at the very end: the header block ends there.
    if (mPendingCR) {
      mPendingCR = PR_FALSE;
      mLinebreak.Assign("\r");
      mHeaders.Assign(mDataBuffer);
      if (mSkipHeaders) mDataBuffer.Truncate();
    }
    if (NS_FAILED(StartRequest(request, context))) status = NS_BINDING_ABORTED;
  }
  if (mDecoder) {
    // Its last bytes go downstream before the stop.
    TransferDecoder* decoder = mDecoder;
    mDecoder = nullptr;
    if (TransferDecoder_Destroy(decoder, PR_FALSE) < 0) status = NS_BINDING_ABORTED;
  }
  if (mListener && NS_FAILED(mListener->OnStopRequest(request, DownstreamContext(context), status))) {
    status = NS_BINDING_ABORTED;
  }
  mListener = nullptr;
  mContext = nullptr;
  return status == NS_BINDING_ABORTED ? NS_ERROR_FAILURE : NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetHeaders(nsACString& headers) try {
  headers.Assign(mHeaders);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetLinebreak(nsACString& linebreak) try {
  linebreak.Assign(mLinebreak);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentType(nsACString& contentType) try {
  contentType.Assign(mContentType);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentCharset(nsACString& contentCharset) try {
  contentCharset.Assign(mContentCharset);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentBoundary(nsACString& contentBoundary) try {
  contentBoundary.Assign(mContentBoundary);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentProtocol(nsACString& contentProtocol) try {
  contentProtocol.Assign(mContentProtocol);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentMicalg(nsACString& contentMicalg) try {
  contentMicalg.Assign(mContentMicalg);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentEncoding(nsACString& contentEncoding) try {
  contentEncoding.Assign(mContentEncoding);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentDisposition(nsACString& contentDisposition) try {
  contentDisposition.Assign(mContentDisposition);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsQuilMimeListener::GetContentLength(PRInt32* contentLength) {
  if (!contentLength) return NS_ERROR_NULL_POINTER;
  *contentLength = mContentLength;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeListener::GetSubPartTreatment(PRBool* subPartTreatment) {
  if (!subPartTreatment) return NS_ERROR_NULL_POINTER;
  *subPartTreatment = mSubPartTreatment;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeListener::SetSubPartTreatment(PRBool subPartTreatment) {
  mSubPartTreatment = subPartTreatment;
  return NS_OK;
}
