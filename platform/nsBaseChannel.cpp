// nsBaseChannel: channel attributes, blocking Open, and the step-by-step asynchronous
// delivery on the opening thread's event queue.
#include "nsBaseChannel.h"

#include <cstring>

#include "nsIComponentManager.h"
#include "nsIMIMEService.h"
#include "nsListenerStreams.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsBaseChannel");
}

// The result is never empty: a null uri, a missing MIME service, a failed lookup and an empty
// answer all end at the general binary type below.
void NS_GuessContentType(nsIURI* uri, nsACString& contentType) {
  contentType.Truncate();
  if (uri) {
    nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
    if (mime && NS_SUCCEEDED(mime->GetTypeFromURI(uri, contentType)) && !contentType.IsEmpty()) return;
  }
  contentType.Assign("application/octet-stream");
}

namespace {

// The stream each OnDataAvailable offers: the lent face over the channel's chunk buffer,
// exactly count bytes long. The channel closes it when the call returns, so a listener
// that keeps it reads nothing more from the borrowed buffer.
class nsChannelDataStream final : public nsLentInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsChannelDataStream() : nsLentInputStream(kStreamWriterLoop) {}

 private:
  ~nsChannelDataStream() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsChannelDataStream, nsIInputStream)

// One posted step; holds the channel alive until it has run.
class nsChannelStepEvent final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // mTarget is a plain pointer, so mOwner must be held for as long as the event exists; without it
  // a channel released by its user would be gone before the queued step runs.
  explicit nsChannelStepEvent(nsChannelStepTarget* target) : mOwner(target->StepOwner()), mTarget(target) {}
  NS_IMETHOD Run() override {
    mTarget->Step();
    return NS_OK;
  }

 private:
  ~nsChannelStepEvent() = default;
  nsCOMPtr<nsISupports> mOwner;
  nsChannelStepTarget* mTarget;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsChannelStepEvent, nsIRunnable)

}  // namespace

template <class I>
nsBaseChannel<I>::nsBaseChannel() = default;

template <class I>
nsBaseChannel<I>::~nsBaseChannel() = default;

