// nsIProcessInfo: read an environment variable of the host process.
#ifndef QUILMIME_IPC_INTERFACES_NSIPROCESSINFO_H
#define QUILMIME_IPC_INTERFACES_NSIPROCESSINFO_H

#include "nsISupports.h"

class nsIProcessInfo : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x2a642640, 0x0c25, 0x4583, {0xa5, 0xf4, 0xa2, 0x23, 0x2d, 0xfd, 0x91, 0x8f}})
  // *value receives a PL_strdup copy (freed by the caller with PL_strfree) of the
  // variable's value, or of "" when it is not set. NS_ERROR_NULL_POINTER for a null value.
  NS_IMETHOD GetEnv(const char* name, char** value) = 0;
};

#endif
