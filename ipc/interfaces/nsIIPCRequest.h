// nsIIPCRequest: the handle of a command started by the IPC service's ExecAsync, for
// watching it and ending it. Main thread.
#ifndef QUILMIME_IPC_INTERFACES_NSIIPCREQUEST_H
#define QUILMIME_IPC_INTERFACES_NSIIPCREQUEST_H

#include "ipc/interfaces/nsIPipeListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"

class nsIIPCRequest : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x0ca30451, 0x70f2, 0x4738, {0x81, 0xbc, 0xac, 0x82, 0x69, 0xc7, 0xc1, 0x0e}})
  // Keeps the command text and references to the transport and the two listeners (each
  // may be null). Always NS_OK.
  NS_IMETHOD Init(const char* command, nsIPipeTransport* pipeTransport, nsIPipeListener* stdoutConsole,
                  nsIPipeListener* stderrConsole) = 0;
  // True while the child's output is still being read (false once closed).
  // NS_ERROR_NULL_POINTER, or the transport's failure.
  NS_IMETHOD IsPending(PRBool* pending) = 0;
  // Ends the child and lets go of the transport and the listeners; with abort, the
  // listeners are shut down too (otherwise their data stays readable). Always NS_OK.
  NS_IMETHOD Close(PRBool abort) = 0;
  // A copy of the command (nsMemory). NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetCommand(char** command) = 0;
  // The objects with a reference added. NS_ERROR_FAILURE for a null pointer or a missing
  // object (always after Close).
  NS_IMETHOD GetPipeTransport(nsIPipeTransport** pipeTransport) = 0;
  NS_IMETHOD GetStdoutConsole(nsIPipeListener** stdoutConsole) = 0;
  NS_IMETHOD GetStderrConsole(nsIPipeListener** stderrConsole) = 0;
  virtual ~nsIIPCRequest() = default;
};

#endif
