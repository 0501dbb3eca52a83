// qhMessageChannel: the channel of a displayed message.
#include "host/qhMessageChannel.h"
#include "nsNoThrow.h"

// Keeps the description of a displayed message as plain state and moves no bytes. The constructor
// puts one URI in both URI members; SetOriginalURI later changes only the original, and the other
// has no setter. Status and pending state are independent: Cancel writes the first, the host's
// SetPending the second. nsIRequest and nsISupports are both answered through the nsIChannel base.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(qhMessageChannel, NS_QI_ENTRY(qhMessageChannel, nsIChannel),
                                   NS_QI_ENTRY_VIA(qhMessageChannel, nsIRequest, nsIChannel),
                                   NS_QI_ENTRY_VIA(qhMessageChannel, nsISupports, nsIChannel))

qhMessageChannel::qhMessageChannel(nsIURI* uri) : mURI(uri), mOriginalURI(uri) {}

// The name is emptied first, so a channel without a URI gives "" and NS_OK; otherwise the result
// of GetSpec is passed on, failures included.
NS_IMETHODIMP qhMessageChannel::GetName(nsACString& name) {
  return NS_NoThrow([&]() -> nsresult {
    name.Truncate();
    return mURI ? mURI->GetSpec(name) : NS_OK;
  });
}

NS_IMETHODIMP qhMessageChannel::IsPending(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  *pending = mPending;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = mStatus;
  return NS_OK;
}

// Stops nothing by itself: mPending keeps its value, so a cancelled channel still reports pending
// until the host calls SetPending. A later call replaces the earlier status.
NS_IMETHODIMP qhMessageChannel::Cancel(nsresult status) {
  mStatus = status;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::Suspend() { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP qhMessageChannel::Resume() { return NS_ERROR_NOT_IMPLEMENTED; }

NS_IMETHODIMP qhMessageChannel::GetLoadGroup(nsILoadGroup** loadGroup) { return mLoadGroup.CopyTo(loadGroup); }

NS_IMETHODIMP qhMessageChannel::SetLoadGroup(nsILoadGroup* loadGroup) {
  mLoadGroup = loadGroup;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetLoadFlags(nsLoadFlags* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mLoadFlags;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::SetLoadFlags(nsLoadFlags flags) {
  mLoadFlags = flags;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetOriginalURI(nsIURI** uri) { return mOriginalURI.CopyTo(uri); }

NS_IMETHODIMP qhMessageChannel::SetOriginalURI(nsIURI* uri) {
  mOriginalURI = uri;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetURI(nsIURI** uri) { return mURI.CopyTo(uri); }

NS_IMETHODIMP qhMessageChannel::GetOwner(nsISupports** owner) { return mOwner.CopyTo(owner); }

NS_IMETHODIMP qhMessageChannel::SetOwner(nsISupports* owner) {
  mOwner = owner;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) {
  return mCallbacks.CopyTo(callbacks);
}

NS_IMETHODIMP qhMessageChannel::SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) {
  mCallbacks = callbacks;
  return NS_OK;
}

// Success with a null object means there is no security information, so callers must test the
// pointer as well as the result.
NS_IMETHODIMP qhMessageChannel::GetSecurityInfo(nsISupports** securityInfo) {
  if (!securityInfo) return NS_ERROR_NULL_POINTER;
  *securityInfo = nullptr;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::GetContentType(nsACString& contentType) {
  return NS_NoThrow([&]() -> nsresult {
    contentType = mContentType;
    return NS_OK;
  });
}

// The text is stored whole and not parsed: "text/plain; charset=utf-8" would come back unchanged
// from GetContentType and leave mCharset as it was.
NS_IMETHODIMP qhMessageChannel::SetContentType(const nsACString& contentType) {
  return NS_NoThrow([&]() -> nsresult {
    mContentType = contentType;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMessageChannel::GetContentCharset(nsACString& charset) {
  return NS_NoThrow([&]() -> nsresult {
    charset = mCharset;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMessageChannel::SetContentCharset(const nsACString& charset) {
  return NS_NoThrow([&]() -> nsresult {
    mCharset = charset;
    return NS_OK;
  });
}

NS_IMETHODIMP qhMessageChannel::GetContentLength(PRInt32* length) {
  if (!length) return NS_ERROR_NULL_POINTER;
  *length = mContentLength;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::SetContentLength(PRInt32 length) {
  mContentLength = length;
  return NS_OK;
}

NS_IMETHODIMP qhMessageChannel::Open(nsIInputStream** result) {
  // Clearing the out pointer keeps a caller that ignores the failure from using a stale stream.
  if (result) *result = nullptr;
  return NS_ERROR_NOT_AVAILABLE;
}

// The listener is neither kept nor called, so the return value is the only sign of the failure.
NS_IMETHODIMP qhMessageChannel::AsyncOpen(nsIStreamListener*, nsISupports*) { return NS_ERROR_NOT_AVAILABLE; }
