// The observer service. mLock guards the list; observers are called from a copy with no
// lock held, so an observer may add or remove observers while it is being notified.
#include <prlock.h>

#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsIObserver.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"

namespace {

// Keeps observer and topic pairs in the order they were added and passes a notification to those
// whose topic matches exactly. Init must have succeeded before the other methods run, since they
// take mLock without checking it. An entry holds a reference to its observer until it is removed
// or the service is destroyed.
class nsObserverService final : public nsIObserverService {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsObserverService() : mLock(PR_NewLock()) {}
  NS_IMETHOD AddObserver(nsIObserver* observer, const char* topic, PRBool ownsWeak) override;
  NS_IMETHOD RemoveObserver(nsIObserver* observer, const char* topic) override;
  NS_IMETHOD NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) override;
  nsresult Init() { return mLock ? NS_OK : NS_ERROR_OUT_OF_MEMORY; }

 private:
  ~nsObserverService() {
    if (mLock) PR_DestroyLock(mLock);
  }
  struct Entry {
    nsCOMPtr<nsIObserver> observer;
    std::string topic;
  };
  PRLock* mLock;
  std::vector<Entry> mEntries;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsObserverService, nsIObserverService)

NS_IMETHODIMP nsObserverService::AddObserver(nsIObserver* observer, const char* topic, PRBool) try {
  if (!observer || !topic) return NS_ERROR_NULL_POINTER;
  // Copying the topic may throw, so it is done before locking, when there is nothing to unlock.
  Entry entry{observer, topic};
  nsresult rv = NS_OK;
  PR_Lock(mLock);
  // An exception leaving here would skip PR_Unlock and block later callers, so it becomes an error
  // code first.
  try {
    mEntries.push_back(std::move(entry));
  } catch (const std::exception&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  PR_Unlock(mLock);
  return rv;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsObserverService::RemoveObserver(nsIObserver* observer, const char* topic) {
  if (!observer || !topic) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIObserver> removed;  // released after the lock is dropped
  PR_Lock(mLock);
  for (auto it = mEntries.begin(); it != mEntries.end(); ++it) {
    if (it->observer.get() == observer && it->topic == topic) {
      removed = it->observer;
      mEntries.erase(it);
      // AddObserver accepts duplicates, and one call drops only the earliest match: a pair added
      // twice needs two removals.
      break;
    }
  }
  PR_Unlock(mLock);
  return removed ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsObserverService::NotifyObservers(nsISupports* subject, const char* topic, const PRUnichar* data) {
  if (!topic) return NS_ERROR_NULL_POINTER;
  std::vector<nsCOMPtr<nsIObserver>> targets;
  nsresult rv = NS_OK;
  PR_Lock(mLock);
  try {
    for (auto& e : mEntries)
      if (e.topic == topic) targets.push_back(e.observer);
  } catch (const std::exception&) {
    rv = NS_ERROR_OUT_OF_MEMORY;
  }
  PR_Unlock(mLock);
  if (NS_FAILED(rv)) return rv;  // nobody is told rather than only some
  // The references in targets keep an observer alive even if it is removed during this loop; it is
  // still called. Results are ignored, so one failure does not stop the rest.
  for (auto& observer : targets) observer->Observe(subject, topic, data);
  return NS_OK;
}

const nsModuleComponentInfo kObserverServiceInfo = {
    "Observer Service", NS_OBSERVERSERVICE_CID, NS_OBSERVERSERVICE_CONTRACTID, NS_GenericConstructor<nsObserverService, true>,
    nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kObserverServiceInfo);

}  // namespace
