// nsIPipeFilterListener: a stream listener that cuts one section out of a stream -- the
// bytes between a start delimiter line and an end delimiter line -- for its listener, and
// hands what follows the end delimiter line to an optional tail listener.
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPEFILTERLISTENER_H
#define QUILMIME_IPC_INTERFACES_NSIPIPEFILTERLISTENER_H

#include "nsIRequest.h"
#include "nsString.h"

class nsIPipeFilterListener : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x80a30288, 0x9d63, 0x4e78, {0xb7, 0x7f, 0xdb, 0xdf, 0x66, 0x2b, 0xe2, 0xe6}})

  // OnStartRequest: NS_ERROR_NOT_INITIALIZED before Init, otherwise NS_OK (the
  // downstream request starts once the start delimiter line has been passed).
  // OnDataAvailable: reads at most the offered count; a read failure or a Write failure
  // is returned.
  // OnStopRequest: the listeners hear NS_BINDING_ABORTED when an end delimiter was set
  // but never found, or when a downstream call failed during the stop; the result is
  // then NS_ERROR_FAILURE, otherwise NS_OK.

  // The delimiters (in MIME mode: the boundary, once its line has been seen) and the
  // delimiter lines as seen (the start line with its line break; the end line beginning
  // with the line break before it). All NS_OK.
  NS_IMETHOD GetStartDelimiter(nsACString& startDelimiter) = 0;
  NS_IMETHOD GetEndDelimiter(nsACString& endDelimiter) = 0;
  NS_IMETHOD GetStartLine(nsACString& startLine) = 0;
  NS_IMETHOD GetEndLine(nsACString& endLine) = 0;

  // An empty startDelimiter starts the section at the first byte; an empty endDelimiter
  // runs it to the end. skipCount start delimiter lines are passed over before the one
  // that counts. keepDelimiters passes the two delimiter lines on as well. mimeMultipart
  // with an empty startDelimiter takes both delimiters from the first line that begins
  // with "--". A null listener drops the section; a null tailListener drops the tail.
  // Always NS_OK.
  NS_IMETHOD Init(nsIStreamListener* listener, nsISupports* context, const nsACString& startDelimiter,
                  const nsACString& endDelimiter, PRUint32 skipCount, PRBool keepDelimiters, PRBool mimeMultipart,
                  nsIStreamListener* tailListener) = 0;
  // Feeds bytes directly. NS_ERROR_FAILURE when the delimiter scan breaks down; a failure
  // of a downstream listener is returned.
  NS_IMETHOD Write(const char* bytes, PRUint32 count, nsIRequest* request, nsISupports* context) = 0;
};

#endif
