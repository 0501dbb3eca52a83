// Per-thread event queues, the event queue service and the run loop. A queue belongs to
// the thread that made it and its events run there; any thread may post. Each queue has
// one lock (mLock) around its list and flags, and events always run with it released.
// The owning reference of a queue sits in its thread's slot (tQueue), so a thread that
// ends drops its queue; the table (Table().lock) lets other threads find a thread's queue.
#include <prcvar.h>
#include <prerror.h>
#include <prlock.h>

#include <deque>
#include <vector>

#include "nsIEventQueue.h"
#include "nsIThread.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "nsXPCOM.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsEventQueue");

class nsEventQueue final : public nsIEventQueue {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // The lock is made once the members are (an empty deque allocates, and may throw).
  explicit nsEventQueue(PRThread* owner) : mOwner(owner) {
    mLock = PR_NewLock();
    if (mLock) mCond = PR_NewCondVar(mLock);
  }
  bool IsValid() const { return mLock && mCond; }

  NS_IMETHOD PostEvent(nsIRunnable* event) override;
  NS_IMETHOD IsOnCurrentThread(PRBool* onCurrent) override {
    if (!onCurrent) return NS_ERROR_NULL_POINTER;
    *onCurrent = IsOwner();
    return NS_OK;
  }
  NS_IMETHOD ProcessPendingEvents() override;
  NS_IMETHOD WaitAndProcessEvent() override;
  NS_IMETHOD ProcessNextEvent(PRIntervalTime timeout, PRBool* processed) override;
  NS_IMETHOD PendingEvents(PRBool* pending) override;
  NS_IMETHOD GetOwnerThread(PRThread** thread) override {
    if (!thread) return NS_ERROR_NULL_POINTER;
    *thread = mOwner;
    return NS_OK;
  }

  bool IsOwner() const { return PR_GetCurrentThread() == mOwner; }
  PRThread* Owner() const { return mOwner; }
  // Waits up to timeout for the next event and hands it out with its reference (null
  // when the time ran out). NS_ERROR_ABORT when the waiting thread is interrupted,
  // NS_ERROR_NOT_AVAILABLE on an empty queue that no longer accepts events.
  nsresult TakeEvent(PRIntervalTime timeout, nsIRunnable** event);
  // Owner thread: runs what is queued until the queue is empty, then refuses further
  // events. The refusal is made under the same lock hold that finds the queue empty, so
  // no event posted before it is left unrun.
  void RunRemainingAndClose();
  // Any thread: refuses further events and wakes an owner waiting on an empty queue.
  // With dropPending the queued events are released unrun.
  void Close(bool dropPending);

 private:
  ~nsEventQueue();
  static void Run(nsIRunnable* event) {
    event->Run();
    event->Release();
  }

  PRLock* mLock = nullptr;
  PRCondVar* mCond = nullptr;
  std::deque<nsIRunnable*> mEvents;  // each holds one reference
  PRThread* const mOwner;
  bool mAccepting = true;
  bool mOwnerWaiting = false;  // the owner sleeps on mCond; only then is it notified
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsEventQueue, NS_QI_ENTRY(nsEventQueue, nsIEventQueue),
                                   NS_QI_ENTRY_VIA(nsEventQueue, nsIEventTarget, nsIEventQueue),
                                   NS_QI_ENTRY_VIA(nsEventQueue, nsISupports, nsIEventQueue))

nsEventQueue::~nsEventQueue() {
  for (nsIRunnable* event : mEvents) event->Release();
  if (mCond) PR_DestroyCondVar(mCond);
  if (mLock) PR_DestroyLock(mLock);
}

