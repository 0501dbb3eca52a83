// nsQuilMsgCompose: the composer's security hook that turns an outgoing body entity into
// OpenPGP/MIME (multipart/signed or multipart/encrypted) or an inline signed or encrypted
// text, by running the OpenPGP program through the crypto engine. It stands aside for the
// host's S/MIME hook, forwarding every call when that one must encapsulate. The hook and
// stream-listener calls come on the main thread; the program's output reaches the MIME
// writer from the transport's reader thread, which FinishAux joins before it writes again.
#ifndef QUILMIME_PGPMIME_NSQUILMSGCOMPOSE_H
#define QUILMIME_PGPMIME_NSQUILMSGCOMPOSE_H

#include "mime/TransferCodec.h"
#include "nsCOMPtr.h"
#include "nsIMsgComposeSecure.h"
#include "nsIRequest.h"
#include "nsString.h"

class nsIMsgSendReport;
class nsIPipeTransport;
class nsIQuilMimeListener;
class nsIQuilMimeWriter;
class nsQuilMsgComposeOutput;

class nsQuilMsgCompose : public nsIMsgComposeSecure, public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsQuilMsgCompose();

  // nsIMsgComposeSecure
  NS_IMETHOD RequiresCryptoEncapsulation(nsIMsgIdentity* identity, nsIMsgCompFields* fields,
                                         PRBool* result) override;
  NS_IMETHOD BeginCryptoEncapsulation(nsOutputFileStream* stream, const char* recipients,
                                      nsIMsgCompFields* fields, nsIMsgIdentity* identity,
                                      nsIMsgSendReport* report, PRBool saveOnly) override;
  NS_IMETHOD FinishCryptoEncapsulation(PRBool abort, nsIMsgSendReport* report) override;
  NS_IMETHOD MimeCryptoWriteBlock(const char* buffer, PRInt32 length) override;

  // nsIStreamListener, fed by the MIME listener with the body entity
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

 protected:
  virtual ~nsQuilMsgCompose();

 private:
  nsresult CreateWriter();
  // OnStartRequest's work: reads the entity's header block, decides the form, writes
  // what goes before the program's output and starts the program.
  nsresult StartJob();
  nsresult Init();
  nsresult Finalize();
  void CloseWriter();
  void DropDecoder();
  // The decoder's output callback (closure: this hook): the decoded text to the program.
  static PRInt32 FeedDecoded(const char* bytes, PRInt32 length, void* closure);
  // Ends the encoded body of the inline form: the encoder's last characters and a line end.
  nsresult FinishEncoding();
  nsresult FinishAux(PRBool abort, nsIMsgSendReport* report);
  // The hook's own output: WriteOut makes its line breaks CR LF first; WriteCanonical
  // takes bytes that are so already. Both count what they write in mOutputLength.
  nsresult WriteOut(const char* bytes, PRInt32 length);
  nsresult WriteCanonical(const char* bytes, PRUint32 length);
  nsresult WriteCopy(const char* bytes, PRInt32 length);
  nsresult WriteEscaped(const char* bytes, PRInt32 length);
  nsresult MakeBoundary(const char* prefix);
  nsresult WriteFormatted(char* text);
  nsresult WriteEncryptedHeaders();
  nsresult WriteSignedHeaders1(PRBool is8bit);
  nsresult WriteSignedHeaders2();
  nsresult WriteSeparator();
  void KeepError(nsresult rv);
  nsresult FirstError(nsresult rv) const { return NS_FAILED(mWriteError) ? mWriteError : rv; }
  // Puts the engine's error text, or one of this hook's, into the send report.
  void Report(nsresult rv, PRUnichar* errorMsg);
  void ReportText(nsresult rv, const char* text);

  PRBool mInitialized = PR_FALSE;
  PRBool mUseSMIME = PR_FALSE;
  // The job could not be started: the message has failed, and the hook takes no more of it.
  PRBool mStartFailed = PR_FALSE;
  PRBool mAtLineStart = PR_TRUE;
  PRUint32 mFromMatchCount = 0;
  // The bytes this hook wrote itself, counted with their line breaks made CR LF.
  PRInt32 mOutputLength = 0;
  // The line-break state of this hook's own output (framing and the clear copy).
  LineBreakCanonicalizer mCopyLineBreaks = {};
  PRUint32 mSendFlags = 0;
  PRUint32 mEngineFlags = 0;
  PRBool mMultipartSigned = PR_FALSE;
  nsCString mSenderEmailAddr;
  nsCString mRecipients;
  nsCString mHashAlgorithm;
  nsCString mBoundary;
  nsOutputFileStream* mStream = nullptr;
  // Inline form of a base64 or quoted-printable entity: the encoder puts the program's
  // output into the entity's encoding (it is fed on the transport's reader thread until
  // FinishAux joins it); the decoder gives the program the entity's text.
  TransferEncoder* mEncoder = nullptr;
  TransferDecoder* mDecoder = nullptr;
  nsCOMPtr<nsIMsgComposeSecure> mSmimeComposeSecure;
  nsCOMPtr<nsIQuilMimeListener> mMimeListener;
  nsCOMPtr<nsIQuilMimeWriter> mWriter;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
  // The first failure met while the content flowed (feeding the program, copying to the
  // stream), which the stream-listener face could only hand back to the MIME listener;
  // FinishAux fails with it once the program has been joined.
  nsresult mWriteError = NS_OK;
  // The program's output passes through this in front of mWriter (see its header).
  nsCOMPtr<nsQuilMsgComposeOutput> mOutput;
  // The send report given to BeginCryptoEncapsulation: the engine's error text for a
  // failed start or finish is put there for the user.
  nsCOMPtr<nsIMsgSendReport> mReport;
};

#endif
