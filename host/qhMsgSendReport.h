// qhMsgSendReport: the host's send-report stand-in (nsIMsgSendReport). Main thread only.
#ifndef QUILMIME_HOST_QHMSGSENDREPORT_H
#define QUILMIME_HOST_QHMSGSENDREPORT_H

#include "nsIMsgSendReport.h"

// Stores one error code with its text; a new report starts at NS_OK with an empty message. The
// private destructor leaves deletion to reference counting, so instances belong on the heap.
class qhMsgSendReport final : public nsIMsgSendReport {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD SetError(nsresult code, const nsACString& message) override;
  NS_IMETHOD GetError(nsresult* code) override;
  NS_IMETHOD GetMessage(nsACString& message) override;

 private:
  ~qhMsgSendReport() = default;
  nsresult mError = NS_OK;
  nsCString mMessage;
};

#endif
