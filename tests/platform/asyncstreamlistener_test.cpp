// The asynchronous stream listener: a producer on a worker thread calls it with streams
// that are good only during each call; the wrapped listener hears every call on the
// initialising thread (or the given queue's), in order, with the bytes intact; a failure
// of the wrapped listener cancels the request on that thread and stops the data.
// test-labels: threaded
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "nsIAsyncStreamListener.h"
#include "nsIComponentManager.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"

namespace {

// Runs an asynchronous stream listener between two threads and checks what the wrapped listener
// receives. Recorder is the wrapped listener and logs calls with their threads, Request logs
// cancellations, and OfferLent plays a producer whose stream is closed as soon as the call
// returns. Calls are queued by one thread and delivered when the target thread processes its
// events, up to the stop call that sets Recorder's stopped flag. The logs have no lock, so a test
// reads them only after a join or after stopped is seen.
const PRIntervalTime kLong = PR_SecondsToInterval(20);
const nsCID kAsyncStreamListenerCID = NS_ASYNCSTREAMLISTENER_CID;

// The function is moved into the runnable, but the tests' lambdas capture locals by reference, so
// a test must join the thread before those locals go out of scope.
template <class F>
nsCOMPtr<nsIThread> StartThread(F function) {
  nsCOMPtr<nsIThread> thread;
  EXPECT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), NS_NewRunnableFunction(std::move(function))));
  return thread;
}

// Stands in for a real request. It stays pending with status NS_OK even after Cancel, so a
// cancellation shows only in the cancels list and in cancelThread.
class Request final : public nsIRequest {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD GetName(nsACString& name) override {
    name.Assign("request");
    return NS_OK;
  }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  NS_IMETHOD Cancel(nsresult status) override {
    // Each status is appended, not overwritten, so a test can tell one cancellation from several.
    cancels.push_back(status);
    cancelThread = PR_GetCurrentThread();
    return NS_OK;
  }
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
  std::vector<nsresult> cancels;
  PRThread* cancelThread = nullptr;

 private:
  // Private, so that the object can be destroyed only through Release and cannot be put on the
  // stack.
  ~Request() = default;
};
// The reference count must be atomic, because the producer and the thread that delivers the calls
// may both hold the request.
NS_IMPL_THREADSAFE_ISUPPORTS1(Request, nsIRequest)

// Records every call as text, and the thread it came on; fails where it is told to.
class Recorder final : public nsIStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* context) override {
    // A context is logged only when it is not null, which shows whether the producer's context
    // pointer came through.
    Note(std::string("start") + (context ? " ctx" : ""));
    return failStart ? NS_ERROR_ABORT : NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    std::string bytes(count, '\0');
    // Read's own result is not checked. If the stream gives nothing, read stays 0 and the bytes
    // are missing from data, while the logged text still carries the announced count.
    PRUint32 read = 0;
    if (count) stream->Read(&bytes[0], count, &read);
    bytes.resize(read);
    data += bytes;
    Note("data " + std::to_string(offset) + " " + std::to_string(count));
    // Counted before the comparison, so failAtData is 1-based: 2 fails the second call, and the
    // default -1 never matches.
    ++dataCalls;
    return dataCalls == failAtData ? NS_ERROR_FILE_NOT_FOUND : NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    char text[32];
    // The status is printed as plain hexadecimal without prefix or padding: NS_OK gives "stop 0".
    // Eight digits at most follow "stop ", so 32 bytes are ample.
    snprintf(text, sizeof text, "stop %x", status);
    Note(text);
    // Set after Note, so a thread that sees stopped as true also sees the finished logs.
    stopped = true;
    return NS_OK;
  }
  // Both lists grow together: threads[i] is the thread on which calls[i] arrived.
  void Note(const std::string& call) {
    calls.push_back(call);
    threads.push_back(PR_GetCurrentThread());
  }
  std::vector<std::string> calls;
  std::vector<PRThread*> threads;
  std::string data;
  int dataCalls = 0;
  int failAtData = -1;
  bool failStart = false;
  std::atomic<bool> stopped{false};

 private:
  ~Recorder() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Recorder, nsIStreamListener)

// Calls OnDataAvailable with a stream that is closed (reads nothing more) once the call
// returns, as a producer that lends its buffer does.
nsresult OfferLent(nsIStreamListener* listener, nsIRequest* request, const std::string& bytes, PRUint32 offset) {
  // The size plus one takes the terminating NUL along, so even an empty string clones one byte.
  // The stream is told the size without it.
  char* buffer = static_cast<char*>(nsMemory::Clone(bytes.data(), bytes.size() + 1));
  nsCOMPtr<nsIInputStream> stream;
  nsresult rv = NS_NewByteArrayInputStream(getter_AddRefs(stream), buffer, PRUint32(bytes.size()));
  if (NS_FAILED(rv)) return rv;
  rv = listener->OnDataAvailable(request, nullptr, stream, offset, PRUint32(bytes.size()));
  // A listener that kept the stream for later instead of copying its bytes during the call would
  // now read nothing, and the comparisons of data would fail.
  stream->Close();
  return rv;
}

