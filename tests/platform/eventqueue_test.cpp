// Event queues: order, posting across threads, the owner-only rules, waits that end by
// interrupt or bound, queues of worker threads and their end, the special queues, and the
// shutdown that runs the main queue's last events and then refuses new ones.
// test-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIThread.h"
#include "nsPlatformCID.h"
#include "nsXPCOM.h"

namespace {

// Bound for waits that are expected to end well. Such a wait returns as soon as its condition
// holds, so a passing run never spends this time; it only turns a hang into a failure.
const PRIntervalTime kLong = PR_SecondsToInterval(20);

// The functions given here mostly capture the caller's locals by reference, so the caller must
// Join the thread before those locals go out of scope. A failed start is recorded with EXPECT
// because ASSERT cannot be used in a function that returns a value.
template <class F>
nsCOMPtr<nsIThread> StartThread(F function) {
  nsCOMPtr<nsIThread> thread;
  EXPECT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), NS_NewRunnableFunction(std::move(function))));
  return thread;
}

nsCOMPtr<nsIEventQueueService> QueueService() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID, &rv);
  EXPECT_EQ(NS_OK, rv);
  return service;
}

// Asks for the queue anew on each call instead of caching it, which the shutdown test needs to see
// the new queue after a restart.
nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(NS_OK, NS_GetMainEventQueue(getter_AddRefs(queue)));
  return queue;
}

// Counts its destructions, so a test sees an event dropped without being run.
std::atomic<int> gDropped{0};
// Captured by value in an event's closure. Copying is deleted and a move disarms its source, so
// however often the closure is moved on its way into the queue, one object stays armed and the
// event adds exactly 1 to the count.
struct DropCounter {
  DropCounter() = default;
  DropCounter(const DropCounter&) = delete;
  DropCounter(DropCounter&& other) noexcept : armed(other.armed) { other.armed = false; }
  ~DropCounter() {
    // The count is atomic because the last owner of an event may be a worker thread and not the
    // one that reads it.
    if (armed) ++gDropped;
  }
  bool armed = true;
};

TEST(EventQueueTest, MainThreadHasAQueueFromStart) {
  nsCOMPtr<nsIEventQueue> current;
  ASSERT_EQ(NS_OK, NS_GetCurrentEventQueue(getter_AddRefs(current)));
  // Compares addresses: both ways of asking must hand back the same object.
  EXPECT_EQ(MainQueue().get(), current.get());
  PRBool onCurrent = PR_FALSE;
  EXPECT_EQ(NS_OK, current->IsOnCurrentThread(&onCurrent));
  EXPECT_TRUE(onCurrent);
  PRThread* owner = nullptr;
  EXPECT_EQ(NS_OK, current->GetOwnerThread(&owner));
  EXPECT_EQ(PR_GetCurrentThread(), owner);

  nsCOMPtr<nsIEventQueue> special;
  nsCOMPtr<nsIEventQueueService> service = QueueService();
  ASSERT_TRUE(service);
  EXPECT_EQ(NS_OK, service->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(special)));
  EXPECT_EQ(current.get(), special.get());
  // A null thread stands for the calling one, here the main thread.
  EXPECT_EQ(NS_OK, service->GetThreadEventQueue(nullptr, getter_AddRefs(special)));
  EXPECT_EQ(current.get(), special.get());
  // 7 is a selector the service does not know, and it is refused instead of falling back to some
  // queue.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, service->GetSpecialEventQueue(7, getter_AddRefs(special)));
  EXPECT_EQ(NS_OK, service->CreateThreadEventQueue());  // idempotent
  // Fetched again after the repeated create, to show that the existing queue was kept and not
  // replaced.
  EXPECT_EQ(NS_OK, service->GetThreadEventQueue(nullptr, getter_AddRefs(special)));
  EXPECT_EQ(current.get(), special.get());
}

