// qhMsgSendReport: the send-report stand-in.
#include "host/qhMsgSendReport.h"
#include "nsNoThrow.h"

// Keeps the latest error code and its message text as a pair. SetError overwrites both, so an
// earlier report cannot be read back, and neither getter clears what it returns.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgSendReport, nsIMsgSendReport)

NS_IMETHODIMP qhMsgSendReport::SetError(nsresult code, const nsACString& message) {
  return NS_NoThrow([&]() -> nsresult {
    mError = code;
    mMessage = message;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgSendReport::GetError(nsresult* code) {
  if (!code) return NS_ERROR_NULL_POINTER;
  *code = mError;
  return NS_OK;
}

NS_IMETHODIMP qhMsgSendReport::GetMessage(nsACString& message) {
  return NS_NoThrow([&]() -> nsresult {
    message = mMessage;
    return NS_OK;
  });
}
