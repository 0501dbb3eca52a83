// nsQuilMimeVerify: the verifier of multipart/signed OpenPGP/MIME messages. It reads the
// message through a channel and a chain of MIME and filter listeners, rebuilds a
// clear-signed text from the signed part and the armored signature, feeds it to the
// program the crypto engine starts, and reports the result to the window's header sink.
// All calls come on the main thread (the channel's notifications); the program's output
// reaches mOutputBuffer on the transport's reader thread, which Finish joins.
#ifndef QUILMIME_PGPMIME_NSQUILMIMEVERIFY_H
#define QUILMIME_PGPMIME_NSQUILMIMEVERIFY_H

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIPipeFilterListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "mime/nsIQuilMimeListener.h"
#include "nsCOMPtr.h"
#include "nsIMsgWindow.h"
#include "nsString.h"
#include "pgpmime/nsIQuilMimeVerify.h"

class nsQuilMimeVerify : public nsIQuilMimeVerify, public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsQuilMimeVerify();

  // nsIQuilMimeVerify
  NS_IMETHOD Init(nsIURI* uri, nsIMsgWindow* window, const nsACString& uriSpec, PRBool rfc2015,
                  PRBool subPartTreatment) override;
  NS_IMETHOD GetRefusal(nsACString& refusal) override;
  // nsIStreamListener: the signed part (from mFirstPartListener, first start) and the
  // armored signature (from mArmorListener, second start).
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

  // The hash name the program is told for a micalg value ("pgp-sha256" gives "SHA256"),
  // compared without regard to case; null for one it does not know.
  static const char* HashNameForMicalg(const nsACString& micalg);
  // Appends bytes of the signed part to out, dash-escaped. *atLineStart says whether the
  // bytes begin a line, and is left saying whether the next bytes will.
  static void AppendEscaped(const char* buffer, PRUint32 count, PRBool* atLineStart, nsCString* out);

 protected:
  virtual ~nsQuilMimeVerify();

 private:
  // The first start: checks the message's structure, starts the program, writes the
  // clear-signed header. The second start: checks the signature part.
  nsresult StartSignedPart(nsIRequest* request);
  nsresult StartSignature();
  // Keeps the signed part's header block as it flows; checks what Finish checks of the
  // two parts (their end lines and header blocks).
  void CollectSignedPartHeaders(const char* bytes, PRUint32 count);
  nsresult CheckParts();
  // Logs a refusal at error level and keeps its words for GetRefusal; NS_ERROR_FAILURE.
  nsresult Refuse(const char* method, const nsCString& why);
  // Writes what mToProgram holds to the program.
  nsresult FlushToProgram();
  nsresult Finish();
  nsresult Finalize();

  PRBool mInitialized = PR_FALSE;
  PRBool mRfc2015 = PR_FALSE;
  PRBool mSubPartTreatment = PR_FALSE;
  PRBool mRequestStopped = PR_FALSE;
  PRBool mAtLineStart = PR_TRUE;
  PRUint32 mStartCount = 0;
  nsCString mContentBoundary;
  nsCString mLinebreak;
  nsCString mUriSpec;
  nsCString mToProgram;  // bytes for the program not written yet
  nsCString mSignedPartHeaders;  // the signed part's header block, as far as it has come
  PRBool mSignedPartHeadersEnded = PR_FALSE;
  nsCString mRefusal;
  nsCOMPtr<nsIMsgWindow> mMsgWindow;
  nsCOMPtr<nsIIPCBuffer> mOutputBuffer;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
  nsCOMPtr<nsIPipeFilterListener> mArmorListener;
  nsCOMPtr<nsIPipeFilterListener> mSecondPartListener;
  nsCOMPtr<nsIPipeFilterListener> mFirstPartListener;
  nsCOMPtr<nsIQuilMimeListener> mOuterMimeListener;
  nsCOMPtr<nsIQuilMimeListener> mInnerMimeListener;
};

#endif
