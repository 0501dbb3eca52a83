// nsQuilMimeListener: holds back the head of a stream until the MIME header block has
// ended, parses it, then starts its downstream listener and passes the stream on --
// optionally without the header block, without the body, or with a base64 or
// quoted-printable body decoded. Data handed on from memory is lent through the
// listener's own input-stream face. All calls come on one thread (the host's main
// thread); nothing is locked.
#ifndef QUILMIME_MIME_NSQUILMIMELISTENER_H
#define QUILMIME_MIME_NSQUILMIMELISTENER_H

#include "mime/TransferCodec.h"
#include "mime/nsIQuilMimeListener.h"
#include "nsCOMPtr.h"
#include "nsListenerStreams.h"

#include <string>

class nsQuilMimeListener final : public nsIQuilMimeListener, public nsLentInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsQuilMimeListener();

  // nsIRequestObserver, nsIStreamListener
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

  // nsIQuilMimeListener
  NS_IMETHOD GetHeaders(nsACString& headers) override;
  NS_IMETHOD GetLinebreak(nsACString& linebreak) override;
  NS_IMETHOD GetContentType(nsACString& contentType) override;
  NS_IMETHOD GetContentCharset(nsACString& contentCharset) override;
  NS_IMETHOD GetContentBoundary(nsACString& contentBoundary) override;
  NS_IMETHOD GetContentProtocol(nsACString& contentProtocol) override;
  NS_IMETHOD GetContentMicalg(nsACString& contentMicalg) override;
  NS_IMETHOD GetContentEncoding(nsACString& contentEncoding) override;
  NS_IMETHOD GetContentDisposition(nsACString& contentDisposition) override;
  NS_IMETHOD GetContentLength(PRInt32* contentLength) override;
  NS_IMETHOD GetSubPartTreatment(PRBool* subPartTreatment) override;
  NS_IMETHOD SetSubPartTreatment(PRBool subPartTreatment) override;
  NS_IMETHOD Init(nsIStreamListener* listener, nsISupports* context, PRUint32 maxHeaderBytes, PRBool skipHeaders,
                  PRBool skipBody, PRBool decodeContent) override;
  NS_IMETHOD Write(const char* bytes, PRUint32 count, nsIRequest* request, nsISupports* context) override;

 private:
  // mLineState values: where the header search stands.
  static const PRInt32 kInsideLine = 0;
  static const PRInt32 kAfterCR = 1;
  static const PRInt32 kAfterLineBreak = 2;

  virtual ~nsQuilMimeListener();

  // The steps of the algorithm. writable, when not null, is bytes itself and may be
  // decoded in place; otherwise a decoder works on a copy.
  nsresult WriteBytes(const char* bytes, PRUint32 count, char* writable, nsIRequest* request, nsISupports* context);
  bool HeaderSearch(const char* bytes, PRUint32 count);
  nsresult StartRequest(nsIRequest* request, nsISupports* context);
  void ParseMimeHeaders(const nsCString& text);
  void ParseHeader(const std::string& line);
  nsresult Transmit(const char* bytes, PRUint32 count, char* writable, nsIRequest* request, nsISupports* context);
  nsresult SendStream(const char* bytes, PRUint32 count, nsIRequest* request, nsISupports* context);
  static PRInt32 QuilMimeListener_write(const char* bytes, PRInt32 length, void* closure);

  nsISupports* DownstreamContext(nsISupports* callerContext) const {
    return mContext ? mContext.get() : callerContext;
  }

  PRBool mInitialized = PR_FALSE;
  PRBool mRequestStarted = PR_FALSE;
  PRBool mSkipHeaders = PR_FALSE;
  PRBool mSkipBody = PR_FALSE;
  nsCString mContentType;
  nsCString mContentCharset;
  nsCString mContentBoundary;
  nsCString mContentProtocol;
  nsCString mContentMicalg;
  nsCString mContentEncoding;
  nsCString mContentDisposition;
  PRInt32 mContentLength = -1;
  PRBool mDecodeContent = PR_FALSE;
  TransferDecoder* mDecoder = nullptr;  // owned
  nsCString mLinebreak;
  nsCString mHeaders;
  nsCString mDataBuffer;
  PRBool mPendingCR = PR_FALSE;
  PRInt32 mLineState = kAfterLineBreak;
  PRUint32 mMaxHeaderBytes = 0;
  PRUint32 mStreamOffset = 0;
  // streamData, streamDataOffset, streamDataLength: in nsLentInputStream.
  PRBool mSubPartTreatment = PR_FALSE;
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
};

#endif
