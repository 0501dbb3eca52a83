// qhMsgSMIMECompFields: the S/MIME compose fields stand-in.
#include "host/qhMsgSMIMECompFields.h"

// Holds two independent flags for one message, signing and required encryption, each stored and
// returned unchanged. The setters cannot fail; the getters reject a null pointer before writing.
// Setting one flag leaves the other alone, so a message may ask for both.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgSMIMECompFields, nsIMsgSMIMECompFields)

NS_IMETHODIMP qhMsgSMIMECompFields::GetSignMessage(PRBool* signMessage) {
  if (!signMessage) return NS_ERROR_NULL_POINTER;
  *signMessage = mSignMessage;
  return NS_OK;
}

NS_IMETHODIMP qhMsgSMIMECompFields::SetSignMessage(PRBool signMessage) {
  mSignMessage = signMessage;
  return NS_OK;
}

NS_IMETHODIMP qhMsgSMIMECompFields::GetRequireEncryptMessage(PRBool* requireEncrypt) {
  if (!requireEncrypt) return NS_ERROR_NULL_POINTER;
  *requireEncrypt = mRequireEncrypt;
  return NS_OK;
}

NS_IMETHODIMP qhMsgSMIMECompFields::SetRequireEncryptMessage(PRBool requireEncrypt) {
  mRequireEncrypt = requireEncrypt;
  return NS_OK;
}
