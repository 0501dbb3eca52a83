// nsIPipeTransport: one external program run as a child process with piped standard
// input and output; its standard error goes to a console or into the output. Called on
// the thread that made it (in practice the main thread), but for the input stream it
// hands out, which may be read on any thread.
#ifndef QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORT_H
#define QUILMIME_IPC_INTERFACES_NSIPIPETRANSPORT_H

#include "ipc/interfaces/nsIPipeListener.h"
#include "ipc/interfaces/nsIPipeTransportHeaders.h"
#include "nsIOutputStream.h"
#include "nsIRequest.h"

class nsIPipeTransport : public nsIRequest {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xcec5f780, 0xc68a, 0x4a88, {0x8b, 0xa0, 0x92, 0x29, 0xee, 0xdd, 0xfa, 0xec}})

  // Starts executable with args (argCount strings, the program not included) and, when
  // envCount > 0, the environment env in place of the library's. timeoutMS 0 means one
  // hour. killString (null: none) is written to the child's input before it is killed.
  // noProxy: the start and stop calls of AsyncRead run on the reader thread, and Join
  // may be used. mergeStderr: standard error goes into the output; otherwise to console,
  // or with a null console to the IPC service's console.
  // NS_ERROR_ALREADY_INITIALIZED (second Init), NS_ERROR_FILE_EXECUTION_FAILED (the
  // program cannot be started), NS_ERROR_FAILURE (no pipe), NS_ERROR_OUT_OF_MEMORY, or
  // the console's failure.
  NS_IMETHOD Init(const char* executable, const char** args, PRUint32 argCount, const char** env,
                  PRUint32 envCount, PRUint32 timeoutMS, const char* killString, PRBool noProxy,
                  PRBool mergeStderr, nsIPipeListener* console) = 0;
  // Splits command into a program and its arguments (blanks separate; single and double
  // quotes group; a backslash takes the next character as it is) and calls Init.
  // NS_ERROR_FAILURE for a blank command or an unmatched quote.
  NS_IMETHOD InitCommand(const char* command, const char** env, PRUint32 envCount, PRUint32 timeoutMS,
                         const char* killString, PRBool noProxy, PRBool mergeStderr,
                         nsIPipeListener* console) = 0;
  NS_IMETHOD GetConsole(nsIPipeListener** console) = 0;
  // The transport as a stream listener that pumps what it receives into the child's
  // input and closes it at the stop. NS_ERROR_NOT_INITIALIZED.
  NS_IMETHOD GetListener(nsIStreamListener** listener) = 0;
  NS_IMETHOD GetHeaderProcessor(nsIPipeTransportHeaders** processor) = 0;
  // Set before AsyncRead: the header block at the head of the output goes to processor.
  NS_IMETHOD SetHeaderProcessor(nsIPipeTransportHeaders* processor) = 0;
  // NS_ERROR_NOT_INITIALIZED before Init.
  NS_IMETHOD GetLoggingEnabled(PRBool* enabled) = 0;
  NS_IMETHOD SetLoggingEnabled(PRBool enabled) = 0;
  // The child's output as a blocking stream (a read of 0 bytes: the output has ended).
  // NS_ERROR_NOT_INITIALIZED, NS_ERROR_NOT_AVAILABLE (the output is taken already).
  NS_IMETHOD OpenInputStream(PRUint32 offset, PRUint32 count, PRUint32 flags, nsIInputStream** stream) = 0;
  // The transport as a blocking output stream into the child's input.
  // NS_ERROR_NOT_INITIALIZED.
  NS_IMETHOD OpenOutputStream(PRUint32 offset, PRUint32 count, PRUint32 flags, nsIOutputStream** stream) = 0;
  // Pushes the child's output to listener (null: read and dropped); the transport is the
  // request. NS_ERROR_NULL_POINTER, NS_ERROR_NOT_INITIALIZED, NS_ERROR_NOT_AVAILABLE.
  NS_IMETHOD AsyncRead(nsIStreamListener* listener, nsISupports* context, PRUint32 offset, PRUint32 count,
                       PRUint32 flags, nsIRequest** request) = 0;
  // True while the output is still being read.
  NS_IMETHOD IsAttached(PRBool* attached) = 0;
  // Closes the child's input and waits until its output has been read to the end.
  // NS_ERROR_FAILURE outside noProxy mode.
  NS_IMETHOD Join() = 0;
  // Ends the child (kill string, input closed, killed, reaped) and the reading.
  NS_IMETHOD Terminate() = 0;
  // The child's exit code, reaping it (256 when it had to be killed).
  // NS_ERROR_FAILURE while the output is still being read; NS_ERROR_NOT_AVAILABLE when
  // the child's status could not be collected (a host that ignores SIGCHLD has the
  // system reap its children): *exitCode is then left as it was.
  NS_IMETHOD ExitCode(PRInt32* exitCode) = 0;
  // Writes all count bytes to the child's input, blocking. NS_ERROR_NOT_INITIALIZED,
  // NS_BASE_STREAM_CLOSED (input closed or transport ended), NS_ERROR_FAILURE.
  NS_IMETHOD WriteSync(const char* buffer, PRUint32 count) = 0;
  NS_IMETHOD CloseStdin() = 0;
  // Copies count bytes of inputStream into the child's input on a thread of its own; with
  // closeAfterWrite the input is handed over and closed at the end of the copy.
  // NS_ERROR_NOT_INITIALIZED, NS_BASE_STREAM_CLOSED, NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD WriteAsync(nsIInputStream* inputStream, PRUint32 count, PRBool closeAfterWrite) = 0;
  // Writes command and reads the output up to prompt (or maxOutputLen bytes, or the end);
  // *result is a PL_strdup copy the caller frees. NS_ERROR_NOT_AVAILABLE while AsyncRead
  // reads the output.
  NS_IMETHOD ExecPrompt(const char* command, const char* prompt, PRInt32 maxOutputLen, PRBool clearPrev,
                        char** result) = 0;
  NS_IMETHOD GetBufferSegmentSize(PRUint32* size) = 0;
  NS_IMETHOD SetBufferSegmentSize(PRUint32 size) = 0;
  NS_IMETHOD GetBufferMaxSize(PRUint32* size) = 0;
  NS_IMETHOD SetBufferMaxSize(PRUint32 size) = 0;
  NS_IMETHOD GetHeadersMaxSize(PRUint32* size) = 0;
  NS_IMETHOD SetHeadersMaxSize(PRUint32 size) = 0;
};

#endif
