// nsQuilMimeService: registers the content handler with the component manager -- for the
// private dummy type when it is made, for multipart/encrypted at Init once MimeDummy has
// found the host's encrypted-part class -- and offers script code GetNodeText and a list
// of strings. Main thread only; nothing locked.
#ifndef QUILMIME_PGPMIME_NSQUILMIMESERVICE_H
#define QUILMIME_PGPMIME_NSQUILMIMESERVICE_H

#include <vector>

#include "pgpmime/nsIQuilMimeService.h"

class nsQuilMimeService : public nsIQuilMimeService {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsQuilMimeService();

  NS_IMETHOD Init() override;
  NS_IMETHOD GetInitialized(PRBool* initialized) override;
  NS_IMETHOD GetVersion(char** version) override;
  NS_IMETHOD GetNodeText(nsIDOMNode* node, const PRUnichar* findStr, nsAString& text) override;
  NS_IMETHOD AddListEntry(const nsACString& entry) override;
  NS_IMETHOD RemoveListEntry(const nsACString& entry) override;
  NS_IMETHOD HasListEntry(const nsACString& entry, PRBool* found) override;

 protected:
  virtual ~nsQuilMimeService();

 private:
  PRBool mDummyHandlerRegistered = PR_FALSE;
  PRBool mInitialized = PR_FALSE;
  std::vector<nsCString> mStringList;
};

#endif
