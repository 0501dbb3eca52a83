// nsPipeTransportListenerProxy: the synchronous proxy for nsIPipeTransportListener. The
// stdout poller calls it on its own thread; each call runs on the thread of the proxy's
// event queue (the thread that started the read) while the poller waits, and a call made
// on that thread itself runs directly. The caller waits, so the calls use its arguments
// as they are. Registered with the proxy object manager by RegisterClass.
#ifndef QUILMIME_IPC_NSPIPETRANSPORTLISTENERPROXY_H
#define QUILMIME_IPC_NSPIPETRANSPORTLISTENERPROXY_H

#include "ipc/interfaces/nsIPipeTransportListener.h"
#include "nsCOMPtr.h"
#include "nsIEventQueue.h"

class nsPipeTransportListenerProxy final : public nsIPipeTransportListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Makes this class the proxy class of nsIPipeTransportListener (idempotent).
  static nsresult RegisterClass();

  nsPipeTransportListenerProxy(nsIEventQueue* queue, nsIPipeTransportListener* target, PRInt32 proxyType)
      : mQueue(queue), mTarget(target) {
    (void)proxyType;  // only synchronous calls make sense for out-parameters
  }

  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) override;
  NS_IMETHOD StartRequest() override;
  NS_IMETHOD StopRequest(nsresult status) override;

 private:
  ~nsPipeTransportListenerProxy() = default;

  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<nsIPipeTransportListener> mTarget;
};

#endif
