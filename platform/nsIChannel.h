// Channels: a request that produces a stream from a URI, opened blocking (Open) or
// asynchronously (AsyncOpen delivers OnStartRequest, OnDataAvailable... and
// OnStopRequest to a listener on the calling thread's event queue). Also the interface
// requestor and the progress sink that channels report to.
#ifndef QUILMIME_PLATFORM_NSICHANNEL_H
#define QUILMIME_PLATFORM_NSICHANNEL_H

#include "nsIRequest.h"
#include "nsIURI.h"

class nsIInterfaceRequestor : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xd0794176, 0xf621, 0x424f, {0x90, 0xa3, 0x89, 0xc9, 0x4c, 0x51, 0xf9, 0x4c}})
  NS_IMETHOD GetInterface(REFNSIID iid, void** result) = 0;
};

class nsIProgressEventSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xe3118761, 0x0d6d, 0x428b, {0xa0, 0x8f, 0xfe, 0x6e, 0xc0, 0x2d, 0x28, 0x5d}})
  NS_IMETHOD OnProgress(nsIRequest* request, nsISupports* context, PRUint32 progress, PRUint32 progressMax) = 0;
  NS_IMETHOD OnStatus(nsIRequest* request, nsISupports* context, nsresult status, const PRUnichar* statusArg) = 0;
};

class nsIChannel : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xcd641730, 0x246d, 0x438e, {0xa7, 0x1a, 0x89, 0xe3, 0xf1, 0x8f, 0x5b, 0xfc}})
  NS_IMETHOD GetOriginalURI(nsIURI** uri) = 0;
  NS_IMETHOD SetOriginalURI(nsIURI* uri) = 0;
  NS_IMETHOD GetURI(nsIURI** uri) = 0;
  NS_IMETHOD GetOwner(nsISupports** owner) = 0;
  NS_IMETHOD SetOwner(nsISupports* owner) = 0;
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) = 0;
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) = 0;
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) = 0;
  NS_IMETHOD GetContentType(nsACString& contentType) = 0;
  NS_IMETHOD SetContentType(const nsACString& contentType) = 0;
  NS_IMETHOD GetContentCharset(nsACString& charset) = 0;
  NS_IMETHOD SetContentCharset(const nsACString& charset) = 0;
  // -1 when not known.
  NS_IMETHOD GetContentLength(PRInt32* length) = 0;
  NS_IMETHOD SetContentLength(PRInt32 length) = 0;
  // A blocking stream of the content.
  NS_IMETHOD Open(nsIInputStream** result) = 0;
  NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) = 0;
};

// A channel over a given stream (the content stream is read once).
class nsIInputStreamChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x82d3e28a, 0xa50e, 0x4577, {0x8c, 0xdc, 0xa6, 0xe7, 0x5b, 0xf6, 0xb9, 0x85}})
  NS_IMETHOD SetURI(nsIURI* uri) = 0;
  NS_IMETHOD GetContentStream(nsIInputStream** stream) = 0;
  NS_IMETHOD SetContentStream(nsIInputStream* stream) = 0;
};

#endif
