// nsQuilMimeVerify: the verifier of multipart/signed OpenPGP/MIME messages.
//
// The chain it builds, from the channel down:
//   channel -> mOuterMimeListener (takes off the message's header block)
//     -> a starter (gives the next filter the declared boundary once the header is read)
//     -> mFirstPartListener (MIME mode: the signed first part goes to the verifier,
//        everything after the second boundary line to its tail)
//     -> mSecondPartListener (the signature part, up to the closing boundary)
//     -> mInnerMimeListener (takes off the signature part's header block)
//     -> mArmorListener (the armored block, delimiter lines kept) -> the verifier.
// Each listener holds the next until its stop, and the channel holds the head while it
// reads, so the chain keeps the verifier alive until the message has been read.
#include "pgpmime/nsQuilMimeVerify.h"

#include <plstr.h>

#include <cstring>
#include <string>

#include "module/nsQuilContractIDs.h"
#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsIMsgHeaderSink.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "pgpmime/engine/nsIQuilMimeHeaderSink.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "nsNoThrow.h"
#include "qmLog.h"

static const qmLog sLog("nsQuilMimeVerify");

namespace {

const PRUint32 kMaxHeaderBytes = NS_QUILMIMEVERIFY_MAX_HEADER_BYTES;
const PRUint32 kReadPiece = 1024;
const PRUint32 kWriteBatch = 65536;

const char kSignedContentType[] = "multipart/signed";
const char kSignatureProtocol[] = "application/pgp-signature";
const char kArmorStart[] = "-----BEGIN PGP ";
const char kArmorEnd[] = "-----END PGP ";

struct MicalgName {
  const char* micalg;
  const char* hashName;
};

// The micalg values of RFC 3156 and their RFC 4880 hash names.
const MicalgName kMicalgNames[] = {
    {"pgp-md5", "MD5"},           {"pgp-sha1", "SHA1"},     {"pgp-ripemd160", "RIPEMD160"},
    {"pgp-sha224", "SHA224"},     {"pgp-sha256", "SHA256"}, {"pgp-sha384", "SHA384"},
    {"pgp-sha512", "SHA512"},
};

// Stands between the outer MIME listener and the first part's filter. When the message's
// header block has been read (the outer listener's start), it gives the filter the
// declared boundary, so that only "--" + that boundary delimits the parts: a preamble line
// that merely begins with two hyphens (a signature separator "-- ") is preamble. A message
// without a boundary leaves the filter taking the first such line, for the verifier to
// refuse. Everything else is passed on; the filter is let go at the stop.
class FirstPartStarter final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  FirstPartStarter(nsIQuilMimeListener* outer, nsIPipeFilterListener* filter, nsIStreamListener* listener,
                   nsIStreamListener* tail)
      : mOuter(outer), mFilter(filter), mListener(listener), mTail(tail) {}

  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    if (!mFilter) return NS_ERROR_NOT_INITIALIZED;
    nsCString boundary;
    // The outer listener is the caller, so it is alive for this call.
    if (mOuter && NS_SUCCEEDED(mOuter->GetContentBoundary(boundary)) && !boundary.IsEmpty()) {
      nsCString delimiter("--");
      delimiter.Append(boundary);
      nsresult rv = mFilter->Init(mListener, nullptr, delimiter, delimiter, 0, PR_FALSE, PR_TRUE, mTail);
      if (NS_FAILED(rv)) return rv;
    }
    mOuter = nullptr;
    return Stream()->OnStartRequest(request, context);
  }
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    if (!mFilter) return NS_ERROR_NOT_INITIALIZED;
    return Stream()->OnDataAvailable(request, context, stream, offset, count);
  }
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override {
    if (!mFilter) return NS_ERROR_NOT_INITIALIZED;
    nsCOMPtr<nsIPipeFilterListener> filter = mFilter;
    mFilter = nullptr;
    mListener = nullptr;
    mTail = nullptr;
    return filter->OnStopRequest(request, context, status);
  }

 private:
  ~FirstPartStarter() = default;
  nsIStreamListener* Stream() const { return static_cast<nsIStreamListener*>(mFilter.get()); }

  nsIQuilMimeListener* mOuter;
  nsCOMPtr<nsIPipeFilterListener> mFilter;
  nsCOMPtr<nsIStreamListener> mListener, mTail;
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(FirstPartStarter, NS_QI_ENTRY_VIA(FirstPartStarter, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(FirstPartStarter, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(FirstPartStarter, nsISupports, nsIStreamListener))

// text without the spaces, tabs, CRs and LFs at either end.
nsCString TrimLineBlanks(const nsCString& text) {
  PRUint32 begin = 0, end = text.Length();
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (begin < end && blank(text[begin])) ++begin;
  while (end > begin && blank(text[end - 1])) --end;
  return text.Substring(begin, end - begin);
}

// The fields a header block may hold once only: readers that took one or the other of
// two would see different messages.
const char* const kOnceOnlyFields[] = {"Content-Type", "MIME-Version", "Content-Transfer-Encoding"};

// The name of a once-only field that block holds twice, or null. Lines end at LF, CR LF
// or a CR alone; a line that begins with a space or a tab continues a field; a field's
// name is what stands before its colon, white space at either end left out (as the
// host's MIME library reads it).
const char* RepeatedField(const nsCString& block) {
  int seen[sizeof kOnceOnlyFields / sizeof kOnceOnlyFields[0]] = {};
  const std::string& text = block.Data();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    size_t lineStart = pos;
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    if (end == lineStart || text[lineStart] == ' ' || text[lineStart] == '\t') continue;
    size_t colon = text.find(':', lineStart);
    if (colon == std::string::npos || colon >= end) continue;
    nsCString name(text.c_str() + lineStart, (PRUint32)(colon - lineStart));
    name.Trim();
    for (size_t i = 0; i < sizeof kOnceOnlyFields / sizeof kOnceOnlyFields[0]; ++i)
      if (name.EqualsIgnoreCase(kOnceOnlyFields[i]) && ++seen[i] == 2) return kOnceOnlyFields[i];
  }
  return nullptr;
}

// Whether the first line of block reads as a header line, as the host's MIME library
// asks of a message before it takes its first lines for a header block: a field name of
// printable characters, then a colon. An empty first line (an empty block) passes too.
bool StartsWithHeaderLine(const nsCString& block) {
  PRUint32 i = 0;
  while (i < block.Length() && block[i] > 32 && block[i] < 127 && block[i] != ':') ++i;
  bool emptyLine = block.IsEmpty() || block[0] == '\r' || block[0] == '\n';
  return emptyLine || (i > 0 && i < block.Length() && block[i] == ':');
}

// Whether the message that request (its channel) delivers is known to be shorter than
// bytes.
bool EndsWithin(nsIRequest* request, PRUint32 bytes) {
  nsCOMPtr<nsIChannel> channel = do_QueryInterface(request);
  PRInt32 length = -1;
  if (!channel || NS_FAILED(channel->GetContentLength(&length))) return false;
  return length >= 0 && (PRUint32)length < bytes;
}

// Where the header block at the head of text ends (just past its empty line), if it does
// within text. A CR at the very end may still be the start of a CR LF, so it decides
// nothing yet.
bool HeaderBlockEnd(const nsCString& text, PRUint32* blockEnd) {
  const char* bytes = text.get();
  const PRUint32 length = text.Length();
  PRUint32 lineStart = 0;
  for (PRUint32 i = 0; i < length; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') continue;
    PRUint32 next = i + 1;
    if (bytes[i] == '\r') {
      if (next == length) return false;
      if (bytes[next] == '\n') ++next;
    }
    if (i == lineStart) {
      *blockEnd = next;
      return true;
    }
    lineStart = next;
    i = next - 1;
  }
  return false;
}

nsCString Concat(const char* a, const char* b, const char* c) {
  nsCString text(a);
  text.Append(b);
  text.Append(c);
  return text;
}

// The wide out strings of a finish call, freed together.
struct EngineTexts {
  PRUnichar* resultDetail1 = nullptr;
  PRUnichar* resultDetail2 = nullptr;
  PRUnichar* errorMsg = nullptr;
  ~EngineTexts() {
    nsMemory::Free(resultDetail1);
    nsMemory::Free(resultDetail2);
    nsMemory::Free(errorMsg);
  }
};

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMimeVerify, NS_QI_ENTRY(nsQuilMimeVerify, nsIQuilMimeVerify),
                                   NS_QI_ENTRY_VIA(nsQuilMimeVerify, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(nsQuilMimeVerify, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(nsQuilMimeVerify, nsISupports, nsIQuilMimeVerify))

nsQuilMimeVerify::nsQuilMimeVerify() { sLog.Ctor(this); }

nsQuilMimeVerify::~nsQuilMimeVerify() {
  sLog.Dtor(this);
  Finalize();
}

const char* nsQuilMimeVerify::HashNameForMicalg(const nsACString& micalg) {
  for (const MicalgName& name : kMicalgNames)
    if (micalg.EqualsIgnoreCase(name.micalg)) return name.hashName;
  return nullptr;
}

nsresult nsQuilMimeVerify::Finalize() {
  QM_DEBUG(sLog, "Finalize", "\n");
  if (mPipeTransport) {
    mPipeTransport->Terminate();
    mPipeTransport = nullptr;
  }
  if (mOutputBuffer) {
    mOutputBuffer->Shutdown();
    mOutputBuffer = nullptr;
  }
  mToProgram.Truncate();
  mMsgWindow = nullptr;
  mArmorListener = nullptr;
  mInnerMimeListener = nullptr;
  mSecondPartListener = nullptr;
  mFirstPartListener = nullptr;
  mOuterMimeListener = nullptr;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeVerify::Init(nsIURI* uri, nsIMsgWindow* window, const nsACString& uriSpec,
                                     PRBool rfc2015, PRBool subPartTreatment) {
  return NS_NoThrow([&]() -> nsresult {
    QM_DEBUG(sLog, "Init", "rfc2015=%d\n", (int)rfc2015);
    if (!uri) return NS_ERROR_NULL_POINTER;

    mMsgWindow = window;
    mUriSpec = uriSpec;
    mRfc2015 = rfc2015;
    mSubPartTreatment = subPartTreatment;

    nsresult rv;
    nsCOMPtr<nsIIOService> ioService = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
    if (!ioService) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
    nsCOMPtr<nsIChannel> channel;
    rv = ioService->NewChannelFromURI(uri, getter_AddRefs(channel));
    if (NS_FAILED(rv)) return rv;

    // Made from the end of the chain back to its head, so that each can be given the next.
    nsIStreamListener* self = static_cast<nsIStreamListener*>(this);
    mArmorListener = do_CreateInstance(NS_PIPEFILTERLISTENER_CONTRACTID, &rv);
    if (!mArmorListener) return rv;
    rv = mArmorListener->Init(self, nullptr, nsCString(kArmorStart), nsCString(kArmorEnd), 0, PR_TRUE, PR_FALSE,
                              nullptr);
    if (NS_FAILED(rv)) return rv;

    mInnerMimeListener = do_CreateInstance(NS_QUILMIMELISTENER_CONTRACTID, &rv);
    if (!mInnerMimeListener) return rv;
    rv = mInnerMimeListener->Init(mArmorListener, nullptr, kMaxHeaderBytes, PR_TRUE, PR_FALSE, PR_FALSE);
    if (NS_FAILED(rv)) return rv;

    // Its end delimiter is the boundary, known only at the first start.
    mSecondPartListener = do_CreateInstance(NS_PIPEFILTERLISTENER_CONTRACTID, &rv);
    if (!mSecondPartListener) return rv;

    mFirstPartListener = do_CreateInstance(NS_PIPEFILTERLISTENER_CONTRACTID, &rv);
    if (!mFirstPartListener) return rv;
    rv = mFirstPartListener->Init(self, nullptr, nsCString(), nsCString(), 0, PR_FALSE, PR_TRUE, mSecondPartListener);
    if (NS_FAILED(rv)) return rv;

    mOuterMimeListener = do_CreateInstance(NS_QUILMIMELISTENER_CONTRACTID, &rv);
    if (!mOuterMimeListener) return rv;
    nsCOMPtr<nsIStreamListener> starter = new (std::nothrow)
        FirstPartStarter(mOuterMimeListener, mFirstPartListener, self, mSecondPartListener);
    if (!starter) return NS_ERROR_OUT_OF_MEMORY;
    rv = mOuterMimeListener->Init(starter, nullptr, kMaxHeaderBytes, PR_TRUE, PR_FALSE, PR_FALSE);
    if (NS_FAILED(rv)) return rv;
    if (subPartTreatment) {
      rv = mOuterMimeListener->SetSubPartTreatment(PR_TRUE);
      if (NS_FAILED(rv)) return rv;
    }

    rv = channel->AsyncOpen(mOuterMimeListener, nullptr);
    if (NS_FAILED(rv)) return rv;

    mInitialized = PR_TRUE;
    return NS_OK;
  });
}

NS_IMETHODIMP nsQuilMimeVerify::OnStartRequest(nsIRequest* request, nsISupports*) {
  return NS_NoThrow([&]() -> nsresult {
    ++mStartCount;
    QM_DEBUG(sLog, "OnStartRequest", "mStartCount=%u\n", mStartCount);
    if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
    if (mStartCount > 2) return NS_ERROR_FAILURE;
    return mStartCount == 1 ? StartSignedPart(request) : StartSignature();
  });
}

nsresult nsQuilMimeVerify::StartSignedPart(nsIRequest* request) {
  nsCString headers, contentType, protocol, micalg, outerLinebreak;
  nsresult rv = mOuterMimeListener->GetHeaders(headers);
  if (NS_FAILED(rv)) return rv;
  if (const char* repeated = RepeatedField(headers))
    return Refuse("OnStartRequest", Concat("its header block has two ", repeated, " fields"));
  // A display takes a message whose first line is no header line for one without a header
  // block, and shows it whole as text. (With sub-part treatment the block begins with the
  // boundary line before the part.)
  if (!mSubPartTreatment && !StartsWithHeaderLine(headers))
    return Refuse("OnStartRequest", nsCString("its first line is not a header line"));
  rv = mOuterMimeListener->GetContentType(contentType);
  if (NS_FAILED(rv)) return rv;
  // The header search gave up: no empty line within the bytes it looks at. (A message
  // that ends before that many bytes simply has no header block.)
  if (headers.IsEmpty() && contentType.IsEmpty() && !EndsWithin(request, kMaxHeaderBytes)) {
    nsCString why("its header block is too large: it does not end within ");
    why.AppendInt(kMaxHeaderBytes);
    why.Append(" bytes");
    return Refuse("OnStartRequest", why);
  }
  if (!contentType.EqualsIgnoreCase(kSignedContentType)) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR contentType=%s\n", contentType.get());
    return NS_ERROR_FAILURE;
  }

  rv = mOuterMimeListener->GetContentProtocol(protocol);
  if (NS_FAILED(rv)) return rv;
  if (!protocol.EqualsIgnoreCase(kSignatureProtocol)) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR contentProtocol=%s\n", protocol.get());
    return NS_ERROR_FAILURE;
  }

  rv = mOuterMimeListener->GetContentMicalg(micalg);
  if (NS_FAILED(rv)) return rv;
  // A message without micalg is verified all the same: senders leave it out, and the
  // signature names its own hash, so the clear-signed text offers every hash we know of
  // and the engine checks the one the signature used. A micalg we do not know is refused.
  nsCString hashNames;
  if (micalg.IsEmpty()) {
    for (const MicalgName& name : kMicalgNames) {
      if (!hashNames.IsEmpty()) hashNames.Append(",");
      hashNames.Append(name.hashName);
    }
  } else if (const char* hashName = HashNameForMicalg(micalg)) {
    hashNames.Assign(hashName);
  }
  if (hashNames.IsEmpty()) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR contentMicalg='%s'\n", micalg.get());
    return NS_ERROR_FAILURE;
  }

  rv = mOuterMimeListener->GetLinebreak(outerLinebreak);
  if (NS_FAILED(rv)) return rv;
  rv = mOuterMimeListener->GetContentBoundary(mContentBoundary);
  if (NS_FAILED(rv)) return rv;
  if (mContentBoundary.IsEmpty()) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR no content boundary\n");
    return NS_ERROR_FAILURE;
  }

  nsCString delimiter("--");
  delimiter.Append(mContentBoundary);
  nsCString startDelimiter, endDelimiter;
  rv = mFirstPartListener->GetStartDelimiter(startDelimiter);
  if (NS_FAILED(rv)) return rv;
  if (!startDelimiter.Equals(delimiter)) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR startDelimiter=%s\n", startDelimiter.get());
    return NS_ERROR_FAILURE;
  }
  // The filter starts its listener at the end of the message too, when no line was the
  // boundary line: then there is no signed part.
  nsCString startLine;
  rv = mFirstPartListener->GetStartLine(startLine);
  if (NS_FAILED(rv)) return rv;
  if (startLine.IsEmpty()) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR no boundary line %s\n", delimiter.get());
    return NS_ERROR_FAILURE;
  }
  rv = mFirstPartListener->GetEndDelimiter(endDelimiter);
  if (NS_FAILED(rv)) return rv;
  if (!TrimLineBlanks(endDelimiter).Equals(delimiter)) {
    QM_ERROR(sLog, "OnStartRequest", "ERROR endBoundary=%s\n", endDelimiter.get());
    return NS_ERROR_FAILURE;
  }

  rv = mSecondPartListener->Init(mInnerMimeListener, nullptr, nsCString(), delimiter, 0, PR_FALSE, PR_FALSE, nullptr);
  if (NS_FAILED(rv)) return rv;

  // A buffer that keeps none of the program's output and only counts it.
  mOutputBuffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID, &rv);
  if (!mOutputBuffer) return rv;
  rv = mOutputBuffer->Open(0, PR_FALSE);
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIPrompt> prompter;
  if (mMsgWindow) mMsgWindow->GetPrompter(getter_AddRefs(prompter));

  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  if (!engine) return rv;
  PRUnichar* errorMsg = nullptr;
  rv = engine->StartDecryptVerify(nullptr, prompter, PR_TRUE, PR_TRUE, mOutputBuffer, PR_TRUE, &errorMsg,
                                  getter_AddRefs(mPipeTransport));
  nsMemory::Free(errorMsg);
  if (NS_FAILED(rv)) return rv;
  if (!mPipeTransport) return NS_ERROR_FAILURE;

  nsCString header("-----BEGIN PGP SIGNED MESSAGE-----");
  header.Append(outerLinebreak);
  header.Append("Hash: ");
  header.Append(hashNames);
  header.Append(outerLinebreak);
  header.Append(outerLinebreak);
  rv = mPipeTransport->WriteSync(header.get(), header.Length());
  if (NS_FAILED(rv)) return rv;

  mAtLineStart = PR_TRUE;
  return NS_OK;
}

