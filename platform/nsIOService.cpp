// The I/O service (a service: one instance, no state of its own, callable from any
// thread), the char input stream, and the file: URL helpers.
#include <cstring>

#include "nsEscape.h"
#include "nsFileChannel.h"
#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "nsMemory.h"
#include "nsNoThrow.h"
#include "nsURLHelper.h"

namespace {

class nsIOService final : public nsIIOService {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD NewURI(const nsACString& spec, const char*, nsIURI* base, nsIURI** result) override try {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    nsURIParts parts;
    NS_SplitURIReference(spec, &parts);
    if (parts.hasScheme) return NS_NewURIFromSpec(spec, result);
    if (!base) return NS_ERROR_MALFORMED_URI;
    nsCString absolute;
    nsresult rv = base->Resolve(spec, absolute);
    if (NS_FAILED(rv)) return rv;
    return NS_NewURIFromSpec(absolute, result);
  }
  QM_CATCH_ALLOC

  NS_IMETHOD NewFileURI(const nsACString& path, nsIURI** result) override try {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
#ifdef _WIN32
    // A Windows path has a drive letter ("C:\dir\file" or "C:/dir/file"): its URL is
    // "file:///C:/dir/file", the separators made slashes.
    nsCString slashed(path);
    const char* p = slashed.get();
    // The length test comes first so that p[0] to p[2] are read only when three characters exist.
    // "C:" and "C:file" are both refused, as neither has a separator after the colon.
    const bool drive = slashed.Length() >= 3 && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) &&
                       p[1] == ':' && (p[2] == '\\' || p[2] == '/');
    if (!drive || slashed.FindChar('\0') != nsCString::kNotFound) return NS_ERROR_INVALID_ARG;
    // Each search resumes at the position just replaced, so the string is scanned once: "C:\a\b"
    // changes at 2, then at 4.
    for (PRInt32 at = slashed.FindChar('\\'); at != nsCString::kNotFound; at = slashed.FindChar('\\', (PRUint32)at))
      slashed.BeginWriting()[at] = '/';
    // Three slashes are needed here because the path starts with a drive letter, not with a slash
    // of its own.
    nsCString spec("file:///");
    spec.Append(NS_EscapeURIPart(slashed, nsURIPart::kFileName));
#else
    if (path.First() != '/' || path.FindChar('\0') != nsCString::kNotFound) return NS_ERROR_INVALID_ARG;
    nsCString spec("file://");
    spec.Append(NS_EscapeURIPart(path, nsURIPart::kFileName));
#endif
    return NS_NewURIFromSpec(spec, result);
  }
  QM_CATCH_ALLOC

  NS_IMETHOD NewChannelFromURI(nsIURI* uri, nsIChannel** result) override try {
    if (!uri || !result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    // Starts false because the result of SchemeIs is not checked: if the call fails without
    // setting it, the URI counts as not a file.
    PRBool isFile = PR_FALSE;
    uri->SchemeIs("file", &isFile);
    if (!isFile) return NS_ERROR_UNKNOWN_PROTOCOL;
    nsCOMPtr<nsIChannel> channel;
    nsFileChannel* fileChannel = new (std::nothrow) nsFileChannel();
    // The reference is taken before Init runs, so a failed Init releases the channel on return. On
    // success forget() passes this same reference to the caller.
    channel = fileChannel;
    if (!fileChannel) return NS_ERROR_OUT_OF_MEMORY;
    nsresult rv = fileChannel->Init(uri);
    if (NS_FAILED(rv)) return rv;
    *result = channel.forget();
    return NS_OK;
  }
  QM_CATCH_ALLOC

  NS_IMETHOD NewChannel(const nsACString& spec, const char* charset, nsIURI* base, nsIChannel** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    nsCOMPtr<nsIURI> uri;
    // The URI is built first, so a relative spec works when base is given. A spec with another
    // scheme can pass this step and still be refused by NewChannelFromURI with
    // NS_ERROR_UNKNOWN_PROTOCOL.
    nsresult rv = NewURI(spec, charset, base, getter_AddRefs(uri));
    if (NS_FAILED(rv)) return rv;
    return NewChannelFromURI(uri, result);
  }

 private:
  ~nsIOService() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsIOService, nsIIOService)

const nsModuleComponentInfo kIOServiceInfo = {
    "I/O Service", {0x7f3ea443, 0x4fb3, 0x428e, {0xaa, 0x29, 0xa1, 0x05, 0x5c, 0x2b, 0xc7, 0xb0}},
    NS_IOSERVICE_CONTRACTID, NS_GenericConstructor<nsIOService>, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 0};
NS_PLATFORM_COMPONENT(kIOServiceInfo);

}  // namespace

