// The test-side MIME split (see qmmimesplit.h).
#include "qmmimesplit.h"

namespace qmtest {

namespace {

// Changes only the ASCII letters A to Z, whatever the locale; other bytes, UTF-8 sequences among
// them, pass through as they are.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  }
  return text;
}

// Text that is all blanks must return early: substr with a start of npos would throw.
std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos) return std::string();
  return text.substr(start, text.find_last_not_of(" \t\r\n") - start + 1);
}

// The lines of text as [start, end) ranges, end excluding the line break; *breaks gets
// the length of each line's break (0 for a last line without one).
struct Line {
  size_t start, end, breakLength;
};

// Offsets point into text, so callers can cut exact bytes. "a\r\nb" gives {0, 1, 2} and {3, 4, 0}.
// A break at the very end of text does not add an empty line after it.
std::vector<Line> Lines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    if (lf == std::string::npos) {
      lines.push_back({pos, text.size(), 0});
      break;
    }
    // The test lf > pos keeps the look back inside this line, and off index -1 when text starts
    // with LF. A CR without an LF after it stays part of the line.
    size_t end = (lf > pos && text[lf - 1] == '\r') ? lf - 1 : lf;
    lines.push_back({pos, end, lf + 1 - end});
    pos = lf + 1;
  }
  return lines;
}

}  // namespace

bool SplitHeaderBody(const std::string& entity, std::string* headers, std::string* body) {
  for (const Line& line : Lines(entity)) {
    // Only a line with no characters at all ends the header; one that holds blanks does not. In
    // "A: b\r\n\r\nhi" the empty line starts at 6, so the headers are "A: b\r\n" and the body
    // starts at 8. An entity that begins with an empty line has an empty header block.
    if (line.end == line.start && line.breakLength > 0) {
      *headers = entity.substr(0, line.start);
      *body = entity.substr(line.end + line.breakLength);
      return true;
    }
  }
  // Neither output has been written at this point.
  return false;
}

std::string HeaderValue(const std::string& headers, const std::string& name) {
  std::vector<Line> lines = Lines(headers);
  // With the colon in the compared text, "To" cannot match a field such as "Topic:"; the colon has
  // to follow the name directly.
  const std::string wanted = Lower(name) + ":";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string line = headers.substr(lines[i].start, lines[i].end - lines[i].start);
    if (Lower(line.substr(0, wanted.size())) != wanted) continue;
    std::string value = line.substr(wanted.size());
    for (size_t j = i + 1; j < lines.size(); ++j) {
      // An empty line reads as '\0' here, which is no blank, so it ends the field just as the next
      // field name does.
      char first = lines[j].end > lines[j].start ? headers[lines[j].start] : '\0';
      if (first != ' ' && first != '\t') break;
      // Drops the line break but keeps the leading blank of the continuation: "A: x\r\n y" yields
      // "x y" after the trim.
      value += headers.substr(lines[j].start, lines[j].end - lines[j].start);
    }
    return Trim(value);
  }
  return std::string();
}

std::string HeaderParameter(const std::string& value, const std::string& name) {
  // Parameters start after the first semicolon, so the media type itself is never taken for a key.
  // Without a semicolon the loop does not run and the result is "".
  size_t pos = value.find(';');
  const std::string wanted = Lower(name);
  while (pos != std::string::npos && pos < value.size()) {
    ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string::npos) return std::string();
    std::string key = Lower(Trim(value.substr(pos, eq - pos)));
    size_t start = eq + 1;
    while (start < value.size() && (value[start] == ' ' || value[start] == '\t')) ++start;
    std::string parameter;
    size_t next;
    // A quoted value ends at the next quote, so a semicolon inside it is kept: boundary="a;b"
    // gives a;b. With no closing quote the value runs to the end of the field and the search stops
    // there.
    if (start < value.size() && value[start] == '"') {
      size_t close = value.find('"', start + 1);
      parameter = value.substr(start + 1, close == std::string::npos ? std::string::npos : close - start - 1);
      // Searches from the closing quote on, past the semicolons that the quotes enclose.
      next = close == std::string::npos ? std::string::npos : value.find(';', close);
    } else {
      next = value.find(';', start);
      parameter = Trim(value.substr(start, next == std::string::npos ? std::string::npos : next - start));
    }
    if (key == wanted) return parameter;
    pos = next;
  }
  return std::string();
}

