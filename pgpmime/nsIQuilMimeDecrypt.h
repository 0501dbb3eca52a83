// nsIQuilMimeDecrypt: decrypts one OpenPGP message while the host's MIME library renders
// it. The library's encrypted-part class makes one per part, feeds it the part's body
// (Write) and asks for the plaintext at the end of the part (Finish), which goes to the
// output function given to Init. Main thread only.
#ifndef QUILMIME_PGPMIME_NSIQUILMIMEDECRYPT_H
#define QUILMIME_PGPMIME_NSIQUILMIMEDECRYPT_H

#include "nsISupports.h"
#include "nsIURI.h"
#include "nsMimeClassRecords.h"

class nsIMsgWindow;

class nsIQuilMimeDecrypt : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x16ad6eee, 0xefa6, 0x4938, {0x85, 0x64, 0x91, 0x06, 0x0a, 0x1f, 0x5a, 0xe8}})

  // signatureOnly is passed to the crypto engine. rfc2015: the body is a
  // multipart/encrypted body, whose second part (the encrypted data) alone is kept.
  // outputFun receives the plaintext with outputClosure, during Finish only.
  // Errors: NS_ERROR_NULL_POINTER (null function or closure); failures of making the
  // buffer or the part filter, unchanged.
  NS_IMETHOD Init(PRBool signatureOnly, PRBool rfc2015, MimeOutputFn outputFun, void* outputClosure) = 0;
  // More of the part's body. Data the filter or the buffer refuses is dropped here and
  // shows as a failed Finish. NS_ERROR_NOT_INITIALIZED before Init or once finalized.
  NS_IMETHOD Write(const char* buffer, PRUint32 count) = 0;
  // Runs the program over what was written and hands the plaintext to the output
  // function; the result goes to the header sink of window (may be null). uri is not
  // used. Errors: NS_ERROR_NOT_INITIALIZED; NS_ERROR_FAILURE for an encrypted part not
  // closed by its boundary line, a failing output function (its status is then the NSPR
  // error) or a non-zero exit code of the program; the engine's and the streams' failures
  // unchanged. After a failure the decryptor is finalized and every later call fails.
  NS_IMETHOD Finish(nsIMsgWindow* window, nsIURI* uri) = 0;

 protected:
  virtual ~nsIQuilMimeDecrypt() = default;
};

#endif
