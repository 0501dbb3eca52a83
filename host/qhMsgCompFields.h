// qhMsgCompFields: the host's compose fields stand-in (nsIMsgCompFields), carrying the
// security information of one outgoing message. Main thread only.
#ifndef QUILMIME_HOST_QHMSGCOMPFIELDS_H
#define QUILMIME_HOST_QHMSGCOMPFIELDS_H

#include "nsCOMPtr.h"
#include "nsIMsgCompFields.h"

class qhMsgCompFields final : public nsIMsgCompFields {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) override;
  NS_IMETHOD SetSecurityInfo(nsISupports* securityInfo) override;

 private:
  ~qhMsgCompFields() = default;
  nsCOMPtr<nsISupports> mSecurityInfo;
};

#endif
