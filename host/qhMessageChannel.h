// qhMessageChannel: the channel a message is displayed through, as the host's message
// display sets it up (nsIChannel). It describes the message -- its URI (a mail URL that
// knows the window), content type, status -- while the host feeds the message's bytes to
// its MIME library itself, so Open and AsyncOpen are not available. Main thread only.
#ifndef QUILMIME_HOST_QHMESSAGECHANNEL_H
#define QUILMIME_HOST_QHMESSAGECHANNEL_H

#include "nsCOMPtr.h"
#include "nsIChannel.h"

class qhMessageChannel final : public nsIChannel {
 public:
  explicit qhMessageChannel(nsIURI* uri);

  NS_DECL_THREADSAFE_ISUPPORTS
  // nsIRequest. The name is the URI's spec. Pending while the display runs (SetPending).
  // Cancel records the status; Suspend and Resume give NS_ERROR_NOT_IMPLEMENTED.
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
  // nsIChannel. The content type is "message/rfc822", the length -1 (not known).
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

  void SetPending(PRBool pending) { mPending = pending; }

 private:
  ~qhMessageChannel() = default;

  nsCOMPtr<nsIURI> mURI;
  nsCOMPtr<nsIURI> mOriginalURI;
  nsCOMPtr<nsISupports> mOwner;
  nsCOMPtr<nsILoadGroup> mLoadGroup;
  nsCOMPtr<nsIInterfaceRequestor> mCallbacks;
  nsCString mContentType{"message/rfc822"};
  nsCString mCharset;
  PRInt32 mContentLength = -1;
  nsLoadFlags mLoadFlags = nsIRequest::LOAD_NORMAL;
  nsresult mStatus = NS_OK;
  PRBool mPending = PR_FALSE;
};

#endif