// With a null queue the listener is bound to the queue of the thread that calls this, so it
// matters where a test calls it. The result is null if creation failed, hence the ASSERT_TRUE in
// the first test.
nsCOMPtr<nsIAsyncStreamListener> MakeListener(nsIStreamListener* target, nsIEventQueue* queue = nullptr) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIAsyncStreamListener> listener = do_CreateInstance(kAsyncStreamListenerCID, &rv);
  EXPECT_EQ(NS_OK, rv);
  if (listener) {
    EXPECT_EQ(NS_OK, listener->Init(target, queue));
  }
  return listener;
}

TEST(AsyncStreamListenerTest, EveryCallReachesTheInitialisingThreadInOrder) {
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsIAsyncStreamListener> listener = MakeListener(recorder);
  ASSERT_TRUE(listener);
  nsCOMPtr<Request> request = new Request();
  std::string expected;
  std::vector<nsresult> results;
  // Starts at -1 so that 0 can only come from the producer having looked.
  int callsSeenByProducer = -1;
  nsCOMPtr<nsIThread> producer = StartThread([&] {
    // The request doubles as the context, simply to have a non-null pointer to pass.
    nsCOMPtr<nsISupports> context = request.get();
    results.push_back(listener->OnStartRequest(request, context));
    PRUint32 offset = 0;
    for (int i = 0; i < 50; ++i) {
      std::string chunk;
      // Chunk i has 1 + 37 * i bytes, from 1 up to 1814, and starts at a letter shifted by i.
      // Chunks that are cut, swapped or overwritten therefore change the joined text.
      for (int j = 0; j < 1 + i * 37; ++j) chunk += char('a' + (i + j) % 26);
      results.push_back(OfferLent(listener, request, chunk, offset));
      offset += PRUint32(chunk.size());
      expected += chunk;
    }
    results.push_back(listener->OnStopRequest(request, nullptr, NS_OK));
    // The recorder can be read here without a lock because the initialising thread is blocked in
    // Join and delivers nothing meanwhile.
    callsSeenByProducer = int(recorder->calls.size());
  });
  ASSERT_EQ(NS_OK, producer->Join());
  EXPECT_EQ(0, callsSeenByProducer);  // nothing runs until this thread runs its queue
  for (nsresult rv : results) EXPECT_EQ(NS_OK, rv);
  // Delivery happens inside this call, on the current thread. The time limit turns a lost stop
  // call into a failure instead of a hang.
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return recorder->stopped.load(); }, kLong));
  // One start, 50 data calls and one stop.
  ASSERT_EQ(52u, recorder->calls.size());
  EXPECT_EQ("start ctx", recorder->calls.front());
  PRUint32 offset = 0;
  for (int i = 0; i < 50; ++i) {
    // The expected offsets are the running sum of the sizes: "data 0 1", then "data 1 38", then
    // "data 39 75".
    EXPECT_EQ("data " + std::to_string(offset) + " " + std::to_string(1 + i * 37), recorder->calls[1 + i]);
    offset += 1 + i * 37;
  }
  EXPECT_EQ("stop 0", recorder->calls.back());
  EXPECT_EQ(expected, recorder->data);
  for (PRThread* thread : recorder->threads) EXPECT_EQ(PR_GetCurrentThread(), thread);
  EXPECT_TRUE(request->cancels.empty());
}

