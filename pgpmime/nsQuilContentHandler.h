// nsQuilContentHandler: the content-type handler (nsIMimeContentTypeHandler) that hands
// the host's MIME library two classes of ours: MimeDummy, for the private dummy type,
// which finds the host's encrypted-part class as the superclass of its sibling, and
// MimeEncryptedQuil, derived from that class, whose crypto hooks drive nsQuilMimeDecrypt.
// The class records and the two class pointers are process-wide, filled once found and
// never reset. Main thread only (script calls and the host's rendering); nothing locked.
#ifndef QUILMIME_PGPMIME_NSQUILCONTENTHANDLER_H
#define QUILMIME_PGPMIME_NSQUILCONTENTHANDLER_H

#include "nsIMimeContentTypeHandler.h"
#include "nsMimeClassRecords.h"
#include "nsString.h"

class nsQuilContentHandler : public nsIMimeContentTypeHandler {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsQuilContentHandler();

  // NS_ERROR_NOT_IMPLEMENTED.
  NS_IMETHOD GetContentType(char** contentType) override;
  // MimeDummy for the dummy type; MimeEncryptedQuil for multipart/encrypted and
  // application/pgp once both host classes are known. NS_ERROR_FAILURE for any other
  // type, or for an encrypted type before the classes are known; NS_ERROR_NULL_POINTER
  // for a null out pointer; the object-class access component's failures unchanged.
  NS_IMETHOD CreateContentTypeHandlerClass(const char* contentType, MimeContentTypeHandlerInit* initStruct,
                                           MimeObjectClass** objClass) override;

  // Registers the handler's factory for contentType (the dummy type or
  // "multipart/encrypted") under the host's content-type handler prefix, replacing an
  // earlier registration. NS_ERROR_INVALID_ARG for another type; the factory's and the
  // component manager's failures unchanged.
  static nsresult Register(const char* contentType);

 protected:
  virtual ~nsQuilContentHandler();

 private:
  nsCString mContentType;
};

// The host's container class (from its object-class access component) and its
// encrypted-part class (found by MimeDummy); null until known.
extern MimeObjectClass* mimeContainerClassP;
extern MimeObjectClass* mimeEncryptedClassP;

// The two class records.
extern MimeContainerClass MimeDummy;
extern MimeEncryptedClass MimeEncryptedQuil;

#endif