TEST(EventQueueTest, EventsRunInPostOrderIncludingThoseTheyPost) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  std::vector<int> order;
  for (int i = 0; i < 50; ++i) {
    // i is captured by value since each event needs its own number; order and queue can be
    // references because the events run before this test returns.
    ASSERT_EQ(NS_OK, queue->PostEvent(NS_NewRunnableFunction([&order, &queue, i] {
      order.push_back(i);
      // Event 10 posts while 11 to 49 are still queued, so 1000 must come out at index 50, behind
      // all of them.
      if (i == 10) queue->PostEvent(NS_NewRunnableFunction([&order] { order.push_back(1000); }));
    })));
  }
  PRBool pending = PR_FALSE;
  EXPECT_EQ(NS_OK, queue->PendingEvents(&pending));
  EXPECT_TRUE(pending);
  EXPECT_EQ(NS_OK, queue->ProcessPendingEvents());
  // 50 posted here plus the one from event 10: a single ProcessPendingEvents call also runs what
  // is posted while it works.
  ASSERT_EQ(51u, order.size());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[i]);
  EXPECT_EQ(1000, order[50]);
  EXPECT_EQ(NS_OK, queue->PendingEvents(&pending));
  EXPECT_FALSE(pending);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, queue->PostEvent(nullptr));
}

TEST(EventQueueTest, PostsFromWorkersRunOnTheOwnerInEachWorkersOrder) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  const int kWorkers = 4, kEach = 2000;
  // seen and ran are plain variables because only events on the main thread touch them, and the
  // loop condition reads ran there too. wrongThread is atomic since it would be raised on some
  // other thread.
  std::vector<std::vector<int>> seen(kWorkers);
  std::atomic<int> wrongThread{0};
  int ran = 0;
  PRThread* mainThread = PR_GetCurrentThread();
  std::vector<nsCOMPtr<nsIThread>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(StartThread([&, w] {
      for (int i = 0; i < kEach; ++i) {
        nsresult rv = queue->PostEvent(NS_NewRunnableFunction([&, w, i] {
          if (PR_GetCurrentThread() != mainThread) ++wrongThread;
          seen[w].push_back(i);
          ++ran;
        }));
        EXPECT_EQ(NS_OK, rv);
      }
    }));
  }
  // 4 workers with 2000 events each make 8000. The condition is checked on the main thread,
  // between the events that change ran.
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return ran == kWorkers * kEach; }, kLong));
  // A worker may still be on its way out of its last PostEvent when that event has already run,
  // and it uses queue by reference, so the join has to come before this test returns.
  for (auto& worker : workers) EXPECT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(0, wrongThread.load());
  // Nothing is promised about how the workers' events interleave; only each worker's own numbers
  // must come as 0 to 1999.
  for (int w = 0; w < kWorkers; ++w) {
    ASSERT_EQ(size_t(kEach), seen[w].size());
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(i, seen[w][i]) << "worker " << w;
  }
}

TEST(EventQueueTest, OnlyTheOwnerProcesses) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  // Each result starts as the opposite of what is expected, so a call that does nothing cannot
  // pass.
  nsresult pending = NS_OK, wait = NS_OK, next = NS_OK;
  PRBool onCurrent = PR_TRUE;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    pending = queue->ProcessPendingEvents();
    // The refusal has to come at once: if a foreign thread were let into this wait on an empty
    // queue, the Join below would hang.
    wait = queue->WaitAndProcessEvent();
    PRBool processed = PR_TRUE;
    next = queue->ProcessNextEvent(PR_INTERVAL_NO_WAIT, &processed);
    queue->IsOnCurrentThread(&onCurrent);
  });
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_FAILURE, pending);
  EXPECT_EQ(NS_ERROR_FAILURE, wait);
  EXPECT_EQ(NS_ERROR_FAILURE, next);
  EXPECT_FALSE(onCurrent);
}

