// qhMsgMailNewsUrl: the host's mail URL stand-in (nsIMsgMailNewsUrl): an absolute URI
// spec, taken apart only as far as scheme, host and path, and the message window that
// shows the message. Main thread only.
#ifndef QUILMIME_HOST_QHMSGMAILNEWSURL_H
#define QUILMIME_HOST_QHMSGMAILNEWSURL_H

#include "nsCOMPtr.h"
#include "nsIMsgMailNewsUrl.h"
#include "nsIMsgWindow.h"

class qhMsgMailNewsUrl final : public nsIMsgMailNewsUrl {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetSpec(nsACString& spec) override;
  // NS_ERROR_MALFORMED_URI unless spec starts with a scheme ("mailbox:", "file:", ...).
  NS_IMETHOD SetSpec(const nsACString& spec) override;
  NS_IMETHOD GetScheme(nsACString& scheme) override;
  NS_IMETHOD SchemeIs(const char* scheme, PRBool* result) override;
  // The part after "//" up to the next "/", "?" or "#" ("" without "//").
  NS_IMETHOD GetHost(nsACString& host) override;
  // What follows the host (or the scheme, without "//").
  NS_IMETHOD GetPath(nsACString& path) override;
  // Equal specs, exactly.
  NS_IMETHOD Equals(nsIURI* other, PRBool* result) override;
  // The same spec and window.
  NS_IMETHOD Clone(nsIURI** result) override;
  // NS_ERROR_NOT_IMPLEMENTED: nothing resolves against a message's URL here.
  NS_IMETHOD Resolve(const nsACString& relative, nsACString& result) override;
  NS_IMETHOD GetMsgWindow(nsIMsgWindow** window) override;
  NS_IMETHOD SetMsgWindow(nsIMsgWindow* window) override;

 private:
  ~qhMsgMailNewsUrl() = default;
  PRUint32 SchemeLength() const;  // without the colon; 0 before SetSpec
  PRUint32 PathStart() const;

  nsCString mSpec;
  nsCOMPtr<nsIMsgWindow> mWindow;
};

#endif
