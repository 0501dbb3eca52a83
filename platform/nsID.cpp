// Formatting and parsing of 128-bit IDs, and the one table-driven interface query.
#include <cstdio>
#include <cstdlib>

#include "nsISupports.h"
#include "nsMemory.h"

// Turns 128-bit IDs into braced hexadecimal text and back, and answers interface queries by
// walking a table. Parsing moves one cursor left to right through the text, each hex group picking
// up where the last stopped. Queries compare the binary IDs, so the text form plays no part in
// them.
void nsID::ToProvidedString(char (&buffer)[39]) const {
  std::snprintf(buffer, sizeof buffer, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", m0, m1, m2, m3[0], m3[1],
                m3[2], m3[3], m3[4], m3[5], m3[6], m3[7]);
}

char* nsID::ToString() const {
  char buffer[39];
  ToProvidedString(buffer);
  return static_cast<char*>(nsMemory::Clone(buffer, sizeof buffer));
}

// Reads exactly digits characters and leaves p just past them. A terminating NUL is not a hex
// digit, so short text fails before p can pass its end. "1f" gives 1, then (1 << 4) | 15 = 31.
static bool ParseHex(const char*& p, int digits, PRUint32* out) {
  PRUint32 value = 0;
  for (int i = 0; i < digits; ++i, ++p) {
    char c = *p;
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    value = (value << 4) | (PRUint32)v;
  }
  *out = value;
  return true;
}

bool nsID::Parse(const char* text) {
  if (!text) return false;
  const char* p = text;
  bool braces = *p == '{';
  if (braces) ++p;
  PRUint32 v;
  // Filled in place of *this, which stays unchanged when parsing fails.
  nsID id;
  if (!ParseHex(p, 8, &v) || *p++ != '-') return false;
  id.m0 = v;
  if (!ParseHex(p, 4, &v) || *p++ != '-') return false;
  id.m1 = (PRUint16)v;
  if (!ParseHex(p, 4, &v) || *p++ != '-') return false;
  id.m2 = (PRUint16)v;
  for (int i = 0; i < 8; ++i) {
    if (i == 2 && *p++ != '-') return false;
    if (!ParseHex(p, 2, &v)) return false;
    id.m3[i] = (PRUint8)v;
  }
  if (braces && *p++ != '}') return false;
  if (*p) return false;
  *this = id;
  return true;
}

nsresult NS_TableDrivenQI(void* self, const QITableEntry* table, REFNSIID iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  for (const QITableEntry* row = table; row->iid; ++row) {
    if (row->iid->Equals(iid)) {
      // The offset leads from self to the base subobject for this interface, so self must point to
      // the class the table was built for.
      nsISupports* face = reinterpret_cast<nsISupports*>(static_cast<char*>(self) + row->offset);
      face->AddRef();
      *result = face;
      return NS_OK;
    }
  }
  *result = nullptr;
  return NS_ERROR_NO_INTERFACE;
}
