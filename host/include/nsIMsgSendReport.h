// nsIMsgSendReport: where a send collects its outcome for the user. The security hooks
// receive it as an argument; a hook may record an error in it. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGSENDREPORT_H
#define QUILMIME_HOST_NSIMSGSENDREPORT_H

#include "nsISupports.h"
#include "nsString.h"

class nsIMsgSendReport : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x6405b0af, 0xa737, 0x42ee, {0x80, 0xaf, 0xb8, 0x9c, 0xda, 0x81, 0x77, 0xde}})

  // Records the send's error and a message for the user; a later call replaces both.
  // Always NS_OK.
  NS_IMETHOD SetError(nsresult code, const nsACString& message) = 0;
  // The recorded error (NS_OK while none). NS_ERROR_NULL_POINTER for a null pointer.
  NS_IMETHOD GetError(nsresult* code) = 0;
  // The recorded message ("" while none). Always NS_OK.
  NS_IMETHOD GetMessage(nsACString& message) = 0;
};

#endif
