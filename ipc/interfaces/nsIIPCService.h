// nsIIPCService: the entry point for running external commands, with the shared console
// that collects the children's standard error, and small random utilities. Main thread.
#ifndef QUILMIME_IPC_INTERFACES_NSIIPCSERVICE_H
#define QUILMIME_IPC_INTERFACES_NSIIPCSERVICE_H

#include "ipc/interfaces/nsIPipeConsole.h"
#include "nsString.h"

class nsIChannel;
class nsIIPCRequest;
class nsIURI;

class nsIIPCService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x4e1ea343, 0xb5ef, 0x42f6, {0x84, 0xfa, 0x4c, 0x1e, 0xd4, 0x41, 0x6e, 0xc2}})
  // A copy of the version text (nsMemory). NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetVersion(char** version) = 0;
  // ExecPipe's output as text, through /bin/sh -c or split; the exit status is not
  // reported, but its failures are ExecPipe's.
  NS_IMETHOD ExecSh(const char* command, char** output) = 0;
  NS_IMETHOD Exec(const char* command, char** output) = 0;
  // Runs command to the end of its output and hands out the output, the error text when
  // asked for, and the exit status. NS_ERROR_FAILURE past 2,000,000 bytes of output (at
  // once: the child is ended, not waited for); NS_ERROR_NOT_AVAILABLE when the child's
  // exit status could not be collected (a host that ignores SIGCHLD), with *status -1
  // and the output and error text still handed out (the caller frees them);
  // NS_ERROR_FILE_EXECUTION_FAILED, NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY. On any
  // other failure nothing is handed out.
  NS_IMETHOD ExecPipe(const char* command, PRBool useShell, const char* preInput, const char* inputData,
                      PRUint32 inputLength, const char** env, PRUint32 envCount, char** outputData,
                      PRUint32* outputLength, char** errorData, PRUint32* errorLength, PRInt32* status) = 0;
  NS_IMETHOD ExecAsync(const char* command, PRBool useShell, const char* preInput, const char* inputData,
                       PRUint32 inputLength, const char** env, PRUint32 envCount, nsIPipeListener* outputListener,
                       nsIPipeListener* errorConsole, nsIRequestObserver* observer, nsIIPCRequest** request) = 0;
  // The shared console with a reference. NS_ERROR_FAILURE for a null pointer or when
  // there is no console (before Init, after Shutdown).
  NS_IMETHOD GetConsole(nsIPipeConsole** console) = 0;
  // A number from the clock. NS_ERROR_NULL_POINTER.
  NS_IMETHOD GetRandomTime(PRUint32* value) = 0;
  // digits hexadecimal digits from the system's noise source (nsMemory).
  // NS_ERROR_NULL_POINTER, NS_ERROR_FAILURE (0 digits), NS_ERROR_INVALID_ARG (more than
  // 2^26 digits), NS_ERROR_NOT_AVAILABLE, NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetRandomHex(PRUint32 digits, char** hex) = 0;
  // The service's cookie: 8 hexadecimal digits, the same for the service's life.
  NS_IMETHOD GetCookie(char** cookie) = 0;
  NS_IMETHOD NewStringChannel(nsIURI* uri, const nsACString& contentType, const nsACString& contentCharset,
                              const char* data, nsIChannel** channel) = 0;
  virtual ~nsIIPCService() = default;
};

#endif
