// nsIIPCBuffer: a pipe listener that collects a byte stream in memory up to a limit and,
// past it, drops the rest or spills everything into a private temporary file; the data
// is then read back as bytes, as text or as an input stream. Any thread may feed it (see
// nsIPCBuffer for which threads touch what).
#ifndef QUILMIME_IPC_INTERFACES_NSIIPCBUFFER_H
#define QUILMIME_IPC_INTERFACES_NSIIPCBUFFER_H

#include "ipc/interfaces/nsIPipeListener.h"
#include "nsIURI.h"

class nsIIPCBuffer : public nsIPipeListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x9bbbc10c, 0x0d63, 0x45db, {0x94, 0xe4, 0x11, 0x72, 0x5c, 0xd8, 0x0b, 0x8e}})
  // Sets the memory limit and whether an overflow spills to a temporary file.
  // NS_ERROR_OUT_OF_MEMORY when the buffer's lock could not be made.
  NS_IMETHOD Open(PRInt32 maxBytes, PRBool overflowFile) = 0;
  // Loads uri into the buffer through the I/O service: blocking when synchronous (the
  // data is complete on return), else through the channel's asynchronous open on the
  // calling thread's event queue. observer, when given, hears the start and the stop with
  // context. Failures of the channel and of storing the data are returned.
  NS_IMETHOD OpenURI(nsIURI* uri, PRInt32 maxBytes, PRBool synchronous, nsIRequestObserver* observer,
                     nsISupports* context) = 0;
  // The collected data as a stream (the buffer's own input-stream face), from its start.
  // NS_ERROR_NOT_INITIALIZED before OnStopRequest; NS_ERROR_FAILURE when the temporary
  // file cannot be opened. Reading to the end releases the data and the file.
  NS_IMETHOD OpenInputStream(nsIInputStream** result) = 0;
  // The bytes kept in memory as one NUL-terminated string, each NUL byte shown as '0'
  // (nsMemory). NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetData(char** data) = 0;
  // Whether OnStopRequest has come. NS_ERROR_INVALID_ARG for a null pointer.
  NS_IMETHOD GetStopped(PRBool* stopped) = 0;
  // Every byte written so far, kept or not. NS_ERROR_INVALID_ARG for a null pointer.
  NS_IMETHOD GetTotalBytes(PRUint32* totalBytes) = 0;
};

#endif
