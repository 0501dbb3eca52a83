// qhMimeObjectClassAccess: the MIME library's object-class access component
// (nsIMimeObjectClassAccess), which hands out the host's container class. Main thread only.
#ifndef QUILMIME_HOST_QHMIMEOBJECTCLASSACCESS_H
#define QUILMIME_HOST_QHMIMEOBJECTCLASSACCESS_H

#include "nsIMimeObjectClassAccess.h"

class qhMimeObjectClassAccess final : public nsIMimeObjectClassAccess {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetMimeContainerClass(MimeObjectClass** containerClass) override;

 private:
  ~qhMimeObjectClassAccess() = default;
};

#endif
