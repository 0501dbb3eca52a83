// Start and stop of the platform (main thread only).
#include <prinit.h>

#include <vector>

#include "nsIObserver.h"
#include "nsIThread.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "nsXPCOM.h"

namespace {
bool gRunning = false;
std::vector<nsShutdownTask>& ShutdownTasks() {
  // Allocated once and never deleted, so the list stays usable during static destruction.
  static std::vector<nsShutdownTask>* tasks = new std::vector<nsShutdownTask>();
  return *tasks;
}
}  // namespace

void NS_AddShutdownTask(nsShutdownTask task) {
  // Tasks stay listed after a shutdown, so this check keeps a second start from queueing them
  // twice.
  for (nsShutdownTask t : ShutdownTasks())
    if (t == task) return;
  ShutdownTasks().push_back(task);
}

nsresult NS_InitXPCOM(nsIServiceManager** result) {
  if (gRunning) return NS_ERROR_ALREADY_INITIALIZED;
  if (!PR_Initialized()) PR_Init(PR_USER_THREAD, PR_PRIORITY_NORMAL, 0);
  NS_SetMainThread();
  nsresult rv = NS_RegisterPlatformComponents();
  if (NS_FAILED(rv)) return rv;
  rv = NS_InitEventQueues();
  if (NS_FAILED(rv)) return rv;
  // Set only when both steps have succeeded, so a failed start can be tried again.
  gRunning = true;
  if (result) {
    *result = nsComponentManager::GetServiceManager();
    (*result)->AddRef();
  }
  return NS_OK;
}

nsresult NS_ShutdownXPCOM(nsIServiceManager* servMgr) {
  if (!gRunning) return NS_ERROR_NOT_INITIALIZED;
  if (servMgr) servMgr->Release();
  {
    // The inner scope drops this reference before the registry is released.
    nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
    if (observers) observers->NotifyObservers(nullptr, NS_XPCOM_SHUTDOWN_OBSERVER_ID, nullptr);
  }
  // A task must not add a new one here: push_back could invalidate the iteration.
  for (nsShutdownTask task : ShutdownTasks()) task();
  NS_ReleaseComponentRegistry();
  gRunning = false;
  return NS_OK;
}

PRBool NS_IsXPCOMRunning() { return gRunning; }
