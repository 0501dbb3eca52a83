// qhMsgMailSession: the host's mail session stand-in (nsIMsgMailSession), a service that
// keeps the open message windows in the order they were opened. Main thread only.
#ifndef QUILMIME_HOST_QHMSGMAILSESSION_H
#define QUILMIME_HOST_QHMSGMAILSESSION_H

#include <vector>

#include "nsCOMPtr.h"
#include "nsIMsgMailSession.h"
#include "nsIMsgWindow.h"

class qhMsgMailSession final : public nsIMsgMailSession {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetTopmostMsgWindow(nsIMsgWindow** window) override;
  NS_IMETHOD AddMsgWindow(nsIMsgWindow* window) override;
  NS_IMETHOD RemoveMsgWindow(nsIMsgWindow* window) override;

 private:
  ~qhMsgMailSession() = default;
  std::vector<nsCOMPtr<nsIMsgWindow>> mWindows;  // topmost last
};

#endif
