// nsIMimeObjectClassAccess: the host MIME library's object-class access component
// (created by NS_MIMEOBJECTCLASSACCESS_CID). It hands out the container class record, so
// that an extension can derive a class of its own from it. The encrypted-part class is
// not handed out. Main thread only.
#ifndef QUILMIME_HOST_NSIMIMEOBJECTCLASSACCESS_H
#define QUILMIME_HOST_NSIMIMEOBJECTCLASSACCESS_H

#include "nsISupports.h"
#include "nsMimeClassRecords.h"

class nsIMimeObjectClassAccess : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x59f35b6f, 0x0599, 0x4ac4, {0x9c, 0x44, 0xc9, 0xc6, 0x4a, 0x84, 0x48, 0x66}})

  // *containerClass: the host's container class, a MimeContainerClass record (its
  // instances are MimeContainer), valid for the rest of the process. Its add_child hook
  // is the one to call to add a child. NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetMimeContainerClass(MimeObjectClass** containerClass) = 0;
};

#endif
