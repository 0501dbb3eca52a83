// nsIPipeChannel: the standard output of an external command as a network channel. The
// output may open with a web-server-like header block (an optional "HTTP/" status line,
// header lines, an empty line) whose Content-Type and Content-Length become the channel's.
// Called on one thread (in practice the main thread); AsyncOpen delivers every listener
// call on the thread that called it.
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPECHANNEL_H
#define QUILMIME_IPC_INTERFACES_NSIPIPECHANNEL_H

#include "ipc/interfaces/nsIPipeListener.h"
#include "nsIChannel.h"

class nsIPipeChannel : public nsIChannel {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1a586453, 0x320e, 0x4e1d, {0xa6, 0xaf, 0xdb, 0xf7, 0xbd, 0x65, 0xc6, 0xf8}})

  // Starts the command at once (executable, args, env, timeoutMS, killString, mergeStderr
  // and console as for the pipe transport's Init); the command gets no input. uri becomes
  // the channel's URI and original URI; a URL's file extension may give the content type.
  // noMimeHeaders: no header block is looked for. keepOriginalURI: SetOriginalURI changes
  // nothing.
  // NS_ERROR_ALREADY_INITIALIZED (second Init), the MIME type service's failure, the
  // failures of making and starting the transport (NS_ERROR_FILE_EXECUTION_FAILED for a
  // program that cannot be started), NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD Init(nsIURI* uri, const char* executable, const char** args, PRUint32 argCount, const char** env,
                  PRUint32 envCount, PRUint32 timeoutMS, const char* killString, PRBool noMimeHeaders,
                  PRBool mergeStderr, PRBool keepOriginalURI, nsIPipeListener* console) = 0;

  virtual ~nsIPipeChannel() = default;
};

// What the nsIChannel methods give on this channel:
// - GetContentType: "text/plain" while no type is known. SetContentType takes "type;
//   charset=value": the type in lower case without white space, the charset as written.
// - Open: the output as a blocking stream, header block included. NS_ERROR_NOT_INITIALIZED
//   before Init or once the channel has ended; NS_ERROR_NOT_AVAILABLE once the output is
//   taken.
// - AsyncOpen: NS_ERROR_NOT_INITIALIZED likewise; NS_ERROR_NOT_AVAILABLE when the output
//   is taken already; failures of making the asynchronous stream listener. A null
//   listener reads the output and drops it.
// - Cancel: NS_ERROR_FAILURE for NS_OK; ends the command. A read in progress ends with
//   OnStopRequest(status) to the listener.
// - GetName: the URI's spec; NS_ERROR_FAILURE without a URI.

#endif
