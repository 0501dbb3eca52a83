// nsIMimeContentTypeHandler: lets an extension supply the class the host's MIME library
// renders a content type with. The library looks for a handler under
// NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX + the part's type (lower case) for every
// part it meets, creates one with CreateInstance, and asks it for the class before it
// falls back to its own classes. Main thread only.
#ifndef QUILMIME_HOST_NSIMIMECONTENTTYPEHANDLER_H
#define QUILMIME_HOST_NSIMIMECONTENTTYPEHANDLER_H

#include "nsISupports.h"
#include "nsMimeClassRecords.h"

// What the host tells the handler and the handler tells the host, beside the class.
struct MimeContentTypeHandlerInit {
  // Set by the handler: show the type's parts inline even where they are marked as
  // attachments. The host passes PR_FALSE in. This host shows every part inline.
  PRBool force_inline_display;
};

class nsIMimeContentTypeHandler : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xf61b6497, 0xa283, 0x4982, {0xa4, 0x9b, 0x0a, 0x62, 0xe3, 0xcf, 0x52, 0x2f}})

  // The type this handler is for, as a new nsMemory string. The host does not call it.
  NS_IMETHOD GetContentType(char** contentType) = 0;
  // The class record for parts of contentType (the type as the part declared it, lower
  // case, without parameters). Success with a record: the host renders the part with it.
  // A failure code, or a null record, makes the host use its own class for the type.
  // The record must stay valid for the rest of the process.
  NS_IMETHOD CreateContentTypeHandlerClass(const char* contentType, MimeContentTypeHandlerInit* initStruct,
                                           MimeObjectClass** objClass) = 0;
};

#endif
