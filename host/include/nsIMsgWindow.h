// nsIMsgWindow: a message window, as the code working for it sees it: the prompter that
// asks its user, and the header sink that shows what is known about the message it
// displays. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGWINDOW_H
#define QUILMIME_HOST_NSIMSGWINDOW_H

#include "nsISupports.h"

class nsIMsgHeaderSink;
class nsIPrompt;

class nsIMsgWindow : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x63dcd687, 0xaed5, 0x411a, {0x89, 0x47, 0x7b, 0x50, 0x86, 0xeb, 0x1e, 0xba}})

  // *prompter: the window's prompter with a reference added, or null when it has none
  // (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetPrompter(nsIPrompt** prompter) = 0;
  NS_IMETHOD SetPrompter(nsIPrompt* prompter) = 0;
  // *sink: the window's message header sink with a reference added, or null when it has
  // none (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetMsgHeaderSink(nsIMsgHeaderSink** sink) = 0;
  NS_IMETHOD SetMsgHeaderSink(nsIMsgHeaderSink* sink) = 0;
};

#endif
