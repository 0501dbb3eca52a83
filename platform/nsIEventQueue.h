// Event targets and per-thread event queues. A thread that asks for a queue gets one; the
// main thread has one from NS_InitXPCOM on. PostEvent may be called from any thread; the
// events of a queue run on its owner thread, in the order they were posted, when that
// thread processes its queue (ProcessPendingEvents, or the host's run loop).
#ifndef QUILMIME_PLATFORM_NSIEVENTQUEUE_H
#define QUILMIME_PLATFORM_NSIEVENTQUEUE_H

#include <prinrval.h>
#include <prthread.h>

#include <type_traits>
#include <utility>

#include "nsCOMPtr.h"
#include "nsIRunnable.h"

class nsIEventTarget : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x4884a294, 0x72ef, 0x47e7, {0x9e, 0xf2, 0xe9, 0xbb, 0xc0, 0x68, 0xbc, 0x16}})
  // Queues event to run on the target's thread. NS_ERROR_NOT_AVAILABLE once the queue no
  // longer accepts events (its thread has destroyed it, or the platform has stopped).
  NS_IMETHOD PostEvent(nsIRunnable* event) = 0;
  NS_IMETHOD IsOnCurrentThread(PRBool* onCurrent) = 0;
};

class nsIEventQueue : public nsIEventTarget {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xc4b1f06e, 0x2b27, 0x4579, {0xa8, 0x35, 0x16, 0xbe, 0xa3, 0x94, 0x9b, 0x78}})
  // Runs every event queued now (and those they post) on the calling thread, which must
  // be the owner (NS_ERROR_FAILURE otherwise).
  NS_IMETHOD ProcessPendingEvents() = 0;
  // Waits for one event and runs it (owner thread only). The wait ends early, with
  // NS_ERROR_ABORT, when the thread is interrupted (nsIThread::Interrupt), and gives
  // NS_ERROR_NOT_AVAILABLE at once on an empty queue that no longer accepts events.
  NS_IMETHOD WaitAndProcessEvent() = 0;
  // Like WaitAndProcessEvent with a bound: *processed tells whether an event ran (a
  // timeout is NS_OK with *processed false; timeout 0 only looks).
  NS_IMETHOD ProcessNextEvent(PRIntervalTime timeout, PRBool* processed) = 0;
  NS_IMETHOD PendingEvents(PRBool* pending) = 0;
  NS_IMETHOD GetOwnerThread(PRThread** thread) = 0;
};

// Special queue values for nsIEventQueueService::GetSpecialEventQueue and the proxy
// object manager: the calling thread's queue, and the main (user-interface) thread's.
#define NS_CURRENT_EVENTQ (reinterpret_cast<nsIEventQueue*>(0))
#define NS_UI_THREAD_EVENTQ (reinterpret_cast<nsIEventQueue*>(1))

class nsIEventQueueService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x7571123d, 0x444d, 0x4f8a, {0x97, 0xc9, 0x5c, 0x14, 0xf9, 0x5c, 0xc8, 0x74}})
  enum { CURRENT_THREAD_EVENT_QUEUE = 0, UI_THREAD_EVENT_QUEUE = 1 };
  // Makes the calling thread's queue if it has none (idempotent). NS_ERROR_NOT_AVAILABLE
  // once the platform has stopped.
  NS_IMETHOD CreateThreadEventQueue() = 0;
  // Drops the calling thread's queue after running what is left in it; from then on the
  // queue refuses events. NS_ERROR_NOT_AVAILABLE when the thread has none. A thread that
  // ends with a queue drops it unrun (a synchronous proxy call waiting on it then fails
  // with NS_ERROR_NOT_AVAILABLE).
  NS_IMETHOD DestroyThreadEventQueue() = 0;
  // The queue of thread (null: the calling thread); NS_ERROR_NOT_AVAILABLE when it has none.
  NS_IMETHOD GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) = 0;
  // CURRENT_THREAD_EVENT_QUEUE or UI_THREAD_EVENT_QUEUE.
  NS_IMETHOD GetSpecialEventQueue(PRInt32 which, nsIEventQueue** result) = 0;
};

// The calling thread's queue and the main thread's queue, with a reference added;
// NS_ERROR_NOT_AVAILABLE when there is none. queue may also be NS_CURRENT_EVENTQ or
// NS_UI_THREAD_EVENTQ for NS_ResolveEventQueue, which hands any other queue back as is.
nsresult NS_GetCurrentEventQueue(nsIEventQueue** result);
nsresult NS_GetMainEventQueue(nsIEventQueue** result);
nsresult NS_ResolveEventQueue(nsIEventQueue* queue, nsIEventQueue** result);

// The run loop for hosts and tests: runs the calling thread's events one at a time until
// done(closure) is true (checked before each event, and every 10 ms while the queue is
// idle, for a predicate that another thread makes true) or timeout has passed. NS_OK once
// done; NS_ERROR_NET_TIMEOUT when time ran out first; NS_ERROR_ABORT when the thread was
// interrupted; NS_ERROR_NOT_AVAILABLE when the thread has no open queue.
nsresult NS_ProcessEventsUntil(PRBool (*done)(void* closure), void* closure, PRIntervalTime timeout);
template <class Predicate>
inline nsresult NS_ProcessEventsUntil(Predicate&& done, PRIntervalTime timeout) {
  typedef std::remove_reference_t<Predicate> P;
  return NS_ProcessEventsUntil([](void* closure) -> PRBool { return (*static_cast<P*>(closure))() ? PR_TRUE : PR_FALSE; },
                               const_cast<void*>(static_cast<const void*>(&done)), timeout);
}

// An event that runs a callable (its nsresult, or NS_OK for one that returns nothing).
// The callable is destroyed with the event, on the thread that releases it last (for a
// posted event: the queue's thread, after the run).
template <class F>
class nsRunnableFunction final : public nsIRunnable {
 public:
  explicit nsRunnableFunction(F&& function) : mFunction(std::move(function)) {}
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(nsRunnableFunction, nsIRunnable),
                                          NS_QI_ENTRY_VIA(nsRunnableFunction, nsISupports, nsIRunnable), {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return (nsrefcnt)PR_ATOMIC_INCREMENT((PRInt32*)&mRefCnt); }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = (nsrefcnt)PR_ATOMIC_DECREMENT((PRInt32*)&mRefCnt);
    if (count == 0) {
      PR_ATOMIC_SET((PRInt32*)&mRefCnt, 1);
      delete this;
    }
    return count;
  }
  NS_IMETHOD Run() override {
    if constexpr (std::is_void_v<decltype(mFunction())>) {
      mFunction();
      return NS_OK;
    } else {
      return mFunction();
    }
  }

 private:
  ~nsRunnableFunction() = default;
  F mFunction;
  nsrefcnt mRefCnt = 0;
};

// nsCOMPtr<nsIRunnable> event = NS_NewRunnableFunction([=] { ... }); null when out of memory.
template <class F>
inline nsCOMPtr<nsIRunnable> NS_NewRunnableFunction(F function) {
  return nsCOMPtr<nsIRunnable>(new (std::nothrow) nsRunnableFunction<F>(std::move(function)));
}

#endif
