// Proxies: a synchronous call from a worker waits until the target thread has run it,
// also through an interrupt (which stays pending); a call on the target thread runs
// directly; a refusing or vanishing queue gives NS_ERROR_NOT_AVAILABLE; the manager's
// rules; the platform's asynchronous progress-sink proxy copies its arguments; and a
// library-style synchronous proxy class registered from outside.
// test-labels: threaded
#include <gtest/gtest.h>

#include <prerror.h>

#include <atomic>
#include <string>
#include <vector>

#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsIProxyObjectManager.h"
#include "nsIThread.h"
#include "nsPlatformCID.h"

namespace {

// Upper bound for the event loops below. They stop as soon as their condition holds, so this time
// is spent in full only when a test is failing.
const PRIntervalTime kLong = PR_SecondsToInterval(20);
// A success code that differs from NS_OK. The result variables start as NS_OK, so comparing with
// this value shows that the callable's own result travelled back and not just a general success.
const nsresult kCallResult = NS_ERROR_GENERATE_SUCCESS(NS_ERROR_MODULE_XPCOM, 7);

// The callable is moved into the runnable, but the lambdas given here capture the test's locals by
// reference. Each test therefore has to join the thread before those locals go out of scope.
template <class F>
nsCOMPtr<nsIThread> StartThread(F function) {
  nsCOMPtr<nsIThread> thread;
  EXPECT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), NS_NewRunnableFunction(std::move(function))));
  return thread;
}

nsCOMPtr<nsIEventQueue> MainQueue() {
  nsCOMPtr<nsIEventQueue> queue;
  EXPECT_EQ(NS_OK, NS_GetMainEventQueue(getter_AddRefs(queue)));
  return queue;
}

// Polls once a millisecond and leaves the event in the queue, so the caller decides when it runs.
// It also returns when PendingEvents fails, so coming back is not by itself proof that an event is
// there.
void WaitForPendingEvent(nsIEventQueue* queue) {
  PRBool pending = PR_FALSE;
  while (queue->PendingEvents(&pending) == NS_OK && !pending) PR_Sleep(PR_MillisecondsToInterval(1));
}

nsCOMPtr<nsIProxyObjectManager> Manager() {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIProxyObjectManager> manager = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID, &rv);
  EXPECT_EQ(NS_OK, rv);
  return manager;
}

TEST(ProxyTest, SyncCallFromAWorkerRunsOnTheTargetAndWaitsForIt) {
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue();
  // Atomic because the main thread reads it while the worker still runs. The plain variables below
  // are read only after Join, which orders the worker's writes before the reads.
  std::atomic<bool> returned{false};
  nsresult result = NS_OK;
  PRThread* ranOn = nullptr;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    int argument = 41;  // on the worker's stack, used by the call on the main thread
    // The lambda works on the worker's live stack variable: 41 becomes 42 and gives kCallResult.
    // Any other starting value would give NS_ERROR_FAILURE and fail the comparison at the end.
    result = NS_ProxyCallSync(mainQueue, [&] {
      ranOn = PR_GetCurrentThread();
      ++argument;
      return argument == 42 ? kCallResult : NS_ERROR_FAILURE;
    });
    returned = true;
  });
  WaitForPendingEvent(mainQueue);
  // The call is queued now and nothing runs the main queue during this sleep. A worker that did
  // not wait would have time to set the flag before the next check.
  PR_Sleep(PR_MillisecondsToInterval(20));
  EXPECT_FALSE(returned);  // still waiting for the main thread
  // Running the main queue is what executes the call and lets the worker go on. Joining before
  // this would block both threads, each waiting for the other.
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return returned.load(); }, kLong));
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(kCallResult, result);
  EXPECT_EQ(PR_GetCurrentThread(), ranOn);
}

