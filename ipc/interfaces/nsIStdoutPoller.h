// nsIStdoutPoller: the reader of a child's standard output for a pipe transport. The
// transport calls it from its own thread; the poller's work runs on a thread of its own.
#ifndef QUILMIME_IPC_INTERFACES_NSISTDOUTPOLLER_H
#define QUILMIME_IPC_INTERFACES_NSISTDOUTPOLLER_H

#include "ipc/interfaces/nsIPipeTransportListener.h"
#include "nsIOutputStream.h"

class nsIStdoutPoller : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xb1bb2791, 0xb91f, 0x4a7b, {0x95, 0xd9, 0x1f, 0x7d, 0x91, 0xc5, 0x5a, 0x3a}})
  // Starts the reader thread: the data goes to outputStream (null: read and dropped),
  // header search (up to headersMaxSize bytes; 0: none) and start and stop calls to
  // pipeListener (null: none). The thread's failure is returned.
  NS_IMETHOD AsyncStart(nsIOutputStream* outputStream, nsIPipeTransportListener* pipeListener, PRBool joinable,
                        PRUint32 headersMaxSize) = 0;
  // Tells the reader to stop; *alreadyInterrupted (when given) says whether it had been.
  NS_IMETHOD Interrupt(PRBool* alreadyInterrupted) = 0;
  // True once the poller was told to stop or has stopped. NS_ERROR_NULL_POINTER.
  NS_IMETHOD IsInterrupted(PRBool* interrupted) = 0;
  // Waits for the reader thread. NS_ERROR_FAILURE when it was not started joinable.
  NS_IMETHOD Join() = 0;
  NS_IMETHOD GetLoggingEnabled(PRBool* enabled) = 0;
  // With logging on, every chunk read is copied to the transport's console as well.
  NS_IMETHOD SetLoggingEnabled(PRBool enabled) = 0;
  virtual ~nsIStdoutPoller() = default;
};

#endif