TEST(AsyncStreamListenerTest, ListenerFailureCancelsTheRequestOnItsThread) {
  // Each row gives the point of failure, the status returned there and the calls the recorder
  // should still see. The stop call comes in both rows, but with the listener's failure instead of
  // the producer's NS_OK: NS_ERROR_ABORT prints as 80004004, NS_ERROR_FILE_NOT_FOUND as 80520012.
  // In the second row the chunks at offsets 6 and 9 are offered but never delivered.
  struct Case {
    const char* name;
    bool failStart;
    int failAtData;
    nsresult failure;
    std::vector<std::string> calls;
  } cases[] = {
      {"start fails", true, -1, NS_ERROR_ABORT, {"start", "stop 80004004"}},
      {"second data fails", false, 2, NS_ERROR_FILE_NOT_FOUND, {"start", "data 0 3", "data 3 3", "stop 80520012"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<Recorder> recorder = new Recorder();
    recorder->failStart = c.failStart;
    recorder->failAtData = c.failAtData;
    nsCOMPtr<nsIAsyncStreamListener> listener = MakeListener(recorder);
    nsCOMPtr<Request> request = new Request();
    std::vector<nsresult> results;
    nsCOMPtr<nsIThread> producer = StartThread([&] {
      results.push_back(listener->OnStartRequest(request, nullptr));
      for (int i = 0; i < 4; ++i) results.push_back(OfferLent(listener, request, "abc", PRUint32(3 * i)));
      results.push_back(listener->OnStopRequest(request, nullptr, NS_OK));
    });
    // The producer is finished before any event is processed here, so the wrapped listener has not
    // yet failed when its calls return.
    ASSERT_EQ(NS_OK, producer->Join());
    for (nsresult rv : results) EXPECT_EQ(NS_OK, rv);  // the producer hears of no failure
    ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return recorder->stopped.load(); }, kLong));
    EXPECT_EQ(c.calls, recorder->calls);
    // Exactly one cancellation is expected, carrying the status the listener returned, although
    // more calls were queued behind the failing one.
    EXPECT_EQ(std::vector<nsresult>{c.failure}, request->cancels);
    EXPECT_EQ(PR_GetCurrentThread(), request->cancelThread);
  }
}

// The roles are turned round: this thread produces, and the worker owns the queue and receives the
// calls.
TEST(AsyncStreamListenerTest, GivenQueueIsServedByItsThread) {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<nsIEventQueue> workerQueue;
  // The worker writes workerThread and workerQueue before it sets this flag, so both can be read
  // here once the flag is seen as true.
  std::atomic<bool> ready{false};
  PRThread* workerThread = nullptr;
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsCOMPtr<nsIThread> worker = StartThread([&] {
    workerThread = PR_GetCurrentThread();
    service->CreateThreadEventQueue();
    service->GetThreadEventQueue(nullptr, getter_AddRefs(workerQueue));
    ready = true;
    // Keeps serving the queue until the stop call has arrived. Only then is the queue destroyed,
    // so no delivery is cut off.
    NS_ProcessEventsUntil([&] { return recorder->stopped.load(); }, kLong);
    service->DestroyThreadEventQueue();
  });
  while (!ready) PR_Sleep(PR_MillisecondsToInterval(1));
  nsCOMPtr<nsIAsyncStreamListener> listener = MakeListener(recorder, workerQueue);
  nsCOMPtr<Request> request = new Request();
  EXPECT_EQ(NS_OK, listener->OnStartRequest(request, nullptr));
  EXPECT_EQ(NS_OK, OfferLent(listener, request, "xyz", 0));
  // An error status from the producer must pass through unchanged when the listener itself did not
  // fail: NS_BINDING_ABORTED prints as 804b0002.
  EXPECT_EQ(NS_OK, listener->OnStopRequest(request, nullptr, NS_BINDING_ABORTED));
  // Once joined, the worker has finished with the recorder and has destroyed its queue, which the
  // last check depends on.
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ((std::vector<std::string>{"start", "data 0 3", "stop 804b0002"}), recorder->calls);
  EXPECT_EQ("xyz", recorder->data);
  for (PRThread* thread : recorder->threads) EXPECT_EQ(workerThread, thread);
  // Its queue is gone now: the producer hears that.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, listener->OnStartRequest(request, nullptr));
}

TEST(AsyncStreamListenerTest, InitAndUseBeforeInit) {
  nsCOMPtr<nsIAsyncStreamListener> listener = do_CreateInstance(NS_ASYNCSTREAMLISTENER_CONTRACTID);
  ASSERT_TRUE(listener);
  nsCOMPtr<Request> request = new Request();
  // All three calls must report the missing Init directly to the caller, as there is no target or
  // queue to pass them to.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, listener->OnStartRequest(request, nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, OfferLent(listener, request, "a", 0));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, listener->OnStopRequest(request, nullptr, NS_OK));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, listener->Init(nullptr, nullptr));
  nsCOMPtr<Recorder> recorder = new Recorder();
  nsresult onWorker = NS_OK;
  // The same Init with a null queue works on the main thread in the other tests. It fails here
  // because the worker never created an event queue.
  nsCOMPtr<nsIThread> worker = StartThread([&] { onWorker = listener->Init(recorder, nullptr); });
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, onWorker);  // that thread has no queue
  nsCOMPtr<nsIStreamListener> asStreamListener = do_QueryInterface(listener.get());
  nsCOMPtr<nsIRequestObserver> asObserver = do_QueryInterface(listener.get());
  EXPECT_TRUE(asStreamListener && asObserver);
}

}  // namespace
