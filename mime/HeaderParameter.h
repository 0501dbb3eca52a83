// Looks up one parameter (boundary, charset, protocol, micalg, ...) in a MIME header field
// value, with the RFC 2231 forms (encoded values, pieces). A pure function; callable from
// any thread.
#ifndef QUILMIME_MIME_HEADERPARAMETER_H
#define QUILMIME_MIME_HEADERPARAMETER_H

#include "nscore.h"

// fieldValue is the text after the field's colon, such as
// `multipart/signed; micalg=pgp-sha1; boundary="xyz"`; name is matched without regard to
// ASCII case. Returns the value (quotes removed; for a plain parameter also CR and LF, so
// a folded value comes back whole; RFC 2231 text percent-unescaped and pieces joined), or
// null when the parameter is not there, an argument is null or empty, or memory runs out.
// charset and language, when given, are set to null first and receive the RFC 2231
// charset and language when the value carries non-empty ones. Every non-null result is
// allocated with PR_Malloc and freed by the caller with PR_Free.
char* GetHeaderParameter(const char* fieldValue, const char* name, char** charset, char** language);

#endif
