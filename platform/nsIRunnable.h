// nsIRunnable: a unit of work run on a thread or posted to an event queue.
#ifndef QUILMIME_PLATFORM_NSIRUNNABLE_H
#define QUILMIME_PLATFORM_NSIRUNNABLE_H

#include "nsISupports.h"

class nsIRunnable : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x8649e64a, 0x0af4, 0x423e, {0xa8, 0xa5, 0x9d, 0x28, 0x9f, 0x6e, 0x19, 0x77}})
  NS_IMETHOD Run() = 0;
};

#endif
