// nsQuilMsgComposeFactory: a factory of compose hooks (nsQuilMsgCompose), which a host
// can put in the place of its composer's own security hook factory. Its count is a plain
// one: it is used on the main thread only.
#ifndef QUILMIME_PGPMIME_NSQUILMSGCOMPOSEFACTORY_H
#define QUILMIME_PGPMIME_NSQUILMSGCOMPOSEFACTORY_H

#include "nsIFactory.h"

class nsQuilMsgComposeFactory : public nsIFactory {
 public:
  NS_DECL_ISUPPORTS

  nsQuilMsgComposeFactory();

  // A new compose hook queried for iid. NS_ERROR_NULL_POINTER for a null result; the
  // outer object is not looked at. NS_ERROR_OUT_OF_MEMORY, or the query's failure (the
  // new object is then destroyed at once).
  NS_IMETHOD CreateInstance(nsISupports* outer, REFNSIID iid, void** result) override;
  // Does nothing. NS_OK.
  NS_IMETHOD LockFactory(PRBool lock) override;

 protected:
  virtual ~nsQuilMsgComposeFactory();
};

#endif
