// The I/O service: URIs and channels for them (file: URLs; others give
// NS_ERROR_UNKNOWN_PROTOCOL).
#ifndef QUILMIME_PLATFORM_NSIIOSERVICE_H
#define QUILMIME_PLATFORM_NSIIOSERVICE_H

#include "nsIChannel.h"

class nsIIOService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xbef5386f, 0x7ae4, 0x49e0, {0x89, 0xb9, 0x1e, 0xe1, 0x37, 0xaa, 0x7d, 0xcb}})
  // spec is absolute, or relative to base when base is given. charset may be null.
  NS_IMETHOD NewURI(const nsACString& spec, const char* charset, nsIURI* base, nsIURI** result) = 0;
  // The file: URL of an absolute local path (escaped as a URL needs).
  NS_IMETHOD NewFileURI(const nsACString& path, nsIURI** result) = 0;
  NS_IMETHOD NewChannelFromURI(nsIURI* uri, nsIChannel** result) = 0;
  NS_IMETHOD NewChannel(const nsACString& spec, const char* charset, nsIURI* base, nsIChannel** result) = 0;
};

// A stream that reads its own copy of text (up to the first NUL).
nsresult NS_NewCharInputStream(nsISupports** result, const char* text);

#endif
