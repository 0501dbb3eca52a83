// nsIPipeListener: a stream listener that collects bytes (a console or a buffer) and can
// also be fed through a pipe of its own, whose write end a child inherits as its standard
// error. Implementations are called from several threads (see each class).
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPELISTENER_H
#define QUILMIME_IPC_INTERFACES_NSIPIPELISTENER_H

#include <prio.h>

#include "nsIRequest.h"

class nsIPipeListener : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x73471969, 0x79ce, 0x433c, {0xbd, 0xd9, 0x39, 0x11, 0x48, 0x27, 0xce, 0x69}})
  // Start and stop notifications go to observer with context in place of the caller's
  // context. Null clears both.
  NS_IMETHOD Observe(nsIRequestObserver* observer, nsISupports* context) = 0;
  NS_IMETHOD GetJoinable(PRBool* joinable) = 0;
  // Closes the listener's own write end and waits until its reader has taken in
  // everything the other writers wrote. NS_ERROR_FAILURE when not opened joinable.
  NS_IMETHOD Join() = 0;
  // Ends the listener: nothing more is stored; the pipe's write end is closed.
  NS_IMETHOD Shutdown() = 0;
  // The raw bytes (NULs kept) and their count, in an nsMemory allocation with a
  // terminating NUL; marks everything as read. NS_ERROR_NULL_POINTER,
  // NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetByteData(PRUint32* count, char** data) = 0;
  NS_IMETHOD GetOverflowed(PRBool* overflowed) = 0;
  // Appends a NUL-terminated text.
  NS_IMETHOD Write(const char* text) = 0;
  // Appends count bytes.
  NS_IMETHOD WriteBuf(const char* buffer, PRUint32 count) = 0;
  // The inheritable write end of the listener's pipe; it stays the listener's (the caller
  // never closes it). NS_ERROR_FAILURE when there is none (not open, joined, shut down).
  NS_IMETHOD GetFileDesc(PRFileDesc** fd) = 0;
};

#endif
