// qhMsgMailNewsUrl: the mail URL stand-in.
#include "host/qhMsgMailNewsUrl.h"
#include "nsNoThrow.h"

// Keeps an absolute URI as one string and works out its pieces each time they are asked for.
// ParseScheme is the base: SetSpec accepts only a spec with a scheme, and SchemeLength and
// PathStart measure the stored spec so that the getters can cut from it. Before a successful
// SetSpec the scheme length is 0, which the host and path getters check before they use PathStart.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(qhMsgMailNewsUrl, NS_QI_ENTRY(qhMsgMailNewsUrl, nsIMsgMailNewsUrl),
                                   NS_QI_ENTRY_VIA(qhMsgMailNewsUrl, nsIURI, nsIMsgMailNewsUrl),
                                   NS_QI_ENTRY_VIA(qhMsgMailNewsUrl, nsISupports, nsIMsgMailNewsUrl))

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsSchemeChar(char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// Length of the scheme at the start of spec (without its colon), or 0 when there is none.
PRUint32 ParseScheme(const nsCString& spec) {
  if (spec.IsEmpty() || !IsAlpha(spec[0])) return 0;
  PRUint32 i = 1;
  while (i < spec.Length() && IsSchemeChar(spec[i])) ++i;
  // The colon is required: "mailbox:/x" gives 7, while "mailbox/x" gives 0 because the scan stops
  // at the slash.
  return (i < spec.Length() && spec[i] == ':') ? i : 0;
}

}  // namespace

PRUint32 qhMsgMailNewsUrl::SchemeLength() const { return ParseScheme(mSpec); }

PRUint32 qhMsgMailNewsUrl::PathStart() const {
  PRUint32 start = SchemeLength() + 1;
  if (mSpec.Substring(start, 2).Equals("//")) {
    start += 2;
    while (start < mSpec.Length() && mSpec[start] != '/' && mSpec[start] != '?' && mSpec[start] != '#') ++start;
  }
  return start;
}

NS_IMETHODIMP qhMsgMailNewsUrl::GetSpec(nsACString& spec) {
  return NS_NoThrow([&]() -> nsresult {
    spec = mSpec;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::SetSpec(const nsACString& spec) {
  return NS_NoThrow([&]() -> nsresult {
    // A refused spec leaves the earlier one in place.
    if (ParseScheme(spec) == 0) return NS_ERROR_MALFORMED_URI;
    mSpec = spec;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::GetScheme(nsACString& scheme) {
  return NS_NoThrow([&]() -> nsresult {
    scheme = mSpec.Substring(0, SchemeLength());
    // Only the returned copy is lowered; the stored spec keeps its case.
    scheme.ToLowerCase();
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::SchemeIs(const char* scheme, PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!scheme || !result) return NS_ERROR_NULL_POINTER;
    nsCString own = mSpec.Substring(0, SchemeLength());
    *result = (SchemeLength() > 0 && own.EqualsIgnoreCase(scheme)) ? PR_TRUE : PR_FALSE;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::GetHost(nsACString& host) {
  return NS_NoThrow([&]() -> nsresult {
    PRUint32 start = SchemeLength() + 1;
    host.Truncate();
    if (SchemeLength() == 0 || !mSpec.Substring(start, 2).Equals("//")) return NS_OK;
    host = mSpec.Substring(start + 2, PathStart() - start - 2);
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::GetPath(nsACString& path) {
  return NS_NoThrow([&]() -> nsresult {
    path = SchemeLength() == 0 ? nsCString() : mSpec.Substring(PathStart());
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::Equals(nsIURI* other, PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!other || !result) return NS_ERROR_NULL_POINTER;
    nsCString spec;
    // The other URI is read through its interface, so it may be of another class.
    nsresult rv = other->GetSpec(spec);
    if (NS_FAILED(rv)) return rv;
    *result = spec.Equals(mSpec) ? PR_TRUE : PR_FALSE;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::Clone(nsIURI** result) {
  return NS_NoThrow([&]() -> nsresult {
    if (!result) return NS_ERROR_NULL_POINTER;
    qhMsgMailNewsUrl* copy = new (std::nothrow) qhMsgMailNewsUrl();
    if (!copy) return NS_ERROR_OUT_OF_MEMORY;
    copy->mSpec = mSpec;
    copy->mWindow = mWindow;
    *result = copy;
    // This reference belongs to the caller, who has to release it.
    copy->AddRef();
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailNewsUrl::Resolve(const nsACString&, nsACString&) { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP qhMsgMailNewsUrl::GetMsgWindow(nsIMsgWindow** window) { return mWindow.CopyTo(window); }

NS_IMETHODIMP qhMsgMailNewsUrl::SetMsgWindow(nsIMsgWindow* window) {
  mWindow = window;
  return NS_OK;
}
