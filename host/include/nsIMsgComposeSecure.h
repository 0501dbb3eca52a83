// nsIMsgComposeSecure: the composer's security hook. When a message is sent or saved the
// composer asks the hook whether the message needs cryptographic encapsulation; if so it
// writes the message's top-level header lines itself, then hands the hook its output
// stream, pushes the body entity (its MIME header block, an empty line, its content)
// through MimeCryptoWriteBlock in blocks, and finishes. Main thread only.
#ifndef QUILMIME_HOST_NSIMSGCOMPOSESECURE_H
#define QUILMIME_HOST_NSIMSGCOMPOSESECURE_H

#include "nsISupports.h"

class nsIMsgCompFields;
class nsIMsgIdentity;
class nsIMsgSendReport;
class nsOutputFileStream;

class nsIMsgComposeSecure : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xfe446a19, 0x8d60, 0x474a, {0x90, 0xa8, 0x14, 0x97, 0xee, 0x2d, 0x50, 0x35}})

  // *result: true when the hook must encapsulate this message; false means the composer
  // writes the message itself and calls nothing more. A failure code stops the send.
  NS_IMETHOD RequiresCryptoEncapsulation(nsIMsgIdentity* identity, nsIMsgCompFields* fields,
                                         PRBool* result) = 0;
  // Starts an encapsulation. stream is the composer's output (not owned; it outlives the
  // hook's use); recipients is the composer's recipient list; saveOnly is true when the
  // message is being saved as a draft rather than sent. A failure code stops the send.
  NS_IMETHOD BeginCryptoEncapsulation(nsOutputFileStream* stream, const char* recipients,
                                      nsIMsgCompFields* fields, nsIMsgIdentity* identity,
                                      nsIMsgSendReport* report, PRBool saveOnly) = 0;
  // Ends the encapsulation; abort is true when the send was cancelled or failed. A
  // failure code fails the send (the message is not sent).
  NS_IMETHOD FinishCryptoEncapsulation(PRBool abort, nsIMsgSendReport* report) = 0;
  // One block of the body entity, length bytes (any split; length may be 0). A failure
  // code stops the send.
  NS_IMETHOD MimeCryptoWriteBlock(const char* buffer, PRInt32 length) = 0;
};

#endif
