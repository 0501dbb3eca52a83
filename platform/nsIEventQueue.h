// Event targets and per-thread event queues. A thread that asks for a queue gets one; the
// main thread has one from NS_InitXPCOM on. PostEvent may be called from any thread; the
// events of a queue run on its owner thread, in the order they were posted, when that
// thread processes its queue (ProcessPendingEvents, or the host's run loop).
#ifndef QUILMIME_PLATFORM_NSIEVENTQUEUE_H
#define QUILMIME_PLATFORM_NSIEVENTQUEUE_H

#include <prthread.h>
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
  // NS_ERROR_ABORT, when the thread is interrupted (nsIThread::Interrupt).
  NS_IMETHOD WaitAndProcessEvent() = 0;
  // Like WaitAndProcessEvent with a bound: *processed tells whether an event ran.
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
  // Makes the calling thread's queue if it has none (idempotent).
  NS_IMETHOD CreateThreadEventQueue() = 0;
  // Drops the calling thread's queue after running what is left in it.
  NS_IMETHOD DestroyThreadEventQueue() = 0;
  // The queue of thread (null: the calling thread); NS_ERROR_NOT_AVAILABLE when it has none.
  NS_IMETHOD GetThreadEventQueue(PRThread* thread, nsIEventQueue** result) = 0;
  // CURRENT_THREAD_EVENT_QUEUE or UI_THREAD_EVENT_QUEUE.
  NS_IMETHOD GetSpecialEventQueue(PRInt32 which, nsIEventQueue** result) = 0;
};

#endif
