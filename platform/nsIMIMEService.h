// The MIME type service: a content type from a URI's file extension.
#ifndef QUILMIME_PLATFORM_NSIMIMESERVICE_H
#define QUILMIME_PLATFORM_NSIMIMESERVICE_H

#include "nsIURI.h"

class nsIMIMEService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1874f67d, 0xff92, 0x4a15, {0xa5, 0x49, 0x35, 0xd3, 0xd4, 0x51, 0x10, 0x68}})
  // NS_ERROR_NOT_AVAILABLE when the extension is unknown.
  NS_IMETHOD GetTypeFromURI(nsIURI* uri, nsACString& contentType) = 0;
  NS_IMETHOD GetTypeFromExtension(const nsACString& extension, nsACString& contentType) = 0;
};

#endif
