// qhCryptoResultSink: the collector a window's security code installs as its header
// sink's security information (nsIQuilMimeHeaderSink). It keeps every reported result in
// order, for the commands to print and the tests to check. Main thread only.
#ifndef QUILMIME_HOST_QHCRYPTORESULTSINK_H
#define QUILMIME_HOST_QHCRYPTORESULTSINK_H

#include <vector>

#include "nsString.h"
#include "pgpmime/engine/nsIQuilMimeHeaderSink.h"

class qhCryptoResultSink final : public nsIQuilMimeHeaderSink {
 public:
  struct Result {
    nsCString uriSpec;
    PRInt32 exitCode;
    PRUint32 statusFlags;
    nsString resultDetail1;
    nsString resultDetail2;
    nsString errorMsg;
  };

  NS_DECL_THREADSAFE_ISUPPORTS
  // Appends one result (null texts become empty). Always NS_OK.
  NS_IMETHOD ReportCryptoResult(const nsACString& uriSpec, PRInt32 exitCode, PRUint32 statusFlags,
                                const PRUnichar* resultDetail1, const PRUnichar* resultDetail2,
                                const PRUnichar* errorMsg) override;

  // Every result reported so far, oldest first.
  const std::vector<Result>& Results() const { return mResults; }
  void Clear() { mResults.clear(); }

 private:
  ~qhCryptoResultSink() = default;
  std::vector<Result> mResults;
};

#endif