TEST(ProxyTest, InterruptDoesNotEndTheWaitAndStaysPending) {
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue();
  std::atomic<bool> returned{false}, interruptedLater{false};
  nsresult result = NS_OK;
  std::string seen;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    // Lives on the worker's stack and is read by the lambda on the main thread. If the interrupt
    // ended the wait early, this string could be destroyed before the call used it.
    std::string argument = "caller's text";
    result = NS_ProxyCallSync(mainQueue, [&] {
      seen = argument;
      return kCallResult;
    });
    // Set before the long sleep, so the main thread's event loop ends when the call has returned
    // and does not depend on how the sleep ends.
    returned = true;
    // The interrupt that came during the call ends this sleep at once.
    interruptedLater = PR_Sleep(PR_SecondsToInterval(60)) == PR_FAILURE && PR_GetError() == PR_PENDING_INTERRUPT_ERROR;
  });
  WaitForPendingEvent(mainQueue);
  // Sent only after the call has been queued, so the interrupt falls within the synchronous call
  // and not before it.
  ASSERT_EQ(NS_OK, worker->Interrupt());
  PR_Sleep(PR_MillisecondsToInterval(30));
  EXPECT_FALSE(returned);
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return returned.load(); }, kLong));
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(kCallResult, result);
  EXPECT_EQ("caller's text", seen);
  // True only if the sleep failed with the interrupt error. Had the proxy call swallowed the
  // interrupt, the sleep would have run its full 60 seconds and succeeded.
  EXPECT_TRUE(interruptedLater);
}

