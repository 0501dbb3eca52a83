// qhMsgHeaderSink: the host's message header sink stand-in (nsIMsgHeaderSink), holding
// the security information that a window's security code installs. Main thread only.
#ifndef QUILMIME_HOST_QHMSGHEADERSINK_H
#define QUILMIME_HOST_QHMSGHEADERSINK_H

#include "nsCOMPtr.h"
#include "nsIMsgHeaderSink.h"

class qhMsgHeaderSink final : public nsIMsgHeaderSink {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) override;
  NS_IMETHOD SetSecurityInfo(nsISupports* securityInfo) override;

 private:
  ~qhMsgHeaderSink() = default;
  nsCOMPtr<nsISupports> mSecurityInfo;
};

#endif
