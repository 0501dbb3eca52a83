// The URI grammar shared by the platform's URI classes: splitting a reference into its
// parts (RFC 3986, appendix B), escaping each part, removing dot segments and resolving a
// relative reference against a base (RFC 3986, section 5). Pure functions over values;
// callable from any thread.
#ifndef QUILMIME_PLATFORM_NSURLHELPER_H
#define QUILMIME_PLATFORM_NSURLHELPER_H

#include "nsCOMPtr.h"
#include "nsIURI.h"

struct nsURIParts {
  bool hasScheme = false;
  bool hasAuthority = false;
  bool hasQuery = false;
  bool hasFragment = false;
  nsCString scheme;     // lower case, without ':'
  nsCString authority;  // without "//"
  nsCString path;
  nsCString query;     // without '?'
  nsCString fragment;  // without '#'
};

// Splits text (white space at both ends removed). A scheme must be a letter followed by
// letters, digits, '+', '-' or '.'; text whose first ':' follows anything else has none.
void NS_SplitURIReference(const nsACString& text, nsURIParts* parts);

// The parts a reference escapes differently: in a path '?' and '#' end it, in a query
// only '#' does, a fragment keeps even '#' escaped. kFileName is a local file path turned
// into a URL path: every byte that a path does not allow is escaped, '%' included.
enum class nsURIPart { kAuthority, kPath, kQuery, kFragment, kFileName };
// Percent-escapes (upper-case hex) the bytes that part does not allow: controls, space,
// bytes from 0x80 on, and the delimiters the part cannot hold. An escape already present
// ("%" and two hex digits) stays as it is, except in kFileName.
nsCString NS_EscapeURIPart(const nsACString& text, nsURIPart part);

// "/a/./b/../c" gives "/a/c" (RFC 3986, 5.2.4).
nsCString NS_RemoveDotSegments(const nsACString& path);

// The target of reference relative against base (an absolute, hierarchical URI),
// RFC 3986 5.2.2 with each part escaped. A reference with a scheme is its own target.
void NS_ResolveURIParts(const nsURIParts& base, const nsACString& relative, nsURIParts* target);

// scheme ":" ["//" authority] path ["?" query] ["#" fragment].
nsCString NS_JoinURIParts(const nsURIParts& parts);

// Shared by the URI classes: spec equality with another URI (a null other is unequal),
// and the scheme test (ignoring case; a null scheme never matches).
nsresult NS_URISpecEquals(nsIURI* self, nsIURI* other, PRBool* result);
nsresult NS_URISchemeIs(const nsCString& ownScheme, const char* scheme, PRBool* result);

// Parses an absolute spec into the right URI class: a file: URL, or any scheme followed
// by "//", gives a standard URL (nsIURL), any other scheme a simple "scheme:rest" URI.
// NS_ERROR_MALFORMED_URI for text without a scheme.
nsresult NS_NewURIFromSpec(const nsACString& spec, nsIURI** result);

#endif
