// The join hand-off: an event on the main thread's queue that joins the thread.
#include "ipc/nsThreadJoiner.h"

#include <prthread.h>

#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsPlatformCID.h"
#include "qmLog.h"

namespace {

// Waits for a thread to end, whichever thread asks. A caller on another thread blocks in Join and
// gets its result; a caller on the thread itself learns only whether the event was posted, and the
// event's own reference keeps the thread object until the join.
const qmLog sLog("nsThreadJoiner");

class nsThreadJoiner final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit nsThreadJoiner(nsIThread* thread) : mThread(thread) {}
  NS_IMETHOD Run() override {
    mThread->Join();
    // Run works once only: mThread is null from here on.
    mThread = nullptr;
    return NS_OK;
  }

 private:
  ~nsThreadJoiner() = default;
  nsCOMPtr<nsIThread> mThread;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(nsThreadJoiner, nsIRunnable)

bool IsCurrentThread(nsIThread* thread) {
  // Stays null if GetPRThread stores nothing; that matches no running thread, so the caller joins
  // directly.
  PRThread* prThread = nullptr;
  thread->GetPRThread(&prThread);
  return prThread == PR_GetCurrentThread();
}

}  // namespace

nsresult NS_JoinThreadOrHandOff(nsIThread* thread) {
  if (!thread) return NS_ERROR_NULL_POINTER;
  if (!IsCurrentThread(thread)) return thread->Join();
  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> mainQueue;
  if (queues) queues->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(mainQueue));
  nsCOMPtr<nsIRunnable> joiner = new (std::nothrow) nsThreadJoiner(thread);
  // A missing queue service also ends here, through the null mainQueue, and the thread is left
  // unjoined.
  if (!mainQueue || !joiner || NS_FAILED(mainQueue->PostEvent(joiner))) {
    QM_WARN(sLog, "Join", "cannot hand the join of thread %p over\n", (void*)thread);
    return NS_ERROR_FAILURE;
  }
  return NS_OK;
}
