// nsIMsgIdentity: one sending identity of the user. The security hooks receive it as an
// argument and pass it on; the e-mail address is all that is declared. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGIDENTITY_H
#define QUILMIME_HOST_NSIMSGIDENTITY_H

#include "nsISupports.h"
#include "nsString.h"

class nsIMsgIdentity : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xe0e3dc01, 0x52b7, 0x4615, {0x8e, 0x87, 0xa2, 0x30, 0x0f, 0x9f, 0x98, 0x7a}})

  // The identity's address ("" until set). Always NS_OK.
  NS_IMETHOD GetEmail(nsACString& email) = 0;
  NS_IMETHOD SetEmail(const nsACString& email) = 0;
};

#endif