nsresult NS_NewCharInputStream(nsISupports** result, const char* text) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!text) return NS_ERROR_NULL_POINTER;
  // The terminator is not counted, so the stream ends after the last character. For "" no copy is
  // made, and the stream is created over a null buffer of size 0.
  PRUint32 length = (PRUint32)std::strlen(text);
  char* copy = nullptr;
  if (length > 0) {
    copy = static_cast<char*>(nsMemory::Clone(text, length));
    if (!copy) return NS_ERROR_OUT_OF_MEMORY;
  }
  nsIInputStream* stream = nullptr;
  nsresult rv = NS_NewByteArrayInputStream(&stream, copy, length);
  // The stream takes over the copy only when it is created, so on failure the copy must be freed
  // here.
  if (NS_FAILED(rv)) {
    nsMemory::Free(copy);
    return rv;
  }
  *result = stream;  // nsIInputStream's nsISupports face, with its reference
  return NS_OK;
}

nsresult NS_GetFilePathFromURI(nsIURI* uri, nsACString& path) try {
  // Cleared first and assigned only at the very end, so every error return leaves path empty, not
  // holding an old or partial value.
  path.Truncate();
  if (!uri) return NS_ERROR_NULL_POINTER;
  PRBool isFile = PR_FALSE;
  uri->SchemeIs("file", &isFile);
  if (!isFile) return NS_ERROR_UNKNOWN_PROTOCOL;
  // The host and the file path are read through nsIURL, so a file: URI without that interface is
  // refused as malformed.
  nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
  if (!url) return NS_ERROR_MALFORMED_URI;
  nsCString host;
  nsresult rv = url->GetHost(host);
  if (NS_FAILED(rv)) return rv;
  if (!host.IsEmpty() && !host.Equals("localhost")) return NS_ERROR_MALFORMED_URI;
  nsCString escaped;
  rv = url->GetFilePath(escaped);
  if (NS_FAILED(rv)) return rv;
  // Unescaping is done in place and gives the new, possibly shorter length, while the string still
  // has its old one: "/a%20b" goes from 6 characters to 4. The NUL check therefore covers just the
  // first length bytes, and SetLength then drops the leftover tail.
  PRInt32 length = nsUnescapeCount(escaped.BeginWriting());
  // An escaped NUL would cut the path short at the system call.
  if (std::memchr(escaped.get(), 0, (size_t)length)) return NS_ERROR_MALFORMED_URI;
  escaped.SetLength((PRUint32)length);
#ifdef _WIN32
  // "/C:/dir/file" is the path "C:/dir/file": the slash before a drive letter goes.
  const char* p = escaped.get();
  // The length test guards the three characters read after it. A path such as "/dir/file" has no
  // colon at index 2 and keeps its slash.
  if (length >= 3 && p[0] == '/' && ((p[1] >= 'A' && p[1] <= 'Z') || (p[1] >= 'a' && p[1] <= 'z')) && p[2] == ':')
    escaped.Cut(0, 1);
#endif
  path = std::move(escaped);
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult NS_NewURI(nsIURI** result, const nsACString& spec, nsIURI* base) {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  // The fallback code covers a null service that comes with a success code, so the caller never
  // sees success without a URI attempt. In this case *result is left untouched.
  if (!io) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  return io->NewURI(spec, nullptr, base, result);
}

// Works like NS_NewURI: the service is looked up on each call and held only until the call
// returns. Null arguments are checked by NewChannelFromURI, not here.
nsresult NS_NewChannel(nsIChannel** result, nsIURI* uri) {
  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  if (!io) return NS_FAILED(rv) ? rv : NS_ERROR_NOT_AVAILABLE;
  return io->NewChannelFromURI(uri, result);
}
