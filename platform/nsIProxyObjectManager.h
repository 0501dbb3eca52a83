// The proxy object manager. GetProxyForObject gives an object of the same interface whose
// calls run on the thread of a destination event queue: synchronous proxies post the call
// and wait until that thread has run it (an interrupt of the waiting thread does not end
// the wait, since the queued call still uses the caller's arguments); asynchronous proxies
// only post, with copies of their arguments. There is no generic proxy generator: each
// proxied interface has a hand-written proxy class registered with NS_RegisterProxyClass
// (the platform registers its own for nsIProgressEventSink; the library registers the
// ones for its interfaces).
//
// A proxy class for a library interface, in short (synchronous, so the arguments may be
// used by reference: the caller waits until the call has run):
//
//   class nsFooProxy final : public nsIFoo {
//     NS_DECL_THREADSAFE_ISUPPORTS
//    public:
//     nsFooProxy(nsIEventQueue* queue, nsIFoo* target, PRInt32 /*proxyType*/)
//         : mQueue(queue), mTarget(target) {}
//     NS_IMETHOD Bar(const char* text, PRInt32* result) override {
//       return NS_ProxyCallSync(mQueue, [&] { return mTarget->Bar(text, result); });
//     }
//    private:
//     ~nsFooProxy() = default;
//     nsCOMPtr<nsIEventQueue> mQueue;
//     nsCOMPtr<nsIFoo> mTarget;
//   };
//   NS_IMPL_THREADSAFE_ISUPPORTS1(nsFooProxy, nsIFoo)
//
//   // Once, before the first GetProxyForObject for nsIFoo (registering again is harmless):
//   NS_RegisterProxyClass(NS_GET_IID(nsIFoo), NS_ProxyConstructor<nsFooProxy, nsIFoo>);
//
// An asynchronous proxy copies what it needs into the callable (strings into string
// objects, interface pointers into nsCOMPtr) and uses NS_ProxyCallAsync.
#ifndef QUILMIME_PLATFORM_NSIPROXYOBJECTMANAGER_H
#define QUILMIME_PLATFORM_NSIPROXYOBJECTMANAGER_H

#include <type_traits>

#include "nsIEventQueue.h"

#define PROXY_SYNC 0x0001
#define PROXY_ASYNC 0x0002
#define PROXY_ALWAYS 0x0004

class nsIProxyObjectManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x569ae5ea, 0xe1ac, 0x4b0b, {0x9d, 0xc3, 0xfc, 0x47, 0x88, 0x22, 0xd1, 0x94}})
  // destQueue may be NS_CURRENT_EVENTQ or NS_UI_THREAD_EVENTQ. Without PROXY_ALWAYS, a
  // request made on the destination thread itself returns the object unproxied. With
  // PROXY_ALWAYS a proxy is made anyway: its synchronous calls made on the destination
  // thread run directly, its asynchronous calls are posted (and run later, in order).
  // PROXY_ASYNC makes an asynchronous proxy, anything else a synchronous one.
  // NS_ERROR_NO_INTERFACE for an interface with no proxy class (or an object that does not
  // implement it), NS_ERROR_NOT_AVAILABLE when the queue cannot be found,
  // NS_ERROR_INVALID_ARG for PROXY_SYNC and PROXY_ASYNC together.
  NS_IMETHOD GetProxyForObject(nsIEventQueue* destQueue, REFNSIID iid, nsISupports* object, PRInt32 proxyType,
                               void** result) = 0;
};

// Makes a proxy for object that calls on queue. object is the target's own pointer for
// the interface (already queried for it), passed as nsISupports. The result is the
// proxy's interface pointer with one reference.
typedef nsresult (*nsProxyConstructor)(nsIEventQueue* queue, nsISupports* object, PRInt32 proxyType, void** result);

// Registers the proxy class for iid (idempotent; a later registration replaces it). Any
// thread; the table lives as long as the process.
nsresult NS_RegisterProxyClass(REFNSIID iid, nsProxyConstructor constructor);

// Runs call on queue's thread and waits until it has run (directly when the caller is that
// thread). The wait is not ended by an interrupt of the calling thread (the interrupt is
// left pending for the thread's next interruptible wait). NS_ERROR_NOT_AVAILABLE when the
// queue no longer accepts events, or when its thread ends without running the call;
// otherwise call->Run()'s result.
nsresult NS_ProxyCallSync(nsIEventQueue* queue, nsIRunnable* call);
// Posts call to queue's thread without waiting (also from that thread itself).
// NS_ERROR_NOT_AVAILABLE when the queue no longer accepts events.
nsresult NS_ProxyCallAsync(nsIEventQueue* queue, nsIRunnable* call);

// The same for a callable returning nsresult (or nothing). NS_ERROR_OUT_OF_MEMORY when
// its event cannot be made.
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
inline nsresult NS_ProxyCallSync(nsIEventQueue* queue, F function) {
  nsCOMPtr<nsIRunnable> call = NS_NewRunnableFunction(std::move(function));
  return call ? NS_ProxyCallSync(queue, call.get()) : NS_ERROR_OUT_OF_MEMORY;
}
template <class F, class = std::enable_if_t<std::is_invocable_v<F&>>>
inline nsresult NS_ProxyCallAsync(nsIEventQueue* queue, F function) {
  nsCOMPtr<nsIRunnable> call = NS_NewRunnableFunction(std::move(function));
  return call ? NS_ProxyCallAsync(queue, call.get()) : NS_ERROR_OUT_OF_MEMORY;
}

// The constructor to register for a proxy class P of interface Iface, where P has the
// constructor P(nsIEventQueue* queue, Iface* target, PRInt32 proxyType).
template <class P, class Iface>
nsresult NS_ProxyConstructor(nsIEventQueue* queue, nsISupports* object, PRInt32 proxyType, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  P* proxy = new (std::nothrow) P(queue, static_cast<Iface*>(object), proxyType);
  if (!proxy) return NS_ERROR_OUT_OF_MEMORY;
  Iface* face = proxy;
  face->AddRef();
  *result = face;
  return NS_OK;
}

#endif
