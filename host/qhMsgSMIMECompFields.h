// qhMsgSMIMECompFields: the host's S/MIME compose fields stand-in (nsIMsgSMIMECompFields):
// the sign and require-encryption flags of one outgoing message. Main thread only.
#ifndef QUILMIME_HOST_QHMSGSMIMECOMPFIELDS_H
#define QUILMIME_HOST_QHMSGSMIMECOMPFIELDS_H

#include "nsIMsgSMIMECompFields.h"

class qhMsgSMIMECompFields final : public nsIMsgSMIMECompFields {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetSignMessage(PRBool* signMessage) override;
  NS_IMETHOD SetSignMessage(PRBool signMessage) override;
  NS_IMETHOD GetRequireEncryptMessage(PRBool* requireEncrypt) override;
  NS_IMETHOD SetRequireEncryptMessage(PRBool requireEncrypt) override;

 private:
  ~qhMsgSMIMECompFields() = default;
  PRBool mSignMessage = PR_FALSE;
  PRBool mRequireEncrypt = PR_FALSE;
};

#endif
