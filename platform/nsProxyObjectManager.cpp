// The proxy object manager, the table of proxy classes, the synchronous and asynchronous
// call helpers, and the platform's own asynchronous proxy for nsIProgressEventSink. A
// synchronous call is an event on the target queue plus a small completion record that
// the waiting thread sleeps on; the record's lock is held only around its flag.
#include <prcvar.h>
#include <prerror.h>
#include <prlock.h>

#include <vector>

#include "nsIChannel.h"
#include "nsIProxyObjectManager.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "nsString.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsProxyObjectManager");

// The completion of one synchronous call, shared by the waiting caller and the event.
class nsSyncCallState {
 public:
  nsSyncCallState() : mLock(PR_NewLock()) {
    if (mLock) mCond = PR_NewCondVar(mLock);
  }
  bool IsValid() const { return mLock && mCond; }
  void AddRef() { PR_ATOMIC_INCREMENT(&mRefCnt); }
  void Release() {
    if (PR_ATOMIC_DECREMENT(&mRefCnt) == 0) delete this;
  }
  void Finish(nsresult rv) {
    PR_Lock(mLock);
    mResult = rv;
    mDone = true;
    PR_NotifyCondVar(mCond);
    PR_Unlock(mLock);
  }
  // Sleeps until Finish. An interrupt wakes the wait, which goes on (the call may still
  // be using the caller's arguments); it is raised again on this thread at the end, so
  // the thread's next interruptible wait still sees it.
  nsresult Wait() {
    bool interrupted = false;
    PR_Lock(mLock);
    while (!mDone) {
      if (PR_WaitCondVar(mCond, PR_INTERVAL_NO_TIMEOUT) != PR_SUCCESS && PR_GetError() == PR_PENDING_INTERRUPT_ERROR)
        interrupted = true;
    }
    nsresult rv = mResult;
    PR_Unlock(mLock);
    if (interrupted) PR_Interrupt(PR_GetCurrentThread());
    return rv;
  }

 private:
  ~nsSyncCallState() {
    if (mCond) PR_DestroyCondVar(mCond);
    if (mLock) PR_DestroyLock(mLock);
  }
  PRInt32 mRefCnt = 0;
  PRLock* mLock;
  PRCondVar* mCond = nullptr;
  bool mDone = false;
  nsresult mResult = NS_ERROR_NOT_AVAILABLE;
};

// The event of a synchronous call. An event that is dropped unrun (its queue's thread
// ended) finishes the call with NS_ERROR_NOT_AVAILABLE, so the caller is never left
// waiting.
class nsSyncCallEvent final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsSyncCallEvent(nsIRunnable* call, nsSyncCallState* state) : mCall(call), mState(state) { mState->AddRef(); }
  NS_IMETHOD Run() override {
    nsresult rv = mCall->Run();
    mCall = nullptr;  // released on this thread, before the caller goes on
    mRan = true;
    mState->Finish(rv);
    return rv;
  }

 private:
  ~nsSyncCallEvent() {
    if (!mRan) {
      mCall = nullptr;
      mState->Finish(NS_ERROR_NOT_AVAILABLE);
    }
    mState->Release();
  }
  nsCOMPtr<nsIRunnable> mCall;
  nsSyncCallState* mState;
  bool mRan = false;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsSyncCallEvent, nsIRunnable)

// The asynchronous proxy for nsIProgressEventSink. Each call copies its arguments (the
// status text into a string of its own, the request and context with a reference) into
// the posted event, so the caller's buffers may change or go as soon as it returns.
class nsProgressEventSinkProxy final : public nsIProgressEventSink {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsProgressEventSinkProxy(nsIEventQueue* queue, nsIProgressEventSink* target, PRInt32 proxyType)
      : mQueue(queue), mTarget(target), mAsync(proxyType & PROXY_ASYNC) {}
  NS_IMETHOD OnProgress(nsIRequest* request, nsISupports* context, PRUint32 progress, PRUint32 progressMax) override {
    nsCOMPtr<nsIProgressEventSink> target = mTarget;
    nsCOMPtr<nsIRequest> heldRequest = request;
    nsCOMPtr<nsISupports> heldContext = context;
    return Call([target, heldRequest, heldContext, progress, progressMax] {
      return target->OnProgress(heldRequest, heldContext, progress, progressMax);
    });
  }
  NS_IMETHOD OnStatus(nsIRequest* request, nsISupports* context, nsresult status,
                      const PRUnichar* statusArg) override try {
    nsCOMPtr<nsIProgressEventSink> target = mTarget;
    nsCOMPtr<nsIRequest> heldRequest = request;
    nsCOMPtr<nsISupports> heldContext = context;
    nsString text(statusArg);
    bool hasText = statusArg != nullptr;
    return Call([target, heldRequest, heldContext, status, text, hasText] {
      return target->OnStatus(heldRequest, heldContext, status, hasText ? text.get() : nullptr);
    });
  }
  QM_CATCH_ALLOC

