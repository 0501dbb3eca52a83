// qhMsgIdentity: the sending-identity stand-in.
#include "host/qhMsgIdentity.h"
#include "host/qhNoThrow.h"

NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgIdentity, nsIMsgIdentity)

NS_IMETHODIMP qhMsgIdentity::GetEmail(nsACString& email) {
  return qhNoThrow([&]() -> nsresult {
    email = mEmail;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgIdentity::SetEmail(const nsACString& email) {
  return qhNoThrow([&]() -> nsresult {
    mEmail = email;
    return NS_OK;
  });
}
