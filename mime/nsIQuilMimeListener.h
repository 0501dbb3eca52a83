// nsIQuilMimeListener: a stream listener that holds back the MIME header block at the
// head of a stream, parses it, and then passes the stream on to its own listener
// (optionally without the headers, without the body, or with the body decoded).
#ifndef QUILMIME_MIME_NSIQUILMIMELISTENER_H
#define QUILMIME_MIME_NSIQUILMIMELISTENER_H

#include "nsIRequest.h"
#include "nsString.h"

class nsIQuilMimeListener : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x5c5f9f0c, 0x9420, 0x4622, {0xba, 0x74, 0x9b, 0xc8, 0xe3, 0x02, 0x6c, 0xe5}})

  // OnStartRequest: NS_ERROR_NOT_INITIALIZED before Init, otherwise NS_OK; nothing is
  // passed on (the downstream request starts once the headers are complete).
  // OnDataAvailable: NS_ERROR_NOT_INITIALIZED before Init; a read failure of the stream
  // or a failure of the downstream listener is returned.
  // OnStopRequest: NS_ERROR_FAILURE when the status passed on was NS_BINDING_ABORTED
  // (given so, or because a downstream call failed during the stop), otherwise NS_OK.

  // The parsed values; all NS_OK. They keep their values after the stop.
  NS_IMETHOD GetHeaders(nsACString& headers) = 0;
  NS_IMETHOD GetLinebreak(nsACString& linebreak) = 0;
  NS_IMETHOD GetContentType(nsACString& contentType) = 0;
  NS_IMETHOD GetContentCharset(nsACString& contentCharset) = 0;
  NS_IMETHOD GetContentBoundary(nsACString& contentBoundary) = 0;
  NS_IMETHOD GetContentProtocol(nsACString& contentProtocol) = 0;
  NS_IMETHOD GetContentMicalg(nsACString& contentMicalg) = 0;
  NS_IMETHOD GetContentEncoding(nsACString& contentEncoding) = 0;
  NS_IMETHOD GetContentDisposition(nsACString& contentDisposition) = 0;
  // -1 when the header is absent or not a number. NS_ERROR_NULL_POINTER for a null out.
  NS_IMETHOD GetContentLength(PRInt32* contentLength) = 0;
  // Whether to look for a boundary line before the headers (first write only).
  NS_IMETHOD GetSubPartTreatment(PRBool* subPartTreatment) = 0;
  NS_IMETHOD SetSubPartTreatment(PRBool subPartTreatment) = 0;

  // listener receives the stream; context, when not null, replaces the caller's context
  // downstream. maxHeaderBytes bounds the header search (0: no search; the callers in
  // this system use 16000). NS_ERROR_NULL_POINTER for a null listener (nothing changes).
  NS_IMETHOD Init(nsIStreamListener* listener, nsISupports* context, PRUint32 maxHeaderBytes, PRBool skipHeaders,
                  PRBool skipBody, PRBool decodeContent) = 0;
  // Feeds bytes directly, as OnDataAvailable does; the bytes are not changed. Returns a
  // failure of the downstream listener (NS_ERROR_FAILURE for a failing decoder), else NS_OK.
  NS_IMETHOD Write(const char* bytes, PRUint32 count, nsIRequest* request, nsISupports* context) = 0;
};

#endif