nsresult nsQuilMimeVerify::StartSignature() {
  nsCString innerContentType;
  nsresult rv = mInnerMimeListener->GetContentType(innerContentType);
  if (NS_FAILED(rv)) return rv;
  if (!innerContentType.EqualsIgnoreCase(kSignatureProtocol)) {
    QM_DEBUG(sLog, "OnStartRequest", "ERROR innerContentType=%s\n", innerContentType.get());
    return NS_ERROR_FAILURE;
  }
  rv = mInnerMimeListener->GetLinebreak(mLinebreak);
  if (NS_FAILED(rv)) return rv;
  if (mLinebreak.IsEmpty()) return NS_ERROR_FAILURE;
  if (!mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
  // The line break that ends the signed text in the clear-signed form; the signed part's
  // bytes go first.
  rv = FlushToProgram();
  if (NS_FAILED(rv)) return rv;
  mPipeTransport->WriteSync(mLinebreak.get(), mLinebreak.Length());
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeVerify::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32,
                                                PRUint32 count) {
  return NS_NoThrow([&]() -> nsresult {
    QM_DEBUG(sLog, "OnDataAvailable", "count=%u\n", count);
    if (!mInitialized || !mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
    if (!stream) return NS_ERROR_NULL_POINTER;
    char buffer[kReadPiece];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer, count < kReadPiece ? count : kReadPiece, &read);
      if (NS_FAILED(rv)) {
        QM_DEBUG(sLog, "OnDataAvailable", "Error in reading from input stream, %x\n", rv);
        return rv;
      }
      if (read == 0) break;
      count -= read;
      if (mStartCount == 1) {
        CollectSignedPartHeaders(buffer, read);
        AppendEscaped(buffer, read, &mAtLineStart, &mToProgram);
      }
      else
        mToProgram.Append(buffer, read);
      if (mToProgram.Length() >= kWriteBatch) {
        rv = FlushToProgram();
        if (NS_FAILED(rv)) return rv;
      }
    }
    return NS_OK;
  });
}

