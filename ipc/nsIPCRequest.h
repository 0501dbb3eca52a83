// nsIPCRequest: the request handle that ExecAsync hands out. It holds the transport that
// runs the child and the listeners of its output and error text. Main thread only.
#ifndef QUILMIME_IPC_NSIPCREQUEST_H
#define QUILMIME_IPC_NSIPCREQUEST_H

#include "ipc/interfaces/nsIIPCRequest.h"
#include "nsCOMPtr.h"
#include "nsString.h"

class nsIPCRequest final : public nsIIPCRequest {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsIPCRequest();

  NS_IMETHOD Init(const char* command, nsIPipeTransport* pipeTransport, nsIPipeListener* stdoutConsole,
                  nsIPipeListener* stderrConsole) override;
  NS_IMETHOD IsPending(PRBool* pending) override;
  NS_IMETHOD Close(PRBool abort) override;
  NS_IMETHOD GetCommand(char** command) override;
  NS_IMETHOD GetPipeTransport(nsIPipeTransport** pipeTransport) override;
  NS_IMETHOD GetStdoutConsole(nsIPipeListener** stdoutConsole) override;
  NS_IMETHOD GetStderrConsole(nsIPipeListener** stderrConsole) override;

 private:
  ~nsIPCRequest() override;

  nsCString mCommand;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
  nsCOMPtr<nsIPipeListener> mStdoutConsole;
  nsCOMPtr<nsIPipeListener> mStderrConsole;
};

#endif
