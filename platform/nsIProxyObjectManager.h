// The proxy object manager. GetProxyForObject gives an object of the same interface whose
// calls run on the thread of a destination event queue: synchronous proxies post the call
// and wait until that thread has run it (an interrupt of the waiting thread does not end
// the wait, since the queued call still uses the caller's arguments); asynchronous proxies
// only post, with copies of their arguments. There is no generic proxy generator: each
// proxied interface has a hand-written proxy class registered with NS_RegisterProxyClass
// (the platform registers its own; the library registers the ones for its interfaces).
#ifndef QUILMIME_PLATFORM_NSIPROXYOBJECTMANAGER_H
#define QUILMIME_PLATFORM_NSIPROXYOBJECTMANAGER_H

#include "nsIEventQueue.h"

#define PROXY_SYNC 0x0001
#define PROXY_ASYNC 0x0002
#define PROXY_ALWAYS 0x0004

class nsIProxyObjectManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x569ae5ea, 0xe1ac, 0x4b0b, {0x9d, 0xc3, 0xfc, 0x47, 0x88, 0x22, 0xd1, 0x94}})
  // destQueue may be NS_CURRENT_EVENTQ or NS_UI_THREAD_EVENTQ. Without PROXY_ALWAYS, a
  // request made on the destination thread itself returns the object unproxied.
  // NS_ERROR_NO_INTERFACE for an interface with no proxy class (or an object that does not
  // implement it), NS_ERROR_NOT_AVAILABLE when the queue cannot be found.
  NS_IMETHOD GetProxyForObject(nsIEventQueue* destQueue, REFNSIID iid, nsISupports* object, PRInt32 proxyType,
                               void** result) = 0;
};

// Makes a proxy for object (already known to implement the interface) that calls on
// queue. The result is the proxy's interface pointer with one reference.
typedef nsresult (*nsProxyConstructor)(nsIEventQueue* queue, nsISupports* object, PRInt32 proxyType, void** result);

// Registers the proxy class for iid (idempotent; a later registration replaces it).
nsresult NS_RegisterProxyClass(REFNSIID iid, nsProxyConstructor constructor);

// Runs call on queue's thread and waits until it has run (directly when the caller is that
// thread). The wait is not ended by an interrupt of the calling thread (the interrupt is
// left pending for the thread's next interruptible wait). NS_ERROR_NOT_AVAILABLE when the
// queue no longer accepts events; otherwise call->Run()'s result.
nsresult NS_ProxyCallSync(nsIEventQueue* queue, nsIRunnable* call);
// Posts call to queue's thread without waiting.
nsresult NS_ProxyCallAsync(nsIEventQueue* queue, nsIRunnable* call);

#endif