 private:
  ~nsProgressEventSinkProxy() = default;
  template <class F>
  nsresult Call(F function) {
    return mAsync ? NS_ProxyCallAsync(mQueue, std::move(function)) : NS_ProxyCallSync(mQueue, std::move(function));
  }
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<nsIProgressEventSink> mTarget;
  const bool mAsync;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsProgressEventSinkProxy, nsIProgressEventSink)

struct ProxyClass {
  nsIID iid;
  nsProxyConstructor constructor;
};

struct ProxyTable {
  PRLock* lock = PR_NewLock();
  std::vector<ProxyClass> classes{
      {NS_GET_IID(nsIProgressEventSink), NS_ProxyConstructor<nsProgressEventSinkProxy, nsIProgressEventSink>}};
};

// Made on first use, which throws std::bad_alloc when memory runs out (and is tried
// again by the next caller).
ProxyTable& Table() {
  static ProxyTable* table = new ProxyTable();  // lives as long as the process
  return *table;
}

nsProxyConstructor FindProxyClass(REFNSIID iid) {
  ProxyTable& t = Table();
  nsProxyConstructor found = nullptr;
  PR_Lock(t.lock);
  for (const ProxyClass& c : t.classes)
    if (c.iid.Equals(iid)) found = c.constructor;
  PR_Unlock(t.lock);
  return found;
}

class nsProxyObjectManager final : public nsIProxyObjectManager {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD GetProxyForObject(nsIEventQueue* destQueue, REFNSIID iid, nsISupports* object, PRInt32 proxyType,
                               void** result) override;

 private:
  ~nsProxyObjectManager() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsProxyObjectManager, nsIProxyObjectManager)

NS_IMETHODIMP nsProxyObjectManager::GetProxyForObject(nsIEventQueue* destQueue, REFNSIID iid, nsISupports* object,
                                                      PRInt32 proxyType, void** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (!object) return NS_ERROR_NULL_POINTER;
  if ((proxyType & PROXY_SYNC) && (proxyType & PROXY_ASYNC)) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(NS_ResolveEventQueue(destQueue, getter_AddRefs(queue)))) return NS_ERROR_NOT_AVAILABLE;
  nsProxyConstructor constructor = FindProxyClass(iid);
  if (!constructor) return NS_ERROR_NO_INTERFACE;
  nsISupports* face = nullptr;  // the object's pointer for iid, with a reference
  if (NS_FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&face))) || !face) return NS_ERROR_NO_INTERFACE;
  PRBool onTarget = PR_FALSE;
  queue->IsOnCurrentThread(&onTarget);
  if (!(proxyType & PROXY_ALWAYS) && onTarget) {
    *result = face;
    return NS_OK;
  }
  nsresult rv = constructor(queue, face, proxyType, result);
  face->Release();
  QM_DEBUG(sLog, "GetProxyForObject", "object=%p, proxy=%p, type=%d, rv=%x\n", static_cast<void*>(object), *result,
           proxyType, rv);
  return rv;
}
QM_CATCH_ALLOC

const nsModuleComponentInfo kProxyObjectManagerInfo = {
    "Proxy Object Manager", NS_PROXYOBJECTMANAGER_CID, NS_PROXYOBJECTMANAGER_CONTRACTID,
    NS_GenericConstructor<nsProxyObjectManager>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kProxyObjectManagerInfo);

}  // namespace

nsresult NS_RegisterProxyClass(REFNSIID iid, nsProxyConstructor constructor) try {
  if (!constructor) return NS_ERROR_NULL_POINTER;
  ProxyTable& t = Table();
  if (!t.lock) return NS_ERROR_OUT_OF_MEMORY;
  PR_Lock(t.lock);
  bool replaced = false;
  for (ProxyClass& c : t.classes) {
    if (c.iid.Equals(iid)) {
      c.constructor = constructor;
      replaced = true;
    }
  }
  nsresult rv = NS_OK;
  if (!replaced) {
    try {
      t.classes.push_back(ProxyClass{iid, constructor});
    } catch (const std::exception&) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  PR_Unlock(t.lock);
  return rv;
}
QM_CATCH_ALLOC

nsresult NS_ProxyCallSync(nsIEventQueue* queue, nsIRunnable* call) {
  if (!queue || !call) return NS_ERROR_NULL_POINTER;
  PRBool onTarget = PR_FALSE;
  queue->IsOnCurrentThread(&onTarget);
  if (onTarget) return call->Run();
  nsSyncCallState* state = new (std::nothrow) nsSyncCallState();
  if (!state) return NS_ERROR_OUT_OF_MEMORY;
  state->AddRef();
  nsresult rv = NS_ERROR_OUT_OF_MEMORY;
  if (state->IsValid()) {
    nsCOMPtr<nsIRunnable> event = new (std::nothrow) nsSyncCallEvent(call, state);
    rv = event ? queue->PostEvent(event) : NS_ERROR_OUT_OF_MEMORY;
    event = nullptr;  // the queue holds it now, or it is gone
    if (NS_SUCCEEDED(rv)) rv = state->Wait();
  }
  state->Release();
  return rv;
}

nsresult NS_ProxyCallAsync(nsIEventQueue* queue, nsIRunnable* call) {
  if (!queue || !call) return NS_ERROR_NULL_POINTER;
  return queue->PostEvent(call);
}
