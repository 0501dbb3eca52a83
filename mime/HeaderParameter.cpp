// Header parameter lookup. The field value is read once from left to right; the first
// plain or single encoded match ends the search, RFC 2231 pieces are collected as they
// stand until the end of the value.
#include "mime/HeaderParameter.h"

#include <plstr.h>
#include <prmem.h>
#include <cstring>

#include "nsEscape.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// A PR_Malloc'd NUL-terminated copy of length bytes, or null.
char* CopyBytes(const char* bytes, size_t length) {
  if (length >= PR_UINT32_MAX) return nullptr;  // more than an allocation can hold
  char* copy = static_cast<char*>(PR_Malloc((PRUint32)length + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

// A copy of length bytes with every CR and LF left out.
char* CopyWithoutLineBreaks(const char* bytes, size_t length) {
  if (length >= PR_UINT32_MAX) return nullptr;
  char* copy = static_cast<char*>(PR_Malloc((PRUint32)length + 1));
  if (!copy) return nullptr;
  size_t n = 0;
  for (size_t i = 0; i < length; ++i) {
    if (bytes[i] != '\r' && bytes[i] != '\n') copy[n++] = bytes[i];
  }
  copy[n] = '\0';
  return copy;
}

// The value collected from RFC 2231 pieces. Owns its PR_Malloc'd buffer until Take.
class CollectedValue {
 public:
  ~CollectedValue() { Discard(); }
  bool Active() const { return mData != nullptr; }
  void Discard() {
    PR_FREEIF(mData);
    mLength = 0;
  }
  // Appends bytes; when memory runs out, the value collected so far is discarded.
  void Append(const char* bytes, size_t length) {
    if (length >= PR_UINT32_MAX - mLength) {
      Discard();
      return;
    }
    char* grown = static_cast<char*>(PR_Realloc(mData, (PRUint32)(mLength + length + 1)));
    if (!grown) {
      Discard();
      return;
    }
    mData = grown;
    std::memcpy(mData + mLength, bytes, length);
    mLength += length;
    mData[mLength] = '\0';
  }
  char* Take() {
    char* data = mData;
    mData = nullptr;
    mLength = 0;
    return data;
  }

 private:
  char* mData = nullptr;
  size_t mLength = 0;
};

struct Span {
  const char* begin;
  size_t length;
};

// One "attribute = value" item of the parameter list; *p moves past it and its ";".
void ReadParameter(const char*& p, Span& attribute, Span& value) {
  p = SkipBlanks(p);
  attribute.begin = p;
  while (*p && !IsBlank(*p) && *p != '=' && *p != ';') ++p;
  attribute.length = (size_t)(p - attribute.begin);
  p = SkipBlanks(p);
  if (*p == '=') ++p;
  p = SkipBlanks(p);
  if (*p == '"') {
    // Runs to the next unescaped quote, or to the end of the field value; the
    // backslashes stay in the value.
    ++p;
    value.begin = p;
    while (*p && *p != '"') p += (p[0] == '\\' && p[1]) ? 2 : 1;
    value.length = (size_t)(p - value.begin);
    if (*p == '"') ++p;
  } else {
    value.begin = p;
    while (*p && !IsBlank(*p) && *p != ';') ++p;
    value.length = (size_t)(p - value.begin);
  }
  p = SkipBlanks(p);
  if (*p == ';') ++p;
}

// Replaces *out (when requested) by a copy of a non-empty part of an RFC 2231 value.
void SetOptional(char** out, const char* bytes, size_t length) {
  if (!out || length == 0) return;
  PR_FREEIF(*out);
  *out = CopyBytes(bytes, length);
}

// The unescaped text of charset'language'text, with charset and language handed out.
// Null when the value lacks two apostrophes or its text is empty (the value is then
// ignored), or when memory runs out.
char* ReadEncodedValue(const Span& value, char** charset, char** language) {
  const char* end = value.begin + value.length;
  const char* first = static_cast<const char*>(std::memchr(value.begin, '\'', value.length));
  if (!first) return nullptr;
  const char* second = static_cast<const char*>(std::memchr(first + 1, '\'', (size_t)(end - first - 1)));
  if (!second || second + 1 == end) return nullptr;
  char* text = CopyBytes(second + 1, (size_t)(end - second - 1));
  if (!text) return nullptr;
  SetOptional(charset, value.begin, (size_t)(first - value.begin));
  SetOptional(language, first + 1, (size_t)(second - first - 1));
  nsUnescape(text);
  return text;
}

void AppendPiece(CollectedValue& collected, const Span& value, bool encoded) {
  if (!encoded) {
    collected.Append(value.begin, value.length);
    return;
  }
  char* text = CopyBytes(value.begin, value.length);
  if (!text) {
    collected.Discard();
    return;
  }
  PRInt32 length = nsUnescapeCount(text);
  collected.Append(text, (size_t)length);
  PR_Free(text);
}

bool AllDigits(const char* p, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (!IsDigit(p[i])) return false;
  }
  return true;
}

}  // namespace

char* GetHeaderParameter(const char* fieldValue, const char* name, char** charset, char** language) {
  if (charset) *charset = nullptr;
  if (language) *language = nullptr;
  if (!fieldValue || !*fieldValue || !name || !*name) return nullptr;

  // The media type in front of the first ";" or "," is never a parameter.
  const char* p = std::strpbrk(fieldValue, ";,");
  if (!p) return nullptr;
  ++p;

  const size_t nameLength = std::strlen(name);
  CollectedValue collected;
  while (*SkipBlanks(p)) {
    Span attribute, value;
    ReadParameter(p, attribute, value);
    if (attribute.length < nameLength || PL_strncasecmp(attribute.begin, name, (PRUint32)nameLength) != 0) continue;

    if (attribute.length == nameLength) {
      // The first plain match wins.
      return CopyWithoutLineBreaks(value.begin, value.length);
    }
    const char* suffix = attribute.begin + nameLength;
    const size_t suffixLength = attribute.length - nameLength;
    if (suffix[0] != '*') continue;

    if (suffixLength == 1) {
      // name*: a single encoded value.
      char* text = ReadEncodedValue(value, charset, language);
      if (text) return text;
      continue;
    }
    if (!IsDigit(suffix[1])) continue;
    const bool encoded = suffix[suffixLength - 1] == '*';
    const bool firstPiece = suffix[1] == '0';
    if (encoded && firstPiece && suffixLength >= 3 && AllDigits(suffix + 1, suffixLength - 2)) {
      // name*0*: the first encoded piece starts the value anew.
      char* text = ReadEncodedValue(value, charset, language);
      if (!text) continue;
      collected.Discard();
      collected.Append(text, std::strlen(text));
      PR_Free(text);
      continue;
    }
    // name*N or name*N*: a further piece, joined in the order the pieces stand. Only a
    // piece numbered from 0 may start the value.
    if (!collected.Active() && !firstPiece) continue;
    AppendPiece(collected, value, encoded);
  }
  return collected.Take();
}
