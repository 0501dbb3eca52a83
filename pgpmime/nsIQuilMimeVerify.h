// nsIQuilMimeVerify: checks the signature of one multipart/signed OpenPGP/MIME message.
// Script code makes one per message and calls Init; from then on the verifier reads the
// message by itself (through a channel on the calling thread's event queue) and reports
// the result to the header sink of the message window. Main thread only.
#ifndef QUILMIME_PGPMIME_NSIQUILMIMEVERIFY_H
#define QUILMIME_PGPMIME_NSIQUILMIMEVERIFY_H

#include "nsISupports.h"
#include "nsIURI.h"
#include "nsString.h"

class nsIMsgWindow;

class nsIQuilMimeVerify : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xf7d4a299, 0x6bf7, 0x4207, {0x9a, 0xb7, 0x34, 0xce, 0x47, 0x8f, 0x5e, 0x35}})

  // Opens a channel on uri and starts reading the message through the verifier's chain
  // of listeners. window (may be null) gives the prompter and the header sink that hears
  // the result; uriSpec is handed to the header sink with it. rfc2015 is recorded only.
  // subPartTreatment: the message's own header block may be preceded by a boundary line
  // (a part cut out of a larger message).
  // Errors: NS_ERROR_NULL_POINTER (null uri); the I/O service's and the channel's
  // failures (no channel for the URI), and those of making the listeners, unchanged.
  // Success means only that reading has begun: a malformed message or a failing program
  // shows up later, as the absence of a result.
  NS_IMETHOD Init(nsIURI* uri, nsIMsgWindow* window, const nsACString& uriSpec, PRBool rfc2015,
                  PRBool subPartTreatment) = 0;
};

#endif
