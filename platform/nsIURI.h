// URIs. Only the forms this system uses are parsed (file: URLs above all); nsIURL adds the
// path pieces.
#ifndef QUILMIME_PLATFORM_NSIURI_H
#define QUILMIME_PLATFORM_NSIURI_H

#include "nsISupports.h"
#include "nsString.h"

class nsIURI : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xbac50b71, 0xe166, 0x4c4d, {0xaa, 0x9f, 0xd8, 0xc3, 0x17, 0x91, 0x89, 0x13}})
  NS_IMETHOD GetSpec(nsACString& spec) = 0;
  // NS_ERROR_MALFORMED_URI for text that is not an absolute URI.
  NS_IMETHOD SetSpec(const nsACString& spec) = 0;
  NS_IMETHOD GetScheme(nsACString& scheme) = 0;
  NS_IMETHOD SchemeIs(const char* scheme, PRBool* result) = 0;
  NS_IMETHOD GetHost(nsACString& host) = 0;
  // The path with query and fragment ("/a/b.txt?x").
  NS_IMETHOD GetPath(nsACString& path) = 0;
  NS_IMETHOD Equals(nsIURI* other, PRBool* result) = 0;
  NS_IMETHOD Clone(nsIURI** result) = 0;
  // Resolves a relative reference against this URI.
  NS_IMETHOD Resolve(const nsACString& relative, nsACString& result) = 0;
};

class nsIURL : public nsIURI {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xab0d0ca9, 0xa85b, 0x4d5e, {0x99, 0x98, 0x7e, 0x3f, 0xea, 0x4c, 0x62, 0x04}})
  // The path without query or fragment, still escaped ("/a/b%20c.txt").
  NS_IMETHOD GetFilePath(nsACString& filePath) = 0;
  NS_IMETHOD GetQuery(nsACString& query) = 0;
  NS_IMETHOD GetFileName(nsACString& fileName) = 0;
  // The extension after the last dot of the file name, without the dot ("" when none).
  NS_IMETHOD GetFileExtension(nsACString& extension) = 0;
};

#endif
