// Helpers for the suites of the ipc classes: registering the library's own module (linked
// into the suite) with the component manager, running the main thread's event queue until
// a condition holds, and the test child's command line.
#ifndef QUILMIME_TESTS_IPC_QMIPC_H
#define QUILMIME_TESTS_IPC_QMIPC_H

#include <gtest/gtest.h>
#include <prinrval.h>

#include <functional>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIModule.h"
#include "nsPlatformCID.h"
#include "qmtest.h"

extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);

namespace qmtest {

// Registers the rows of the library linked into this suite (once per process).
inline void RegisterLibraryModule() {
  static bool sRegistered = false;
  if (sRegistered) return;
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_OK, NSGetModule(nullptr, nullptr, getter_AddRefs(module)));
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterModule(module));
  sRegistered = true;
}

inline nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (service) service->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(queue));
  return queue;
}

// Runs the main thread's queue (the host's loop) until done() or timeoutMs; true if done.
inline bool RunMainLoopUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  if (!queue) return false;
  PRIntervalTime start = PR_IntervalNow();
  while (!done()) {
    if (PR_IntervalToMilliseconds(PR_IntervalNow() - start) > (PRUint32)timeoutMs) return false;
    PRBool processed = PR_FALSE;
    queue->ProcessNextEvent(PR_MillisecondsToInterval(10), &processed);
  }
  return true;
}

inline std::string ChildPath() { return BinPath("qm-test-child"); }

// A null-terminated vector of C strings over its own copies.
class CStrings {
 public:
  explicit CStrings(std::vector<std::string> strings) : mStrings(std::move(strings)) {
    for (const std::string& s : mStrings) mPointers.push_back(s.c_str());
    mPointers.push_back(nullptr);
  }
  const char** Get() { return mPointers.data(); }
  PRUint32 Count() const { return (PRUint32)mStrings.size(); }

 private:
  std::vector<std::string> mStrings;
  std::vector<const char*> mPointers;
};

}  // namespace qmtest

#endif
