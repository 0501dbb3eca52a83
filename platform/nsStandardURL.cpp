// nsStandardURL: hierarchical URLs, file: URLs above all.
#include "nsStandardURL.h"

#include "nsNoThrow.h"

namespace {

// The host and port part of an authority (after any "userinfo@").
PRUint32 HostStart(const nsCString& authority) {
  // The last '@' counts: "a@b@host" gives 4, the index of 'h'. Without an '@' the host starts at
  // 0.
  PRInt32 at = authority.RFindChar('@');
  return at == nsCString::kNotFound ? 0 : (PRUint32)at + 1;
}

}  // namespace

// nsIURI and nsISupports are both answered through the nsIURL base, so a query for nsISupports
// gives one consistent pointer, which XPCOM uses as the object's identity.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsStandardURL, NS_QI_ENTRY(nsStandardURL, nsIURL),
                                   NS_QI_ENTRY_VIA(nsStandardURL, nsIURI, nsIURL),
                                   NS_QI_ENTRY_VIA(nsStandardURL, nsISupports, nsIURL))

// Builds the new value aside and moves it in, so the URL stays as it was when memory
// runs out.
void nsStandardURL::Init(const nsURIParts& parts) {
  // Copying everything first carries over the flags, such as those for query and fragment; the
  // text fields are then replaced by their escaped forms.
  nsURIParts next(parts);
  next.hasScheme = true;
  // A file: URL always has an authority, empty for the local machine.
  if (next.scheme.Equals("file")) next.hasAuthority = true;

  nsCString authority = NS_EscapeURIPart(parts.authority, nsURIPart::kAuthority);
  // The offset is taken from the escaped text, since it cuts that same string. Only the part after
  // it is lower-cased: "User@HOST:80" becomes "User@host:80", because user info may be
  // case-sensitive.
  PRUint32 hostStart = HostStart(authority);
  nsCString hostPort = authority.Substring(hostStart);
  hostPort.ToLowerCase();
  authority.Truncate(hostStart);
  authority.Append(hostPort);
  next.authority = std::move(authority);

  nsCString path = NS_EscapeURIPart(parts.path, nsURIPart::kPath);
  // An empty path also lands here, as First() gives 0 for it, so a URL with an authority and no
  // path gets "/". Without the slash a relative path would run into the host when the parts are
  // joined.
  if (next.hasAuthority && path.First() != '/') path.Insert("/", 0);
  next.path = NS_RemoveDotSegments(path);
  next.query = NS_EscapeURIPart(parts.query, nsURIPart::kQuery);
  next.fragment = NS_EscapeURIPart(parts.fragment, nsURIPart::kFragment);
  mParts = std::move(next);
}

NS_IMETHODIMP nsStandardURL::GetSpec(nsACString& spec) try {
  spec = NS_JoinURIParts(mParts);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::SetSpec(const nsACString& spec) try {
  nsURIParts parts;
  NS_SplitURIReference(spec, &parts);
  // The file scheme may come without an authority because Init adds an empty one; "file:/p" is
  // accepted, while "mailto:x" is refused and leaves the URL unchanged.
  if (!parts.hasScheme || !(parts.hasAuthority || parts.scheme.Equals("file"))) return NS_ERROR_MALFORMED_URI;
  Init(parts);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetScheme(nsACString& scheme) try {
  scheme = mParts.scheme;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::SchemeIs(const char* scheme, PRBool* result) {
  return NS_URISchemeIs(mParts.scheme, scheme, result);
}

NS_IMETHODIMP nsStandardURL::GetHost(nsACString& host) try {
  // User info is dropped first, so that the colon in "user:pw@host" is not taken for the one
  // before a port.
  nsCString hostPort = mParts.authority.Substring(HostStart(mParts.authority));
  // A bracketed IPv6 address has colons of its own, so it ends at ']' and not at a colon: for
  // "[::1]:80" close is 4 and the three characters from 1 give "::1".
  if (hostPort.First() == '[') {
    PRInt32 close = hostPort.FindChar(']');
    host = close == nsCString::kNotFound ? hostPort.Substring(1) : hostPort.Substring(1, close - 1);
    return NS_OK;
  }
  // "host:8080" has its colon at 4 and gives "host"; an empty authority gives an empty host.
  PRInt32 colon = hostPort.RFindChar(':');
  host = colon == nsCString::kNotFound ? hostPort : hostPort.Substring(0, colon);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetPath(nsACString& path) try {
  // The flags are cleared on a copy, so the join leaves out scheme and authority while mParts
  // stays intact. Query and fragment remain, unlike in GetFilePath.
  nsURIParts local = mParts;
  local.hasScheme = false;
  local.hasAuthority = false;
  path = NS_JoinURIParts(local);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::Equals(nsIURI* other, PRBool* result) { return NS_URISpecEquals(this, other, result); }

NS_IMETHODIMP nsStandardURL::Clone(nsIURI** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsStandardURL> clone = new (std::nothrow) nsStandardURL();
  if (!clone) return NS_ERROR_OUT_OF_MEMORY;
  // The parts are already normalized, so a plain copy is enough and Init is not needed.
  clone->mParts = mParts;
  *result = clone.forget();
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::Resolve(const nsACString& relative, nsACString& result) try {
  nsURIParts target;
  NS_ResolveURIParts(mParts, relative, &target);
  result = NS_JoinURIParts(target);
  // An absolute reference gets the normal form of its own class.
  nsCOMPtr<nsIURI> uri;
  if (target.hasScheme) {
    // Running out of memory is the only creation failure passed on. After another one, result
    // keeps the joined text and the call still succeeds.
    nsresult rv = NS_NewURIFromSpec(result, getter_AddRefs(uri));
    if (rv == NS_ERROR_OUT_OF_MEMORY) return rv;
    if (NS_SUCCEEDED(rv)) return uri->GetSpec(result);
  }
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetFilePath(nsACString& filePath) try {
  filePath = mParts.path;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetQuery(nsACString& query) try {
  query = mParts.query;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetFileName(nsACString& fileName) try {
  PRInt32 slash = mParts.path.RFindChar('/');
  // "/a/b.txt" gives "b.txt"; a path ending in '/' gives an empty name, since Substring returns
  // nothing when it starts at the end.
  fileName = slash == nsCString::kNotFound ? mParts.path : mParts.path.Substring(slash + 1);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsStandardURL::GetFileExtension(nsACString& extension) try {
  nsCString fileName;
  nsresult rv = GetFileName(fileName);
  if (NS_FAILED(rv)) return rv;
  // A dot that opens the name (".profile") starts no extension.
  PRInt32 dot = fileName.RFindChar('.');
  // The test also covers kNotFound, which is -1. "a.tar.gz" has its last dot at 5 and gives "gz";
  // "name." gives an empty extension.
  extension = dot > 0 ? fileName.Substring(dot + 1) : nsCString();
  return NS_OK;
}
QM_CATCH_ALLOC
