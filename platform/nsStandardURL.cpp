// nsStandardURL: hierarchical URLs, file: URLs above all.
#include "nsStandardURL.h"

namespace {

// The host and port part of an authority (after any "userinfo@").
PRUint32 HostStart(const nsCString& authority) {
  PRInt32 at = authority.RFindChar('@');
  return at == nsCString::kNotFound ? 0 : (PRUint32)at + 1;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsStandardURL, NS_QI_ENTRY(nsStandardURL, nsIURL),
                                   NS_QI_ENTRY_VIA(nsStandardURL, nsIURI, nsIURL),
                                   NS_QI_ENTRY_VIA(nsStandardURL, nsISupports, nsIURL))

void nsStandardURL::Init(const nsURIParts& parts) {
  mParts = parts;
  mParts.hasScheme = true;
  // A file: URL always has an authority, empty for the local machine.
  if (mParts.scheme.Equals("file")) mParts.hasAuthority = true;

  nsCString authority = NS_EscapeURIPart(parts.authority, nsURIPart::kAuthority);
  PRUint32 hostStart = HostStart(authority);
  nsCString hostPort = authority.Substring(hostStart);
  hostPort.ToLowerCase();
  authority.Truncate(hostStart);
  authority.Append(hostPort);
  mParts.authority = authority;

  nsCString path = NS_EscapeURIPart(parts.path, nsURIPart::kPath);
  if (mParts.hasAuthority && path.First() != '/') path.Insert("/", 0);
  mParts.path = NS_RemoveDotSegments(path);
  mParts.query = NS_EscapeURIPart(parts.query, nsURIPart::kQuery);
  mParts.fragment = NS_EscapeURIPart(parts.fragment, nsURIPart::kFragment);
}

NS_IMETHODIMP nsStandardURL::GetSpec(nsACString& spec) {
  spec = NS_JoinURIParts(mParts);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SetSpec(const nsACString& spec) {
  nsURIParts parts;
  NS_SplitURIReference(spec, &parts);
  if (!parts.hasScheme || !(parts.hasAuthority || parts.scheme.Equals("file"))) return NS_ERROR_MALFORMED_URI;
  Init(parts);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetScheme(nsACString& scheme) {
  scheme = mParts.scheme;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::SchemeIs(const char* scheme, PRBool* result) {
  return NS_URISchemeIs(mParts.scheme, scheme, result);
}

NS_IMETHODIMP nsStandardURL::GetHost(nsACString& host) {
  nsCString hostPort = mParts.authority.Substring(HostStart(mParts.authority));
  if (hostPort.First() == '[') {
    PRInt32 close = hostPort.FindChar(']');
    host = close == nsCString::kNotFound ? hostPort.Substring(1) : hostPort.Substring(1, close - 1);
    return NS_OK;
  }
  PRInt32 colon = hostPort.RFindChar(':');
  host = colon == nsCString::kNotFound ? hostPort : hostPort.Substring(0, colon);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetPath(nsACString& path) {
  nsURIParts local = mParts;
  local.hasScheme = false;
  local.hasAuthority = false;
  path = NS_JoinURIParts(local);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::Equals(nsIURI* other, PRBool* result) { return NS_URISpecEquals(this, other, result); }

NS_IMETHODIMP nsStandardURL::Clone(nsIURI** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsStandardURL* clone = new (std::nothrow) nsStandardURL();
  *result = clone;
  if (!clone) return NS_ERROR_OUT_OF_MEMORY;
  clone->mParts = mParts;
  clone->AddRef();
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::Resolve(const nsACString& relative, nsACString& result) {
  nsURIParts target;
  NS_ResolveURIParts(mParts, relative, &target);
  result = NS_JoinURIParts(target);
  // An absolute reference gets the normal form of its own class.
  nsCOMPtr<nsIURI> uri;
  if (target.hasScheme && NS_SUCCEEDED(NS_NewURIFromSpec(result, getter_AddRefs(uri)))) uri->GetSpec(result);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetFilePath(nsACString& filePath) {
  filePath = mParts.path;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetQuery(nsACString& query) {
  query = mParts.query;
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetFileName(nsACString& fileName) {
  PRInt32 slash = mParts.path.RFindChar('/');
  fileName = slash == nsCString::kNotFound ? mParts.path : mParts.path.Substring(slash + 1);
  return NS_OK;
}

NS_IMETHODIMP nsStandardURL::GetFileExtension(nsACString& extension) {
  nsCString fileName;
  GetFileName(fileName);
  // A dot that opens the name (".profile") starts no extension.
  PRInt32 dot = fileName.RFindChar('.');
  extension = dot > 0 ? fileName.Substring(dot + 1) : nsCString();
  return NS_OK;
}
