// The host MIME library's own classes and its class system: class initialization,
// making, ending and freeing part objects, choosing a part's class (a registered
// content-type handler first, the host's own classes otherwise). Host-internal: the
// library never links these; it reaches the container class through the object-class
// access component and finds the encrypted-part class only as the superclass of a part it
// meets. Main thread only.
#ifndef QUILMIME_HOST_QHMIMECLASSES_H
#define QUILMIME_HOST_QHMIMECLASSES_H

#include "host/qhMimeHeaders.h"
#include "host/qhMimeRenderer.h"
#include "nsMimeClassRecords.h"
#include "nsString.h"

// The host's classes. Object: the base (cuts its body into lines, ignores them).
// Container: holds children. Leaf: shows its body as it was sent. Multipart: a
// multipart/* body cut at its boundary lines into child parts. Message: a header block
// and a body part (the message itself, message/rfc822 parts, decrypted entities).
// Encrypted: drives the crypto hooks of its subclasses. SMIMEStandIn: the host's S/MIME
// class for application/pkcs7-mime; a stand-in that takes the part's body as the
// decrypted entity.
extern MimeObjectClass mimeObjectClass;
extern MimeContainerClass mimeContainerClass;
extern MimeObjectClass mimeLeafClass;
extern MimeContainerClass mimeMultipartClass;
extern MimeContainerClass mimeMessageClass;
extern MimeEncryptedClass mimeEncryptedClass;
extern MimeEncryptedClass mimeSMIMEStandInClass;

// The type the S/MIME stand-in class renders.
#define QH_SMIME_CONTENT_TYPE "application/pkcs7-mime"

// Initializes clazz (and its superclasses) once; 0, or -1 when the class is refused.
int qhMimeClassInit(MimeObjectClass* clazz);
// True when clazz is ancestor or derives from it.
bool qhMimeIsSubclass(const MimeObjectClass* clazz, const MimeObjectClass* ancestor);
// The class for a part of contentType (lower case): the class a content-type handler
// registered for the type hands out, when it is one the host accepts; else the host's own.
MimeObjectClass* qhMimeChooseClass(const nsCString& contentType);

// A new part of clazz, taking ownership of headers (may be null); null on failure (the
// headers are then freed).
MimeObject* qhMimeNew(MimeObjectClass* clazz, MimeHeaders* headers, MimeDisplayOptions* options);
// A child part of parent for the header block headers (adopted; null for none, then the
// type is text/plain): class chosen, made, added to parent, begun. Null on failure.
MimeObject* qhMimeCreateChild(MimeObject* parent, MimeHeaders* headers);
// Calls parse_eof and then parse_end once each (whatever was called before); the first
// negative result, or 0.
int qhMimeEndPart(MimeObject* obj, PRBool abort);
// Finalizes and frees a part and its children; null is ignored.
void qhMimeFree(MimeObject* obj);
// Why the render of message (the message itself) was refused, or NS_OK: one of the
// renderer's QH_ERROR_MIME_* codes.
nsresult qhMimeRefusal(const MimeObject* message);
// Writes to the render's output; the output function's result (0 when there is none).
int qhMimeOutput(MimeObject* obj, const char* buffer, PRInt32 size);

#endif