NS_IMETHODIMP nsEventQueue::PostEvent(nsIRunnable* event) {
  if (!event) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  if (!mAccepting) {
    PR_Unlock(mLock);
    return NS_ERROR_NOT_AVAILABLE;
  }
  try {
    mEvents.push_back(event);
  } catch (const std::exception&) {
    PR_Unlock(mLock);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  event->AddRef();
  if (mOwnerWaiting) PR_NotifyCondVar(mCond);
  PR_Unlock(mLock);
  return NS_OK;
}

nsresult nsEventQueue::TakeEvent(PRIntervalTime timeout, nsIRunnable** event) {
  *event = nullptr;
  nsresult rv = NS_OK;
  PRIntervalTime start = timeout == PR_INTERVAL_NO_TIMEOUT ? 0 : PR_IntervalNow();
  PR_Lock(mLock);
  while (mEvents.empty()) {
    if (!mAccepting) {
      rv = NS_ERROR_NOT_AVAILABLE;
      break;
    }
    PRIntervalTime wait = timeout;
    if (timeout != PR_INTERVAL_NO_TIMEOUT) {
      PRIntervalTime spent = PR_IntervalNow() - start;
      if (spent >= timeout) break;
      wait = timeout - spent;
    }
    mOwnerWaiting = true;
    PRStatus status = PR_WaitCondVar(mCond, wait);
    mOwnerWaiting = false;
    if (status != PR_SUCCESS && PR_GetError() == PR_PENDING_INTERRUPT_ERROR) {
      rv = NS_ERROR_ABORT;
      break;
    }
  }
  if (rv == NS_OK && !mEvents.empty()) {
    *event = mEvents.front();
    mEvents.pop_front();
  }
  PR_Unlock(mLock);
  return rv;
}

NS_IMETHODIMP nsEventQueue::ProcessPendingEvents() {
  if (!IsOwner()) return NS_ERROR_FAILURE;
  for (;;) {
    nsIRunnable* event = nullptr;
    TakeEvent(PR_INTERVAL_NO_WAIT, &event);
    if (!event) return NS_OK;
    Run(event);
  }
}

NS_IMETHODIMP nsEventQueue::WaitAndProcessEvent() {
  if (!IsOwner()) return NS_ERROR_FAILURE;
  nsIRunnable* event = nullptr;
  nsresult rv = TakeEvent(PR_INTERVAL_NO_TIMEOUT, &event);
  if (event) Run(event);
  return rv;
}

NS_IMETHODIMP nsEventQueue::ProcessNextEvent(PRIntervalTime timeout, PRBool* processed) {
  if (!processed) return NS_ERROR_NULL_POINTER;
  *processed = PR_FALSE;
  if (!IsOwner()) return NS_ERROR_FAILURE;
  nsIRunnable* event = nullptr;
  nsresult rv = TakeEvent(timeout, &event);
  if (event) {
    Run(event);
    *processed = PR_TRUE;
  }
  return rv;
}

NS_IMETHODIMP nsEventQueue::PendingEvents(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *pending = !mEvents.empty();
  PR_Unlock(mLock);
  return NS_OK;
}

void nsEventQueue::RunRemainingAndClose() {
  for (;;) {
    PR_Lock(mLock);
    if (mEvents.empty()) {
      mAccepting = false;
      PR_Unlock(mLock);
      return;
    }
    nsIRunnable* event = mEvents.front();
    mEvents.pop_front();
    PR_Unlock(mLock);
    Run(event);
  }
}

void nsEventQueue::Close(bool dropPending) {
  PR_Lock(mLock);
  mAccepting = false;
  if (mOwnerWaiting) PR_NotifyCondVar(mCond);
  PR_Unlock(mLock);
  // Taken one at a time (a queue to hold them would need memory) and released with no
  // lock held: an event's destructor may post elsewhere or wake a thread that waits for it.
  while (dropPending) {
    PR_Lock(mLock);
    nsIRunnable* event = nullptr;
    if (!mEvents.empty()) {
      event = mEvents.front();
      mEvents.pop_front();
    }
    PR_Unlock(mLock);
    if (!event) break;
    event->Release();
  }
}

// Every live queue, for lookups by thread; the references are owned by the threads' slots.
struct QueueTable {
  PRLock* lock = PR_NewLock();
  std::vector<nsEventQueue*> queues;
  nsEventQueue* main = nullptr;
  bool open = false;  // between NS_InitXPCOM and the shutdown task
};

QueueTable& Table() {
  static QueueTable* table = new QueueTable();  // lives as long as the process
  return *table;
}

void Unregister(nsEventQueue* queue) {
  QueueTable& t = Table();
  PR_Lock(t.lock);
  for (auto it = t.queues.begin(); it != t.queues.end(); ++it) {
    if (*it == queue) {
      t.queues.erase(it);
      break;
    }
  }
  if (t.main == queue) t.main = nullptr;
  PR_Unlock(t.lock);
}

// The calling thread's queue. When the thread ends with one, it is unregistered and
// dropped unrun: no event can run on a thread that is gone.
struct QueueHolder {
  nsEventQueue* queue = nullptr;
  void Reset() {
    nsEventQueue* queue = this->queue;
    this->queue = nullptr;
    if (!queue) return;
    Unregister(queue);
    queue->Close(true);
    queue->Release();
  }
  ~QueueHolder() { Reset(); }
};
thread_local QueueHolder tQueue;

nsresult CreateCurrentQueue() try {
  if (tQueue.queue) return NS_OK;
  QueueTable& t = Table();
  if (!t.lock) return NS_ERROR_OUT_OF_MEMORY;
  nsEventQueue* queue = new (std::nothrow) nsEventQueue(PR_GetCurrentThread());
  if (!queue) return NS_ERROR_OUT_OF_MEMORY;
  queue->AddRef();
  if (!queue->IsValid()) {
    queue->Release();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  PR_Lock(t.lock);
  bool open = t.open;
  nsresult rv = open ? NS_OK : NS_ERROR_NOT_AVAILABLE;
  if (open) {
    try {
      t.queues.push_back(queue);
      if (NS_IsMainThread()) t.main = queue;
    } catch (const std::exception&) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  PR_Unlock(t.lock);
  if (NS_FAILED(rv)) {
    queue->Release();
    return rv;
  }
  tQueue.queue = queue;
  QM_DEBUG(sLog, "CreateThreadEventQueue", "queue=%p, thread=%p\n", static_cast<void*>(queue),
           static_cast<void*>(PR_GetCurrentThread()));
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult DestroyCurrentQueue() {
  nsEventQueue* queue = tQueue.queue;
  if (!queue) return NS_ERROR_NOT_AVAILABLE;
  queue->RunRemainingAndClose();
  tQueue.Reset();
  return NS_OK;
}

nsresult QueueOfThread(PRThread* thread, nsIEventQueue** result) {
  QueueTable& t = Table();
  PR_Lock(t.lock);
  nsEventQueue* found = nullptr;
  for (nsEventQueue* queue : t.queues)
    if (queue->Owner() == thread) found = queue;
  if (found) found->AddRef();
  PR_Unlock(t.lock);
  *result = found;
  return found ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

// Shutdown, after "xpcom-shutdown": the main thread runs its last events, then every
// queue refuses new ones, so no worker can post and then wait for ever on a queue that
// nobody will process again.
void ShutdownEventQueues() {
  if (tQueue.queue && NS_IsMainThread()) tQueue.queue->RunRemainingAndClose();
  QueueTable& t = Table();
  std::vector<nsEventQueue*> others;
  PR_Lock(t.lock);
  t.open = false;
  try {
    others.reserve(t.queues.size());
  } catch (const std::exception&) {
    // No room for the list: the loop below closes each queue where it stands.
  }
  for (nsEventQueue* queue : t.queues) {
    if (others.size() < others.capacity()) {
      queue->AddRef();
      others.push_back(queue);
    } else {
      queue->Close(false);  // no room to close it later: closed here, under the table lock
    }
  }
  PR_Unlock(t.lock);
  for (nsEventQueue* queue : others) {
    queue->Close(false);
    queue->Release();
  }
  if (NS_IsMainThread()) tQueue.Reset();
}

class nsEventQueueService final : public nsIEventQueueService {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD CreateThreadEventQueue() override { return CreateCurrentQueue(); }
  NS_IMETHOD DestroyThreadEventQueue() override { return DestroyCurrentQueue(); }
  NS_IMETHOD GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    return thread ? QueueOfThread(thread, result) : NS_GetCurrentEventQueue(result);
  }
  NS_IMETHOD GetSpecialEventQueue(PRInt32 which, nsIEventQueue** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    switch (which) {
      case CURRENT_THREAD_EVENT_QUEUE:
        return NS_GetCurrentEventQueue(result);
      case UI_THREAD_EVENT_QUEUE:
        return NS_GetMainEventQueue(result);
    }
    return NS_ERROR_INVALID_ARG;
  }

 private:
  ~nsEventQueueService() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsEventQueueService, nsIEventQueueService)

const nsModuleComponentInfo kEventQueueServiceInfo = {
    "Event Queue Service", NS_EVENTQUEUESERVICE_CID, NS_EVENTQUEUESERVICE_CONTRACTID,
    NS_GenericConstructor<nsEventQueueService>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kEventQueueServiceInfo);

}  // namespace

nsresult NS_InitEventQueues() try {
  QueueTable& t = Table();
  if (!t.lock) return NS_ERROR_OUT_OF_MEMORY;
  PR_Lock(t.lock);
  t.open = true;
  PR_Unlock(t.lock);
  NS_AddShutdownTask(ShutdownEventQueues);
  return CreateCurrentQueue();
}
QM_CATCH_ALLOC

nsresult NS_GetCurrentEventQueue(nsIEventQueue** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = tQueue.queue;
  if (!*result) return NS_ERROR_NOT_AVAILABLE;
  (*result)->AddRef();
  return NS_OK;
}

nsresult NS_GetMainEventQueue(nsIEventQueue** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  QueueTable& t = Table();
  PR_Lock(t.lock);
  *result = t.main;
  if (*result) (*result)->AddRef();
  PR_Unlock(t.lock);
  return *result ? NS_OK : NS_ERROR_NOT_AVAILABLE;
}

nsresult NS_ResolveEventQueue(nsIEventQueue* queue, nsIEventQueue** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  if (queue == NS_CURRENT_EVENTQ) return NS_GetCurrentEventQueue(result);
  if (queue == NS_UI_THREAD_EVENTQ) return NS_GetMainEventQueue(result);
  queue->AddRef();
  *result = queue;
  return NS_OK;
}

nsresult NS_ProcessEventsUntil(PRBool (*done)(void* closure), void* closure, PRIntervalTime timeout) {
  if (!done) return NS_ERROR_NULL_POINTER;
  nsEventQueue* queue = tQueue.queue;
  if (!queue) return NS_ERROR_NOT_AVAILABLE;
  nsCOMPtr<nsIEventQueue> hold(queue);  // an event may destroy the thread's queue
  const PRIntervalTime kPredicateInterval = PR_MillisecondsToInterval(10);
  PRIntervalTime start = PR_IntervalNow();
  for (;;) {
    if (done(closure)) return NS_OK;
    PRIntervalTime wait = timeout;
    if (timeout != PR_INTERVAL_NO_TIMEOUT) {
      PRIntervalTime spent = PR_IntervalNow() - start;
      if (spent >= timeout) return NS_ERROR_NET_TIMEOUT;
      wait = timeout - spent;
    }
    // A predicate may turn true on another thread without an event: look again soon.
    if (wait > kPredicateInterval) wait = kPredicateInterval;
    nsIRunnable* event = nullptr;
    nsresult rv = queue->TakeEvent(wait, &event);
    if (NS_FAILED(rv)) return done(closure) ? NS_OK : rv;
    if (event) {
      event->Run();
      event->Release();
    }
  }
}
