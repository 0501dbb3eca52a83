// nsBaseChannel: what every platform channel shares -- the request and channel
// attributes, the blocking Open and the asynchronous delivery of a content stream. A
// channel class supplies only its content stream (OpenContentStream).
//
// Asynchronous delivery: AsyncOpen remembers the calling thread's event queue and posts
// one step at a time to it, so every listener call comes on that thread, in order:
// OnStartRequest, then one OnDataAvailable per step with up to kChunkSize bytes read from
// the content stream, then OnStopRequest with the final status. Each OnDataAvailable
// offers a stream of its own that holds exactly count bytes and is emptied when the call
// returns; bytes the listener leaves unread are offered again in the next step. A
// listener that fails in OnStartRequest or OnDataAvailable cancels the channel with its
// result; OnStopRequest always comes, with the status. A channel that could not open its
// content (a missing file) still calls OnStartRequest, then OnStopRequest with that error.
//
// Threads: a channel is used on the thread that opened it; only Cancel may come from
// another thread (it takes effect at the next step).
#ifndef QUILMIME_PLATFORM_NSBASECHANNEL_H
#define QUILMIME_PLATFORM_NSBASECHANNEL_H

#include <atomic>
#include <memory>

#include "nsCOMPtr.h"
#include "nsIChannel.h"
#include "nsIEventQueue.h"

// The content type for uri when nobody set one: the MIME type service's answer for its
// file extension, else "application/octet-stream".
void NS_GuessContentType(nsIURI* uri, nsACString& contentType);

class nsLentInputStream;

// The target of a channel's posted steps (not an interface of the platform).
class nsChannelStepTarget {
 public:
  virtual void Step() = 0;
  virtual nsISupports* StepOwner() = 0;

 protected:
  ~nsChannelStepTarget() = default;
};

template <class ChannelInterface>
class nsBaseChannel : public ChannelInterface, protected nsChannelStepTarget {
 public:
  static const PRUint32 kChunkSize = 8192;

  // nsIRequest
  NS_IMETHOD GetName(nsACString& name) override;
  NS_IMETHOD IsPending(PRBool* pending) override;
  NS_IMETHOD GetStatus(nsresult* status) override;
  // The first failure given wins; a success code is refused (NS_ERROR_INVALID_ARG).
  NS_IMETHOD Cancel(nsresult status) override;
  // NS_ERROR_NOT_AVAILABLE when no asynchronous delivery is running; Resume without a
  // Suspend gives NS_ERROR_UNEXPECTED.
  NS_IMETHOD Suspend() override;
  NS_IMETHOD Resume() override;
  NS_IMETHOD GetLoadGroup(nsILoadGroup** loadGroup) override;
  NS_IMETHOD SetLoadGroup(nsILoadGroup* loadGroup) override;
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override;
  NS_IMETHOD SetLoadFlags(nsLoadFlags flags) override;

  // nsIChannel
  NS_IMETHOD GetOriginalURI(nsIURI** uri) override;
  NS_IMETHOD SetOriginalURI(nsIURI* uri) override;
  NS_IMETHOD GetURI(nsIURI** uri) override;
  NS_IMETHOD GetOwner(nsISupports** owner) override;
  NS_IMETHOD SetOwner(nsISupports* owner) override;
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor** callbacks) override;
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor* callbacks) override;
  NS_IMETHOD GetSecurityInfo(nsISupports** securityInfo) override;
  // The type set with SetContentType, else NS_GuessContentType of the URI.
  NS_IMETHOD GetContentType(nsACString& contentType) override;
  // Stored as given.
  NS_IMETHOD SetContentType(const nsACString& contentType) override;
  NS_IMETHOD GetContentCharset(nsACString& charset) override;
  NS_IMETHOD SetContentCharset(const nsACString& charset) override;
  NS_IMETHOD GetContentLength(PRInt32* length) override;
  NS_IMETHOD SetContentLength(PRInt32 length) override;
  // A channel opens once: NS_ERROR_IN_PROGRESS while a delivery runs,
  // NS_ERROR_ALREADY_OPENED afterwards; else the failure of OpenContentStream.
  NS_IMETHOD Open(nsIInputStream** result) override;
  // NS_ERROR_NULL_POINTER for a null listener, the opening errors of Open except that of
  // the content itself (it is reported through OnStopRequest), and NS_ERROR_NOT_AVAILABLE
  // when the calling thread has no event queue.
  NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) override;

 protected:
  nsBaseChannel();
  virtual ~nsBaseChannel();

  // The content, read once; may set mContentLength.
  virtual nsresult OpenContentStream(nsIInputStream** result) = 0;

  void Step() override;
  nsISupports* StepOwner() override { return static_cast<ChannelInterface*>(this); }

  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  PRInt32 mContentLength = -1;
  bool mOpened = false;
  bool mPending = false;

 private:
  enum class State { kStart, kData, kDone };
  nsresult PostStep();
  bool DeliverChunk();
  void Stop();

  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsLoadFlags mLoadFlags = nsIRequest::LOAD_NORMAL;
  nsCString mContentType;
  nsCString mContentCharset;
  std::atomic<nsresult> mStatus{NS_OK};

  State mState = State::kStart;
  PRInt32 mSuspendCount = 0;
  bool mStepDeferred = false;  // a step came while suspended; Resume posts it again
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsISupports> mContext;
  nsCOMPtr<nsIInputStream> mStream;
  nsCOMPtr<nsIEventQueue> mQueue;
  nsCOMPtr<nsIInputStream> mLentFace;
  nsLentInputStream* mLent = nullptr;  // held through mLentFace
  std::unique_ptr<char[]> mChunk;
  PRUint32 mChunkLength = 0;
  PRUint32 mChunkPos = 0;
  PRUint32 mOffset = 0;
};

#endif
