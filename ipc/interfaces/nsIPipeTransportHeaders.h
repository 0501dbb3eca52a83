// nsIPipeTransportHeaders: receives the header block found at the head of a child's
// output. Called on the thread that started the read (or the reader thread, without a
// proxy).
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORTHEADERS_H
#define QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORTHEADERS_H

#include "nsISupports.h"

class nsIPipeTransportHeaders : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x38d87a6a, 0xa02d, 0x4ccc, {0x98, 0x62, 0x79, 0x86, 0x2a, 0x90, 0xff, 0x21}})
  // headers: count bytes, the empty line that ends the block included. *contentLength is
  // preset to -1 by the caller. A failure means the bytes are not headers: they are
  // passed on as ordinary data.
  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32* contentLength) = 0;
};

#endif
