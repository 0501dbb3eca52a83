// nsIFactory: makes instances of one component class.
#ifndef QUILMIME_PLATFORM_NSIFACTORY_H
#define QUILMIME_PLATFORM_NSIFACTORY_H

#include "nsISupports.h"

class nsIFactory : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x52206d24, 0x0dfa, 0x4f5f, {0x8c, 0x6f, 0x9b, 0x39, 0x9b, 0x8a, 0x8d, 0xf1}})
  // NS_ERROR_NO_AGGREGATION for a non-null outer object, NS_ERROR_OUT_OF_MEMORY,
  // NS_ERROR_NO_INTERFACE when the object lacks iid.
  NS_IMETHOD CreateInstance(nsISupports* outer, REFNSIID iid, void** result) = 0;
  NS_IMETHOD LockFactory(PRBool lock) = 0;
};

#endif
