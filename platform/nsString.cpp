// String conversions and nsMemory copies. Thread-neutral.
#include "nsString.h"

#include <cstring>

#include "nsMemory.h"

// Converts strings between UTF-8, UTF-16 and single-byte text, and makes nsMemory copies of them
// for callers. The converters append to a fresh string one unit at a time and return it by value,
// with no error result; malformed UTF-8 shows up as U+FFFD in the output. ToNewCString and
// ToNewUnicode both rest on ToNewBuffer, which clones the stored characters together with their
// terminator.
template <class CharT>
CharT* nsTString<CharT>::ToNewBuffer() const {
  return static_cast<CharT*>(nsMemory::Clone(mData.c_str(), (mData.size() + 1) * sizeof(CharT)));
}
// The body of ToNewBuffer is visible only in this source file, so both character types are
// instantiated here for other files to link against.
template class nsTString<char>;
template class nsTString<PRUnichar>;

char* ToNewCString(const nsCString& text) { return text.ToNewBuffer(); }
PRUnichar* ToNewUnicode(const nsString& text) { return text.ToNewBuffer(); }

PRUint32 NS_strlen(const PRUnichar* text) {
  PRUint32 n = 0;
  if (text)
    while (text[n]) ++n;
  return n;
}

nsString NS_ConvertUTF8toUTF16(const nsCString& text) {
  nsString out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.BeginReading());
  const unsigned char* end = p + text.Length();
  while (p < end) {
    PRUint32 c = *p++;
    int extra = 0;
    // The lead byte gives the number of continuation bytes, each adding six bits: E2 82 AC starts
    // as 2, becomes 0x82, then 0x20AC.
    if (c >= 0xF0 && c < 0xF8) { c &= 0x07; extra = 3; }
    else if (c >= 0xE0) { c &= 0x0F; extra = 2; }
    else if (c >= 0xC0) { c &= 0x1F; extra = 1; }
    else if (c >= 0x80) { out.Append(PRUnichar(0xFFFD)); continue; }
    bool ok = true;
    for (int i = 0; i < extra; ++i) {
      // The byte that breaks a sequence is not consumed, so it is read again as a new start: E2 41
      // gives U+FFFD and then 'A'.
      if (p >= end || (*p & 0xC0) != 0x80) { ok = false; break; }
      c = (c << 6) | (*p++ & 0x3F);
    }
    if (!ok) { out.Append(PRUnichar(0xFFFD)); continue; }
    if (c >= 0x10000) {
      // Above 0xFFFF a surrogate pair is needed: 0x1F600 leaves 0xF600, which splits into D83D and
      // DE00.
      c -= 0x10000;
      out.Append(PRUnichar(0xD800 + (c >> 10)));
      out.Append(PRUnichar(0xDC00 + (c & 0x3FF)));
    } else {
      out.Append(PRUnichar(c));
    }
  }
  return out;
}

nsCString NS_ConvertUTF16toUTF8(const nsString& text) {
  nsCString out;
  PRUint32 n = text.Length();
  for (PRUint32 i = 0; i < n; ++i) {
    PRUint32 c = text[i];
    // The bound on i + 1 comes before the look at the next unit; the extra ++i then skips the low
    // half already used.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out.Append(char(c));
    } else if (c < 0x800) {
      out.Append(char(0xC0 | (c >> 6)));
      out.Append(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.Append(char(0xE0 | (c >> 12)));
      out.Append(char(0x80 | ((c >> 6) & 0x3F)));
      out.Append(char(0x80 | (c & 0x3F)));
    } else {
      out.Append(char(0xF0 | (c >> 18)));
      out.Append(char(0x80 | ((c >> 12) & 0x3F)));
      out.Append(char(0x80 | ((c >> 6) & 0x3F)));
      out.Append(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

nsString NS_ConvertASCIItoUTF16(const char* text) {
  nsString out;
  // The cast to unsigned char prevents sign extension: byte 0xE9 becomes 0x00E9, not 0xFFE9.
  if (text)
    for (; *text; ++text) out.Append(PRUnichar((unsigned char)*text));
  return out;
}

nsCString NS_LossyConvertUTF16toASCII(const nsString& text) {
  nsCString out;
  // Only the low byte survives, so U+20AC becomes 0xAC.
  for (PRUint32 i = 0; i < text.Length(); ++i) out.Append(char(text[i] & 0xFF));
  return out;
}
