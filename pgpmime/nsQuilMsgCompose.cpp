#include "pgpmime/nsQuilMsgCompose.h"

#include <prmem.h>
#include <prprf.h>
#include <prtime.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "ipc/interfaces/nsIPipeTransport.h"
#include "mime/nsIQuilMimeListener.h"
#include "mime/nsIQuilMimeWriter.h"
#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMsgCompFields.h"
#include "nsIMsgMailSession.h"
#include "nsIMsgSendReport.h"
#include "nsIMsgWindow.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "pgpmime/nsIQuilMsgCompFields.h"
#include "pgpmime/nsQuilMsgComposeOutput.h"
#include "nsNoThrow.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsQuilMsgCompose");
const nsCID kSMIMEComposeSecureCID = NS_MSGSMIMECOMPOSESECURE_CID;

const char kFrom[] = "From ";
// The hash of a signature when the message's record chose none. SHA-1 is no longer one
// to sign with: collisions for it can be made.
const char kDefaultHashAlgorithm[] = "sha256";
const PRUint32 kFromLength = 5;
const PRUint32 kMaxHeaderBytes = 16000;
// The hook's own output is made canonical in pieces of this size, through a stack buffer
// of twice that.
const PRInt32 kCopyPiece = 1024;

// The boundaries of every message of the process come from one pseudo-random sequence,
// seeded once from the clock. Main thread only, like the hook.
PRBool sRandomSeeded = PR_FALSE;

PRUint32 GetRandomTime() {
  PRExplodedTime now;
  PR_ExplodeTime(PR_Now(), PR_LocalTimeParameters, &now);
  PRUint32 ranA = (PRUint32)now.tm_sec * 1000000u + (PRUint32)now.tm_usec;
  PRUint32 ranB = PR_IntervalNow();
  return (ranA << 12) | (ranB & 0xFFF);
}

// The output callback of the inline form's transfer encoder; its closure is the writer.
PRInt32 QuilMsgCompose_write(const char* bytes, PRInt32 length, void* closure) {
  if (!closure) return (PRInt32)NS_ERROR_FAILURE;
  return (PRInt32) static_cast<nsIQuilMimeWriter*>(closure)->Write(bytes, (PRUint32)length);
}

