// nsIStdinWriter: copies a stream into a child's standard input on a thread of its own.
#ifndef QUILMIME_IPC_INTERFACES_NSISTDINWRITER_H
#define QUILMIME_IPC_INTERFACES_NSISTDINWRITER_H

#include <prio.h>

#include "nsIInputStream.h"

class nsIStdinWriter : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x2f8382cd, 0x502f, 0x4afc, {0xb9, 0x5d, 0xf5, 0xcb, 0x97, 0x14, 0xd6, 0xc8}})
  // Copies count bytes of inputStream into pipe. With closeAfterWrite the writer owns
  // pipe and closes it, and the stream, when the copy ends; otherwise it only borrows
  // pipe. The thread's failure is returned.
  NS_IMETHOD WriteFromStream(nsIInputStream* inputStream, PRUint32 count, PRFileDesc* pipe,
                             PRBool closeAfterWrite) = 0;
  virtual ~nsIStdinWriter() = default;
};

#endif
