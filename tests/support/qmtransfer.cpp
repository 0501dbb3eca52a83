// The reader-side transfer decoding and the fixture encoders (see qmtransfer.h).
#include "qmtransfer.h"

namespace qmtest {

namespace {

// A letter's index is its six-bit value, so the encoder reads the table by index and the decoder
// searches it.
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Gives -1 for a character that is no hex digit, which lets the caller test a pair before decoding
// it.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Drops blanks anywhere in the value and lowers ASCII letters without regard to locale: "
// Base64\r\n" becomes "base64".
std::string Normalized(const std::string& encoding) {
  std::string out;
  for (char c : encoding) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c;
  }
  return out;
}

// Gathers six bits per letter and writes three bytes after each fourth: "AQL/" has the values 0,
// 16, 11, 63, giving 01 02 FF.
std::string DecodeBase64(const std::string& body) {
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : body) {
    if (c == '=') break;
    const char* at = nullptr;
    for (const char* a = kAlphabet; *a; ++a) {
      if (*a == c) at = a;
    }
    if (!at) continue;
    bits = (bits << 6) | (unsigned)(at - kAlphabet);
    if (++count == 4) {
      out += (char)(bits >> 16);
      out += (char)(bits >> 8);
      out += (char)bits;
      bits = 0;
      count = 0;
    }
  }
  // Two letters left over hold 12 bits, one byte and four spare bits; three hold 18, two bytes and
  // two spare. A single one is dropped.
  if (count == 2) out += (char)(bits >> 4);
  if (count == 3) {
    out += (char)(bits >> 10);
    out += (char)(bits >> 2);
  }
  return out;
}

std::string DecodeQuotedPrintable(const std::string& body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t lf = body.find('\n', pos);
    bool lastLine = lf == std::string::npos;
    size_t end = lastLine ? body.size() : lf;
    // The CR has to go first, or blanks standing before CR LF would not be at the end of the line.
    if (end > pos && body[end - 1] == '\r') --end;
    while (end > pos && (body[end - 1] == ' ' || body[end - 1] == '\t')) --end;
    // Tested after trimming, so "= " at a line end still counts as a soft break.
    bool soft = end > pos && body[end - 1] == '=';
    if (soft) --end;
    for (size_t i = pos; i < end; ++i) {
      // The bound keeps an escape within its line; a malformed one is copied as it stands.
      if (body[i] == '=' && i + 2 < end && HexValue(body[i + 1]) >= 0 && HexValue(body[i + 2]) >= 0) {
        out += (char)(HexValue(body[i + 1]) * 16 + HexValue(body[i + 2]));
        i += 2;
      } else {
        out += body[i];
      }
    }
    if (!lastLine && !soft) out += "\r\n";
    pos = lastLine ? body.size() : lf + 1;
  }
  return out;
}

}  // namespace

std::string DecodeTransfer(const std::string& encoding, const std::string& body) {
  std::string kind = Normalized(encoding);
  if (kind == "base64") return DecodeBase64(body);
  if (kind == "quoted-printable") return DecodeQuotedPrintable(body);
  return body;
}

std::string EncodeBase64(const std::string& bytes) {
  std::string out, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // The casts stop a byte of 0x80 or more from being sign-extended over its neighbours' bits.
    unsigned bits = (unsigned char)bytes[i] << 16;
    if (i + 1 < bytes.size()) bits |= (unsigned char)bytes[i + 1] << 8;
    if (i + 2 < bytes.size()) bits |= (unsigned char)bytes[i + 2];
    line += kAlphabet[(bits >> 18) & 63];
    line += kAlphabet[(bits >> 12) & 63];
    line += i + 1 < bytes.size() ? kAlphabet[(bits >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? kAlphabet[bits & 63] : '=';
    // Letters come in fours and 76 is 19 fours, so the length meets it exactly, after 57 bytes.
    if (line.size() == 76) {
      out += line + "\r\n";
      line.clear();
    }
  }
  if (!line.empty()) out += line + "\r\n";
  return out;
}

std::string EncodeQuotedPrintable(const std::string& text) {
  std::string out, line;
  auto escape = [](unsigned char c) { return std::string("=") + kHex[c >> 4] + kHex[c & 15]; };
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    bool lastLine = lf == std::string::npos;
    size_t end = lastLine ? text.size() : lf;
    // A CR without LF after it stays in the line and is escaped as "=0D".
    if (!lastLine && end > pos && text[end - 1] == '\r') --end;
    line.clear();
    for (size_t i = pos; i < end; ++i) {
      unsigned char c = (unsigned char)text[i];
      bool blank = c == ' ' || c == '\t';
      bool plain = (c >= 33 && c <= 126 && c != '=') || (blank && i + 1 < end);
      std::string piece = plain ? std::string(1, (char)c) : escape(c);
      // Stopping at 75 leaves room for the "=" of the soft break, and adding whole pieces never
      // splits an escape.
      if (line.size() + piece.size() > 75) {
        out += line + "=\r\n";
        line.clear();
      }
      line += piece;
    }
    out += line;
    if (!lastLine) out += "\r\n";
    pos = lastLine ? text.size() : lf + 1;
  }
  return out;
}

}  // namespace qmtest
