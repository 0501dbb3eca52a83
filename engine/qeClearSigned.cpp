// Taking apart a rebuilt clear-signed text (see qeClearSigned.h).
#include "engine/qeClearSigned.h"

#include <cstring>

namespace {

const char kBeginSigned[] = "-----BEGIN PGP SIGNED MESSAGE-----";
const char kBeginSignature[] = "-----BEGIN PGP SIGNATURE";

// The verifier escapes a hyphen after a CR or an LF, so a line starts after an LF, or
// after a CR that no LF follows.
bool AtLineStart(const std::string& text, size_t pos, size_t regionStart) {
  if (pos == regionStart) return true;
  char prev = text[pos - 1];
  if (prev == '\n') return true;
  return prev == '\r' && text[pos] != '\n';
}

bool StartsWithAt(const std::string& text, size_t pos, const char* prefix) {
  size_t n = strlen(prefix);
  return pos + n <= text.size() && text.compare(pos, n, prefix) == 0;
}

// Position just past the line that begins at pos (its line break included), or npos
// when the text ends inside the line.
size_t NextLine(const std::string& text, size_t pos) {
  size_t lf = text.find('\n', pos);
  return lf == std::string::npos ? std::string::npos : lf + 1;
}

// Length of the line break that ends [start, end): CR LF, LF or CR; 0 when none.
size_t TrailingLineBreak(const std::string& text, size_t start, size_t end) {
  if (end > start && text[end - 1] == '\n') return (end - 1 > start && text[end - 2] == '\r') ? 2 : 1;
  if (end > start && text[end - 1] == '\r') return 1;
  return 0;
}

// Undoes dash escaping ("- " at a line start) and makes every LF a CR LF. Works run by
// run: only line breaks and line starts need a look.
std::string Canonicalize(const std::string& text, size_t start, size_t end) {
  std::string out;
  out.reserve(end - start + (end - start) / 32 + 2);
  const char* data = text.data();
  bool lineStart = true;
  size_t i = start;
  while (i < end) {
    if (lineStart) {
      lineStart = false;
      if (data[i] == '-' && i + 1 < end && data[i + 1] == ' ') {
        i += 2;  // drop "- "
        continue;
      }
    }
    size_t j = i;
    while (j < end && data[j] != '\n' && data[j] != '\r') ++j;
    out.append(data + i, j - i);
    if (j == end) break;
    if (data[j] == '\n') {
      if (out.empty() || out.back() != '\r') out += '\r';
      out += '\n';
      lineStart = true;
    } else {
      out += '\r';
      // After a CR a line starts unless an LF completes the pair.
      lineStart = j + 1 < end && data[j + 1] != '\n';
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

bool qeSplitClearSigned(const std::string& text, qeClearSignedParts* parts, std::string* error) {
  if (!StartsWithAt(text, 0, kBeginSigned)) {
    *error = "the text does not begin with \"-----BEGIN PGP SIGNED MESSAGE-----\"";
    return false;
  }
  // Header lines ("Hash: ...") up to the first empty line.
  size_t pos = NextLine(text, 0);
  for (;;) {
    if (pos == std::string::npos || pos >= text.size()) {
      *error = "the header lines of the signed text do not end with an empty line";
      return false;
    }
    size_t next = NextLine(text, pos);
    size_t lineEnd = next == std::string::npos ? text.size() : next;
    size_t contentLength = lineEnd - pos - TrailingLineBreak(text, pos, lineEnd);
    pos = next;
    if (contentLength == 0) break;
  }
  if (pos == std::string::npos) {
    *error = "the signed text ends after its header lines";
    return false;
  }
  // The first line of the content region that begins the signature armor; every hyphen
  // at a line start of the content is escaped, so no content line can look like it.
  const size_t contentStart = pos;
  size_t armor = std::string::npos;
  for (size_t i = text.find('-', contentStart); i != std::string::npos; i = text.find('-', i + 1)) {
    if (AtLineStart(text, i, contentStart) && StartsWithAt(text, i, kBeginSignature)) {
      armor = i;
      break;
    }
  }
  if (armor == std::string::npos) {
    *error = "no \"-----BEGIN PGP SIGNATURE\" line follows the signed text";
    return false;
  }
  // The line break just before the armor is the verifier's separator, not signed data.
  size_t contentEnd = armor - TrailingLineBreak(text, contentStart, armor);
  parts->signedData = Canonicalize(text, contentStart, contentEnd);
  parts->signature = text.substr(armor);
  return true;
}
