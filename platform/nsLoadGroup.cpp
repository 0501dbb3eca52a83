// The load group: the set of requests a page (or any caller) has running, with a group
// observer that hears each request's start and stop. Any thread may call it; mLock guards
// the members, and requests and the observer are called with it released.
#include <prlock.h>

#include <utility>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIRequest.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsLoadGroup");

class nsLoadGroup final : public nsILoadGroup {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsLoadGroup() : mLock(PR_NewLock()) {}
  nsresult Init() { return mLock ? NS_OK : NS_ERROR_OUT_OF_MEMORY; }

  // nsIRequest: the group as one request over all of its members.
  NS_IMETHOD GetName(nsACString& name) override;
  NS_IMETHOD IsPending(PRBool* pending) override;
  NS_IMETHOD GetStatus(nsresult* status) override;
  NS_IMETHOD Cancel(nsresult status) override;
  NS_IMETHOD Suspend() override { return ForEachRequest(&nsIRequest::Suspend); }
  NS_IMETHOD Resume() override { return ForEachRequest(&nsIRequest::Resume); }
  NS_IMETHOD GetLoadGroup(nsILoadGroup** loadGroup) override { return Get(mLoadGroup, loadGroup); }
  NS_IMETHOD SetLoadGroup(nsILoadGroup* loadGroup) override { return Set(mLoadGroup, loadGroup); }
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override;
  NS_IMETHOD SetLoadFlags(nsLoadFlags flags) override;

  NS_IMETHOD GetGroupObserver(nsIRequestObserver** observer) override { return Get(mObserver, observer); }
  NS_IMETHOD SetGroupObserver(nsIRequestObserver* observer) override { return Set(mObserver, observer); }
  NS_IMETHOD GetDefaultLoadRequest(nsIRequest** request) override { return Get(mDefaultRequest, request); }
  NS_IMETHOD SetDefaultLoadRequest(nsIRequest* request) override { return Set(mDefaultRequest, request); }
  NS_IMETHOD AddRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD RemoveRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD GetActiveCount(PRUint32* count) override;
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override { return Get(mCallbacks, callbacks); }
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) override { return Set(mCallbacks, callbacks); }

 private:
  ~nsLoadGroup() {
    if (mLock) PR_DestroyLock(mLock);
  }
  template <class T>
  nsresult Get(const nsCOMPtr<T>& member, T** result) {
    if (!result) return NS_ERROR_NULL_POINTER;
    PR_Lock(mLock);
    member.CopyTo(result);
    PR_Unlock(mLock);
    return NS_OK;
  }
  template <class T>
  nsresult Set(nsCOMPtr<T>& member, T* value) {
    nsCOMPtr<T> old = value;  // the replaced one is released after the lock is dropped
    PR_Lock(mLock);
    std::swap(old, member);
    PR_Unlock(mLock);
    return NS_OK;
  }
  // The members as they are now; NS_ERROR_OUT_OF_MEMORY when they cannot be copied.
  nsresult Snapshot(std::vector<nsCOMPtr<nsIRequest>>* requests) {
    nsresult rv = NS_OK;
    PR_Lock(mLock);
    try {
      *requests = mRequests;
    } catch (const std::exception&) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
    PR_Unlock(mLock);
    return rv;
  }
  nsresult ForEachRequest(nsresult (nsIRequest::*method)()) {
    std::vector<nsCOMPtr<nsIRequest>> requests;
    nsresult rv = Snapshot(&requests);
    if (NS_FAILED(rv)) return rv;
    for (auto& request : requests) ((*request).*method)();
    return NS_OK;
  }
  bool Contains(nsIRequest* request) const {
    for (auto& r : mRequests)
      if (r.get() == request) return true;
    return false;
  }
  bool Remove(nsIRequest* request) {
    for (auto it = mRequests.begin(); it != mRequests.end(); ++it) {
      if (it->get() == request) {
        mRequests.erase(it);
        return true;
      }
    }
    return false;
  }

  PRLock* mLock;
  std::vector<nsCOMPtr<nsIRequest>> mRequests;  // in the order they were added
  nsCOMPtr<nsIRequestObserver> mObserver;       // held strongly: SetGroupObserver(nullptr) ends a cycle
  nsCOMPtr<nsIRequest> mDefaultRequest;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsLoadFlags mLoadFlags = nsIRequest::LOAD_NORMAL;
  nsresult mStatus = NS_OK;
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsLoadGroup, NS_QI_ENTRY(nsLoadGroup, nsILoadGroup),
                                   NS_QI_ENTRY_VIA(nsLoadGroup, nsIRequest, nsILoadGroup),
                                   NS_QI_ENTRY_VIA(nsLoadGroup, nsISupports, nsILoadGroup))

