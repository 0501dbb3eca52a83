// The I/O service: URIs and channels for them (file: URLs; others give
// NS_ERROR_UNKNOWN_PROTOCOL).
#ifndef QUILMIME_PLATFORM_NSIIOSERVICE_H
#define QUILMIME_PLATFORM_NSIIOSERVICE_H

#include "nsIChannel.h"

class nsIIOService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xbef5386f, 0x7ae4, 0x49e0, {0x89, 0xb9, 0x1e, 0xe1, 0x37, 0xaa, 0x7d, 0xcb}})
  // spec is absolute, or relative to base when base is given. charset may be null.
  // NS_ERROR_MALFORMED_URI for a relative spec without a base (or one that does not
  // resolve against it). file: URLs and every "scheme://..." give an nsIURL.
  NS_IMETHOD NewURI(const nsACString& spec, const char* charset, nsIURI* base, nsIURI** result) = 0;
  // The file: URL of an absolute local path (escaped as a URL needs: "/a b%.txt" gives
  // "file:///a%20b%25.txt"). NS_ERROR_INVALID_ARG for a relative path or one with a NUL.
  NS_IMETHOD NewFileURI(const nsACString& path, nsIURI** result) = 0;
  // file: URLs only (NS_GetFilePathFromURI's errors for one of another host).
  NS_IMETHOD NewChannelFromURI(nsIURI* uri, nsIChannel** result) = 0;
  NS_IMETHOD NewChannel(const nsACString& spec, const char* charset, nsIURI* base, nsIChannel** result) = 0;
};

// A stream that reads its own copy of text (up to the first NUL), so it outlives the
// caller's string. NS_ERROR_NULL_POINTER for a null result or text.
nsresult NS_NewCharInputStream(nsISupports** result, const char* text);

// The local path that a file: URL names, unescaped. NS_ERROR_NULL_POINTER for a null uri,
// NS_ERROR_UNKNOWN_PROTOCOL for another scheme, NS_ERROR_MALFORMED_URI for a URL of
// another host (only "" and "localhost" are this machine) or a path with an escaped NUL.
nsresult NS_GetFilePathFromURI(nsIURI* uri, nsACString& path);

// Shorthands over the I/O service.
nsresult NS_NewURI(nsIURI** result, const nsACString& spec, nsIURI* base = nullptr);
nsresult NS_NewChannel(nsIChannel** result, nsIURI* uri);

#endif
