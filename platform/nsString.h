// Byte strings (nsCString) and wide strings (nsString). Both may hold NUL bytes; get()
// always returns a NUL-terminated buffer. Values, not shared: one thread at a time.
#ifndef QUILMIME_PLATFORM_NSSTRING_H
#define QUILMIME_PLATFORM_NSSTRING_H

#include <string>
#include "nscore.h"

// Wraps a std::basic_string in one template that serves both byte and wide text. The methods work
// on the single member mData, so lengths count stored units, not characters, and a pointer
// obtained from the string lasts only until the text is next changed. Searches pass their result
// through Pos, which turns the standard library's npos into kNotFound. Case mapping and space
// tests go through the static helpers near the end, which know only ASCII.
template <class CharT>
class nsTString {
 public:
  typedef CharT char_type;
  typedef std::basic_string<CharT> storage_type;
  // Negative, so a search result must be tested before it is used as an unsigned position.
  static const PRInt32 kNotFound = -1;

  nsTString() = default;
  nsTString(const CharT* text) { if (text) mData.assign(text); }
  // The explicit length lets embedded NULs through; text must hold at least that many units. A
  // null pointer gives an empty string whatever the length.
  nsTString(const CharT* text, PRUint32 length) { if (text) mData.assign(text, length); }
  nsTString(const storage_type& text) : mData(text) {}

  const CharT* get() const { return mData.c_str(); }
  PRUint32 Length() const { return (PRUint32)mData.size(); }
  bool IsEmpty() const { return mData.empty(); }
  // The index is not checked and must be below Length().
  CharT CharAt(PRUint32 index) const { return mData[index]; }
  // An empty string gives 0 here and in Last, so callers can compare the result with a character
  // without testing IsEmpty first; nsStandardURL::Init relies on this for an empty path.
  CharT First() const { return mData.empty() ? CharT(0) : mData.front(); }
  CharT Last() const { return mData.empty() ? CharT(0) : mData.back(); }
  CharT operator[](PRUint32 index) const { return mData[index]; }
  // Writing must stay within Length(); SetLength makes the room beforehand.
  CharT* BeginWriting() { return &mData[0]; }
  const CharT* BeginReading() const { return mData.data(); }
  const CharT* EndReading() const { return mData.data() + mData.size(); }

  void Assign(const nsTString& other) { mData = other.mData; }
  void Assign(const CharT* text) {
    // Null empties the string here, whereas Append leaves the text as it was on null.
    if (text) mData.assign(text); else mData.clear();
  }
  void Assign(const CharT* text, PRUint32 length) {
    if (text) mData.assign(text, length); else mData.clear();
  }
  void Assign(CharT c) { mData.assign(1, c); }
  void Append(const nsTString& other) { mData.append(other.mData); }
  void Append(const CharT* text) { if (text) mData.append(text); }
  void Append(const CharT* text, PRUint32 length) { if (text) mData.append(text, length); }
  void Append(CharT c) { mData.push_back(c); }
  // Digits and sign are ASCII, so each can be widened by a cast: -42 appends the three units
  // "-42".
  void AppendInt(PRInt64 value) {
    std::string digits = std::to_string(value);
    for (char c : digits) mData.push_back(CharT(c));
  }
  // The position may equal the length, which appends; a greater one makes the standard library
  // throw std::out_of_range.
  void Insert(const CharT* text, PRUint32 position) { mData.insert(position, text); }
  // Only ever shortens: a length beyond the current one is ignored, while SetLength would grow the
  // text with NULs.
  void Truncate(PRUint32 length = 0) { if (length < mData.size()) mData.resize(length); }
  void SetLength(PRUint32 length) { mData.resize(length); }
  void SetCapacity(PRUint32 capacity) { mData.reserve(capacity); }
  void Cut(PRUint32 start, PRUint32 count) {
    // The test avoids the exception erase throws for a start past the end; a count that is too
    // large is clipped to the end.
    if (start < mData.size()) mData.erase(start, count);
  }
  void Replace(PRUint32 start, PRUint32 count, const nsTString& text) { mData.replace(start, count, text.mData); }

  bool Equals(const nsTString& other) const { return mData == other.mData; }
  bool Equals(const CharT* text) const { return text && mData == text; }
  bool EqualsIgnoreCase(const CharT* text) const {
    if (!text) return false;
    size_t i = 0;
    for (; i < mData.size(); ++i) {
      // Checking text[i] for its terminator first keeps the loop from reading past a shorter
      // argument.
      if (!text[i] || Lower(mData[i]) != Lower(text[i])) return false;
    }
    // Rejects an argument that goes on longer: "abc" against "abcd" leaves the loop at 3, where
    // 'd' is not the terminator.
    return text[i] == 0;
  }
  bool StartsWith(const CharT* prefix) const {
    storage_type p(prefix);
    // compare clips its range to the end of the string, so text shorter than the prefix compares
    // unequal and is not overrun.
    return mData.compare(0, p.size(), p) == 0 && mData.size() >= p.size();
  }