TEST(EventQueueTest, BoundedWaitsAndTheRunLoopTimeOut) {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  PRBool processed = PR_TRUE;
  // Needs an empty main queue. Running out of time is no error here: the call returns NS_OK and
  // reports through processed that no event ran, while NS_ProcessEventsUntil below answers the
  // same situation with an error code.
  EXPECT_EQ(NS_OK, queue->ProcessNextEvent(PR_MillisecondsToInterval(20), &processed));
  EXPECT_FALSE(processed);
  EXPECT_EQ(NS_OK, queue->ProcessNextEvent(PR_INTERVAL_NO_WAIT, &processed));
  EXPECT_FALSE(processed);
  EXPECT_EQ(NS_ERROR_NET_TIMEOUT, NS_ProcessEventsUntil([] { return false; }, PR_MillisecondsToInterval(20)));

  bool ran = false;
  ASSERT_EQ(NS_OK, queue->PostEvent(NS_NewRunnableFunction([&] { ran = true; })));
  // The event is already queued, so the long bound is not waited out.
  EXPECT_EQ(NS_OK, queue->ProcessNextEvent(kLong, &processed));
  EXPECT_TRUE(processed);
  EXPECT_TRUE(ran);
}

// Each wait is interrupted once. The worker keeps its queue (and the queue's condition
// variable) until the interrupting call has returned, so the interrupt never touches a
// condition variable that is being destroyed.
TEST(EventQueueTest, InterruptEndsAWaitForTheNextEvent) {
  // Handshake between the two threads: the worker sets 1 before its first wait, 2 after it and 3
  // after the second; main answers with 4 to let the worker destroy its queue.
  std::atomic<int> step{0};
  nsresult waited = NS_OK, looped = NS_OK;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    QueueService()->CreateThreadEventQueue();
    nsCOMPtr<nsIEventQueue> queue;
    NS_GetCurrentEventQueue(getter_AddRefs(queue));
    step = 1;
    waited = queue->WaitAndProcessEvent();
    step = 2;
    // The condition never holds and there is no time limit, so only an interrupt can end this
    // loop.
    looped = NS_ProcessEventsUntil([] { return false; }, PR_INTERVAL_NO_TIMEOUT);
    // An interrupt that arrives late may cut a sleep below short; the loop then just looks at step
    // again.
    step = 3;
    while (step != 4) PR_Sleep(PR_MillisecondsToInterval(1));
    QueueService()->DestroyThreadEventQueue();
  });
  // NSPR sets and clears a thread's interrupt flag without a lock, so an interrupt that
  // races the thread's own entry into a wait can very rarely be lost; the main thread
  // interrupts again until the wait has ended, which is what this test is about.
  while (step != 1) PR_Sleep(PR_MillisecondsToInterval(1));
  while (step != 2) {
    ASSERT_EQ(NS_OK, worker->Interrupt());
    PR_Sleep(PR_MillisecondsToInterval(1));
  }
  // An interrupt left over from the loop above may already end the second wait, which gives the
  // same result.
  while (step != 3) {
    ASSERT_EQ(NS_OK, worker->Interrupt());
    PR_Sleep(PR_MillisecondsToInterval(1));
  }
  // Set only after the last Interrupt call has returned, which is what keeps the worker's queue
  // alive for it.
  step = 4;
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_ABORT, waited);
  EXPECT_EQ(NS_ERROR_ABORT, looped);
}

