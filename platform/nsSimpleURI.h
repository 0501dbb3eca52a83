// nsSimpleURI: a URI of any other scheme, kept as "scheme:rest" with an optional fragment
// ("mailto:a@example.org", "about:blank"). Not a URL: it has no host or file name. A
// value once made, like nsStandardURL.
#ifndef QUILMIME_PLATFORM_NSSIMPLEURI_H
#define QUILMIME_PLATFORM_NSSIMPLEURI_H

#include "nsURLHelper.h"

class nsSimpleURI final : public nsIURI {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsSimpleURI() = default;
  // Takes the parts of an absolute reference; everything after the scheme up to the
  // fragment is the opaque rest.
  void Init(const nsURIParts& parts);

  NS_IMETHOD GetSpec(nsACString& spec) override;
  NS_IMETHOD SetSpec(const nsACString& spec) override;
  NS_IMETHOD GetScheme(nsACString& scheme) override;
  NS_IMETHOD SchemeIs(const char* scheme, PRBool* result) override;
  // Always "".
  NS_IMETHOD GetHost(nsACString& host) override;
  // The opaque rest with the fragment.
  NS_IMETHOD GetPath(nsACString& path) override;
  NS_IMETHOD Equals(nsIURI* other, PRBool* result) override;
  NS_IMETHOD Clone(nsIURI** result) override;
  // Only absolute references and fragments ("#part") resolve against a simple URI;
  // anything else gives NS_ERROR_MALFORMED_URI.
  NS_IMETHOD Resolve(const nsACString& relative, nsACString& result) override;

 private:
  ~nsSimpleURI() = default;
  nsCString mScheme;
  nsCString mRest;
  bool mHasFragment = false;
  nsCString mFragment;
};

#endif
