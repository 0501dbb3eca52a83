// qhMsgCompFields: the compose fields stand-in.
#include "host/qhMsgCompFields.h"

// Holds a counted reference to the security information; setting replaces it, null clears it, and
// reading returns the same object.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgCompFields, nsIMsgCompFields)

NS_IMETHODIMP qhMsgCompFields::GetSecurityInfo(nsISupports** securityInfo) { return mSecurityInfo.CopyTo(securityInfo); }

NS_IMETHODIMP qhMsgCompFields::SetSecurityInfo(nsISupports* securityInfo) {
  mSecurityInfo = securityInfo;
  return NS_OK;
}