// nsIRequest

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetName(nsACString& name) {
  name.Truncate();
  return mURI ? mURI->GetSpec(name) : NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::IsPending(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  *pending = mPending ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetStatus(nsresult* status) {
  if (!status) return NS_ERROR_NULL_POINTER;
  *status = mStatus.load();
  return NS_OK;
}

// Only records the status; the step that is running or the next one sees it and calls Stop. The
// exchange succeeds only while mStatus is still NS_OK, so the first failure wins: after Cancel(A)
// and Cancel(B) the listener hears A, though both calls return NS_OK. Success codes are refused
// because they could not end the delivery.
template <class I>
NS_IMETHODIMP nsBaseChannel<I>::Cancel(nsresult status) {
  if (NS_SUCCEEDED(status)) return NS_ERROR_INVALID_ARG;
  nsresult expected = NS_OK;
  mStatus.compare_exchange_strong(expected, status);
  return NS_OK;
}

// Suspensions nest, and a step already in the queue is not taken back: Step finds the count above
// zero and only notes that it was deferred.
template <class I>
NS_IMETHODIMP nsBaseChannel<I>::Suspend() {
  if (!mPending) return NS_ERROR_NOT_AVAILABLE;
  ++mSuspendCount;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::Resume() {
  if (!mPending) return NS_ERROR_NOT_AVAILABLE;
  if (mSuspendCount == 0) return NS_ERROR_UNEXPECTED;
  // After two Suspend calls only the second Resume gets here with a count of 0. A step is posted
  // only if one was used up during the suspension; otherwise the earlier one is still queued, and
  // another would start a second chain of steps.
  if (--mSuspendCount == 0 && mStepDeferred) {
    mStepDeferred = false;
    nsresult rv = PostStep();
    // With no step in the queue nothing else would end the request, so the listener hears
    // OnStopRequest from inside this Resume call.
    if (NS_FAILED(rv)) {
      Cancel(rv);
      Stop();
    }
  }
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetLoadGroup(nsILoadGroup** loadGroup) {
  return mLoadGroup.CopyTo(loadGroup);
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetLoadGroup(nsILoadGroup* loadGroup) {
  mLoadGroup = loadGroup;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetLoadFlags(nsLoadFlags* flags) {
  if (!flags) return NS_ERROR_NULL_POINTER;
  *flags = mLoadFlags;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetLoadFlags(nsLoadFlags flags) {
  mLoadFlags = flags;
  return NS_OK;
}

// nsIChannel

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetOriginalURI(nsIURI** uri) {
  // Until an original URI is set, the channel's own URI stands in for it.
  return (mOriginalURI ? mOriginalURI : mURI).CopyTo(uri);
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetOriginalURI(nsIURI* uri) {
  mOriginalURI = uri;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetURI(nsIURI** uri) {
  return mURI.CopyTo(uri);
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetOwner(nsISupports** owner) {
  return mOwner.CopyTo(owner);
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetOwner(nsISupports* owner) {
  mOwner = owner;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) {
  return mCallbacks.CopyTo(callbacks);
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) {
  mCallbacks = callbacks;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetSecurityInfo(nsISupports** securityInfo) {
  if (!securityInfo) return NS_ERROR_NULL_POINTER;
  *securityInfo = nullptr;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetContentType(nsACString& contentType) try {
  // A type that was set wins. A guess is not stored, so it is made anew on each call and a later
  // SetContentType still takes effect.
  if (!mContentType.IsEmpty()) {
    contentType = mContentType;
    return NS_OK;
  }
  NS_GuessContentType(mURI, contentType);
  return NS_OK;
}
QM_CATCH_ALLOC

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetContentType(const nsACString& contentType) try {
  mContentType = contentType;
  return NS_OK;
}
QM_CATCH_ALLOC

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetContentCharset(nsACString& charset) try {
  charset = mContentCharset;
  return NS_OK;
}
QM_CATCH_ALLOC

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetContentCharset(const nsACString& charset) try {
  mContentCharset = charset;
  return NS_OK;
}
QM_CATCH_ALLOC

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::GetContentLength(PRInt32* length) {
  if (!length) return NS_ERROR_NULL_POINTER;
  *length = mContentLength;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::SetContentLength(PRInt32 length) {
  mContentLength = length;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::Open(nsIInputStream** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (mPending) return NS_ERROR_IN_PROGRESS;
  if (mOpened) return NS_ERROR_ALREADY_OPENED;
  nsresult rv = OpenContentStream(result);
  if (NS_FAILED(rv)) return rv;
  // Set only on success, so a failed Open does not use up the channel's single opening.
  mOpened = true;
  return NS_OK;
}

template <class I>
NS_IMETHODIMP nsBaseChannel<I>::AsyncOpen(nsIStreamListener* listener, nsISupports* context) {
  if (!listener) return NS_ERROR_NULL_POINTER;
  if (mPending) return NS_ERROR_IN_PROGRESS;
  if (mOpened) return NS_ERROR_ALREADY_OPENED;

  nsCOMPtr<nsIEventQueue> queue;
  nsresult rv = NS_GetCurrentEventQueue(getter_AddRefs(queue));
  if (NS_FAILED(rv)) return rv;
  if (!queue) return NS_ERROR_NOT_AVAILABLE;

  // The buffer and the lent stream are allocated before the content is opened, so running out of
  // memory here leaves no content stream to close.
  mChunk.reset(new (std::nothrow) char[kChunkSize]);
  nsLentInputStream* lent = new (std::nothrow) nsChannelDataStream();
  mLentFace = lent;
  if (!mChunk || !lent) {
    mChunk.reset();
    mLentFace = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  mLent = lent;

  // A content that cannot be opened is not a failure of AsyncOpen: the listener hears
  // OnStartRequest and then OnStopRequest with the error.
  nsCOMPtr<nsIInputStream> stream;
  rv = OpenContentStream(getter_AddRefs(stream));
  if (NS_FAILED(rv)) Cancel(rv);

  mQueue = queue;
  mListener = listener;
  mContext = context;
  mStream = stream;
  mState = State::kStart;
  // The step runs from the opening thread's own queue, so not before this call has returned to it;
  // that is why mOpened and mPending can be set after posting. If posting fails, they stay false
  // and the listener is never called.
  rv = PostStep();
  if (NS_FAILED(rv)) {
    if (mStream) mStream->Close();
    mQueue = nullptr;
    mListener = nullptr;
    mContext = nullptr;
    mStream = nullptr;
    return rv;
  }
  mOpened = true;
  mPending = true;
  // Joined only once the first step is queued, since Stop, which takes the channel out of the
  // group again, is reached through the delivery.
  if (mLoadGroup) mLoadGroup->AddRequest(this, nullptr);
  return NS_OK;
}

// Delivery

template <class I>
nsresult nsBaseChannel<I>::PostStep() {
  nsCOMPtr<nsIRunnable> event = new (std::nothrow) nsChannelStepEvent(this);
  if (!event) return NS_ERROR_OUT_OF_MEMORY;
  return mQueue->PostEvent(event);
}

template <class I>
void nsBaseChannel<I>::Step() {
  // After Stop the listener and the queue are gone, so a late step must do nothing.
  if (mState == State::kDone) return;
  if (mSuspendCount > 0) {
    mStepDeferred = true;
    return;
  }
  if (mState == State::kStart) {
    mState = State::kData;
    nsresult rv = mListener->OnStartRequest(this, mContext);
    if (NS_FAILED(rv)) Cancel(rv);
  } else if (NS_FAILED(mStatus.load()) || !DeliverChunk()) {
    Stop();
    return;
  }
  // Catches a Cancel made before the first step or inside the listener's call. Content that failed
  // to open ends here: OnStartRequest, then OnStopRequest in the same step, with no data between.
  if (NS_FAILED(mStatus.load())) {
    Stop();
    return;
  }
  // The next step is posted only after the listener has returned, so at most one is queued and
  // deliveries do not nest, while other events get their turn between chunks. If the listener
  // suspended the channel, this step is still posted and is deferred when it arrives.
  nsresult rv = PostStep();
  if (NS_FAILED(rv)) {
    Cancel(rv);
    Stop();
  }
}

// Offers the next bytes of the content; false at its end or on a failure (the status
// then tells which).
template <class I>
bool nsBaseChannel<I>::DeliverChunk() {
  if (!mStream) return false;
  // The content is read again only when the last chunk is used up. If 100 bytes were read and the
  // listener took 60, mChunkPos is 60, and the next step offers the remaining 40 at an offset 60
  // higher without touching mStream.
  if (mChunkPos == mChunkLength) {
    PRUint32 read = 0;
    nsresult rv = mStream->Read(mChunk.get(), kChunkSize, &read);
    if (NS_FAILED(rv)) {
      Cancel(rv);
      return false;
    }
    if (read == 0) return false;
    mChunkPos = 0;
    mChunkLength = read;
  }
  PRUint32 count = mChunkLength - mChunkPos;
  nsresult rv;
  PRUint32 consumed;
  {
    nsLentInputStream::LendScope lend(*mLent, mChunk.get() + mChunkPos, count);
    rv = mListener->OnDataAvailable(this, mContext, mLentFace, mOffset, count);
    // What the listener read counts even when it closed the stream afterwards.
    consumed = mLent->Consumed();
  }
  mChunkPos += consumed;
  mOffset += consumed;
  if (NS_FAILED(rv)) {
    Cancel(rv);
    return false;
  }
  // This also ends a request whose listener suspended it without reading anything. If the listener
  // called Cancel itself, its status stays, since the first one is kept.
  if (consumed == 0) {
    // Offering the same bytes again would never end.
    QM_WARN(sLog, "DeliverChunk", "listener %p read nothing of %u bytes\n", (void*)mListener.get(), count);
    Cancel(NS_ERROR_UNEXPECTED);
    return false;
  }
  return true;
}

// Ends the delivery on every path, whether at the end of the content, on a failure or after a
// Cancel. mOpened stays true, so the channel cannot be opened a second time.
template <class I>
void nsBaseChannel<I>::Stop() {
  mState = State::kDone;
  if (mStream) mStream->Close();
  mStream = nullptr;
  mChunk.reset();
  mChunkLength = mChunkPos = 0;
  mQueue = nullptr;
  // Dropped before the calls, so that a listener holding the channel breaks no cycle.
  nsCOMPtr<nsIStreamListener> listener;
  listener.adopt(mListener.forget());
  nsCOMPtr<nsISupports> context;
  context.adopt(mContext.forget());
  // Cleared before OnStopRequest, so a listener asking from there finds the channel no longer
  // pending, and Suspend and Resume refuse.
  mPending = false;
  // Read once, so the listener and the load group are told the same status even if Cancel is
  // called during OnStopRequest.
  nsresult status = mStatus.load();
  listener->OnStopRequest(this, context, status);
  if (mLoadGroup) mLoadGroup->RemoveRequest(this, nullptr, status);
}

// The member bodies are in this source file, so a channel built on another interface needs its own
// instantiation here or it will not link.
template class nsBaseChannel<nsIChannel>;
template class nsBaseChannel<nsIInputStreamChannel>;