TEST(ProxyTest, CallOnTheTargetThreadRunsDirectly) {
  nsCOMPtr<nsIEventQueue> mainQueue = MainQueue();
  bool ran = false;
  // This thread is the one that serves the queue, so posting the call and waiting for it here
  // would never finish. The callable has to run inside NS_ProxyCallSync itself.
  EXPECT_EQ(kCallResult, NS_ProxyCallSync(mainQueue, [&] {
    ran = true;
    return kCallResult;
  }));
  EXPECT_TRUE(ran);
  // Starts as PR_TRUE so that the check below passes only if PendingEvents really writes PR_FALSE,
  // which shows that the direct call left nothing in the queue.
  PRBool pending = PR_TRUE;
  EXPECT_EQ(NS_OK, mainQueue->PendingEvents(&pending));
  EXPECT_FALSE(pending);
  // An asynchronous call is posted, also on the target thread.
  ran = false;
  EXPECT_EQ(NS_OK, NS_ProxyCallAsync(mainQueue, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_EQ(NS_OK, mainQueue->ProcessPendingEvents());
  EXPECT_TRUE(ran);
}

// A queue that is gone: refused at once. A queue whose thread ends while a call waits in
// it: the caller is let go.
TEST(ProxyTest, DeadQueuesGiveNotAvailable) {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  for (bool endWithCallQueued : {false, true}) {
    SCOPED_TRACE(endWithCallQueued ? "thread ends with the call queued" : "queue destroyed first");
    nsCOMPtr<nsIEventQueue> queue;
    // Two-way handshake: ready tells the test that the owner has set up the queue pointer, and
    // release lets the owner thread end. The queue pointer is written before ready is set and read
    // after it is seen.
    std::atomic<bool> ready{false}, release{false};
    nsCOMPtr<nsIThread> owner = StartThread([&] {
      service->CreateThreadEventQueue();
      service->GetThreadEventQueue(nullptr, getter_AddRefs(queue));
      // In the first round the queue is destroyed while the test keeps its reference, so the
      // object still exists but should refuse the call.
      if (!endWithCallQueued) service->DestroyThreadEventQueue();
      ready = true;
      while (!release) PR_Sleep(PR_MillisecondsToInterval(1));
    });
    while (!ready) PR_Sleep(PR_MillisecondsToInterval(1));
    bool ran = false;
    // Starts as NS_OK, so the error expected below can only come from the proxy call.
    nsresult result = NS_OK;
    nsCOMPtr<nsIThread> caller = StartThread([&] {
      result = NS_ProxyCallSync(queue, [&] {
        ran = true;
        return NS_OK;
      });
    });
    // The owner must not end before the call is in its queue. Otherwise this round could repeat
    // the first one, a refusal at once, and not test the release of a waiting caller.
    if (endWithCallQueued) WaitForPendingEvent(queue);
    release = true;
    ASSERT_EQ(NS_OK, caller->Join());
    ASSERT_EQ(NS_OK, owner->Join());
    // The owner never processes its queue, so in both rounds the callable must not have run and
    // the caller gets the error instead of waiting forever.
    EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, result);
    EXPECT_FALSE(ran);
  }
}

// Records what it is told, and on which thread.
class Sink final : public nsIProgressEventSink {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnProgress(nsIRequest* request, nsISupports* context, PRUint32 progress, PRUint32 progressMax) override {
    // Builds one line per call, such as "progress 10/100 request". Request and context are noted
    // only when they are not null, so the test can compare plain strings.
    calls.push_back("progress " + std::to_string(progress) + "/" + std::to_string(progressMax) +
                    (request ? " request" : "") + (context ? " context" : ""));
    threads.push_back(PR_GetCurrentThread());
    return NS_OK;
  }
  NS_IMETHOD OnStatus(nsIRequest*, nsISupports*, nsresult status, const PRUnichar* statusArg) override {
    // Sixteen bytes hold the eight hex digits of a 32-bit status and the terminator: 0x804B0006
    // becomes "804b0006" and NS_OK becomes "0".
    char code[16];
    snprintf(code, sizeof code, "%x", status);
    calls.push_back(std::string("status ") + code + " " +
                    (statusArg ? NS_LossyConvertUTF16toASCII(nsString(statusArg)).get() : "(null)"));
    threads.push_back(PR_GetCurrentThread());
    return NS_OK;
  }
  // Has no lock. The calls are recorded on the main thread, and the worker reads the size only
  // while the main thread is blocked in Join.
  std::vector<std::string> calls;
  std::vector<PRThread*> threads;

 private:
  ~Sink() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Sink, nsIProgressEventSink)

// Counts live instances, so a test can see that a proxy holds its arguments.
std::atomic<int> gLiveRequests{0};
class Request final : public nsIRequest {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Paired with the decrement in the destructor, which is private so that the object goes only
  // through Release. The count thus shows whether someone still holds a reference.
  Request() { ++gLiveRequests; }
  NS_IMETHOD GetName(nsACString& name) override {
    name.Assign("request");
    return NS_OK;
  }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  NS_IMETHOD Cancel(nsresult) override { return NS_OK; }
  NS_IMETHOD Suspend() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  NS_IMETHOD GetLoadGroup(nsILoadGroup** group) override {
    *group = nullptr;
    return NS_OK;
  }
  NS_IMETHOD SetLoadGroup(nsILoadGroup*) override { return NS_OK; }
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override {
    *flags = 0;
    return NS_OK;
  }
  NS_IMETHOD SetLoadFlags(nsLoadFlags) override { return NS_OK; }

 private:
  ~Request() { --gLiveRequests; }
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Request, nsIRequest)

TEST(ProxyTest, ProgressSinkProxyPostsCopiesOfItsArguments) {
  nsCOMPtr<Sink> sink = new Sink();
  nsCOMPtr<nsIProxyObjectManager> manager = Manager();
  ASSERT_TRUE(manager);
  nsCOMPtr<nsIProgressEventSink> proxy;
  // Starts at -1, so a worker that returned early is told apart from one that looked and saw 0
  // calls.
  std::atomic<int> callsSeenByWorker{-1};
  nsresult made = NS_ERROR_FAILURE;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    made = manager->GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIProgressEventSink), sink,
                                      PROXY_ASYNC | PROXY_ALWAYS, getter_AddRefs(proxy));
    if (NS_FAILED(made)) return;
    nsCOMPtr<nsIRequest> request = new Request();
    nsString text = NS_ConvertASCIItoUTF16("file:///tmp/x");
    proxy->OnProgress(request, nullptr, 10, 100);
    // The request is passed as context too, so this posted call has to keep two of its arguments
    // alive.
    proxy->OnStatus(request, request, 0x804B0006, text.get());
    proxy->OnStatus(nullptr, nullptr, NS_OK, nullptr);
    text.Assign(NS_ConvertASCIItoUTF16("overwritten!!"));  // the caller's buffer changes at once
    request = nullptr;                                    // and its reference goes
    callsSeenByWorker = int(sink->calls.size());
  });
  // The main thread can join before it runs its queue because asynchronous calls do not wait. With
  // a synchronous proxy this order would hang.
  ASSERT_EQ(NS_OK, worker->Join());
  ASSERT_EQ(NS_OK, made);
  EXPECT_NE(static_cast<nsIProgressEventSink*>(sink.get()), proxy.get());
  EXPECT_EQ(0, callsSeenByWorker.load());  // nothing ran while the worker called
  // The worker has dropped its own reference, so the one live request is kept by the posted calls
  // that name it.
  EXPECT_EQ(1, gLiveRequests.load());      // the posted calls hold the request
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return sink->calls.size() == 3; }, kLong));
  // The status line still shows the original text although the worker overwrote its buffer before
  // any call ran. The null text arrives as null, not as an empty string.
  EXPECT_EQ((std::vector<std::string>{"progress 10/100 request", "status 804b0006 file:///tmp/x", "status 0 (null)"}),
            sink->calls);
  for (PRThread* thread : sink->threads) EXPECT_EQ(PR_GetCurrentThread(), thread);
  // Once the calls have run, their references are gone and the request has been destroyed.
  EXPECT_EQ(0, gLiveRequests.load());

  // PROXY_ALWAYS on the target thread itself: still posted, run in order later.
  sink->calls.clear();
  ASSERT_EQ(NS_OK, proxy->OnProgress(nullptr, nullptr, 1, 2));
  EXPECT_TRUE(sink->calls.empty());
  ASSERT_EQ(NS_OK, MainQueue()->ProcessPendingEvents());
  EXPECT_EQ(1u, sink->calls.size());
}

