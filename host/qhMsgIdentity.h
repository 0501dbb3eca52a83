// qhMsgIdentity: the host's sending-identity stand-in (nsIMsgIdentity). Main thread only.
#ifndef QUILMIME_HOST_QHMSGIDENTITY_H
#define QUILMIME_HOST_QHMSGIDENTITY_H

#include "nsIMsgIdentity.h"

class qhMsgIdentity final : public nsIMsgIdentity {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetEmail(nsACString& email) override;
  NS_IMETHOD SetEmail(const nsACString& email) override;

 private:
  ~qhMsgIdentity() = default;
  nsCString mEmail;
};

#endif
