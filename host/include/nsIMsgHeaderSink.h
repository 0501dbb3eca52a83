// nsIMsgHeaderSink: the part of a message window that shows what is known about the
// displayed message. Only its security information is declared: the object that the
// window's security code (an extension's script, say) installed to hear crypto results.
// Main thread only.
#ifndef QUILMIME_HOST_NSIMSGHEADERSINK_H
#define QUILMIME_HOST_NSIMSGHEADERSINK_H

#include "nsISupports.h"

class nsIMsgHeaderSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x888e2fd2, 0x7b15, 0x4965, {0xb0, 0xdd, 0xfa, 0x57, 0xc7, 0xd1, 0x4a, 0x86}})

  // *securityInfo: the object set last, with a reference added, or null when none is set
  // (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) = 0;
  // Replaces the security information (null clears it).
  NS_IMETHOD SetSecurityInfo(nsISupports* securityInfo) = 0;
};

#endif