// The signed part's header block is kept, up to one byte past the limit on header
// blocks, for Finish to check as the host's MIME library will read it.
void nsQuilMimeVerify::CollectSignedPartHeaders(const char* bytes, PRUint32 count) {
  if (mSignedPartHeadersEnded || count == 0) return;
  PRUint32 room = kMaxHeaderBytes + 1 - mSignedPartHeaders.Length();
  mSignedPartHeaders.Append(bytes, count < room ? count : room);
  PRUint32 blockEnd = 0;
  if (HeaderBlockEnd(mSignedPartHeaders, &blockEnd)) {
    mSignedPartHeaders.Truncate(blockEnd);
    mSignedPartHeadersEnded = PR_TRUE;
  } else if (mSignedPartHeaders.Length() > kMaxHeaderBytes) {
    mSignedPartHeadersEnded = PR_TRUE;
  }
}

// The checks of the parts' own lines that Finish makes once the message has been read:
// the signed part ends at a delimiter line of the boundary (not at a line that merely
// begins with it), and neither part's header block is too large or holds a once-only
// field twice.
nsresult nsQuilMimeVerify::CheckParts() {
  nsCString delimiter("--"), firstEnd, signatureHeaders;
  delimiter.Append(mContentBoundary);
  nsresult rv = mFirstPartListener->GetEndLine(firstEnd);
  if (NS_FAILED(rv)) return rv;
  if (!TrimLineBlanks(firstEnd).Equals(delimiter)) {
    return Refuse("Finish", Concat("the signed part ends at '", TrimLineBlanks(firstEnd).get(),
                                   "', a line that is not its boundary line"));
  }
  if (mSignedPartHeaders.Length() > kMaxHeaderBytes) {
    nsCString why("the signed part's header block is too large: it does not end within ");
    why.AppendInt(kMaxHeaderBytes);
    why.Append(" bytes");
    return Refuse("Finish", why);
  }
  if (const char* repeated = RepeatedField(mSignedPartHeaders))
    return Refuse("Finish", Concat("the signed part's header block has two ", repeated, " fields"));
  rv = mInnerMimeListener->GetHeaders(signatureHeaders);
  if (NS_FAILED(rv)) return rv;
  if (const char* repeated = RepeatedField(signatureHeaders))
    return Refuse("Finish", Concat("the signature part's header block has two ", repeated, " fields"));
  return NS_OK;
}

