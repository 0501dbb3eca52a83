// qhMsgIdentity: the sending-identity stand-in.
#include "host/qhMsgIdentity.h"
#include "nsNoThrow.h"

// Stores one email address and returns it unchanged; both accessors run inside NS_NoThrow because
// a string copy can run out of memory.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgIdentity, nsIMsgIdentity)

NS_IMETHODIMP qhMsgIdentity::GetEmail(nsACString& email) {
  return NS_NoThrow([&]() -> nsresult {
    email = mEmail;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgIdentity::SetEmail(const nsACString& email) {
  return NS_NoThrow([&]() -> nsresult {
    mEmail = email;
    return NS_OK;
  });
}
