// nsIMsgSMIMECompFields: the host's S/MIME settings of one outgoing message, found by the
// host's S/MIME code in the compose fields' security information. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGSMIMECOMPFIELDS_H
#define QUILMIME_HOST_NSIMSGSMIMECOMPFIELDS_H

#include "nsISupports.h"

class nsIMsgSMIMECompFields : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x13e31b1b, 0x337f, 0x4e1c, {0xa5, 0x4d, 0x0b, 0x10, 0x7a, 0xf2, 0xc0, 0xde}})

  // Sign the message with S/MIME (false until set). NS_ERROR_NULL_POINTER for a null
  // out pointer.
  NS_IMETHOD GetSignMessage(PRBool* signMessage) = 0;
  NS_IMETHOD SetSignMessage(PRBool signMessage) = 0;
  // Encrypt the message with S/MIME, and refuse to send it otherwise (false until set).
  NS_IMETHOD GetRequireEncryptMessage(PRBool* requireEncrypt) = 0;
  NS_IMETHOD SetRequireEncryptMessage(PRBool requireEncrypt) = 0;
};

#endif
