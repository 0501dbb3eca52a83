// nsIMsgMailNewsUrl: the URI of a message in the mail application, which knows the
// message window that shows the message. The channel a message is displayed through has
// such a URI. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGMAILNEWSURL_H
#define QUILMIME_HOST_NSIMSGMAILNEWSURL_H

#include "nsIURI.h"

class nsIMsgWindow;

class nsIMsgMailNewsUrl : public nsIURI {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xc7881e2d, 0xdc7e, 0x43a9, {0xbb, 0x7c, 0xd5, 0xea, 0x34, 0x63, 0x6e, 0xee}})

  // *window: the window showing the message, with a reference added, or null when none
  // (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetMsgWindow(nsIMsgWindow** window) = 0;
  NS_IMETHOD SetMsgWindow(nsIMsgWindow* window) = 0;
};

#endif
