// qhMsgWindow: the host's message window stand-in (nsIMsgWindow): a prompter and a
// message header sink, both settable. Main thread only.
#ifndef QUILMIME_HOST_QHMSGWINDOW_H
#define QUILMIME_HOST_QHMSGWINDOW_H

#include "nsCOMPtr.h"
#include "nsIMsgHeaderSink.h"
#include "nsIMsgWindow.h"
#include "nsIPrompt.h"

class qhMsgWindow final : public nsIMsgWindow {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetPrompter(nsIPrompt** prompter) override;
  NS_IMETHOD SetPrompter(nsIPrompt* prompter) override;
  NS_IMETHOD GetMsgHeaderSink(nsIMsgHeaderSink** sink) override;
  NS_IMETHOD SetMsgHeaderSink(nsIMsgHeaderSink* sink) override;

 private:
  ~qhMsgWindow() = default;
  nsCOMPtr<nsIPrompt> mPrompter;
  nsCOMPtr<nsIMsgHeaderSink> mHeaderSink;
};

#endif
