// nsIQuilpost: the crypto engine, a service outside the library (contract
// NS_QUILPOST_CONTRACTID) that runs the OpenPGP program. Each job is a start call that
// launches the program and hands back its pipe transport, and a finish call made once the
// caller has fed the program and drained its output. Called on the main thread.
#ifndef QUILMIME_PGPMIME_ENGINE_NSIQUILPOST_H
#define QUILMIME_PGPMIME_ENGINE_NSIQUILPOST_H

#include "nsIRequest.h"
#include "nsISupports.h"
#include "nsString.h"
#include "pgpmime/engine/nsQuilpostFlags.h"

class nsIPipeTransport;
class nsIPrompt;

// Conventions shared by the four methods:
// - parentWindow is the window a dialog would belong to; the library always passes null.
// - prompter may be null (no window to ask through); the engine then asks nothing.
// - Out wide strings (errorMsg, resultDetail1, resultDetail2) are set on every return,
//   success or failure, to a new nsMemory buffer (empty when there is nothing to say) or
//   to null; the caller frees a non-null one with nsMemory::Free. Out pointers must not be
//   null (NS_ERROR_NULL_POINTER).
// - A start call that fails leaves *transport null and returns a failure code; the caller
//   also treats NS_OK with a null transport as a failure. errorMsg then says why, in words
//   fit to show a user (the program is missing, a key is unknown, ...).
class nsIQuilpost : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x5eb2787b, 0xf746, 0x416c, {0xbd, 0xb9, 0x0f, 0xe4, 0xb1, 0xe6, 0x5a, 0x74}})

  // Starts the program that signs and/or encrypts one message entity, as sendFlags asks
  // (QP_SEND_*): OpenPGP/MIME form (QP_SEND_PGP_MIME: a detached armored signature when
  // only signing, an armored encrypted message otherwise) or inline form (a clear-signed
  // text or an armored encrypted text). fromAddress names the signing key, toAddresses
  // the recipients (separated by commas or spaces), hashAlgorithm the digest ("sha256";
  // empty means the program's default). engineFlags is the compose fields' word
  // (QP_ENGINE_*). The program's standard input takes the entity through the returned
  // transport; its standard output goes to listener. With noProxy true the listener is
  // called directly from the transport's reader thread (start, data and stop), so the
  // caller may Join the transport; with noProxy false start and stop reach the calling
  // thread through a proxy.
  // Errors: NS_ERROR_NULL_POINTER (listener or an out pointer null), NS_ERROR_INVALID_ARG
  // (neither sign nor encrypt asked, or encryption without recipients),
  // NS_ERROR_FILE_EXECUTION_FAILED (the program cannot be started), NS_ERROR_FAILURE.
  NS_IMETHOD StartSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags,
                              const nsACString& fromAddress, const nsACString& toAddresses,
                              const nsACString& hashAlgorithm, PRUint32 sendFlags, nsIStreamListener* listener,
                              PRBool noProxy, PRUnichar** errorMsg, nsIPipeTransport** transport) = 0;

  // Ends a sign/encrypt job: waits for the program started by StartSignEncrypt (the
  // caller has closed its input and drained its output), reaps it, and reports.
  // outputLength is the number of bytes of program output the caller received.
  // *exitCode is 0 when the output is a good signature or ciphertext; anything else
  // means the send must fail, and *errorMsg says why. *statusFlags gets QP_STATUS_* bits.
  // Errors: NS_ERROR_NULL_POINTER (transport or an out pointer null); a failure code
  // means the job could not be finished at all (the exit code is then not 0).
  NS_IMETHOD FinishSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags,
                               PRUint32 sendFlags, PRInt32 outputLength, nsIPipeTransport* transport,
                               PRUint32* statusFlags, PRUnichar** errorMsg, PRInt32* exitCode) = 0;

  // Starts the program that decrypts and/or verifies data fed to its standard input.
  // signatureOnly: the input is a signed text to verify, nothing is to be decrypted.
  // skipOutput: the caller does not want the plaintext (the program's standard output
  // carries nothing of use). With a listener, the engine starts the asynchronous read of
  // the program's output into it (noProxy as for StartSignEncrypt). With a null listener
  // the output is left unread, for the caller to open (OpenInputStream on the transport).
  // Errors: NS_ERROR_NULL_POINTER (an out pointer null), NS_ERROR_FILE_EXECUTION_FAILED,
  // NS_ERROR_FAILURE.
  NS_IMETHOD StartDecryptVerify(nsISupports* parentWindow, nsIPrompt* prompter, PRBool signatureOnly,
                                PRBool skipOutput, nsIStreamListener* listener, PRBool noProxy,
                                PRUnichar** errorMsg, nsIPipeTransport** transport) = 0;

  // Ends a decrypt/verify job: waits for the program, reaps it and turns what it said into
  // an exit code (0: decrypted and/or verified good), status flags (QP_STATUS_*) and two
  // texts for the user: resultDetail1 about the signature (who signed, key ID, date) and
  // resultDetail2 about the decryption (what it was encrypted for). flags is
  // QP_DECRYPT_PGP_MIME from the library. outputLength is the number of plaintext bytes
  // the caller received. signatureOnly and skipOutput repeat the start call's values.
  // Errors: NS_ERROR_NULL_POINTER (transport or an out pointer null); a failure code
  // means the job could not be finished at all (the exit code is then not 0).
  NS_IMETHOD FinishDecryptVerify(PRUint32 flags, PRInt32 outputLength, nsIPipeTransport* transport,
                                 PRBool signatureOnly, PRBool skipOutput, PRUint32* statusFlags,
                                 PRUnichar** resultDetail1, PRUnichar** resultDetail2, PRUnichar** errorMsg,
                                 PRInt32* exitCode) = 0;
};

#endif
