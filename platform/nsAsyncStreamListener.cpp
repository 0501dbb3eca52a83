// The asynchronous stream listener. The producer calls it on any thread; each call becomes
// an event on the listener's queue, so the wrapped listener hears every call on that
// queue's thread, in the order they were made. mListener and mStatus belong to that thread
// (Init sets them before the producer starts); the producer's threads only read mQueue.
#include "nsIAsyncStreamListener.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsAsyncStreamListener");

class nsAsyncStreamListener final : public nsIAsyncStreamListener {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsAsyncStreamListener() { sLog.Ctor(this); }

  NS_IMETHOD Init(nsIStreamListener* listener, nsIEventQueue* queue) override;
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

 private:
  ~nsAsyncStreamListener() { sLog.Dtor(this); }
  template <class F>
  nsresult Post(F function);
  // On the listener's thread.
  void DeliverStart(nsIRequest* request, nsISupports* context);
  void DeliverData(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                   PRUint32 count);
  void DeliverStop(nsIRequest* request, nsISupports* context, nsresult status);
  void Fail(nsIRequest* request, nsresult rv);

  nsCOMPtr<nsIStreamListener> mListener;  // dropped after its OnStopRequest
  nsCOMPtr<nsIEventQueue> mQueue;
  nsresult mStatus = NS_OK;  // the wrapped listener's first failure
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsAsyncStreamListener, NS_QI_ENTRY(nsAsyncStreamListener, nsIAsyncStreamListener),
                                   NS_QI_ENTRY_VIA(nsAsyncStreamListener, nsIStreamListener, nsIAsyncStreamListener),
                                   NS_QI_ENTRY_VIA(nsAsyncStreamListener, nsIRequestObserver, nsIAsyncStreamListener),
                                   NS_QI_ENTRY_VIA(nsAsyncStreamListener, nsISupports, nsIAsyncStreamListener))

NS_IMETHODIMP nsAsyncStreamListener::Init(nsIStreamListener* listener, nsIEventQueue* queue) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsIEventQueue> target;
  nsresult rv = NS_ResolveEventQueue(queue, getter_AddRefs(target));
  if (NS_FAILED(rv)) return rv;
  mListener = listener;
  mQueue = target;
  mStatus = NS_OK;
  QM_DEBUG(sLog, "Init", "listener=%p, queue=%p\n", static_cast<void*>(listener), static_cast<void*>(target.get()));
  return NS_OK;
}

template <class F>
nsresult nsAsyncStreamListener::Post(F function) {
  if (!mQueue) return NS_ERROR_NOT_INITIALIZED;
  nsCOMPtr<nsIRunnable> event = NS_NewRunnableFunction(std::move(function));
  if (!event) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = mQueue->PostEvent(event);
  if (NS_FAILED(rv)) QM_WARN(sLog, "Post", "the listener's queue refused the call: %x\n", rv);
  return rv;
}

NS_IMETHODIMP nsAsyncStreamListener::OnStartRequest(nsIRequest* request, nsISupports* context) {
  nsCOMPtr<nsAsyncStreamListener> self = this;
  nsCOMPtr<nsIRequest> heldRequest = request;
  nsCOMPtr<nsISupports> heldContext = context;
  return Post([self, heldRequest, heldContext] { self->DeliverStart(heldRequest, heldContext); });
}

// The producer's stream is good only during this call: its count bytes are read now into
// a buffer of our own, which a byte-array stream hands on.
NS_IMETHODIMP nsAsyncStreamListener::OnDataAvailable(nsIRequest* request, nsISupports* context,
                                                     nsIInputStream* stream, PRUint32 offset, PRUint32 count) {
  if (!stream) return NS_ERROR_NULL_POINTER;
  if (!mQueue) return NS_ERROR_NOT_INITIALIZED;
  char* buffer = count ? static_cast<char*>(nsMemory::Alloc(count)) : nullptr;
  if (count && !buffer) return NS_ERROR_OUT_OF_MEMORY;
  PRUint32 got = 0;
  nsresult rv = NS_OK;
  while (got < count) {
    PRUint32 read = 0;
    rv = stream->Read(buffer + got, count - got, &read);
    if (NS_FAILED(rv) || read == 0) break;
    got += read;
  }
  if (got == 0 && count > 0 && NS_FAILED(rv)) {
    nsMemory::Free(buffer);
    return rv;
  }
  if (got < count) QM_WARN(sLog, "OnDataAvailable", "offered %u bytes, read %u\n", count, got);
  nsCOMPtr<nsIInputStream> copy;
  rv = NS_NewByteArrayInputStream(getter_AddRefs(copy), buffer, got);  // owns buffer from here on
  if (NS_FAILED(rv)) {
    nsMemory::Free(buffer);
    return rv;
  }
  nsCOMPtr<nsAsyncStreamListener> self = this;
  nsCOMPtr<nsIRequest> heldRequest = request;
  nsCOMPtr<nsISupports> heldContext = context;
  return Post([self, heldRequest, heldContext, copy, offset, got] {
    self->DeliverData(heldRequest, heldContext, copy, offset, got);
  });
}

NS_IMETHODIMP nsAsyncStreamListener::OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) {
  nsCOMPtr<nsAsyncStreamListener> self = this;
  nsCOMPtr<nsIRequest> heldRequest = request;
  nsCOMPtr<nsISupports> heldContext = context;
  return Post([self, heldRequest, heldContext, status] { self->DeliverStop(heldRequest, heldContext, status); });
}

void nsAsyncStreamListener::DeliverStart(nsIRequest* request, nsISupports* context) {
  if (!mListener || NS_FAILED(mStatus)) return;
  nsresult rv = mListener->OnStartRequest(request, context);
  if (NS_FAILED(rv)) Fail(request, rv);
}

void nsAsyncStreamListener::DeliverData(nsIRequest* request, nsISupports* context, nsIInputStream* stream,
                                        PRUint32 offset, PRUint32 count) {
  if (!mListener || NS_FAILED(mStatus)) return;  // after a failure the data goes nowhere
  nsresult rv = mListener->OnDataAvailable(request, context, stream, offset, count);
  if (NS_FAILED(rv)) Fail(request, rv);
}

// A listener that failed hears its own failure as the stop status when the producer
// reports success.
void nsAsyncStreamListener::DeliverStop(nsIRequest* request, nsISupports* context, nsresult status) {
  nsCOMPtr<nsIStreamListener> listener;
  listener.adopt(mListener.forget());
  if (!listener) return;
  if (NS_SUCCEEDED(status) && NS_FAILED(mStatus)) status = mStatus;
  listener->OnStopRequest(request, context, status);
}

void nsAsyncStreamListener::Fail(nsIRequest* request, nsresult rv) {
  if (NS_FAILED(mStatus)) return;
  mStatus = rv;
  QM_DEBUG(sLog, "Fail", "listener failed with %x; cancelling request %p\n", rv, static_cast<void*>(request));
  if (request) request->Cancel(rv);
}

const nsModuleComponentInfo kAsyncStreamListenerInfo = {
    "Asynchronous Stream Listener", NS_ASYNCSTREAMLISTENER_CID, NS_ASYNCSTREAMLISTENER_CONTRACTID,
    NS_GenericConstructor<nsAsyncStreamListener>, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
NS_PLATFORM_COMPONENT(kAsyncStreamListenerInfo);

}  // namespace
