// nsSimpleURI: "scheme:rest" URIs of the schemes that are not hierarchical.
#include "nsSimpleURI.h"

NS_IMPL_THREADSAFE_ISUPPORTS1(nsSimpleURI, nsIURI)

void nsSimpleURI::Init(const nsURIParts& parts) {
  mScheme = parts.scheme;
  nsCString rest;
  if (parts.hasAuthority) {
    rest.Append("//");
    rest.Append(parts.authority);
  }
  rest.Append(parts.path);
  if (parts.hasQuery) {
    rest.Append('?');
    rest.Append(parts.query);
  }
  mRest = NS_EscapeURIPart(rest, nsURIPart::kQuery);
  mHasFragment = parts.hasFragment;
  mFragment = NS_EscapeURIPart(parts.fragment, nsURIPart::kFragment);
}

NS_IMETHODIMP nsSimpleURI::GetSpec(nsACString& spec) {
  spec = mScheme;
  spec.Append(':');
  spec.Append(mRest);
  if (mHasFragment) {
    spec.Append('#');
    spec.Append(mFragment);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SetSpec(const nsACString& spec) {
  nsURIParts parts;
  NS_SplitURIReference(spec, &parts);
  if (!parts.hasScheme) return NS_ERROR_MALFORMED_URI;
  Init(parts);
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::GetScheme(nsACString& scheme) {
  scheme = mScheme;
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::SchemeIs(const char* scheme, PRBool* result) {
  return NS_URISchemeIs(mScheme, scheme, result);
}

NS_IMETHODIMP nsSimpleURI::GetHost(nsACString& host) {
  host.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::GetPath(nsACString& path) {
  path = mRest;
  if (mHasFragment) {
    path.Append('#');
    path.Append(mFragment);
  }
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::Equals(nsIURI* other, PRBool* result) { return NS_URISpecEquals(this, other, result); }

NS_IMETHODIMP nsSimpleURI::Clone(nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsSimpleURI* clone = new (std::nothrow) nsSimpleURI();
  *result = clone;
  if (!clone) return NS_ERROR_OUT_OF_MEMORY;
  clone->mScheme = mScheme;
  clone->mRest = mRest;
  clone->mHasFragment = mHasFragment;
  clone->mFragment = mFragment;
  clone->AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::Resolve(const nsACString& relative, nsACString& result) {
  nsURIParts ref;
  NS_SplitURIReference(relative, &ref);
  if (ref.hasScheme) {
    nsCOMPtr<nsIURI> uri;
    nsresult rv = NS_NewURIFromSpec(relative, getter_AddRefs(uri));
    if (NS_FAILED(rv)) return rv;
    return uri->GetSpec(result);
  }
  nsCString trimmed(relative);
  trimmed.Trim();
  if (!trimmed.IsEmpty() && trimmed.First() != '#') return NS_ERROR_MALFORMED_URI;
  result = mScheme;
  result.Append(':');
  result.Append(mRest);
  if (ref.hasFragment) {
    result.Append('#');
    result.Append(NS_EscapeURIPart(ref.fragment, nsURIPart::kFragment));
  }
  return NS_OK;
}