TEST(ProxyTest, ManagerRules) {
  nsCOMPtr<nsIProxyObjectManager> manager = Manager();
  ASSERT_TRUE(manager);
  nsCOMPtr<Sink> sink = new Sink();
  nsCOMPtr<Request> request = new Request();
  // The pointers in the table are borrowed. The sink and request variables above own the objects
  // and outlive the loop.
  struct Case {
    const char* name;
    nsIEventQueue* queue;
    const nsIID* iid;
    nsISupports* object;
    PRInt32 type;
    nsresult expect;
    bool expectSameObject;
  } cases[] = {
      {"no proxy class", NS_UI_THREAD_EVENTQ, &NS_GET_IID(nsIRequest), request.get(), PROXY_SYNC, NS_ERROR_NO_INTERFACE, false},
      {"object lacks the interface", NS_UI_THREAD_EVENTQ, &NS_GET_IID(nsIProgressEventSink), request.get(), PROXY_ASYNC,
       NS_ERROR_NO_INTERFACE, false},
      {"sync and async together", NS_UI_THREAD_EVENTQ, &NS_GET_IID(nsIProgressEventSink), sink.get(),
       PROXY_SYNC | PROXY_ASYNC, NS_ERROR_INVALID_ARG, false},
      {"same thread, not always", NS_CURRENT_EVENTQ, &NS_GET_IID(nsIProgressEventSink), sink.get(), PROXY_ASYNC, NS_OK,
       true},
      {"same thread, always", NS_CURRENT_EVENTQ, &NS_GET_IID(nsIProgressEventSink), sink.get(),
       PROXY_ASYNC | PROXY_ALWAYS, NS_OK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A non-null dummy value, so that the check for null on failure proves that the manager
    // cleared the out-parameter.
    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(c.expect, manager->GetProxyForObject(c.queue, *c.iid, c.object, c.type, &result));
    if (NS_FAILED(c.expect)) {
      EXPECT_EQ(nullptr, result);
      continue;
    }
    // The void pointer is the requested interface itself, so it is cast straight to that type.
    // This holds because the rows that succeed all ask for nsIProgressEventSink.
    nsIProgressEventSink* face = static_cast<nsIProgressEventSink*>(result);
    EXPECT_EQ(c.expectSameObject, face == static_cast<nsIProgressEventSink*>(sink.get()));
    // A raw out-parameter has no smart pointer to drop its reference, so it is released by hand,
    // whether it is a proxy or the sink itself.
    face->Release();
  }
  void* result = nullptr;
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            manager->GetProxyForObject(NS_UI_THREAD_EVENTQ, NS_GET_IID(nsIProgressEventSink), nullptr, PROXY_ASYNC, &result));
  // A thread without a queue asks for its own.
  nsresult onWorker = NS_OK;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    void* proxy = nullptr;
    onWorker = manager->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(nsIProgressEventSink), sink, PROXY_ASYNC, &proxy);
  });
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, onWorker);
}