nsresult nsQuilMimeVerify::Refuse(const char* method, const nsCString& why) {
  QM_ERROR(sLog, method, "ERROR %s\n", why.get());
  if (mRefusal.IsEmpty()) mRefusal = why;
  return NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsQuilMimeVerify::GetRefusal(nsACString& refusal) {
  return NS_NoThrow([&]() -> nsresult {
    refusal.Assign(mRefusal);
    return NS_OK;
  });
}

// The filters hand the message on in pieces of a kilobyte; each write to the program
// costs system calls and a wake-up of the program, so the pieces are collected and
// written in runs of up to kWriteBatch bytes. Everything collected is written before
// anything else is (the line break at the second start) and before the input is closed.
nsresult nsQuilMimeVerify::FlushToProgram() {
  if (mToProgram.IsEmpty()) return NS_OK;
  nsresult rv = mPipeTransport ? mPipeTransport->WriteSync(mToProgram.get(), mToProgram.Length())
                               : NS_ERROR_NOT_INITIALIZED;
  mToProgram.Truncate();
  return rv;
}

// A line of the signed part that begins with a hyphen gets "- " in front of it, as the
// clear-signed form requires: the bytes up to and including the hyphen go out, then
// " -", and the rest of the line follows with the next run. The line-start state carries
// over from one piece to the next. Only hyphens need a look, and they are found with
// memchr: a hyphen begins a line when it follows a CR or an LF, or when it opens a piece
// that began at a line start. After a hyphen inside a line the search goes on from the
// next line break, so that a run of hyphens is not visited one by one.
void nsQuilMimeVerify::AppendEscaped(const char* buffer, PRUint32 count, PRBool* atLineStart, nsCString* out) {
  if (count == 0) return;
  const char* const end = buffer + count;
  const char* start = buffer;
  const char* from = buffer;
  while (from < end) {
    const char* hyphen = static_cast<const char*>(memchr(from, '-', end - from));
    if (!hyphen) break;
    bool lineStart = hyphen == buffer ? (bool)*atLineStart : (hyphen[-1] == '\r' || hyphen[-1] == '\n');
    if (lineStart) {
      out->Append(start, hyphen + 1 - start);
      out->Append(" -", 2);
      start = from = hyphen + 1;
      continue;
    }
    const char* lf = static_cast<const char*>(memchr(hyphen, '\n', end - hyphen));
    const char* cr = static_cast<const char*>(memchr(hyphen, '\r', (lf ? lf : end) - hyphen));
    const char* lineBreak = cr ? cr : lf;
    if (!lineBreak) break;
    from = lineBreak + 1;
  }
  out->Append(start, end - start);
  *atLineStart = end[-1] == '\r' || end[-1] == '\n' ? PR_TRUE : PR_FALSE;
}

NS_IMETHODIMP nsQuilMimeVerify::OnStopRequest(nsIRequest*, nsISupports*, nsresult status) {
  nsresult result = NS_NoThrow([&]() -> nsresult {
    QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
    if (mRequestStopped) return NS_OK;
    if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
    if (!mPipeTransport) {
      // The first start failed, so the program never ran. When it failed before the
      // signature part's filter was set up, the stop never reaches the end of the chain,
      // and the armor filter would keep holding the verifier that holds it.
      Finalize();
      return NS_ERROR_NOT_INITIALIZED;
    }
    mRequestStopped = PR_TRUE;
    nsresult rv = FlushToProgram();
    if (NS_SUCCEEDED(rv)) rv = mPipeTransport->CloseStdin();
    if (NS_SUCCEEDED(rv)) rv = Finish();
    if (NS_FAILED(rv)) {
      Finalize();
      return rv;
    }
    return NS_OK;
  });
  // A stop that ran out of memory half way leaves nothing running either.
  if (result == NS_ERROR_OUT_OF_MEMORY) Finalize();
  return result;
}

nsresult nsQuilMimeVerify::Finish() {
  QM_DEBUG(sLog, "Finish", "\n");
  if (!mInitialized || !mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
  if (!mRequestStopped) return NS_ERROR_FAILURE;

  // The program's output has been delivered to mOutputBuffer once Join returns.
  nsresult rv = mPipeTransport->Join();
  if (NS_FAILED(rv)) return rv;
  PRUint32 outputLength = 0;
  rv = mOutputBuffer->GetTotalBytes(&outputLength);
  if (NS_FAILED(rv)) return rv;
  mOutputBuffer->Shutdown();

  // A malformed message never reaches the engine's finish call or the header sink.
  if (mStartCount < 2) {
    QM_ERROR(sLog, "Finish", "ERROR mStartCount=%d\n", (int)mStartCount);
    return NS_ERROR_FAILURE;
  }
  nsCString armorTail;
  rv = mArmorListener->GetEndLine(armorTail);
  if (NS_FAILED(rv)) return rv;
  if (armorTail.IsEmpty()) {
    QM_ERROR(sLog, "Finish", "ERROR No armor tail found\n");
    return NS_ERROR_FAILURE;
  }
  nsCString endLine, closingDelimiter("--");
  closingDelimiter.Append(mContentBoundary);
  closingDelimiter.Append("--");
  rv = mSecondPartListener->GetEndLine(endLine);
  if (NS_FAILED(rv)) return rv;
  if (!TrimLineBlanks(endLine).Equals(closingDelimiter)) {
    QM_ERROR(sLog, "Finish", "ERROR endBoundary=%s\n", endLine.get());
    return NS_ERROR_FAILURE;
  }
  rv = CheckParts();
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  if (!engine) return rv;
  PRUint32 statusFlags = 0;
  PRInt32 exitCode = -1;
  EngineTexts texts;
  rv = engine->FinishDecryptVerify(QP_DECRYPT_PGP_MIME, (PRInt32)outputLength, mPipeTransport, PR_TRUE, PR_TRUE,
                                   &statusFlags, &texts.resultDetail1, &texts.resultDetail2, &texts.errorMsg,
                                   &exitCode);
  if (NS_FAILED(rv)) return rv;

  if (mMsgWindow) {
    nsCOMPtr<nsIMsgHeaderSink> headerSink;
    mMsgWindow->GetMsgHeaderSink(getter_AddRefs(headerSink));
    nsCOMPtr<nsISupports> securityInfo;
    if (headerSink) headerSink->GetSecurityInfo(getter_AddRefs(securityInfo));
    nsCOMPtr<nsIQuilMimeHeaderSink> sink = do_QueryInterface(securityInfo.get());
    if (sink)
      sink->ReportCryptoResult(mUriSpec, exitCode, statusFlags, texts.resultDetail1, texts.resultDetail2,
                               texts.errorMsg);
  }

  if (exitCode != 0) {
    QM_DEBUG(sLog, "Finish", "ERROR EXIT %d\n", (int)exitCode);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}
