// qhMsgHeaderSink: the message header sink stand-in.
#include "host/qhMsgHeaderSink.h"

// Keeps the last security information object it was given, as a counted reference, and hands that
// same object back.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgHeaderSink, nsIMsgHeaderSink)

NS_IMETHODIMP qhMsgHeaderSink::GetSecurityInfo(nsISupports** securityInfo) { return mSecurityInfo.CopyTo(securityInfo); }

NS_IMETHODIMP qhMsgHeaderSink::SetSecurityInfo(nsISupports* securityInfo) {
  mSecurityInfo = securityInfo;
  return NS_OK;
}
