// nsStandardURL: a hierarchical URL (scheme://authority/path?query#fragment), the class of
// every file: URL. Parts are kept escaped and normalized (lower-case scheme and host, dot
// segments removed, "file:/p" made "file:///p"). A value once made: SetSpec is the only
// change, and the caller must not share the object across threads while it does that.
#ifndef QUILMIME_PLATFORM_NSSTANDARDURL_H
#define QUILMIME_PLATFORM_NSSTANDARDURL_H

#include "nsURLHelper.h"

class nsStandardURL final : public nsIURL {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsStandardURL() = default;
  // Takes the parts of an absolute hierarchical reference and normalizes them.
  void Init(const nsURIParts& parts);

  NS_IMETHOD GetSpec(nsACString& spec) override;
  NS_IMETHOD SetSpec(const nsACString& spec) override;
  NS_IMETHOD GetScheme(nsACString& scheme) override;
  NS_IMETHOD SchemeIs(const char* scheme, PRBool* result) override;
  NS_IMETHOD GetHost(nsACString& host) override;
  NS_IMETHOD GetPath(nsACString& path) override;
  NS_IMETHOD Equals(nsIURI* other, PRBool* result) override;
  NS_IMETHOD Clone(nsIURI** result) override;
  NS_IMETHOD Resolve(const nsACString& relative, nsACString& result) override;

  NS_IMETHOD GetFilePath(nsACString& filePath) override;
  NS_IMETHOD GetQuery(nsACString& query) override;
  NS_IMETHOD GetFileName(nsACString& fileName) override;
  NS_IMETHOD GetFileExtension(nsACString& extension) override;

 private:
  ~nsStandardURL() = default;
  nsURIParts mParts;
};

#endif
