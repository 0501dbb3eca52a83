// nsQuilMimeDecrypt: the decryptor of one encrypted part.
//
// The two ends of the program are served by different threads during FinishAux: the
// transport's writer thread copies the buffered encrypted data into the program's input
// (and closes it), while the main thread reads the program's output on the spot; neither
// can block the other.
//
// The program's output is held, not passed on, until the engine's verdict is in: a
// decryption whose integrity check fails, or "encrypted" data that was never encrypted,
// still comes out of the program as text, and a mail reader renders whatever it is
// given. Only a run that ended with success and whose flags say the data was decrypted
// (or, for a signed message, that its signature is good) reaches the output function.
#include "pgpmime/nsQuilMimeDecrypt.h"

#include <prerror.h>

#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIAsyncStream.h"
#include "nsIComponentManager.h"
#include "nsIMsgHeaderSink.h"
#include "nsIMsgMailSession.h"
#include "nsIMsgWindow.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "nsNoThrow.h"
#include "pgpmime/engine/nsIQuilMimeHeaderSink.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "qmLog.h"

static const qmLog sLog("nsQuilMimeDecrypt");

namespace {

// Up to this many bytes of encrypted data stay in memory; the rest goes to the buffer's
// temporary file.
const PRInt32 kMaxBufferBytes = 32000;
const PRUint32 kReadPiece = 1024;
const PRUint32 kOutputBufferMaxSize = 65536;  // the program's output waiting to be passed on
// The held plaintext is read back in blocks of this size and passed on in pieces of
// kReadPiece.
const PRUint32 kPassBlock = 16 * 1024;

// The wide out strings of the engine's calls, freed together.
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

const PRUnichar kEmpty[] = {0};

// The prompter: the window's, else that of the session's topmost window, else none.
nsCOMPtr<nsIPrompt> FindPrompter(nsIMsgWindow* window) {
  nsCOMPtr<nsIPrompt> prompter;
  if (window) window->GetPrompter(getter_AddRefs(prompter));
  if (prompter) return prompter;
  nsCOMPtr<nsIMsgMailSession> session = do_GetService(NS_MSGMAILSESSION_CONTRACTID);
  nsCOMPtr<nsIMsgWindow> topmost;
  if (session) session->GetTopmostMsgWindow(getter_AddRefs(topmost));
  if (topmost) topmost->GetPrompter(getter_AddRefs(prompter));
  return prompter;
}

// The window's header sink's security information as the crypto result sink, or null.
nsCOMPtr<nsIQuilMimeHeaderSink> FindResultSink(nsIMsgWindow* window) {
  if (!window) return nullptr;
  nsCOMPtr<nsIMsgHeaderSink> headerSink;
  window->GetMsgHeaderSink(getter_AddRefs(headerSink));
  nsCOMPtr<nsISupports> securityInfo;
  if (headerSink) headerSink->GetSecurityInfo(getter_AddRefs(securityInfo));
  return nsCOMPtr<nsIQuilMimeHeaderSink>(do_QueryInterface(securityInfo.get()));
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(nsQuilMimeDecrypt, nsIQuilMimeDecrypt)

nsQuilMimeDecrypt::nsQuilMimeDecrypt() { sLog.Ctor(this); }

nsQuilMimeDecrypt::~nsQuilMimeDecrypt() {
  sLog.Dtor(this);
  Finalize();
}

nsresult nsQuilMimeDecrypt::Finalize() {
  QM_DEBUG(sLog, "Finalize", "\n");
  mOutputFun = nullptr;
  mOutputClosure = nullptr;
  if (mPipeTransport) {
    mPipeTransport->Terminate();
    mPipeTransport = nullptr;
  }
  mPartListener = nullptr;
  mPlaintext.Clear();
  if (mInputBuffer) {
    mInputBuffer->Shutdown();
    mInputBuffer = nullptr;
  }
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeDecrypt::Init(PRBool signatureOnly, PRBool rfc2015, MimeOutputFn outputFun,
                                      void* outputClosure) {
  QM_DEBUG(sLog, "Init", "signatureOnly=%d rfc2015=%d\n", (int)signatureOnly, (int)rfc2015);
  if (!outputFun || !outputClosure) return NS_ERROR_NULL_POINTER;
  mSignatureOnly = signatureOnly;
  mRfc2015 = rfc2015;
  mOutputFun = outputFun;
  mOutputClosure = outputClosure;

  // The byte strings made on the way are the only things here that can throw.
  nsresult rv = NS_NoThrow([&]() -> nsresult { return MakeInput(); });
  if (NS_FAILED(rv)) return rv;
  mInitialized = PR_TRUE;
  return NS_OK;
}

nsresult nsQuilMimeDecrypt::MakeInput() {
  nsresult rv;
  mInputBuffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID, &rv);
  if (!mInputBuffer) return rv;
  rv = mInputBuffer->Open(kMaxBufferBytes, PR_TRUE);
  if (NS_FAILED(rv)) return rv;

  if (mRfc2015) {
    // MIME mode, one boundary line skipped: the version part is passed over and the
    // encrypted-data part, its header lines included, goes to the buffer.
    mPartListener = do_CreateInstance(NS_PIPEFILTERLISTENER_CONTRACTID, &rv);
    if (!mPartListener) return rv;
    rv = mPartListener->Init(mInputBuffer, nullptr, nsCString(), nsCString(), 1, PR_FALSE, PR_TRUE, nullptr);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeDecrypt::Write(const char* buffer, PRUint32 count) {
  QM_DEBUG(sLog, "Write", "count=%u\n", count);
  if (!mInitialized || !mInputBuffer) return NS_ERROR_NOT_INITIALIZED;
  // What is refused here shows at the end, as a part that does not decrypt.
  if (mPartListener)
    mPartListener->Write(buffer, count, nullptr, nullptr);
  else
    mInputBuffer->WriteBuf(buffer, count);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeDecrypt::Finish(nsIMsgWindow* window, nsIURI*) {
  QM_DEBUG(sLog, "Finish", "\n");
  if (!mInitialized) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = NS_NoThrow([&]() -> nsresult { return FinishAux(window); });
  if (NS_FAILED(rv)) {
    Finalize();
    return rv;
  }
  return NS_OK;
}

nsresult nsQuilMimeDecrypt::EndInput() {
  if (mPartListener) {
    nsresult stopRv = mPartListener->OnStopRequest(nullptr, nullptr, NS_OK);
    nsCString endLine;
    nsresult rv = mPartListener->GetEndLine(endLine);
    if (NS_FAILED(rv)) return rv;
    // Looked at before the stop's own result, which fails for the same cause.
    if (endLine.IsEmpty()) {
      QM_ERROR(sLog, "FinishAux", "ERROR MIME part not terminated\n");
      return NS_ERROR_FAILURE;
    }
    if (NS_FAILED(stopRv)) return stopRv;
    mPartListener = nullptr;
  }
  return mInputBuffer->OnStopRequest(nullptr, nullptr, NS_OK);
}

nsresult nsQuilMimeDecrypt::FinishAux(nsIMsgWindow* window) {
  QM_DEBUG(sLog, "FinishAux", "\n");
  if (!mInputBuffer || !mOutputFun) return NS_ERROR_NOT_INITIALIZED;
  nsresult rv = EndInput();
  if (NS_FAILED(rv)) return rv;

  nsCOMPtr<nsIQuilMimeHeaderSink> resultSink = FindResultSink(window);
  nsCOMPtr<nsIPrompt> prompter = FindPrompter(window);

  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  if (!engine) return rv;
  mPipeTransport = nullptr;
  EngineTexts startTexts;
  rv = engine->StartDecryptVerify(nullptr, prompter, mSignatureOnly, PR_FALSE, nullptr, PR_FALSE,
                                  &startTexts.errorMsg, getter_AddRefs(mPipeTransport));
  if (NS_FAILED(rv) || !mPipeTransport) {
    // The window hears why no program ran, whether the engine said so by its result or
    // only by handing back no transport.
    if (resultSink)
      resultSink->ReportCryptoResult(nsCString(), -1, 0, kEmpty, kEmpty,
                                     startTexts.errorMsg ? startTexts.errorMsg : kEmpty);
    mPipeTransport = nullptr;
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }

  rv = RunProgram();
  if (NS_FAILED(rv)) return rv;

  PRUint32 statusFlags = 0;
  PRInt32 exitCode = -1;
  EngineTexts texts;
  const PRUint64 held = mPlaintext.Length();
  const PRInt32 heldLength = held > (PRUint64)PR_INT32_MAX ? PR_INT32_MAX : (PRInt32)held;
  rv = engine->FinishDecryptVerify(QP_DECRYPT_PGP_MIME, heldLength, mPipeTransport, mSignatureOnly, PR_FALSE,
                                   &statusFlags, &texts.resultDetail1, &texts.resultDetail2, &texts.errorMsg,
                                   &exitCode);
  if (NS_FAILED(rv)) return rv;
  if (resultSink)
    resultSink->ReportCryptoResult(nsCString(), exitCode, statusFlags, texts.resultDetail1, texts.resultDetail2,
                                   texts.errorMsg);
  if (exitCode != 0) {
    QM_DEBUG(sLog, "FinishAux", "ERROR EXIT %d\n", (int)exitCode);
    return NS_ERROR_FAILURE;
  }
  if (!VerdictLetsThrough(statusFlags)) {
    QM_DEBUG(sLog, "FinishAux", "ERROR verdict 0x%x does not say %s; the plaintext is withheld\n", statusFlags,
             mSignatureOnly ? "the signature is good" : "the data was decrypted");
    return NS_ERROR_FAILURE;
  }
  return PassPlaintext();
}

nsresult nsQuilMimeDecrypt::RunProgram() {
  // Room for the reader thread to run ahead of the reads below, which then wake for
  // every half of it rather than for every piece the reader passes on.
  mPipeTransport->SetBufferMaxSize(kOutputBufferMaxSize);
  nsCOMPtr<nsIInputStream> output;
  nsresult rv = mPipeTransport->OpenInputStream(0, PR_UINT32_MAX, 0, getter_AddRefs(output));
  if (NS_FAILED(rv)) return rv;
  (void)NS_SetPipeReadBatch(output, kOutputBufferMaxSize / 2);
  nsCOMPtr<nsIInputStream> input;
  rv = mInputBuffer->OpenInputStream(getter_AddRefs(input));
  if (NS_FAILED(rv)) return rv;
  PRUint32 available = 0;
  rv = input->Available(&available);
  if (NS_FAILED(rv)) return rv;
  rv = mPipeTransport->WriteAsync(input, available, PR_TRUE);
  if (NS_FAILED(rv)) return rv;

  rv = HoldOutput(output);
  if (NS_FAILED(rv)) return rv;
  output->Close();
  mInputBuffer->Shutdown();
  return NS_OK;
}

nsresult nsQuilMimeDecrypt::HoldOutput(nsIInputStream* output) {
  char buffer[kReadPiece];
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = output->Read(buffer, kReadPiece, &read);
    if (NS_FAILED(rv)) return rv;
    if (read == 0) return NS_OK;
    rv = mPlaintext.Append(buffer, read);
    if (NS_FAILED(rv)) {
      QM_ERROR(sLog, "FinishAux", "cannot hold the program's output (%x)\n", rv);
      return rv;
    }
  }
}

bool nsQuilMimeDecrypt::VerdictLetsThrough(PRUint32 statusFlags) const {
  if (mSignatureOnly)
    return (statusFlags & QP_STATUS_GOOD_SIGNATURE) && !(statusFlags & QP_STATUS_BAD_SIGNATURE);
  return (statusFlags & QP_STATUS_DECRYPTION_OKAY) &&
         !(statusFlags & (QP_STATUS_DECRYPTION_FAILED | QP_STATUS_INTEGRITY_FAILED));
}

nsresult nsQuilMimeDecrypt::PassPlaintext() {
  char block[kPassBlock];
  PRUint64 offset = 0;
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = mPlaintext.ReadAt(offset, block, sizeof block, &read);
    if (NS_FAILED(rv)) return rv;
    if (read == 0) break;
    offset += read;
    for (PRUint32 at = 0; at < read; at += kReadPiece) {
      const PRUint32 piece = read - at < kReadPiece ? read - at : kReadPiece;
      PR_SetError(0, 0);
      int result = mOutputFun(block + at, (PRInt32)piece, mOutputClosure);
      if (result < 0) {
        // The output function's status stays readable as the NSPR error.
        PR_SetError(result, 0);
        mOutputFun = nullptr;
        mOutputClosure = nullptr;
        QM_DEBUG(sLog, "FinishAux", "output function failed (%d)\n", result);
        return NS_ERROR_FAILURE;
      }
      // A count, not an offset: past what it can hold it stays at its largest.
      mOutputLength = mOutputLength > PR_INT32_MAX - (PRInt32)piece ? PR_INT32_MAX : mOutputLength + (PRInt32)piece;
    }
  }
  mPlaintext.Clear();
  return NS_OK;
}
