// nsIQuilMimeHeaderSink: where the result of verifying or decrypting a message goes. It is
// a script-side object outside the library, reached as the security information of the
// host's message header sink (nsIMsgHeaderSink). Called on the main thread.
#ifndef QUILMIME_PGPMIME_ENGINE_NSIQUILMIMEHEADERSINK_H
#define QUILMIME_PGPMIME_ENGINE_NSIQUILMIMEHEADERSINK_H

#include "nsISupports.h"
#include "nsString.h"
#include "pgpmime/engine/nsQuilpostFlags.h"

class nsIQuilMimeHeaderSink : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1517dcff, 0xb1b5, 0x49f4, {0xa1, 0x05, 0x67, 0xe7, 0x48, 0x0c, 0x27, 0x48}})

  // One finished verification or decryption. uriSpec names the message (empty when the
  // reporter does not know it). exitCode is the engine's (0 good; -1 when no program
  // could be started), statusFlags its QP_STATUS_* bits, resultDetail1 and resultDetail2
  // its texts about the signature and the decryption, errorMsg its error text. The three
  // texts are copied; null means empty. The caller ignores the result.
  NS_IMETHOD ReportCryptoResult(const nsACString& uriSpec, PRInt32 exitCode, PRUint32 statusFlags,
                                const PRUnichar* resultDetail1, const PRUnichar* resultDetail2,
                                const PRUnichar* errorMsg) = 0;
};

#endif
