// qhMimeObjectClassAccess: the object-class access component.
#include "host/qhMimeObjectClassAccess.h"

#include "host/qhMimeClasses.h"

// Gives callers a pointer to the one global container class record, through its embedded object
// part; they never own it.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMimeObjectClassAccess, nsIMimeObjectClassAccess)

NS_IMETHODIMP qhMimeObjectClassAccess::GetMimeContainerClass(MimeObjectClass** containerClass) {
  if (!containerClass) return NS_ERROR_NULL_POINTER;
  *containerClass = &mimeContainerClass.object;
  return NS_OK;
}
