// nsIMsgCompFields: the composer's per-message fields. Only the security information is
// declared: an object that the composer's security hooks read their settings from (an
// extension's OpenPGP record, the host's S/MIME fields). Main thread only.
#ifndef QUILMIME_HOST_NSIMSGCOMPFIELDS_H
#define QUILMIME_HOST_NSIMSGCOMPFIELDS_H

#include "nsISupports.h"

class nsIMsgCompFields : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x8b2649b7, 0x05f1, 0x429f, {0xb8, 0x19, 0x35, 0xed, 0x73, 0xff, 0x9a, 0xb0}})

  // *securityInfo: the object set last, with a reference added, or null when none is
  // set (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) = 0;
  // Replaces the security information (null clears it).
  NS_IMETHOD SetSecurityInfo(nsISupports* securityInfo) = 0;
};

#endif
