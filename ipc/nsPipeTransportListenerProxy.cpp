// nsPipeTransportListenerProxy: each method runs its call through NS_ProxyCallSync.
#include "ipc/nsPipeTransportListenerProxy.h"

#include "nsIProxyObjectManager.h"

// Queries for nsIPipeTransportHeaders and nsISupports are answered through the
// nsIPipeTransportListener base, so a caller that asks for the header interface still has its
// ParseMimeHeaders call proxied.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsPipeTransportListenerProxy,
                                   NS_QI_ENTRY(nsPipeTransportListenerProxy, nsIPipeTransportListener),
                                   NS_QI_ENTRY_VIA(nsPipeTransportListenerProxy, nsIPipeTransportHeaders,
                                                   nsIPipeTransportListener),
                                   NS_QI_ENTRY_VIA(nsPipeTransportListenerProxy, nsISupports,
                                                   nsIPipeTransportListener))

nsresult nsPipeTransportListenerProxy::RegisterClass() {
  return NS_RegisterProxyClass(NS_GET_IID(nsIPipeTransportListener),
                               NS_ProxyConstructor<nsPipeTransportListenerProxy, nsIPipeTransportListener>);
}

NS_IMETHODIMP nsPipeTransportListenerProxy::ParseMimeHeaders(const char* headers, PRUint32 count,
                                                             PRInt32* contentLength) {
  nsCOMPtr<nsIPipeTransportListener> target = mTarget;
  // The text and contentLength are captured as bare pointers, uncopied: the target writes the
  // length straight into the caller's variable, which stays valid because the caller is blocked
  // until the call returns.
  return NS_ProxyCallSync(mQueue, [target, headers, count, contentLength] {
    return target->ParseMimeHeaders(headers, count, contentLength);
  });
}

NS_IMETHODIMP nsPipeTransportListenerProxy::StartRequest() {
  // As in the other two methods, the lambda holds its own reference, so the target outlives the
  // call even if this proxy is released meanwhile.
  nsCOMPtr<nsIPipeTransportListener> target = mTarget;
  return NS_ProxyCallSync(mQueue, [target] { return target->StartRequest(); });
}

NS_IMETHODIMP nsPipeTransportListenerProxy::StopRequest(nsresult status) {
  nsCOMPtr<nsIPipeTransportListener> target = mTarget;
  return NS_ProxyCallSync(mQueue, [target, status] { return target->StopRequest(status); });
}