// A library-style interface with a hand-written synchronous proxy, registered from
// outside the platform as the header shows; its out-parameter is written by the call on
// the target thread.
class nsIAdder : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x2b8f7d60, 0x51a4, 0x4c0e, {0x9e, 0x11, 0x3a, 0x77, 0x02, 0x5c, 0x61, 0x0d}})
  NS_IMETHOD Add(PRInt32 a, PRInt32 b, PRInt32* sum) = 0;
};

class Adder final : public nsIAdder {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD Add(PRInt32 a, PRInt32 b, PRInt32* sum) override {
    // Remembers where the call ran, so the test can tell a call carried to the main thread from
    // one made on the worker.
    thread = PR_GetCurrentThread();
    *sum = a + b;
    return NS_OK;
  }
  PRThread* thread = nullptr;

 private:
  ~Adder() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Adder, nsIAdder)

class nsAdderProxy final : public nsIAdder {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Keeps owning references to the queue and the target, so both live as long as the proxy. The
  // third argument is accepted and ignored.
  nsAdderProxy(nsIEventQueue* queue, nsIAdder* target, PRInt32) : mQueue(queue), mTarget(target) {}
  NS_IMETHOD Add(PRInt32 a, PRInt32 b, PRInt32* sum) override {
    // Captures by reference, including the caller's sum pointer. That is valid only because the
    // synchronous call does not return before the lambda has run; an asynchronous one would need
    // copies.
    return NS_ProxyCallSync(mQueue, [&] { return mTarget->Add(a, b, sum); });
  }

 private:
  ~nsAdderProxy() = default;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<nsIAdder> mTarget;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(nsAdderProxy, nsIAdder)

TEST(ProxyTest, RegisteredSyncProxyClassCarriesOutParameters) {
  ASSERT_EQ(NS_OK, NS_RegisterProxyClass(NS_GET_IID(nsIAdder), NS_ProxyConstructor<nsAdderProxy, nsIAdder>));
  // Registering the same constructor for the same interface again must succeed as well.
  ASSERT_EQ(NS_OK, NS_RegisterProxyClass(NS_GET_IID(nsIAdder), NS_ProxyConstructor<nsAdderProxy, nsIAdder>));
  nsCOMPtr<Adder> adder = new Adder();
  nsCOMPtr<nsIProxyObjectManager> manager = Manager();
  nsCOMPtr<nsIAdder> proxy;
  // Made on the main thread, so the current queue is the main one. PROXY_ALWAYS is needed: without
  // it a request from the target's own thread returns the object itself, and the worker's call
  // would then run on the worker.
  ASSERT_EQ(NS_OK, manager->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(nsIAdder), adder, PROXY_SYNC | PROXY_ALWAYS,
                                              getter_AddRefs(proxy)));
  std::atomic<bool> done{false};
  PRInt32 sum = 0;
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    rv = proxy->Add(40, 2, &sum);
    done = true;
  });
  // The worker is blocked in Add until this loop runs the call, so the loop has to come before
  // Join.
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return done.load(); }, kLong));
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ(42, sum);
  EXPECT_EQ(PR_GetCurrentThread(), adder->thread);
}

}  // namespace