  PRInt32 Find(const CharT* text, PRUint32 offset = 0) const { return Pos(mData.find(text, offset)); }
  PRInt32 Find(const nsTString& text, PRUint32 offset = 0) const { return Pos(mData.find(text.mData, offset)); }
  PRInt32 FindChar(CharT c, PRUint32 offset = 0) const { return Pos(mData.find(c, offset)); }
  PRInt32 RFindChar(CharT c) const { return Pos(mData.rfind(c)); }
  PRInt32 RFind(const CharT* text) const { return Pos(mData.rfind(text)); }

  nsTString Substring(PRUint32 start, PRUint32 count = PR_UINT32_MAX) const {
    // substr would throw for a start beyond the end; here that gives an empty string. The count is
    // clipped, so the default means everything from start on: "abc" from 1 gives "bc".
    if (start >= mData.size()) return nsTString();
    return nsTString(mData.substr(start, count));
  }
  void Left(nsTString& out, PRUint32 count) const { out.mData = mData.substr(0, count); }
  void Mid(nsTString& out, PRUint32 start, PRUint32 count) const { out = Substring(start, count); }
  void Right(nsTString& out, PRUint32 count) const {
    // Comparing first keeps the unsigned subtraction from wrapping: 2 of "abc" starts at 1 and
    // gives "bc", while 5 gives the whole text.
    out.mData = count >= mData.size() ? mData : mData.substr(mData.size() - count);
  }

  void ToLowerCase() { for (auto& c : mData) c = Lower(c); }
  void ToUpperCase() { for (auto& c : mData) c = Upper(c); }
  // Strips the ASCII space characters (space, tab, CR, LF, FF, VT) from both ends.
  void Trim() {
    size_t b = 0, e = mData.size();
    while (b < e && IsSpace(mData[b])) ++b;
    while (e > b && IsSpace(mData[e - 1])) --e;
    // For text made only of spaces b has reached e, so the result is empty.
    mData = mData.substr(b, e - b);
  }
  void StripChars(const char* set) {
    storage_type out;
    for (CharT c : mData) {
      bool strip = false;
      // Going through unsigned char keeps a byte above 0x7F from being sign-extended before it is
      // compared with a wide unit.
      for (const char* s = set; *s; ++s) strip = strip || (CharT)(unsigned char)*s == c;
      if (!strip) out.push_back(c);
    }
    mData.swap(out);
  }
  void ReplaceChar(CharT from, CharT to) { for (auto& c : mData) if (c == from) c = to; }

  // A copy allocated with nsMemory (NUL-terminated), for out-parameters.
  CharT* ToNewBuffer() const;

  const storage_type& Data() const { return mData; }
  storage_type& Data() { return mData; }

  bool operator==(const nsTString& other) const { return mData == other.mData; }
  bool operator!=(const nsTString& other) const { return mData != other.mData; }
  bool operator<(const nsTString& other) const { return mData < other.mData; }
  nsTString& operator=(const CharT* text) { Assign(text); return *this; }
  nsTString& operator+=(const nsTString& other) { Append(other); return *this; }
  nsTString& operator+=(const CharT* text) { Append(text); return *this; }
  nsTString& operator+=(CharT c) { Append(c); return *this; }

  // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and 'a' is 97. Other letters pass
  // unchanged, whatever the locale.
  static CharT Lower(CharT c) { return (c >= 'A' && c <= 'Z') ? CharT(c + 32) : c; }
  static CharT Upper(CharT c) { return (c >= 'a' && c <= 'z') ? CharT(c - 32) : c; }
  static bool IsSpace(CharT c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

 private:
  static PRInt32 Pos(size_t p) { return p == storage_type::npos ? kNotFound : (PRInt32)p; }
  storage_type mData;
};

typedef nsTString<char> nsCString;
typedef nsTString<PRUnichar> nsString;
// These names are plain aliases, so an nsCAutoString can be passed wherever an nsACString& is
// expected, without a conversion or a copy.
typedef nsCString nsCAutoString;
typedef nsString nsAutoString;
typedef nsCString nsACString;
typedef nsString nsAString;

template <class CharT>
inline nsTString<CharT> operator+(const nsTString<CharT>& a, const nsTString<CharT>& b) {
  // Works on a copy, so neither operand changes.
  nsTString<CharT> r(a);
  r.Append(b);
  return r;
}

// Conversions: UTF-8 <-> UTF-16, and the lossy ASCII forms the old string API had.
nsString NS_ConvertUTF8toUTF16(const nsCString& text);
nsCString NS_ConvertUTF16toUTF8(const nsString& text);
nsString NS_ConvertASCIItoUTF16(const char* text);
nsCString NS_LossyConvertUTF16toASCII(const nsString& text);

// Copies allocated with nsMemory, freed by the caller with nsMemory::Free.
char* ToNewCString(const nsCString& text);
PRUnichar* ToNewUnicode(const nsString& text);

// Length of a NUL-terminated wide string.
PRUint32 NS_strlen(const PRUnichar* text);

#endif
