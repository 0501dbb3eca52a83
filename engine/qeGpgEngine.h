// qeGpgEngine: nsIQuilpost for GnuPG 2. Each start call runs gpg (or, for the detached
// verification of a rebuilt signed text, the verify helper) through the library's pipe
// transport, with its standard error in a pipe console of the job's own; each finish call
// reaps the program and turns its status lines into the exit code, status flags and texts.
// The object keeps no state between calls: a job's console travels with its transport,
// which hands it back (GetConsole) at the finish call. A transport started with a
// listener and noProxy false ends itself when its output ends, console included, so its
// finish call finds no status lines and reports a failure; the library's callers use
// noProxy true with a listener (and Join), or no listener. Main thread.
#ifndef QUILMIME_ENGINE_QEGPGENGINE_H
#define QUILMIME_ENGINE_QEGPGENGINE_H

#include <string>
#include <vector>

#include "engine/qeStatus.h"
#include "pgpmime/engine/nsIQuilpost.h"

class qeGpgEngine final : public nsIQuilpost {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  qeGpgEngine();

  NS_IMETHOD StartSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags,
                              const nsACString& fromAddress, const nsACString& toAddresses,
                              const nsACString& hashAlgorithm, PRUint32 sendFlags, nsIStreamListener* listener,
                              PRBool noProxy, PRUnichar** errorMsg, nsIPipeTransport** transport) override;
  NS_IMETHOD FinishSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags, PRUint32 sendFlags,
                               PRInt32 outputLength, nsIPipeTransport* transport, PRUint32* statusFlags,
                               PRUnichar** errorMsg, PRInt32* exitCode) override;
  NS_IMETHOD StartDecryptVerify(nsISupports* parentWindow, nsIPrompt* prompter, PRBool signatureOnly, PRBool skipOutput,
                                nsIStreamListener* listener, PRBool noProxy, PRUnichar** errorMsg,
                                nsIPipeTransport** transport) override;
  NS_IMETHOD FinishDecryptVerify(PRUint32 flags, PRInt32 outputLength, nsIPipeTransport* transport,
                                 PRBool signatureOnly, PRBool skipOutput, PRUint32* statusFlags,
                                 PRUnichar** resultDetail1, PRUnichar** resultDetail2, PRUnichar** errorMsg,
                                 PRInt32* exitCode) override;

 private:
  ~qeGpgEngine();

  // Starts program with args: a joinable console for its standard error, the transport,
  // and with a listener the asynchronous read into it. On failure nothing is left
  // running and *error says why.
  nsresult StartProgram(const std::string& program, const std::vector<std::string>& args, nsIStreamListener* listener,
                        PRBool noProxy, std::string* error, nsIPipeTransport** transport);
  // Ends the program of a job and gives its status text and exit code. *problem says what
  // went wrong on the way (empty when nothing did).
  nsresult ReapProgram(nsIPipeTransport* transport, std::string* statusText, PRInt32* programExitCode,
                       std::string* problem);
  // ReapProgram, then the verdict on its lines for job.
  nsresult FinishJob(const char* method, nsIPipeTransport* transport, qeJob job, PRInt32 outputLength,
                     qeResult* result);
};

#endif
