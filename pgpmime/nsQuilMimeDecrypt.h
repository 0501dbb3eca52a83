// nsQuilMimeDecrypt: the decryptor of one encrypted part. It keeps the part's encrypted
// data in an IPC buffer (through a MIME-mode filter for a multipart/encrypted body), and
// at Finish has the crypto engine start the program, feeds it the buffer from the
// transport's writer thread and passes the program's output to the MIME library's output
// function. Its calls come on the main thread, inside the MIME library's parsing; Finish
// blocks it while the program runs.
#ifndef QUILMIME_PGPMIME_NSQUILMIMEDECRYPT_H
#define QUILMIME_PGPMIME_NSQUILMIMEDECRYPT_H

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIPipeFilterListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "nsCOMPtr.h"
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
  nsresult FinishAux(nsIMsgWindow* window);
  // Ends the buffered input: the part filter's stop and its end-line check, the buffer's.
  nsresult EndInput();
  // Reads the program's output to its end into mOutputFun.
  nsresult PassOutput(nsIInputStream* output);
  nsresult Finalize();

  PRBool mInitialized = PR_FALSE;
  PRBool mSignatureOnly = PR_FALSE;
  PRBool mRfc2015 = PR_FALSE;
  MimeOutputFn mOutputFun = nullptr;
  void* mOutputClosure = nullptr;
  PRInt32 mOutputLength = 0;
  nsCOMPtr<nsIIPCBuffer> mInputBuffer;
  nsCOMPtr<nsIPipeFilterListener> mPartListener;
  nsCOMPtr<nsIPipeTransport> mPipeTransport;
};

#endif