// The prompter of the topmost message window; null when any step is missing.
nsCOMPtr<nsIPrompt> GetPrompter() {
  nsCOMPtr<nsIPrompt> prompter;
  nsCOMPtr<nsIMsgMailSession> session = do_GetService(NS_MSGMAILSESSION_CONTRACTID);
  if (!session) return prompter;
  nsCOMPtr<nsIMsgWindow> window;
  if (NS_FAILED(session->GetTopmostMsgWindow(getter_AddRefs(window))) || !window) return prompter;
  window->GetPrompter(getter_AddRefs(prompter));
  return prompter;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

struct PRFreer {
  void operator()(void* memory) const { PR_Free(memory); }
};

// String growth that cannot be had is a runtime failure like any other: it is told as
// NS_ERROR_OUT_OF_MEMORY, and no exception leaves the hook.
template <class Step>
nsresult WithoutThrowing(Step step) {
  return NS_NoThrow([&]() -> nsresult {
    step();
    return NS_OK;
  });
}

// The first CR or LF in [from, end), or end.
const char* FindLineEnd(const char* from, const char* end) {
  const char* lf = static_cast<const char*>(memchr(from, '\n', (size_t)(end - from)));
  const char* limit = lf ? lf : end;
  const char* cr = static_cast<const char*>(memchr(from, '\r', (size_t)(limit - from)));
  return cr ? cr : limit;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMsgCompose, NS_QI_ENTRY(nsQuilMsgCompose, nsIMsgComposeSecure),
                                   NS_QI_ENTRY_VIA(nsQuilMsgCompose, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY(nsQuilMsgCompose, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(nsQuilMsgCompose, nsISupports, nsIMsgComposeSecure))

nsQuilMsgCompose::nsQuilMsgCompose() : mHashAlgorithm(kDefaultHashAlgorithm) {
  sLog.Ctor(this);
  nsresult rv;
  mSmimeComposeSecure = do_CreateInstance(kSMIMEComposeSecureCID, &rv);
  QM_DEBUG(sLog, "nsQuilMsgCompose", "S/MIME compose security %p (%x)\n", (void*)mSmimeComposeSecure.get(), rv);
}

nsQuilMsgCompose::~nsQuilMsgCompose() {
  sLog.Dtor(this);
  Finalize();
}

// ---- nsIMsgComposeSecure ---------------------------------------------------------------

NS_IMETHODIMP nsQuilMsgCompose::RequiresCryptoEncapsulation(nsIMsgIdentity* identity, nsIMsgCompFields* fields,
                                                            PRBool* result) {
  QM_DEBUG(sLog, "RequiresCryptoEncapsulation", "\n");
  if (!mSmimeComposeSecure) {
    QM_ERROR(sLog, "RequiresCryptoEncapsulation", "ERROR MsgComposeSecure not instantiated\n");
    return NS_ERROR_FAILURE;
  }
  if (!result) return NS_ERROR_NULL_POINTER;
  PRBool useSMIME = PR_FALSE;
  nsresult rv = mSmimeComposeSecure->RequiresCryptoEncapsulation(identity, fields, &useSMIME);
  if (NS_FAILED(rv)) return rv;
  mUseSMIME = useSMIME;
  if (mUseSMIME) {
    QM_DEBUG(sLog, "RequiresCryptoEncapsulation", "Using SMIME\n");
    *result = PR_TRUE;
    return NS_OK;
  }
  *result = PR_FALSE;
  if (!fields) return NS_OK;
  nsCOMPtr<nsISupports> securityInfo;
  rv = fields->GetSecurityInfo(getter_AddRefs(securityInfo));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIQuilMsgCompFields> quilFields = do_QueryInterface(securityInfo.get());
  if (!quilFields) return NS_OK;
  PRUint32 sendFlags = 0;
  rv = quilFields->GetSendFlags(&sendFlags);
  if (NS_FAILED(rv)) return rv;
  *result = (sendFlags & (QP_SEND_SIGNED | QP_SEND_ENCRYPTED)) ? PR_TRUE : PR_FALSE;
  QM_DEBUG(sLog, "RequiresCryptoEncapsulation", "sendFlags=%x, result=%d\n", sendFlags, (int)*result);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompose::BeginCryptoEncapsulation(nsOutputFileStream* stream, const char* recipients,
                                                         nsIMsgCompFields* fields, nsIMsgIdentity* identity,
                                                         nsIMsgSendReport* report, PRBool saveOnly) {
  QM_DEBUG(sLog, "BeginCryptoEncapsulation", "\n");
  if (!mSmimeComposeSecure) {
    QM_ERROR(sLog, "BeginCryptoEncapsulation", "ERROR MsgComposeSecure not instantiated\n");
    return NS_ERROR_FAILURE;
  }
  if (mUseSMIME) {
    return mSmimeComposeSecure->BeginCryptoEncapsulation(stream, recipients, fields, identity, report, saveOnly);
  }
  if (!stream) return NS_ERROR_NULL_POINTER;
  mStream = stream;
  mReport = report;

  // A missing record is no OpenPGP message: the composer should not have asked.
  if (!fields) return NS_ERROR_FAILURE;
  nsCOMPtr<nsISupports> securityInfo;
  nsresult rv = fields->GetSecurityInfo(getter_AddRefs(securityInfo));
  if (NS_FAILED(rv)) return rv;
  nsCOMPtr<nsIQuilMsgCompFields> quilFields = do_QueryInterface(securityInfo.get());
  if (!quilFields) return NS_ERROR_FAILURE;
  rv = quilFields->GetSendFlags(&mSendFlags);
  if (NS_SUCCEEDED(rv)) rv = quilFields->GetEngineFlags(&mEngineFlags);
  if (NS_SUCCEEDED(rv)) rv = quilFields->GetSenderEmailAddr(mSenderEmailAddr);
  if (NS_SUCCEEDED(rv)) rv = quilFields->GetRecipients(mRecipients);
  if (NS_SUCCEEDED(rv)) rv = quilFields->GetHashAlgorithm(mHashAlgorithm);
  if (NS_FAILED(rv)) return rv;
  // A record that names no hash leaves the choice here. The program is told the hash
  // outright, so that micalg names the one it signs with, never a choice of its own.
  if (mHashAlgorithm.IsEmpty()) {
    rv = WithoutThrowing([this] { mHashAlgorithm.Assign(kDefaultHashAlgorithm); });
    if (NS_FAILED(rv)) return rv;
  }
  QM_DEBUG(sLog, "BeginCryptoEncapsulation", "sendFlags=%x, engineFlags=%x, hash=%s\n", mSendFlags, mEngineFlags,
           mHashAlgorithm.get());

  mMimeListener = do_CreateInstance(NS_QUILMIMELISTENER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  // The entity's header block is held back and read in OnStartRequest; only the
  // content is passed on.
  return mMimeListener->Init(static_cast<nsIStreamListener*>(this), nullptr, kMaxHeaderBytes, PR_TRUE, PR_FALSE,
                             PR_FALSE);
}

NS_IMETHODIMP nsQuilMsgCompose::MimeCryptoWriteBlock(const char* buffer, PRInt32 length) {
  QM_DEBUG(sLog, "MimeCryptoWriteBlock", "length=%d\n", length);
  if (!mSmimeComposeSecure) return NS_ERROR_FAILURE;
  if (mUseSMIME) return mSmimeComposeSecure->MimeCryptoWriteBlock(buffer, length);
  if (length <= 0) return NS_OK;
  if (!buffer) return NS_ERROR_NULL_POINTER;
  if (mStartFailed) return NS_OK;  // the message has failed; its finish says so
  if (!mMultipartSigned) {
    WriteCopy(buffer, length);
    // The block that completes the entity's header block may have made the message a
    // signed one; escaping starts with the next block, which must know whether it begins
    // a line.
    mAtLineStart = IsLineEnd(buffer[length - 1]) ? PR_TRUE : PR_FALSE;
    return NS_OK;
  }
  WriteEscaped(buffer, length);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompose::FinishCryptoEncapsulation(PRBool abort, nsIMsgSendReport* report) {
  QM_DEBUG(sLog, "FinishCryptoEncapsulation", "abort=%d\n", (int)abort);
  if (!mSmimeComposeSecure) return NS_ERROR_FAILURE;
  if (mUseSMIME) return mSmimeComposeSecure->FinishCryptoEncapsulation(abort, report);
  // The MIME listener holds this object as its listener; the job ends here, so that
  // reference cycle is broken whatever the outcome.
  if (!mInitialized || !mPipeTransport) {
    // No program ran. The stream is the composer's only until this call returns: a
    // writer made for framing that was written before the start failed lets go of it.
    mMimeListener = nullptr;
    DropDecoder();
    CloseWriter();
    return NS_ERROR_NOT_INITIALIZED;
  }
  nsresult rv = FinishAux(abort, report);
  mMimeListener = nullptr;
  if (NS_FAILED(rv)) {
    Finalize();
    return rv;
  }
  return NS_OK;
}

// ---- The stream-listener face, fed by the MIME listener -----------------------------

NS_IMETHODIMP nsQuilMsgCompose::OnStartRequest(nsIRequest*, nsISupports*) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  if (!mMimeListener) return NS_ERROR_NOT_INITIALIZED;
  if (mStartFailed) return NS_ERROR_FAILURE;
  nsresult rv = StartJob();
  if (NS_FAILED(rv)) {
    // The MIME listener would go on looking for a header block and take the body's next
    // paragraph for one: the rest of the message is not passed to it (see WriteCopy),
    // so the job is not started again and nothing more is written. A program that did
    // start but was not given the header block must not make a message of the rest:
    // the failure is kept for the finish.
    QM_DEBUG(sLog, "OnStartRequest", "the job did not start, %x\n", rv);
    mStartFailed = PR_TRUE;
    KeepError(rv);
  }
  return rv;
}

nsresult nsQuilMsgCompose::StartJob() {
  nsCString contentType, contentEncoding, headers;
  nsresult rv = mMimeListener->GetContentType(contentType);
  if (NS_SUCCEEDED(rv)) rv = mMimeListener->GetContentEncoding(contentEncoding);
  if (NS_SUCCEEDED(rv)) rv = mMimeListener->GetHeaders(headers);
  if (NS_FAILED(rv)) return rv;
  if (headers.IsEmpty()) return NS_ERROR_FAILURE;
  QM_DEBUG(sLog, "OnStartRequest", "contentType=%s, contentEncoding=%s\n", contentType.get(),
           contentEncoding.get());

  PRBool encapsulate = (mSendFlags & QP_SEND_PGP_MIME) ? PR_TRUE : PR_FALSE;
  if (!contentType.EqualsIgnoreCase("text/plain")) {
    // Only a plain text can be signed or encrypted inline; the engine must know.
    encapsulate = PR_TRUE;
    mSendFlags |= QP_SEND_PGP_MIME;
  }

  // Everything this hook writes ahead of the program's output goes out before the
  // program is started and fed: a program that answers its first input at once (an
  // encrypting one may flush its first packets early) must find the framing in place,
  // not race with it on the writer.
  rv = CreateWriter();
  if (NS_FAILED(rv)) return rv;

  if (!encapsulate) {
    QM_DEBUG(sLog, "OnStartRequest", "NO CRYPTO ENCAPSULATION\n");
    rv = WriteOut(headers.get(), (PRInt32)headers.Length());
    if (NS_FAILED(rv)) return rv;
    // The header block goes out as it came, so a base64 or quoted-printable body stays
    // one: the program reads the text itself, decoded, and what it writes (7-bit armor,
    // or a clear-signed text that may not be) is put in that encoding.
    PRBool encoded = PR_TRUE;
    if (contentEncoding.EqualsIgnoreCase("base64")) {
      mEncoder = TransferEncoder_NewBase64(QuilMsgCompose_write, mWriter.get());
      mDecoder = TransferDecoder_NewBase64(FeedDecoded, this);
    } else if (contentEncoding.EqualsIgnoreCase("quoted-printable")) {
      mEncoder = TransferEncoder_NewQuotedPrintable(QuilMsgCompose_write, mWriter.get());
      mDecoder = TransferDecoder_NewQuotedPrintable(FeedDecoded, this);
    } else {
      encoded = PR_FALSE;
    }
    if (encoded && (!mEncoder || !mDecoder)) return NS_ERROR_OUT_OF_MEMORY;
    return Init();
  }

  if (!mMultipartSigned) {
    rv = WriteEncryptedHeaders();
    if (NS_SUCCEEDED(rv)) rv = Init();
    if (NS_FAILED(rv)) return rv;
    return mPipeTransport->WriteSync(headers.get(), headers.Length());
  }

  // The signature must cover the bytes that the message carries: the program is given
  // the clear copy itself, line breaks made CR LF, not the entity as it came.
  rv = WriteSignedHeaders1(contentEncoding.EqualsIgnoreCase("8bit") ? PR_TRUE : PR_FALSE);
  if (NS_FAILED(rv)) return rv;
  std::unique_ptr<char, PRFreer> copy(static_cast<char*>(PR_Malloc(2 * headers.Length())));
  if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  PRUint32 copyLength = LineBreakCanonicalizer_Convert(&mCopyLineBreaks, headers.get(), headers.Length(), copy.get());
  rv = WriteCanonical(copy.get(), copyLength);
  if (NS_SUCCEEDED(rv)) rv = Init();
  if (NS_FAILED(rv)) return rv;
  return mPipeTransport->WriteSync(copy.get(), copyLength);
}

NS_IMETHODIMP nsQuilMsgCompose::OnStopRequest(nsIRequest*, nsISupports*, nsresult status) {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompose::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32,
                                                PRUint32 count) {
  QM_DEBUG(sLog, "OnDataAvailable", "count=%u\n", count);
  if (!mPipeTransport) return NS_ERROR_NOT_INITIALIZED;
  if (!stream) return NS_ERROR_NULL_POINTER;
  // Pieces of 4 KB: every piece is one write to the program, and a program fed in 1 KB
  // writes spends much of its time waking up for them.
  char buffer[4096];
  char copy[2 * sizeof buffer];
  while (count > 0) {
    PRUint32 want = count < sizeof buffer ? count : sizeof buffer, readCount = 0;
    nsresult rv = stream->Read(buffer, want, &readCount);
    if (NS_FAILED(rv)) {
      QM_DEBUG(sLog, "OnDataAvailable", "Error in reading from input stream, %x\n", rv);
      return rv;
    }
    if (readCount == 0) break;
    if (readCount > want) readCount = want;  // a stream that claims more than it was asked for
    count -= readCount;
    if (mDecoder) {
      // Decoded in place; the decoder hands the text to the program (FeedDecoded).
      PRInt32 status = TransferDecoder_Write(mDecoder, buffer, (PRInt32)readCount);
      if (status < 0) return (nsresult)status;
      continue;
    }
    if (!mMultipartSigned) {
      rv = mPipeTransport->WriteSync(buffer, readCount);
      if (NS_FAILED(rv)) return rv;
      continue;
    }
    // Signed: the program and the clear copy get the same bytes, the content with its
    // line breaks made CR LF.
    PRUint32 copyLength = LineBreakCanonicalizer_Convert(&mCopyLineBreaks, buffer, readCount, copy);
    rv = mPipeTransport->WriteSync(copy, copyLength);
    if (NS_SUCCEEDED(rv)) rv = WriteCanonical(copy, copyLength);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

// ---- Internal steps --------------------------------------------------------------------

nsresult nsQuilMsgCompose::CreateWriter() {
  QM_DEBUG(sLog, "CreateWriter", "\n");
  // Signed and encrypted is one multipart/encrypted message: the program signs inside.
  mMultipartSigned = ((mSendFlags & QP_SEND_PGP_MIME) && (mSendFlags & QP_SEND_SIGNED) &&
                      !(mSendFlags & QP_SEND_ENCRYPTED))
                         ? PR_TRUE
                         : PR_FALSE;
  nsresult rv;
  mWriter = do_CreateInstance(NS_QUILMIMEWRITER_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;
  return mWriter->Init(mStream, PR_TRUE);
}

nsresult nsQuilMsgCompose::Init() {
  QM_DEBUG(sLog, "Init", "\n");
  nsresult rv;
  nsCOMPtr<nsIPrompt> prompter = GetPrompter();
  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return rv;

  // The signed form goes on writing the clear copy while the program runs: its output
  // may only come once it has all of its input (see nsQuilMsgComposeOutput).
  mOutput = new (std::nothrow) nsQuilMsgComposeOutput(mWriter, mMultipartSigned, mEncoder);
  if (!mOutput) return NS_ERROR_OUT_OF_MEMORY;
  mPipeTransport = nullptr;
  PRUnichar* errorMsg = nullptr;
  rv = engine->StartSignEncrypt(nullptr, prompter, mEngineFlags, mSenderEmailAddr, mRecipients, mHashAlgorithm,
                                mSendFlags, mOutput, PR_TRUE, &errorMsg, getter_AddRefs(mPipeTransport));
  if (NS_SUCCEEDED(rv) && !mPipeTransport) rv = NS_ERROR_FAILURE;
  if (NS_FAILED(rv)) Report(rv, errorMsg);
  if (errorMsg) nsMemory::Free(errorMsg);
  if (NS_FAILED(rv)) {
    QM_DEBUG(sLog, "Init", "StartSignEncrypt failed, %x\n", rv);
    return rv;
  }
  mInitialized = PR_TRUE;
  return NS_OK;
}

nsresult nsQuilMsgCompose::Finalize() {
  QM_DEBUG(sLog, "Finalize", "\n");
  mSmimeComposeSecure = nullptr;
  mMimeListener = nullptr;
  DropDecoder();
  if (mPipeTransport) {
    mPipeTransport->Terminate();
    mPipeTransport = nullptr;
  }
  CloseWriter();
  mOutput = nullptr;
  mReport = nullptr;
  return NS_OK;
}

void nsQuilMsgCompose::DropDecoder() {
  if (mDecoder) {
    TransferDecoder_Destroy(mDecoder, PR_TRUE);
    mDecoder = nullptr;
  }
}

PRInt32 nsQuilMsgCompose::FeedDecoded(const char* bytes, PRInt32 length, void* closure) {
  nsQuilMsgCompose* self = static_cast<nsQuilMsgCompose*>(closure);
  if (!self->mPipeTransport) return (PRInt32)NS_ERROR_NOT_INITIALIZED;
  return (PRInt32)self->mPipeTransport->WriteSync(bytes, (PRUint32)length);
}

nsresult nsQuilMsgCompose::FinishEncoding() {
  if (!mEncoder) return NS_OK;
  // The body ends with a line end of the encoding's own: a base64 line break, which
  // readers skip, or a quoted-printable soft line break, which adds nothing to the text.
  PRBool lineOpen = (mEncoder->column > 0 || mEncoder->pendingCount > 0) ? PR_TRUE : PR_FALSE;
  const char* lineEnd = mEncoder->kind == kTransferQuotedPrintable ? "=\r\n" : "\r\n";
  PRInt32 status = TransferEncoder_Destroy(mEncoder, PR_FALSE);
  mEncoder = nullptr;
  if (status < 0) return (nsresult)status;
  return lineOpen ? mWriter->Write(lineEnd, (PRUint32)strlen(lineEnd)) : NS_OK;
}

void nsQuilMsgCompose::CloseWriter() {
  // The encoder writes through the writer it was given as a bare pointer: it goes first.
  if (mEncoder) {
    TransferEncoder_Destroy(mEncoder, PR_FALSE);
    mEncoder = nullptr;
  }
  if (mWriter) {
    mWriter->Close();
    mWriter = nullptr;
  }
}

nsresult nsQuilMsgCompose::FinishAux(PRBool abort, nsIMsgSendReport* report) {
  QM_DEBUG(sLog, "FinishAux", "abort=%d\n", (int)abort);
  if (!mWriter) return NS_ERROR_NOT_INITIALIZED;  // finished once already
  if (mFromMatchCount > 0) {
    WriteCopy(kFrom, (PRInt32)mFromMatchCount);
    mFromMatchCount = 0;
  }
  nsresult rv;
  if (mMultipartSigned) {
    rv = WriteSignedHeaders2();
    if (NS_FAILED(rv)) return FirstError(rv);
  }

  // The decoder's last bytes (an unpadded last group) belong to the program's text.
  if (mDecoder) {
    PRInt32 status = TransferDecoder_Destroy(mDecoder, abort);
    mDecoder = nullptr;
    if (status < 0) KeepError((nsresult)status);
  }

  // The clear copy is complete: the signature may come now. Join closes the program's
  // input and waits until all of its output has reached the writer; from then on this
  // thread is the writer's only user again.
  if (mOutput) mOutput->HandOver();
  rv = mPipeTransport->Join();
  if (NS_FAILED(rv)) return FirstError(rv);
  if (mOutput) {
    nsresult outputError = mOutput->FirstError();
    if (outputError == NS_ERROR_UNEXPECTED && NS_SUCCEEDED(mWriteError)) {
      ReportText(outputError, "The OpenPGP program wrote its output before it had all of its input");
    }
    KeepError(outputError);
  }

  // The reader thread is joined: the encoder is this thread's again.
  if (!abort) KeepError(FinishEncoding());

  if (abort) {
    mPipeTransport->Terminate();
    mPipeTransport = nullptr;
    return NS_ERROR_FAILURE;
  }

  // A failure of the closing lines is kept like one of the content: the engine still
  // ends the job (it reaps the program) before the send fails.
  KeepError(WriteSeparator());
  // Closed first: a CR that ended the program's output gets its LF there.
  KeepError(mWriter->Close());
  PRUint32 bytesWritten = 0;
  mWriter->GetBytesWritten(&bytesWritten);
  PRInt32 outputLength = (PRInt32)bytesWritten - mOutputLength;
  mWriter = nullptr;

  nsCOMPtr<nsIPrompt> prompter = GetPrompter();
  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  if (NS_FAILED(rv)) return FirstError(rv);
  PRUint32 statusFlags = 0;
  PRUnichar* errorMsg = nullptr;
  PRInt32 exitCode = -1;
  rv = engine->FinishSignEncrypt(nullptr, prompter, mEngineFlags, mSendFlags, outputLength, mPipeTransport,
                                 &statusFlags, &errorMsg, &exitCode);
  if (NS_SUCCEEDED(rv) && exitCode != 0) {
    QM_DEBUG(sLog, "FinishAux", "ERROR EXIT %d\n", exitCode);
    rv = NS_ERROR_FAILURE;
  }
  if (NS_FAILED(rv)) {
    if (report) mReport = report;
    Report(rv, errorMsg);
  }
  if (errorMsg) nsMemory::Free(errorMsg);
  return FirstError(rv);
}

nsresult nsQuilMsgCompose::WriteOut(const char* bytes, PRInt32 length) {
  QM_DEBUG(sLog, "WriteOut", "length=%d\n", length);
  if (!mWriter) return NS_ERROR_FAILURE;
  if (length <= 0) return NS_OK;
  // The hook's own bytes are made canonical here, and counted as they are then. The
  // writer passes canonical text on unchanged, so the count is what reaches the stream,
  // in the writer's terms; and the LF that the writer adds to a CR ending the program's
  // output stays in the program's share, the writer's total less this count.
  char canonical[2 * kCopyPiece];
  while (length > 0) {
    PRInt32 piece = length < kCopyPiece ? length : kCopyPiece;
    PRUint32 count = LineBreakCanonicalizer_Convert(&mCopyLineBreaks, bytes, (PRUint32)piece, canonical);
    nsresult rv = WriteCanonical(canonical, count);
    if (NS_FAILED(rv)) return rv;
    bytes += piece;
    length -= piece;
  }
  return NS_OK;
}

nsresult nsQuilMsgCompose::WriteCanonical(const char* bytes, PRUint32 length) {
  if (length == 0) return NS_OK;
  mOutputLength += (PRInt32)length;
  return mWriter->Write(bytes, length);
}

nsresult nsQuilMsgCompose::WriteCopy(const char* bytes, PRInt32 length) {
  QM_DEBUG(sLog, "WriteCopy", "length=%d\n", length);
  if (length <= 0 || !mMimeListener || mStartFailed) return NS_OK;
  // The MIME listener hands back what feeding the program or copying to the stream met;
  // the composer is not stopped, but the failure is kept for the finish.
  KeepError(mMimeListener->Write(bytes, (PRUint32)length, nullptr, nullptr));
  return NS_OK;
}

// "From " escaping of the signed form. A line that begins with "From " gets ">" in
// front, in the copy and for the program alike; the bytes of a match that is not decided
// yet are held back, across blocks, in mFromMatchCount.
nsresult nsQuilMsgCompose::WriteEscaped(const char* bytes, PRInt32 length) {
  PRInt32 writeStart = 0;
  PRUint32 carried = mFromMatchCount;  // bytes of a match begun in earlier blocks
  for (PRInt32 i = 0; i < length; ++i) {
    if (!mAtLineStart && mFromMatchCount == 0) {
      // Inside a line nothing can match: go to its end.
      const char* end = FindLineEnd(bytes + i, bytes + length);
      if (end == bytes + length) break;
      i = (PRInt32)(end - bytes);
    }
    char c = bytes[i];
    if (mAtLineStart || mFromMatchCount > 0) {
      if (c == kFrom[mFromMatchCount]) {
        if (++mFromMatchCount == kFromLength) {
          PRInt32 matchStart = i + 1 - (PRInt32)(kFromLength - carried);
          WriteCopy(bytes + writeStart, matchStart - writeStart);
          WriteCopy(">", 1);
          WriteCopy(kFrom, (PRInt32)kFromLength);
          writeStart = i + 1;
          mFromMatchCount = 0;
          carried = 0;
        }
      } else {
        mFromMatchCount = 0;
        if (carried > 0) {
          // Held back from earlier blocks; this block's part of the broken match is
          // still unwritten and follows with the rest.
          WriteCopy(kFrom, (PRInt32)carried);
          carried = 0;
        }
      }
    }
    mAtLineStart = IsLineEnd(c) ? PR_TRUE : PR_FALSE;
  }
  PRInt32 held = (PRInt32)(mFromMatchCount - carried);  // an open match's bytes in this block
  WriteCopy(bytes + writeStart, length - held - writeStart);
  return NS_OK;
}

nsresult nsQuilMsgCompose::MakeBoundary(const char* prefix) {
  if (!sRandomSeeded) {
    srand(GetRandomTime());
    sRandomSeeded = PR_TRUE;
  }
  unsigned char ch[12];
  for (unsigned char& c : ch) c = (unsigned char)(rand() % 256);
  char* boundary = PR_smprintf("------------%s%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X%02X", prefix, ch[0],
                               ch[1], ch[2], ch[3], ch[4], ch[5], ch[6], ch[7], ch[8], ch[9], ch[10], ch[11]);
  if (!boundary) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = WithoutThrowing([this, boundary] { mBoundary.Assign(boundary); });
  PR_smprintf_free(boundary);
  if (NS_FAILED(rv)) return rv;
  QM_DEBUG(sLog, "MakeBoundary", "boundary=%s\n", mBoundary.get());
  return NS_OK;
}

nsresult nsQuilMsgCompose::WriteFormatted(char* text) {
  if (!text) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = WriteOut(text, (PRInt32)strlen(text));
  PR_smprintf_free(text);
  return rv;
}

nsresult nsQuilMsgCompose::WriteEncryptedHeaders() {
  QM_DEBUG(sLog, "WriteEncryptedHeaders", "\n");
  nsresult rv = MakeBoundary("quil");
  if (NS_FAILED(rv)) return rv;
  const char* b = mBoundary.get();
  return WriteFormatted(PR_smprintf(
      "Content-Type: multipart/encrypted;\r\n"
      " protocol=\"application/pgp-encrypted\";\r\n"
      " boundary=\"%s\"\r\n"
      "\r\n"
      "This is an OpenPGP/MIME encrypted message (RFC 2440 and 3156)\r\n"
      "--%s\r\n"
      "Content-Type: application/pgp-encrypted\r\n"
      "Content-Description: PGP/MIME version identification\r\n"
      "\r\n"
      "Version: 1\r\n"
      "\r\n"
      "--%s\r\n"
      "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
      "Content-Description: OpenPGP encrypted message\r\n"
      "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n"
      "\r\n",
      b, b, b));
}

nsresult nsQuilMsgCompose::WriteSignedHeaders1(PRBool is8bit) {
  QM_DEBUG(sLog, "WriteSignedHeaders1", "is8bit=%d\n", (int)is8bit);
  nsresult rv = MakeBoundary("quil");
  if (NS_FAILED(rv)) return rv;
  return WriteFormatted(PR_smprintf(
      "Content-Type: multipart/signed; micalg=pgp-%s;\r\n"
      " protocol=\"application/pgp-signature\";\r\n"
      " boundary=\"%s\"\r\n"
      "%s"
      "This is an OpenPGP/MIME signed message (RFC 2440 and 3156)\r\n"
      "--%s\r\n",
      mHashAlgorithm.get(), mBoundary.get(), is8bit ? "Content-Transfer-Encoding: 8bit\r\n\r\n" : "\r\n",
      mBoundary.get()));
}

nsresult nsQuilMsgCompose::WriteSignedHeaders2() {
  QM_DEBUG(sLog, "WriteSignedHeaders2", "\n");
  return WriteFormatted(PR_smprintf(
      "\r\n--%s\r\n"
      "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
      "Content-Description: OpenPGP digital signature\r\n"
      "Content-Disposition: attachment; filename=\"signature.asc\"\r\n"
      "\r\n",
      mBoundary.get()));
}

nsresult nsQuilMsgCompose::WriteSeparator() {
  QM_DEBUG(sLog, "WriteSeparator", "\n");
  if (mBoundary.IsEmpty()) return NS_OK;
  return WriteFormatted(PR_smprintf("\r\n--%s--\r\n", mBoundary.get()));
}

void nsQuilMsgCompose::KeepError(nsresult rv) {
  if (NS_FAILED(rv) && NS_SUCCEEDED(mWriteError)) {
    QM_DEBUG(sLog, "KeepError", "first error %x\n", rv);
    mWriteError = rv;
  }
}

void nsQuilMsgCompose::Report(nsresult rv, PRUnichar* errorMsg) {
  if (!errorMsg || !*errorMsg || !mReport) return;
  // A text that cannot be copied is left out; the send fails all the same.
  WithoutThrowing([this, rv, errorMsg] { mReport->SetError(rv, NS_ConvertUTF16toUTF8(nsString(errorMsg))); });
}

void nsQuilMsgCompose::ReportText(nsresult rv, const char* text) {
  if (!mReport) return;
  WithoutThrowing([this, rv, text] { mReport->SetError(rv, nsCString(text)); });
}
