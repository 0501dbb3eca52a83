// qhCryptoResultSink: the collector of crypto results.
#include "host/qhCryptoResultSink.h"
#include "nsNoThrow.h"

// Stores each reported result as one owned record at the end of mResults, so the reporter's texts
// need not outlive the call.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhCryptoResultSink, nsIQuilMimeHeaderSink)

NS_IMETHODIMP qhCryptoResultSink::ReportCryptoResult(const nsACString& uriSpec, PRInt32 exitCode,
                                                     PRUint32 statusFlags, const PRUnichar* resultDetail1,
                                                     const PRUnichar* resultDetail2, const PRUnichar* errorMsg) {
  return NS_NoThrow([&]() -> nsresult {
    // The record is complete before push_back starts, so a failed text copy adds nothing.
    mResults.push_back(Result{uriSpec, exitCode, statusFlags, nsString(resultDetail1), nsString(resultDetail2),
                              nsString(errorMsg)});
    return NS_OK;
  });
}
