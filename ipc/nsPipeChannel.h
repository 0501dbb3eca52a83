// nsPipeChannel: a command's standard output as a channel. It owns one pipe transport,
// is that transport's stream listener and header processor, and passes every
// notification on to the caller's thread (an asynchronous stream listener for the
// listener, an asynchronous proxy for the progress sink).
//
// Threads: everything runs on the thread that called AsyncOpen (the transport's start,
// stop and header calls come there through its synchronous proxy) except OnDataAvailable,
// which comes on the transport's reader thread while Cancel may end the channel. mLock
// guards what that call reads and writes (the state, the flags and length it reports, the
// byte count, the listener and the sink); it is never held across a call to another
// object.
#ifndef QUILMIME_IPC_NSPIPECHANNEL_H
#define QUILMIME_IPC_NSPIPECHANNEL_H

#include <prlock.h>

#include "ipc/interfaces/nsIPipeChannel.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "ipc/interfaces/nsIPipeTransportHeaders.h"
#include "nsCOMPtr.h"
#include "nsIAsyncStreamListener.h"
#include "nsString.h"

class nsPipeChannel final : public nsIPipeChannel, public nsIStreamListener, public nsIPipeTransportHeaders {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsPipeChannel();

  // nsIRequest
  NS_IMETHOD GetName(nsACString& name) override;
  NS_IMETHOD IsPending(PRBool* pending) override;
  NS_IMETHOD GetStatus(nsresult* status) override;
  NS_IMETHOD Cancel(nsresult status) override;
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
  NS_IMETHOD GetContentType(nsACString& contentType) override;
  NS_IMETHOD SetContentType(const nsACString& contentType) override;
  NS_IMETHOD GetContentCharset(nsACString& charset) override;
  NS_IMETHOD SetContentCharset(const nsACString& charset) override;
  NS_IMETHOD GetContentLength(PRInt32* length) override;
  NS_IMETHOD SetContentLength(PRInt32 length) override;
  NS_IMETHOD Open(nsIInputStream** result) override;
  NS_IMETHOD AsyncOpen(nsIStreamListener* listener, nsISupports* context) override;
  // nsIPipeChannel
  NS_IMETHOD Init(nsIURI* uri, const char* executable, const char** args, PRUint32 argCount, const char** env,
                  PRUint32 envCount, PRUint32 timeoutMS, const char* killString, PRBool noMimeHeaders,
                  PRBool mergeStderr, PRBool keepOriginalURI, nsIPipeListener* console) override;
  // nsIStreamListener, called by the transport.
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;
  // nsIPipeTransportHeaders, called by the transport with the head of the output.
  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) override;

 private:
  enum class ChannelState : PRInt32 { kCreated = 0, kOpen = 1, kDone = 2 };

  ~nsPipeChannel();

  nsIRequest* AsRequest() { return static_cast<nsIPipeChannel*>(this); }
  // The end of a read: state done, out of the load group, the listener and the progress
  // sink told, the transport released. Runs once (later calls give NS_OK).
  nsresult StopReading(nsISupports* context, nsresult status);
  nsresult Finalize(bool fromDestructor);
  // The steps of ParseMimeHeaders.
  void SniffContentType(const nsCString& trimmed, const char* headers, PRUint32 count);
  nsresult ParseHeaderLines(const nsCString& block);
  nsresult ParseHeader(const nsCString& line);

  bool mFinalized = false;
  bool mKeepOriginalURI = false;
  ChannelState mChannelState = ChannelState::kCreated;  // mLock
  nsresult mStatus = NS_OK;
  bool mNoMimeHeaders = false;
  nsLoadFlags mLoadFlags = 0;  // mLock
  nsCString mContentType;
  nsCString mContentCharset;
  PRInt32 mContentLength = -1;  // mLock
  nsCString mHeaderContentType;
  PRInt32 mHeaderContentLength = -1;
  PRUint32 mBytesReceived = 0;  // mLock
  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
  nsCOMPtr<nsIRequest> mTransportRequest;
  nsCOMPtr<nsIAsyncStreamListener> mAsyncListener;  // mLock
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsCOMPtr<nsIInterfaceRequestor> mNotificationCallbacks;
  nsCOMPtr<nsIProgressEventSink> mProgressSink;  // mLock

  PRLock* mLock;
  // The context given to AsyncOpen, for a stop that Cancel delivers itself.
  nsCOMPtr<nsISupports> mContext;
  // AsyncOpen has started a read, and OnStartRequest has been passed on; Cancel finishes
  // such a read itself, since the transport tells nobody of a cancelled end.
  bool mReadOpened = false;
  bool mReadStarted = false;
};

#endif
