// nsIPipeTransportListener: the face of a pipe transport that its stdout poller calls
// when the child's output starts and ends (directly, or through a synchronous proxy that
// runs the call on the thread that started the read).
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORTLISTENER_H
#define QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORTLISTENER_H

#include "ipc/interfaces/nsIPipeTransportHeaders.h"

class nsIPipeTransportListener : public nsIPipeTransportHeaders {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1246b987, 0x3060, 0x4bbc, {0xa7, 0x21, 0xad, 0xcb, 0x9d, 0x7d, 0x16, 0xbb}})
  // The output starts; a failure stops the reading.
  NS_IMETHOD StartRequest() = 0;
  // The output has ended (or the reading was stopped).
  NS_IMETHOD StopRequest(nsresult status) = 0;
};

#endif