TEST(EventQueueTest, WorkerQueueIsFoundByThreadAndRefusesOnceDestroyed) {
  nsCOMPtr<nsIEventQueueService> service = QueueService();
  nsCOMPtr<nsIEventQueue> workerQueue;
  std::atomic<bool> ready{false}, release{false};
  std::vector<std::string> log;  // touched by the worker only while main waits
  // Written by the worker before it sets ready and read by main after seeing it, so the atomic
  // flag orders the two accesses.
  PRThread* workerThread = nullptr;
  nsresult destroyed = NS_ERROR_FAILURE, secondDestroy = NS_OK, special = NS_ERROR_FAILURE;
  bool uiIsMain = false;
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue();
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    workerThread = PR_GetCurrentThread();
    service->CreateThreadEventQueue();
    nsCOMPtr<nsIEventQueue> ui, current;
    service->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(ui));
    uiIsMain = ui.get() == mainQueue.get();
    special = service->GetSpecialEventQueue(nsIEventQueueService::CURRENT_THREAD_EVENT_QUEUE, getter_AddRefs(current));
    ready = true;
    while (!release) PR_Sleep(PR_MillisecondsToInterval(1));
    // Main posted its event before setting release, so it is already in the queue and this call
    // runs it without waiting.
    current->ProcessPendingEvents();
    log.push_back("processed");
    // Posted but not processed by the worker: the log shows that DestroyThreadEventQueue itself
    // runs what is left.
    current->PostEvent(NS_NewRunnableFunction([&] { log.push_back("left for destroy"); }));
    destroyed = service->DestroyThreadEventQueue();
    // The thread has no queue any more, so a second destroy reports that instead of succeeding
    // again.
    secondDestroy = service->DestroyThreadEventQueue();
  });
  while (!ready) PR_Sleep(PR_MillisecondsToInterval(1));
  ASSERT_EQ(NS_OK, service->GetThreadEventQueue(workerThread, getter_AddRefs(workerQueue)));
  PRBool onCurrent = PR_TRUE;
  EXPECT_EQ(NS_OK, workerQueue->IsOnCurrentThread(&onCurrent));
  EXPECT_FALSE(onCurrent);
  ASSERT_EQ(NS_OK, workerQueue->PostEvent(NS_NewRunnableFunction([&] { log.push_back("posted by main"); })));
  release = true;
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_TRUE(uiIsMain);
  EXPECT_EQ(NS_OK, special);
  EXPECT_EQ(NS_OK, destroyed);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, secondDestroy);
  EXPECT_EQ((std::vector<std::string>{"posted by main", "processed", "left for destroy"}), log);
  // The reference held here keeps the queue object alive after its thread gave it up; it must
  // refuse, since nobody would run the event.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, workerQueue->PostEvent(NS_NewRunnableFunction([] {})));
  nsCOMPtr<nsIEventQueue> gone;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, service->GetThreadEventQueue(workerThread, getter_AddRefs(gone)));
}

TEST(EventQueueTest, ThreadThatEndsWithAQueueDropsItsEventsUnrun) {
  nsCOMPtr<nsIEventQueueService> service = QueueService();
  nsCOMPtr<nsIEventQueue> workerQueue;
  std::atomic<bool> ready{false}, release{false};
  // Unlike the test before, the worker returns without calling DestroyThreadEventQueue, so its
  // queue ends with the thread.
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    service->CreateThreadEventQueue();
    service->GetThreadEventQueue(nullptr, getter_AddRefs(workerQueue));
    ready = true;
    while (!release) PR_Sleep(PR_MillisecondsToInterval(1));
  });
  while (!ready) PR_Sleep(PR_MillisecondsToInterval(1));
  // The counter is shared by the whole process, so it is reset before the one event that carries a
  // DropCounter is made.
  gDropped = 0;
  bool ran = false;
  ASSERT_EQ(NS_OK, workerQueue->PostEvent(NS_NewRunnableFunction([&ran, counter = DropCounter()] { ran = true; })));
  release = true;
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_FALSE(ran);
  // Read after Join: by then the ending thread must have released the event, with ran still false.
  EXPECT_EQ(1, gDropped.load());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, workerQueue->PostEvent(NS_NewRunnableFunction([] {})));
  PRBool processed = PR_TRUE;
  // Not the owner (that thread is gone): refused before anything else.
  EXPECT_EQ(NS_ERROR_FAILURE, workerQueue->ProcessNextEvent(PR_INTERVAL_NO_WAIT, &processed));
}