std::string CanonicalLineEnds(const std::string& text) {
  std::string out;
  // The extra sixteenth is only a guess at the CRs to be added; the string still grows when lines
  // are shorter than that.
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Adds a CR only where an LF lacks one, so "a\nb\r\n" becomes "a\r\nb\r\n" and text already in
    // canonical form comes back unchanged.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

// Without a semicolon find returns npos and substr takes the whole value.
std::string MediaType(const std::string& value) { return Lower(Trim(value.substr(0, value.find(';')))); }

bool SplitMultipart(const std::string& body, const std::string& boundary, MultipartBody* out, std::string* error) {
  *out = MultipartBody();
  const std::string delimiter = "--" + boundary;
  std::vector<Line> lines = Lines(body);
  // Where the current part began, and the end of the text before the current line.
  bool inPart = false;
  size_t partStart = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    std::string text = body.substr(line.start, line.end - line.start);
    // A line shorter than the delimiter compares unequal too, so it is passed over as content.
    if (text.compare(0, delimiter.size(), delimiter) != 0) continue;
    std::string rest = text.substr(delimiter.size());
    bool closing = rest.compare(0, 2, "--") == 0;
    // With the boundary "b", "--b" followed by blanks counts as a boundary line, and so does
    // "--b--"; "--bc" leaves "c" and stays content.
    if (Trim(closing ? rest.substr(2) : rest).size() != 0) continue;  // a longer boundary
    // The line break before the boundary line belongs to the boundary.
    size_t before = line.start;
    // Uses the previous line's own break length, 1 or 2, because a signature covers the part's
    // exact bytes. In "--b\r\nhi\r\n--b--" the part starts at 5 and the closing line at 9; less 2
    // that makes 7, so the part is "hi".
    if (i > 0) before -= lines[i - 1].breakLength;
    if (inPart) {
      out->parts.push_back(body.substr(partStart, before - partStart));
    } else if (out->parts.empty()) {
      out->preamble = body.substr(0, i > 0 ? before : 0);
    }
    if (closing) {
      out->closed = true;
      out->epilogue = body.substr(line.end + line.breakLength);
      // Nothing after the closing line is searched, so boundary lines in the epilogue make no
      // parts.
      return true;
    }
    inPart = true;
    partStart = line.end + line.breakLength;
  }
  if (!inPart) {
    *error = "no boundary line \"" + delimiter + "\"";
    return false;
  }
  // The body ended without a closing line: the last part takes all the rest and closed stays
  // false. The result is still true, so callers that need a complete body must test closed.
  out->parts.push_back(body.substr(partStart));
  return true;
}

// Works from the outside in: message header, media type, parameters, then the parts. When a later
// step fails, the fields set by earlier steps keep their values, so out is complete only on true.
bool SplitSignedMessage(const std::string& message, SignedParts* out, std::string* error) {
  std::string headers, body;
  if (!SplitHeaderBody(message, &headers, &body)) {
    *error = "no empty line after the header";
    return false;
  }
  std::string type = HeaderValue(headers, "Content-Type");
  if (MediaType(type) != "multipart/signed") {
    *error = "the content type is \"" + type + "\"";
    return false;
  }
  out->micalg = HeaderParameter(type, "micalg");
  out->protocol = HeaderParameter(type, "protocol");
  out->boundary = HeaderParameter(type, "boundary");
  MultipartBody multipart;
  if (!SplitMultipart(body, out->boundary, &multipart, error)) return false;
  // SplitMultipart also accepts an unclosed body, hence the separate test of closed.
  if (!multipart.closed || multipart.parts.size() != 2) {
    *error = "expected two parts and a closing boundary, found " + std::to_string(multipart.parts.size()) +
             (multipart.closed ? " parts" : " parts and no closing boundary");
    return false;
  }
  // Keeps the part's own header lines, since a multipart/signed signature covers them along with
  // the content.
  out->signedPart = multipart.parts[0];
  out->canonicalPart = CanonicalLineEnds(out->signedPart);
  if (!SplitHeaderBody(multipart.parts[1], &out->signatureHeaders, &out->signature)) {
    *error = "the signature part has no header block";
    return false;
  }
  return true;
}

// Follows the same steps as SplitSignedMessage, but without a canonical copy, as no signature is
// checked over these bytes.
bool SplitEncryptedMessage(const std::string& message, EncryptedParts* out, std::string* error) {
  std::string headers, body;
  if (!SplitHeaderBody(message, &headers, &body)) {
    *error = "no empty line after the header";
    return false;
  }
  std::string type = HeaderValue(headers, "Content-Type");
  if (MediaType(type) != "multipart/encrypted") {
    *error = "the content type is \"" + type + "\"";
    return false;
  }
  out->protocol = HeaderParameter(type, "protocol");
  out->boundary = HeaderParameter(type, "boundary");
  MultipartBody multipart;
  if (!SplitMultipart(body, out->boundary, &multipart, error)) return false;
  if (!multipart.closed || multipart.parts.size() != 2) {
    *error = "expected two parts and a closing boundary, found " + std::to_string(multipart.parts.size());
    return false;
  }
  // The parts are told apart by position alone, version first and data second; their own content
  // types are not compared.
  if (!SplitHeaderBody(multipart.parts[0], &out->versionHeaders, &out->version) ||
      !SplitHeaderBody(multipart.parts[1], &out->dataHeaders, &out->ciphertext)) {
    *error = "a part has no header block";
    return false;
  }
  return true;
}

}  // namespace qmtest
