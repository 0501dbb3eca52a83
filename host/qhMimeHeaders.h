// The host MIME library's parsed header blocks (MimeHeaders) and the few lookups its
// classes need: a field's unfolded value, the bare content type, a parameter. Plain
// functions over values; no state shared between threads.
#ifndef QUILMIME_HOST_QHMIMEHEADERS_H
#define QUILMIME_HOST_QHMIMEHEADERS_H

#include <vector>

#include "nsMimeClassRecords.h"
#include "nsString.h"

struct MimeHeaders {
  struct Field {
    nsCString name;   // as written
    nsCString value;  // unfolded, white space trimmed at both ends
  };
  nsCString raw;  // the block as received, line ends included
  std::vector<Field> fields;
};

// Parses a header block (lines ending in LF, CR LF or a CR alone; a line starting with a
// space or a tab continues the one before; lines without a colon are ignored). Null when
// out of memory. Freed with delete.
MimeHeaders* qhMimeHeaders_Parse(const nsCString& block);
// The name of a field that a header block may hold once only (Content-Type, MIME-Version,
// Content-Transfer-Encoding) when headers holds it twice, or null: readers that took one
// or the other would see different messages.
const char* qhMimeHeaders_Repeated(const MimeHeaders* headers);
// The value of the first field called name (compared without regard to case), or "".
nsCString qhMimeHeaders_Get(const MimeHeaders* headers, const char* name);
// The type of a Content-Type value, lower case, without parameters ("" when empty).
nsCString qhMimeHeaders_BareType(const nsCString& contentTypeValue);
// The parameter called name of a header value, read as the library's listeners read it
// (GetHeaderParameter: name without regard to case, quotes removed, RFC 2231 pieces
// joined), so that the host and the verifier find one boundary in one field. found says
// whether it is there at all.
nsCString qhMimeHeaders_Param(const nsCString& value, const char* name, bool* found = nullptr);

#endif