TEST(EventQueueTest, ResolveHandsBackSpecialAndGivenQueues) {
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue(), resolved;
  EXPECT_EQ(NS_OK, NS_ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(resolved)));
  EXPECT_EQ(mainQueue.get(), resolved.get());
  EXPECT_EQ(NS_OK, NS_ResolveEventQueue(NS_UI_THREAD_EVENTQ, getter_AddRefs(resolved)));
  EXPECT_EQ(mainQueue.get(), resolved.get());
  EXPECT_EQ(NS_OK, NS_ResolveEventQueue(mainQueue, getter_AddRefs(resolved)));
  EXPECT_EQ(mainQueue.get(), resolved.get());
  nsresult onWorker = NS_OK;
  // This worker never creates a queue, so there is no current one to resolve.
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    nsCOMPtr<nsIEventQueue> none;
    onWorker = NS_ResolveEventQueue(NS_CURRENT_EVENTQ, getter_AddRefs(none));
  });
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, onWorker);
}

// Stops and restarts the platform: the main queue's last events run at shutdown (a
// worker's event among them), then every queue refuses, and a worker waiting on its own
// empty queue is let go.
TEST(EventQueueTest, ShutdownRunsTheMainQueueThenEveryQueueRefuses) {
  nsCOMPtr<nsIEventQueueService> service = QueueService();
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue();
  std::atomic<bool> ready{false};
  nsresult workerWait = NS_OK, workerPostAfter = NS_OK;
  std::atomic<int> ranAtShutdown{0};
  nsCOMPtr<nsIEventQueue> workerQueue;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    service->CreateThreadEventQueue();
    service->GetThreadEventQueue(nullptr, getter_AddRefs(workerQueue));
    // First of the three counted events. It is posted before ready is set, so it is in the main
    // queue before shutdown starts.
    mainQueue->PostEvent(NS_NewRunnableFunction([&] { ++ranAtShutdown; }));
    ready = true;
    // Nothing is ever accepted into this queue, so only the shutdown can end the wait.
    workerWait = workerQueue->WaitAndProcessEvent();
    // Runs once the wait has been ended, and must be refused: the main queue has to be closed
    // before the worker is let go.
    workerPostAfter = mainQueue->PostEvent(NS_NewRunnableFunction([] {}));
  });
  while (!ready) PR_Sleep(PR_MillisecondsToInterval(1));
  ASSERT_EQ(NS_OK, mainQueue->PostEvent(NS_NewRunnableFunction([&] {
    ++ranAtShutdown;
    // Posted while the last events run: still run before the queue closes.
    mainQueue->PostEvent(NS_NewRunnableFunction([&] { ++ranAtShutdown; }));
  })));
  // The worker reads service through its capture, so it may be cleared only now: ready was set
  // after the worker's last use of it.
  service = nullptr;
  ASSERT_EQ(NS_OK, NS_ShutdownXPCOM());
  // One from the worker, one from main and the one posted by main's event while it ran.
  EXPECT_EQ(3, ranAtShutdown.load());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, mainQueue->PostEvent(NS_NewRunnableFunction([] {})));
  // Join can follow the shutdown only because the shutdown ended the worker's endless wait.
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, workerWait);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, workerPostAfter);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, workerQueue->PostEvent(NS_NewRunnableFunction([] {})));
  nsCOMPtr<nsIEventQueue> none;
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, NS_GetCurrentEventQueue(getter_AddRefs(none)));

  // Tests that run later in this process need the platform up again.
  ASSERT_EQ(NS_OK, NS_InitXPCOM());
  nsCOMPtr<nsIEventQueue> fresh = MainQueue();
  // mainQueue still holds the old object, so its address cannot have been reused and different
  // pointers do mean a new queue.
  EXPECT_NE(mainQueue.get(), fresh.get());
  bool ran = false;
  ASSERT_EQ(NS_OK, fresh->PostEvent(NS_NewRunnableFunction([&] { ran = true; })));
  EXPECT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return ran; }, kLong));
}

}  // namespace
