// nsQuilMimeDecrypt: the decryptor of one encrypted part. It keeps the part's encrypted
// data in an IPC buffer (through a MIME-mode filter for a multipart/encrypted body), and
// at Finish has the crypto engine start the program, feeds it the buffer from the
// transport's writer thread, holds the program's output (nsHeldData) and passes it to the
// MIME library's output function only once the engine's verdict says the data was
// decrypted. Its calls come on the main thread, inside the MIME library's parsing;
// Finish blocks it while the program runs.
#ifndef QUILMIME_PGPMIME_NSQUILMIMEDECRYPT_H
#define QUILMIME_PGPMIME_NSQUILMIMEDECRYPT_H

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIPipeFilterListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "nsCOMPtr.h"
#include "nsHeldData.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"

class nsQuilMimeDecrypt : public nsIQuilMimeDecrypt {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsQuilMimeDecrypt();

  NS_IMETHOD Init(PRBool signatureOnly, PRBool rfc2015, MimeOutputFn outputFun, void* outputClosure) override;
  NS_IMETHOD Write(const char* buffer, PRUint32 count) override;
  NS_IMETHOD Finish(nsIMsgWindow* window, nsIURI* uri) override;

 protected:
  virtual ~nsQuilMimeDecrypt();

 private:
  // Init's buffer, and its part filter in OpenPGP/MIME mode.
  nsresult MakeInput();
  nsresult FinishAux(nsIMsgWindow* window);
  // Ends the buffered input: the part filter's stop and its end-line check, the buffer's.
  nsresult EndInput();
  // Feeds the program the buffered input and holds its whole output in mPlaintext.
  nsresult RunProgram();
  nsresult HoldOutput(nsIInputStream* output);
  // True when the finish call's flags say the held output may go to the host.
  bool VerdictLetsThrough(PRUint32 statusFlags) const;
  // Hands mPlaintext to mOutputFun in the pieces the MIME library expects, then drops it.
  nsresult PassPlaintext();
  nsresult Finalize();

  PRBool mInitialized = PR_FALSE;
  PRBool mSignatureOnly = PR_FALSE;
  PRBool mRfc2015 = PR_FALSE;
  MimeOutputFn mOutputFun = nullptr;
  void* mOutputClosure = nullptr;
  PRInt32 mOutputLength = 0;  // bytes handed to mOutputFun
  nsHeldData mPlaintext;      // the program's output until the verdict
  nsCOMPtr<nsIIPCBuffer> mInputBuffer;
  nsCOMPtr<nsIPipeFilterListener> mPartListener;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
};

#endif
