// Percent-unescaping of byte strings ("%41" -> "A"), done in place. Pure functions over the
// caller's buffer; callable from any thread.
#ifndef QUILMIME_PLATFORM_NSESCAPE_H
#define QUILMIME_PLATFORM_NSESCAPE_H

#include "nscore.h"

// Replaces every "%" followed by two hexadecimal digits (either case) with the byte they
// name, in place; a "%" not followed by two digits stays as it is. Returns str (null for a
// null str). The result is NUL-terminated; an escaped NUL ends the string early.
char* nsUnescape(char* str);

// The same, returning the length of the unescaped bytes (which may hold NULs), or 0 for a
// null str.
PRInt32 nsUnescapeCount(char* str);

#endif
