// nsIPCService: the IPC service. It owns the shared console that collects the standard
// error of every child started without a console of its own, hands out small random
// utilities and the cookie, and shuts the console down at "xpcom-shutdown". Main thread
// only; no lock.
#ifndef QUILMIME_IPC_NSIPCSERVICE_H
#define QUILMIME_IPC_NSIPCSERVICE_H

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "nsCOMPtr.h"
#include "nsIObserver.h"
#include "nsString.h"

class nsIPCService final : public nsIIPCService, public nsIObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsIPCService();

  // nsIIPCService
  NS_IMETHOD GetVersion(char** version) override;
  NS_IMETHOD ExecSh(const char* command, char** output) override;
  NS_IMETHOD Exec(const char* command, char** output) override;
  NS_IMETHOD ExecPipe(const char* command, PRBool useShell, const char* preInput, const char* inputData,
                      PRUint32 inputLength, const char** env, PRUint32 envCount, char** outputData,
                      PRUint32* outputLength, char** errorData, PRUint32* errorLength, PRInt32* status) override;
  NS_IMETHOD ExecAsync(const char* command, PRBool useShell, const char* preInput, const char* inputData,
                       PRUint32 inputLength, const char** env, PRUint32 envCount, nsIPipeListener* outputListener,
                       nsIPipeListener* errorConsole, nsIRequestObserver* observer, nsIIPCRequest** request) override;
  NS_IMETHOD GetConsole(nsIPipeConsole** console) override;
  NS_IMETHOD GetRandomTime(PRUint32* value) override;
  NS_IMETHOD GetRandomHex(PRUint32 digits, char** hex) override;
  NS_IMETHOD GetCookie(char** cookie) override;
  NS_IMETHOD NewStringChannel(nsIURI* uri, const nsACString& contentType, const nsACString& contentCharset,
                              const char* data, nsIChannel** channel) override;
  // nsIObserver
  NS_IMETHOD Observe(nsISupports* subject, const char* topic, const PRUnichar* data) override;

  // Run by the factory: opens the shared console and registers for "xpcom-shutdown".
  nsresult Init();
  // Shuts the console down and unregisters; the service stays usable for what needs no
  // console.
  nsresult Shutdown();
  // Creates a transport and starts command in it: through /bin/sh -c when useShell is
  // set, else split by the transport. A null console sends standard error to the shared
  // console. NS_ERROR_NULL_POINTER, or the failure of the transport's creation or start.
  nsresult ExecCommand(const char* command, PRBool useShell, const char** env, PRUint32 envCount,
                       nsIPipeListener* console, nsIPipeTransport** result);

 private:
  ~nsIPCService() override;

  bool mInitialized = false;
  nsCString mCookie;
  nsCOMPtr<nsIPipeConsole> mConsole;
};

#endif
