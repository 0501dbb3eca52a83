// qhMsgWindow: the message window stand-in.
#include "host/qhMsgWindow.h"

// Holds counted references to a prompter and a header sink. Each setter replaces the earlier
// reference, and null drops it; each getter returns CopyTo's result unchanged.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgWindow, nsIMsgWindow)

NS_IMETHODIMP qhMsgWindow::GetPrompter(nsIPrompt** prompter) { return mPrompter.CopyTo(prompter); }

NS_IMETHODIMP qhMsgWindow::SetPrompter(nsIPrompt* prompter) {
  mPrompter = prompter;
  return NS_OK;
}

NS_IMETHODIMP qhMsgWindow::GetMsgHeaderSink(nsIMsgHeaderSink** sink) { return mHeaderSink.CopyTo(sink); }

NS_IMETHODIMP qhMsgWindow::SetMsgHeaderSink(nsIMsgHeaderSink* sink) {
  mHeaderSink = sink;
  return NS_OK;
}