NS_IMETHODIMP nsLoadGroup::GetName(nsACString& name) {
  nsCOMPtr<nsIRequest> request;
  GetDefaultLoadRequest(getter_AddRefs(request));
  name.Truncate();
  return request ? request->GetName(name) : NS_OK;
}

NS_IMETHODIMP nsLoadGroup::IsPending(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *pending = !mRequests.empty();
  PR_Unlock(mLock);
  return NS_OK;
}

NS_IMETHODIMP nsLoadGroup::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *status = mStatus;
  PR_Unlock(mLock);
  return NS_OK;
}

// Cancels every member with status; the status is the group's while it does so (members
// that ask see why they are cancelled), then the group is ready for new requests.
NS_IMETHODIMP nsLoadGroup::Cancel(nsresult status) {
  if (NS_SUCCEEDED(status)) return NS_ERROR_FAILURE;
  PR_Lock(mLock);
  mStatus = status;
  PR_Unlock(mLock);
  QM_DEBUG(sLog, "Cancel", "status=%x\n", status);
  std::vector<nsCOMPtr<nsIRequest>> requests;
  nsresult rv = Snapshot(&requests);
  for (auto& request : requests) request->Cancel(status);
  PR_Lock(mLock);
  mStatus = NS_OK;
  PR_Unlock(mLock);
  return rv;
}

NS_IMETHODIMP nsLoadGroup::GetLoadFlags(nsLoadFlags* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *flags = mLoadFlags;
  PR_Unlock(mLock);
  return NS_OK;
}

NS_IMETHODIMP nsLoadGroup::SetLoadFlags(nsLoadFlags flags) {
  PR_Lock(mLock);
  mLoadFlags = flags;
  PR_Unlock(mLock);
  return NS_OK;
}

// A request that is in the group already gives NS_ERROR_FAILURE. When the observer's
// OnStartRequest fails, the request is taken out again and that failure is returned.
NS_IMETHODIMP nsLoadGroup::AddRequest(nsIRequest* request, nsISupports* context) {
  if (!request) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRequestObserver> observer;
  nsresult rv = NS_OK;
  PR_Lock(mLock);
  bool known = Contains(request);
  if (!known) {
    try {
      mRequests.push_back(request);
      observer = mObserver;
    } catch (const std::exception&) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  PR_Unlock(mLock);
  if (known) return NS_ERROR_FAILURE;
  if (NS_FAILED(rv)) return rv;
  QM_DEBUG(sLog, "AddRequest", "request=%p\n", static_cast<void*>(request));
  if (!observer) return NS_OK;
  rv = observer->OnStartRequest(request, context);
  if (NS_FAILED(rv)) {
    nsCOMPtr<nsIRequest> hold = request;  // released after the lock is dropped
    PR_Lock(mLock);
    Remove(request);
    PR_Unlock(mLock);
  }
  return rv;
}

// NS_ERROR_FAILURE for a request that is not in the group. The observer's result is not
// the caller's concern: the request has left the group either way.
NS_IMETHODIMP nsLoadGroup::RemoveRequest(nsIRequest* request, nsISupports* context, nsresult status) {
  if (!request) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIRequest> hold = request;
  nsCOMPtr<nsIRequestObserver> observer;
  PR_Lock(mLock);
  bool removed = Remove(request);
  if (removed) observer = mObserver;
  PR_Unlock(mLock);
  if (!removed) return NS_ERROR_FAILURE;
  QM_DEBUG(sLog, "RemoveRequest", "request=%p, status=%x\n", static_cast<void*>(request), status);
  if (observer) observer->OnStopRequest(request, context, status);
  return NS_OK;
}

NS_IMETHODIMP nsLoadGroup::GetActiveCount(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *count = PRUint32(mRequests.size());
  PR_Unlock(mLock);
  return NS_OK;
}

const nsModuleComponentInfo kLoadGroupInfo = {
    "Load Group", NS_LOADGROUP_CID, NS_LOADGROUP_CONTRACTID, NS_GenericConstructor<nsLoadGroup, true>,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kLoadGroupInfo);

}  // namespace
