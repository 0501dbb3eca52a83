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
  // Why the message was refused although it reads as multipart/signed, in words for a
  // person: a message that readers could take apart in more than one way ("the signed
  // part's header block has two Content-Type fields"), or one with a header block larger
  // than the verifier reads, NS_QUILMIMEVERIFY_MAX_HEADER_BYTES ("its header block is too
  // large: it does not end within 16000 bytes"). Empty while reading goes on, and for a
  // message that was verified or that failed for another reason. NS_OK.
  NS_IMETHOD GetRefusal(nsACString& refusal) = 0;
};

// The largest header block the verifier reads, the message's own and each part's.
#define NS_QUILMIMEVERIFY_MAX_HEADER_BYTES 16000

#endif
