// Percent-unescaping in place. The write position never passes the read position, so the
// buffer is rewritten as it is read.
#include "nsEscape.h"

namespace {

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

PRInt32 nsUnescapeCount(char* str) {
  if (!str) return 0;
  char* out = str;
  const char* in = str;
  while (*in) {
    int high, low;
    // The second digit is only looked at when the first is one, so a "%" right before
    // the terminating NUL never reads past it.
    if (in[0] == '%' && (high = HexValue((unsigned char)in[1])) >= 0 && (low = HexValue((unsigned char)in[2])) >= 0) {
      *out++ = (char)((high << 4) | low);
      in += 3;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return (PRInt32)(out - str);
}

char* nsUnescape(char* str) {
  nsUnescapeCount(str);
  return str;
}
