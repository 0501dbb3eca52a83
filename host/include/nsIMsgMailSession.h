// nsIMsgMailSession: the mail application's session service (NS_MSGMAILSESSION_CONTRACTID),
// which knows the open message windows. Code that needs to ask the user something and has
// no window of its own takes the topmost one's prompter. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGMAILSESSION_H
#define QUILMIME_HOST_NSIMSGMAILSESSION_H

#include "nsISupports.h"

class nsIMsgWindow;

class nsIMsgMailSession : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x79bf0e21, 0xedb8, 0x4058, {0xa6, 0x10, 0x09, 0x02, 0xd5, 0x0a, 0xda, 0xe6}})

  // *window: the window opened (added) last that is still open, with a reference added.
  // With no window open, *window is null and the result NS_ERROR_NOT_AVAILABLE.
  // NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetTopmostMsgWindow(nsIMsgWindow** window) = 0;
  // A window was opened: it becomes the topmost. The session holds it until it is
  // removed (or the platform stops). Adding an open window again moves it to the top.
  // NS_ERROR_NULL_POINTER for null.
  NS_IMETHOD AddMsgWindow(nsIMsgWindow* window) = 0;
  // A window was closed. NS_ERROR_INVALID_ARG when it is not open.
  NS_IMETHOD RemoveMsgWindow(nsIMsgWindow* window) = 0;
};

#endif
