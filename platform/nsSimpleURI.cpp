// nsSimpleURI: "scheme:rest" URIs of the schemes that are not hierarchical.
#include "nsSimpleURI.h"

#include "nsNoThrow.h"

// Holds a URI as a scheme, one opaque run of text and an optional fragment, and builds its textual
// forms by joining those fields. SetSpec splits the text and passes the parts to Init, which does
// the escaping, so the getters can return stored text unchanged. Resolve either hands an absolute
// reference to a new URI object or swaps the fragment on this one's text.
NS_IMPL_THREADSAFE_ISUPPORTS1(nsSimpleURI, nsIURI)

// Builds the new value aside and moves it in, so the URI stays as it was when memory
// runs out.
void nsSimpleURI::Init(const nsURIParts& parts) {
  nsCString scheme(parts.scheme);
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
  nsCString escapedRest = NS_EscapeURIPart(rest, nsURIPart::kQuery);
  nsCString fragment = NS_EscapeURIPart(parts.fragment, nsURIPart::kFragment);
  mScheme = std::move(scheme);
  mRest = std::move(escapedRest);
  // The flag is kept apart from the text because an empty fragment with the flag set is still
  // written as a bare '#'.
  mHasFragment = parts.hasFragment;
  mFragment = std::move(fragment);
}

NS_IMETHODIMP nsSimpleURI::GetSpec(nsACString& spec) try {
  spec = mScheme;
  spec.Append(':');
  spec.Append(mRest);
  if (mHasFragment) {
    spec.Append('#');
    spec.Append(mFragment);
  }
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsSimpleURI::SetSpec(const nsACString& spec) try {
  nsURIParts parts;
  NS_SplitURIReference(spec, &parts);
  // Rejected before Init runs, so the old value stays.
  if (!parts.hasScheme) return NS_ERROR_MALFORMED_URI;
  Init(parts);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsSimpleURI::GetScheme(nsACString& scheme) try {
  scheme = mScheme;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsSimpleURI::SchemeIs(const char* scheme, PRBool* result) {
  return NS_URISchemeIs(mScheme, scheme, result);
}

NS_IMETHODIMP nsSimpleURI::GetHost(nsACString& host) {
  host.Truncate();
  return NS_OK;
}

NS_IMETHODIMP nsSimpleURI::GetPath(nsACString& path) try {
  path = mRest;
  if (mHasFragment) {
    path.Append('#');
    path.Append(mFragment);
  }
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsSimpleURI::Equals(nsIURI* other, PRBool* result) { return NS_URISpecEquals(this, other, result); }

NS_IMETHODIMP nsSimpleURI::Clone(nsIURI** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsSimpleURI> clone = new (std::nothrow) nsSimpleURI();
  if (!clone) return NS_ERROR_OUT_OF_MEMORY;
  // The fields are already escaped, so they are copied directly and do not pass through Init
  // again.
  clone->mScheme = mScheme;
  clone->mRest = mRest;
  clone->mHasFragment = mHasFragment;
  clone->mFragment = mFragment;
  *result = clone.forget();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsSimpleURI::Resolve(const nsACString& relative, nsACString& result) try {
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
QM_CATCH_ALLOC
