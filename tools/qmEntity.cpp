#include "tools/qmEntity.h"

#include <fcntl.h>
#include <prmem.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mime/HeaderParameter.h"
#include "mime/TransferCodec.h"

namespace {

const char kCRLF[] = "\r\n";
const size_t kMaxLineLength = 998;  // RFC 5322, without the line end
const int kMaxNesting = 32;         // multipart levels looked into

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return text;
}

bool EqualsIgnoreCase(const std::string& a, const char* b) { return Lower(a) == Lower(b); }

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && (IsBlank(text[begin]) || text[begin] == '\r' || text[begin] == '\n')) ++begin;
  while (end > begin && (IsBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  return text.substr(begin, end - begin);
}

// Lines of a CR LF text; "a\r\nb\r\n" gives a, b and an empty last line, so that joining
// with CR LF gives the text back.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(kCRLF, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
}

std::string JoinLines(const std::vector<std::string>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += kCRLF;
    out += lines[i];
  }
  return out;
}

std::string StripTrailingBlanks(const std::string& line) {
  size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

// Any byte from 0x80, eight bytes at a time: bodies are large.
bool IsAscii(std::string_view bytes) {
  const uint64_t highBits = 0x8080808080808080ull;
  const char* p = bytes.data();
  const size_t n = bytes.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, sizeof word);
    if (word & highBits) return false;
  }
  for (; i < n; ++i)
    if ((unsigned char)p[i] >= 0x80) return false;
  return true;
}

// Where the first line end that is not a CR LF pair stands (a lone CR or a lone LF), or
// npos when every line end is CR LF.
size_t FirstLoneLineEnd(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  if (n == 0) return std::string_view::npos;
  size_t from = 0;
  for (;;) {
    const void* lf = memchr(p + from, '\n', n - from);
    const void* cr = memchr(p + from, '\r', n - from);
    size_t atLF = lf ? (size_t)(static_cast<const char*>(lf) - p) : n;
    size_t atCR = cr ? (size_t)(static_cast<const char*>(cr) - p) : n;
    if (atLF == n && atCR == n) return std::string_view::npos;
    // A CR LF pair needs its LF: a CR that ends the text is a lone one.
    if (atLF == n || atCR + 1 != atLF) return atCR < atLF ? atCR : atLF;
    from = atLF + 1;
  }
}

// The text with every line end (CR LF, lone LF, lone CR) made CR LF; the line ends before
// first are CR LF already.
std::string WithCanonicalLineEnds(std::string_view text, size_t first) {
  const char* p = text.data();
  const size_t n = text.size();
  std::string out;
  out.reserve(n + n / 16);
  out.append(p, first);
  size_t start = first;  // bytes not yet copied
  for (size_t i = first; i < n; ++i) {
    if (p[i] != '\r' && p[i] != '\n') continue;
    out.append(p + start, i - start);
    out += kCRLF;
    if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
    start = i + 1;
  }
  out.append(p + start, n - start);
  return out;
}

bool IsUtf8(std::string_view bytes) {
  size_t i = 0, n = bytes.size();
  while (i < n) {
    unsigned char c = (unsigned char)bytes[i];
    int more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (more < 0 || i + more >= n) return false;
    for (int k = 1; k <= more; ++k)
      if (((unsigned char)bytes[i + k] >> 6) != 2) return false;
    i += more + 1;
  }
  return true;
}

// The checks of one line (without its line end) whose bytes are 7-bit and hold no NUL and
// no CR: at most 998 bytes, no trailing white space, and not beginning with "From " (which
// a mail store would mangle into ">From ").
bool IsCleanLine(const unsigned char* line, size_t length) {
  if (length > kMaxLineLength) return false;
  if (length && IsBlank((char)line[length - 1])) return false;
  return length < 5 || memcmp(line, "From ", 5) != 0;
}

// The lines from start on, one at a time: memchr finds each LF.
bool AreCleanLines(const unsigned char* p, size_t n, size_t start) {
  while (start <= n) {
    const void* lf = memchr(p + start, '\n', n - start);
    size_t next = lf ? (size_t)(static_cast<const unsigned char*>(lf) - p) + 1 : n + 1;
    // The line's bytes, without its CR LF (a bare LF or CR is no line end of this text).
    size_t end = lf ? next - 1 : n;
    if (lf) {
      if (end == start || p[end - 1] != '\r') return false;
      --end;
    }
    unsigned char high = 0, low = 0;  // any byte from 0x80; any NUL or CR
    for (size_t i = start; i < end; ++i) {
      high |= p[i];
      low |= (unsigned char)(p[i] == 0 || p[i] == '\r');
    }
    if ((high & 0x80) || low || !IsCleanLine(p + start, end - start)) return false;
    start = next;
  }
  return true;
}

}  // namespace

bool qmIsCleanForSigning(std::string_view text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t lineStart = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: none from 0x80, no NUL, every CR just before a LF and every
  // LF just after a CR (a CR that ends one block pairs with the next block's first byte);
  // each line is checked at its LF. The rest goes line by line.
  const __m128i cr16 = _mm_set1_epi8('\r'), lf16 = _mm_set1_epi8('\n'), zero16 = _mm_setzero_si128();
  unsigned crBefore = 0;  // the byte before the block is a CR
  size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    unsigned high = (unsigned)_mm_movemask_epi8(block);
    unsigned nul = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, zero16));
    unsigned cr = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, cr16));
    unsigned lf = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(block, lf16));
    if (high | nul) return false;
    if ((((cr << 1) | crBefore) & 0xFFFFu) != lf) return false;
    crBefore = cr >> 15;
    for (; lf; lf &= lf - 1) {
      size_t at = i + (size_t)__builtin_ctz(lf);
      if (!IsCleanLine(p + lineStart, at - 1 - lineStart)) return false;
      lineStart = at + 1;
    }
  }
  if (crBefore) {
    if (i == n || p[i] != '\n' || !IsCleanLine(p + lineStart, i - 1 - lineStart)) return false;
    lineStart = i + 1;
  }
#endif
  return AreCleanLines(p, n, lineStart);
}

namespace {

PRInt32 AppendOutput(const char* bytes, PRInt32 length, void* closure) {
  static_cast<std::string*>(closure)->append(bytes, (size_t)length);
  return 0;
}

// True for the two encodings this composer decodes.
bool IsEncoded(const std::string& encoding) { return encoding == "base64" || encoding == "quoted-printable"; }

std::string Decode(const std::string& body, const std::string& encoding) {
  TransferDecoder* decoder = nullptr;
  std::string out;
  if (encoding == "base64") decoder = TransferDecoder_NewBase64(AppendOutput, &out);
  if (encoding == "quoted-printable") decoder = TransferDecoder_NewQuotedPrintable(AppendOutput, &out);
  if (!decoder) return body;
  out.reserve(body.size());
  std::string scratch(body);  // decoded in place
  TransferDecoder_Write(decoder, scratch.empty() ? nullptr : &scratch[0], (PRInt32)scratch.size());
  TransferDecoder_Destroy(decoder, PR_FALSE);
  return out;
}

std::string Encode(const std::string& data, bool base64) {
  std::string out;
  TransferEncoder* encoder =
      base64 ? TransferEncoder_NewBase64(AppendOutput, &out) : TransferEncoder_NewQuotedPrintable(AppendOutput, &out);
  if (!encoder) return data;
  TransferEncoder_Write(encoder, data.data(), (PRInt32)data.size());
  TransferEncoder_Destroy(encoder, PR_FALSE);
  // A blank that ends the text, with no line end after it, would be trailing white space.
  if (!out.empty() && IsBlank(out.back())) {
    char c = out.back();
    out.pop_back();
    out += c == ' ' ? "=20" : "=09";
  }
  if (base64 && !out.empty()) out += kCRLF;
  return out;
}

std::string Unfold(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

void StripFieldBlanks(qmEntity* entity) {
  for (qmHeaderField& field : entity->fields) {
    std::vector<std::string> lines = SplitLines(field.text);
    for (std::string& line : lines) line = StripTrailingBlanks(line);
    field.text = JoinLines(lines, 0, lines.size());
  }
}

bool IsDelimiter(const std::string& line, const std::string& dashBoundary, bool* close) {
  if (line.compare(0, dashBoundary.size(), dashBoundary) != 0) return false;
  std::string rest = line.substr(dashBoundary.size());
  *close = rest.compare(0, 2, "--") == 0;
  if (*close) rest = rest.substr(2);
  return StripTrailingBlanks(rest).empty();
}

void MakeSafe(qmEntity* entity, int depth);
size_t HeaderSectionEnd(std::string_view text, bool atEnd);

// A part's text (from the line after its delimiter to the line before the next) made safe
// for signing. A part that is nothing but its header lines and the empty line after them
// keeps that empty line as the end of its header, and gets no second one.
std::string SafePartText(std::string partText, int depth) {
  qmEntity part;
  std::string error;
  if (!qmParseEntity(partText, &part, &error)) return partText;
  const bool headerEnded = HeaderSectionEnd(partText, false) != std::string_view::npos;
  const bool endsWithLineEnd = partText.size() >= 2 && partText.compare(partText.size() - 2, 2, kCRLF) == 0;
  MakeSafe(&part, depth);
  std::string out = part.Serialize();
  if (!headerEnded && endsWithLineEnd) out.resize(out.size() - 2);
  return out;
}

// A body passed on as it is still gets CR LF line ends: the signed message is written with
// them, and what was signed must be what is sent.
void KeepWithCanonicalLineEnds(qmEntity* entity) { qmCanonicalizeLineEnds(&entity->body); }

void MakeMultipartSafe(qmEntity* entity, int depth) {
  std::string boundary = entity->TypeParameter("boundary");
  if (boundary.empty() || depth >= kMaxNesting) return KeepWithCanonicalLineEnds(entity);
  std::string dashBoundary = "--" + boundary;
  std::vector<std::string> lines = SplitLines(qmCanonicalLineEnds(entity->body));

  // Delimiter lines, their padding dropped; the text between them is the parts.
  std::vector<size_t> delimiters;
  size_t closeAt = lines.size();
  for (size_t i = 0; i < lines.size() && closeAt == lines.size(); ++i) {
    bool close = false;
    if (!IsDelimiter(lines[i], dashBoundary, &close)) continue;
    if (close) closeAt = i;
    else delimiters.push_back(i);
  }
  if (delimiters.empty()) return KeepWithCanonicalLineEnds(entity);

  std::string out;
  for (size_t i = 0; i < delimiters[0]; ++i) out += StripTrailingBlanks(lines[i]) + kCRLF;
  for (size_t d = 0; d < delimiters.size(); ++d) {
    size_t from = delimiters[d] + 1;
    size_t to = d + 1 < delimiters.size() ? delimiters[d + 1] : closeAt;
    out += dashBoundary + kCRLF + SafePartText(JoinLines(lines, from, to), depth + 1);
    if (to < lines.size()) out += kCRLF;
  }
  if (closeAt < lines.size()) {
    out += dashBoundary + "--";
    for (size_t i = closeAt + 1; i < lines.size(); ++i) out += kCRLF + StripTrailingBlanks(lines[i]);
  }
  entity->body = out;
  std::string encoding = entity->TransferEncoding();
  if ((encoding == "8bit" || encoding == "binary") && IsAscii(out)) {
    entity->Set("Content-Transfer-Encoding", "7bit");
  }
}

void MakeSafe(qmEntity* entity, int depth) {
  StripFieldBlanks(entity);
  std::string type = entity->MediaType();
  if (type.compare(0, 10, "multipart/") == 0) {
    MakeMultipartSafe(entity, depth);
    return;
  }
  // 7bit/8bit/binary only; left alone
  if (type.compare(0, 8, "message/") == 0) return KeepWithCanonicalLineEnds(entity);
  std::string encoding = entity->TransferEncoding();
  if (encoding != "7bit" && encoding != "8bit" && encoding != "binary" && encoding != "base64" &&
      encoding != "quoted-printable") {
    return KeepWithCanonicalLineEnds(entity);  // an encoding this composer does not know: passed on as it is
  }
  if (encoding == "base64" && type.compare(0, 5, "text/") != 0) {
    // An attachment already in base64 that is clean for signing is sent as it is: decoding
    // and encoding it again would only cost time and change its line lengths.
    std::string canonical = qmCanonicalLineEnds(entity->body);
    if (qmIsCleanForSigning(canonical)) {
      entity->body = std::move(canonical);
      return;
    }
  }
  std::string data = IsEncoded(encoding) ? Decode(entity->body, encoding) : std::move(entity->body);
  if (type.compare(0, 5, "text/") == 0) {
    std::string& text = data;
    qmCanonicalizeLineEnds(&text);
    if (qmIsCleanForSigning(text)) {
      entity->body = std::move(text);
      if (encoding != "7bit") entity->Set("Content-Transfer-Encoding", "7bit");
    } else {
      entity->body = Encode(text, false);
      entity->Set("Content-Transfer-Encoding", "quoted-printable");
    }
    return;
  }
  if (encoding == "7bit" || encoding == "8bit") {
    qmCanonicalizeLineEnds(&data);
    if (qmIsCleanForSigning(data)) {
      entity->body = std::move(data);
      if (encoding != "7bit") entity->Set("Content-Transfer-Encoding", "7bit");
      return;
    }
  }
  entity->body = Encode(data, true);
  entity->Set("Content-Transfer-Encoding", "base64");
}

}  // namespace

std::string qmFieldValue(const qmHeaderField& field) {
  size_t colon = field.text.find(':');
  return colon == std::string::npos ? std::string() : Trim(Unfold(field.text.substr(colon + 1)));
}

std::string qmEntity::Value(const char* name) const {
  for (const qmHeaderField& field : fields) {
    if (EqualsIgnoreCase(field.name, name)) return qmFieldValue(field);
  }
  return std::string();
}

void qmEntity::Set(const char* name, const std::string& value) {
  bool done = false;
  for (size_t i = 0; i < fields.size();) {
    if (!EqualsIgnoreCase(fields[i].name, name)) {
      ++i;
      continue;
    }
    if (done) {
      fields.erase(fields.begin() + (long)i);
      continue;
    }
    fields[i].text = fields[i].name + ": " + value;
    done = true;
    ++i;
  }
  if (!done) fields.push_back({name, std::string(name) + ": " + value});
}

std::string qmEntity::MediaType() const {
  std::string value = Value("Content-Type");
  std::string type = Lower(Trim(value.substr(0, value.find(';'))));
  return type.empty() ? "text/plain" : type;
}

std::string qmEntity::TransferEncoding() const {
  std::string value = Lower(Value("Content-Transfer-Encoding"));
  return value.empty() ? "7bit" : value;
}

std::string qmEntity::TypeParameter(const char* name) const {
  std::string value = Value("Content-Type");
  char* found = GetHeaderParameter(value.c_str(), name, nullptr, nullptr);
  if (!found) return std::string();
  std::string result(found);
  PR_Free(found);
  return result;
}

std::string qmEntity::HeaderBlock() const {
  std::string out;
  for (const qmHeaderField& field : fields) out += field.text + kCRLF;
  out += kCRLF;
  return out;
}

std::string qmEntity::Serialize() const { return HeaderBlock() + body; }

namespace {

// The header fields of text into entity; *bodyStart is where the body begins.
bool ParseHeaderSection(std::string_view text, qmEntity* entity, size_t* bodyStart, std::string* error) {
  entity->fields.clear();
  entity->body.clear();
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < text.size()) {
    // A line ends at CR LF, at a lone LF or at a lone CR: the three line ends that the
    // composer writes as CR LF. A lone CR read as part of a line would become a line end
    // only when the line is written, and could end the header block there, leaving the
    // lines after it (the body among them) outside the part that is signed or encrypted.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    size_t next = end;
    if (next < text.size()) next += text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n' ? 2 : 1;
    std::string line(text.substr(pos, end - pos));
    ++lineNumber;
    pos = next;
    if (line.empty()) {
      *bodyStart = pos;
      return true;
    }
    if (IsBlank(line[0])) {
      if (entity->fields.empty()) {
        *error = "line " + std::to_string(lineNumber) + " continues no header field";
        return false;
      }
      entity->fields.back().text += kCRLF + line;
      continue;
    }
    // An mbox separator line in front of the message is not one of its fields.
    if (lineNumber == 1 && line.compare(0, 5, "From ") == 0) continue;
    size_t colon = line.find(':');
    bool named = colon != std::string::npos && colon > 0;
    for (size_t i = 0; named && i < colon; ++i) {
      unsigned char c = (unsigned char)line[i];
      if (c <= 0x20 || c >= 0x7F) named = false;
    }
    if (!named) {
      *error = "line " + std::to_string(lineNumber) + " is not a header field";
      return false;
    }
    entity->fields.push_back({line.substr(0, colon), line});
  }
  *bodyStart = text.size();  // header fields only, no body
  return true;
}

}  // namespace

bool qmParseEntity(const std::string& text, qmEntity* entity, std::string* error) {
  size_t bodyStart = 0;
  if (!ParseHeaderSection(text, entity, &bodyStart, error)) return false;
  entity->body = text.substr(bodyStart);
  return true;
}

namespace {

// The fields of a whole message shared out between its top level and its body entity.
void ShareOutFields(const qmEntity& whole, qmMessage* message) {
  message->topLevel.clear();
  message->entity = qmEntity();
  for (const qmHeaderField& field : whole.fields) {
    std::string name = Lower(field.name);
    if (name == "mime-version") continue;
    if (name.compare(0, 8, "content-") == 0) message->entity.fields.push_back(field);
    else message->topLevel.push_back(field);
  }
}

void DeclareText(qmMessage* message) {
  if (!message->entity.Value("Content-Type").empty()) return;
  std::string_view body = message->Body();
  const char* charset = IsAscii(body) ? "us-ascii" : IsUtf8(body) ? "utf-8" : "unknown-8bit";
  message->entity.fields.insert(message->entity.fields.begin(),
                                {"Content-Type", std::string("Content-Type: text/plain; charset=") + charset});
}

}  // namespace

void qmMessage::TakeBody() {
  if (!mBodyInPlace) return;
  ReplaceBody(std::string(mInPlaceBody));
}

void qmMessage::ReplaceBody(std::string body) {
  entity.body = std::move(body);
  mInPlaceBody = std::string_view();
  mBodyInPlace = false;
}

bool qmSplitMessage(std::string text, qmMessage* message, std::string* error) {
  qmEntity whole;
  size_t bodyStart = 0;
  if (!ParseHeaderSection(text, &whole, &bodyStart, error)) return false;
  ShareOutFields(whole, message);
  message->mInPlaceBody = std::string_view();
  message->mBodyInPlace = false;
  // The body keeps the message's own buffer: bodies are large.
  text.erase(0, bodyStart);
  message->entity.body = std::move(text);
  DeclareText(message);
  return true;
}

bool qmSplitMessageInPlace(std::string_view text, qmMessage* message, std::string* error) {
  qmEntity whole;
  size_t bodyStart = 0;
  if (!ParseHeaderSection(text, &whole, &bodyStart, error)) return false;
  ShareOutFields(whole, message);
  message->mInPlaceBody = text.substr(bodyStart);
  message->mBodyInPlace = true;
  DeclareText(message);
  return true;
}

void qmCanonicalizeLineEnds(std::string* text) {
  // Most texts are canonical already: they are left alone.
  size_t first = FirstLoneLineEnd(*text);
  if (first == std::string::npos) return;
  std::string out = WithCanonicalLineEnds(*text, first);
  text->swap(out);
}

std::string qmCanonicalLineEnds(std::string text) {
  qmCanonicalizeLineEnds(&text);
  return text;
}

std::string qmAddressOf(const std::string& fieldValue) {
  size_t open = fieldValue.rfind('<');
  size_t close = fieldValue.find('>', open == std::string::npos ? 0 : open);
  if (open != std::string::npos && close != std::string::npos) return Trim(fieldValue.substr(open + 1, close - open - 1));
  std::string value = fieldValue.substr(0, fieldValue.find('('));  // a trailing (comment)
  return Trim(value);
}

void qmMakeSafeForSigning(qmEntity* entity) { MakeSafe(entity, 0); }

void qmPrepareInline(qmEntity* entity) {
  std::string encoding = entity->TransferEncoding();
  if (IsEncoded(encoding)) entity->body = Decode(entity->body, encoding);
  qmCanonicalizeLineEnds(&entity->body);
  entity->Set("Content-Transfer-Encoding", IsAscii(entity->body) ? "7bit" : "8bit");
}

void qmPrepareEncrypted(qmEntity* entity) {
  if (entity->TransferEncoding() != "binary") qmCanonicalizeLineEnds(&entity->body);
}

namespace {

// What qmMakeSafeForSigning does to an entity whose body is clean for signing as it is:
// which of its encodings leave such a body untouched.
bool KeepsCleanBody(const std::string& type, const std::string& encoding) {
  if (type.compare(0, 5, "text/") == 0) return encoding == "7bit" || encoding == "8bit" || encoding == "binary";
  return encoding == "7bit" || encoding == "8bit" || encoding == "base64";
}

bool IsKnownEncoding(const std::string& encoding) {
  return encoding == "7bit" || encoding == "8bit" || encoding == "binary" || IsEncoded(encoding);
}

}  // namespace

void qmPrepareMessageForSigning(qmMessage* message) {
  qmEntity* entity = &message->entity;
  if (message->BodyInPlace()) {
    // The same steps as MakeSafe, in its order, for the cases that leave the body alone
    // or only change its line ends.
    StripFieldBlanks(entity);
    std::string type = entity->MediaType();
    std::string encoding = entity->TransferEncoding();
    if (type.compare(0, 10, "multipart/") != 0) {
      if (type.compare(0, 8, "message/") == 0 || !IsKnownEncoding(encoding)) {
        size_t first = FirstLoneLineEnd(message->Body());
        if (first != std::string::npos) message->ReplaceBody(WithCanonicalLineEnds(message->Body(), first));
        return;
      }
      if (KeepsCleanBody(type, encoding)) {
        // A clean body has CR LF line ends. Other line ends are made so in one copy from
        // the text read, and the copy is looked at again.
        bool clean = qmIsCleanForSigning(message->Body());
        size_t first = clean ? std::string::npos : FirstLoneLineEnd(message->Body());
        if (first != std::string::npos) {
          message->ReplaceBody(WithCanonicalLineEnds(message->Body(), first));
          clean = qmIsCleanForSigning(message->Body());
        }
        if (clean) {
          if (encoding != "7bit" && encoding != "base64") entity->Set("Content-Transfer-Encoding", "7bit");
          return;
        }
      }
    }
    message->TakeBody();
  }
  MakeSafe(entity, 0);
}

void qmPrepareMessageInline(qmMessage* message) {
  if (message->BodyInPlace()) {
    std::string encoding = message->entity.TransferEncoding();
    if (!IsEncoded(encoding)) {
      size_t first = FirstLoneLineEnd(message->Body());
      if (first != std::string::npos) message->ReplaceBody(WithCanonicalLineEnds(message->Body(), first));
      message->entity.Set("Content-Transfer-Encoding", IsAscii(message->Body()) ? "7bit" : "8bit");
      return;
    }
    message->TakeBody();
  }
  qmPrepareInline(&message->entity);
}

void qmPrepareMessageEncrypted(qmMessage* message) {
  if (message->BodyInPlace()) {
    if (message->entity.TransferEncoding() == "binary") return;
    size_t first = FirstLoneLineEnd(message->Body());
    if (first != std::string::npos) message->ReplaceBody(WithCanonicalLineEnds(message->Body(), first));
    return;
  }
  qmPrepareEncrypted(&message->entity);
}

qmMessageBuffer::qmMessageBuffer(std::string_view body, size_t reserve) : mBody(body) { mCopies.reserve(reserve); }

void qmMessageBuffer::Append(const char* bytes, size_t count) {
  if (count == 0) return;
  mSize += count;
  if (count <= mBody.size() - mBodyAt && std::memcmp(bytes, mBody.data() + mBodyAt, count) == 0) {
    if (!mPieces.empty() && mPieces.back().inBody) mPieces.back().length += count;
    else mPieces.push_back({true, mBodyAt, count});
    mBodyAt += count;
    return;
  }
  if (!mPieces.empty() && !mPieces.back().inBody) mPieces.back().length += count;
  else mPieces.push_back({false, mCopies.size(), count});
  mCopies.append(bytes, count);
}

std::string_view qmMessageBuffer::Bytes(const Piece& piece) const {
  return (piece.inBody ? mBody : std::string_view(mCopies)).substr(piece.offset, piece.length);
}

bool qmMessageBuffer::WriteTo(FILE* file) const {
  for (const Piece& piece : mPieces) {
    std::string_view bytes = Bytes(piece);
    if (fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return false;
  }
  return true;
}

std::string qmMessageBuffer::ToString() const {
  std::string out;
  out.reserve(mSize);
  for (const Piece& piece : mPieces) out += Bytes(piece);
  return out;
}

qmMessageText::~qmMessageText() {
  if (mMapped) munmap(mMapped, mMappedSize);
}

namespace {

// Appends what is left of fd to text; false on a read error.
bool ReadRest(int fd, std::string* text) {
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    text->append(buffer, (size_t)n);
  }
}

}  // namespace

bool qmMessageText::Read(const std::string& path) {
  const bool useStdin = path.empty() || path == "-";
  int fd = useStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "quilmime: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  // A regular file is read into memory made ready in one go (MAP_POPULATE): one copy and
  // no page faults one by one. The text is the command's own copy, so a file that another
  // program cuts short or rewrites meanwhile changes nothing of it. Anything else, and a
  // file that has grown since its size was taken, is read through a buffer.
  struct stat info;
  bool ok = true, done = false;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    const size_t capacity = (size_t)info.st_size;
    void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (block != MAP_FAILED) {
      mMapped = block;
      mMappedSize = capacity;
      char* bytes = static_cast<char*>(block);
      while (mLength < capacity) {
        ssize_t n = read(fd, bytes + mLength, capacity - mLength);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ok = n == 0;
          break;
        }
        mLength += (size_t)n;
      }
      done = !ok || mLength < capacity;
      if (!done) {
        // As long as its size said: anything more goes into the buffer after it.
        char probe;
        ssize_t n;
        do n = read(fd, &probe, 1);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
          ok = n == 0;
          done = true;
        } else {
          mBuffer.reserve(mLength + 65536);
          mBuffer.assign(bytes, mLength);
          mBuffer.push_back(probe);
          munmap(mMapped, mMappedSize);
          mMapped = nullptr;
          mMappedSize = mLength = 0;
        }
      }
    }
  }
  if (!done) ok = ReadRest(fd, &mBuffer);
  if (!useStdin) close(fd);
  if (!ok) fprintf(stderr, "quilmime: cannot read %s\n", useStdin ? "standard input" : path.c_str());
  return ok;
}

std::string_view qmMessageText::View() const {
  if (mMapped) return std::string_view(static_cast<const char*>(mMapped), mLength);
  return mBuffer;
}

// ---- Reading a message as a stream ----

namespace {

// Where the header section of text ends (just after its empty line), or npos when text
// does not reach it yet. A line ends at CR LF, LF or a lone CR, as ParseHeaderSection
// reads it; a CR that ends text might be the first half of a CR LF.
size_t HeaderSectionEnd(std::string_view text, bool atEnd) {
  size_t pos = 0;
  const size_t n = text.size();
  while (pos < n) {
    if (text[pos] == '\n') return pos + 1;
    if (text[pos] == '\r') {
      if (pos + 1 < n) return pos + (text[pos + 1] == '\n' ? 2 : 1);
      return atEnd ? n : std::string_view::npos;
    }
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) return atEnd ? n : std::string_view::npos;
    if (text[end] == '\r') {
      if (end + 1 == n) return atEnd ? n : std::string_view::npos;
      pos = end + (text[end + 1] == '\n' ? 2 : 1);
    } else {
      pos = end + 1;
    }
  }
  return atEnd ? n : std::string_view::npos;
}

}  // namespace

bool qmSplitHeaderSection(std::string_view text, bool atEnd, qmMessage* message, size_t* headerSize, bool* complete,
                          std::string* error) {
  size_t end = HeaderSectionEnd(text, atEnd);
  *complete = end != std::string_view::npos;
  if (!*complete) return false;
  qmEntity whole;
  size_t bodyStart = 0;
  if (!ParseHeaderSection(text.substr(0, end), &whole, &bodyStart, error)) return false;
  ShareOutFields(whole, message);
  *headerSize = bodyStart;
  return true;
}

// The signed form's walk over the lines of a body: which multipart it is in, which part,
// and what is done with that part's lines.
struct qmBodyPreparer::State {
  enum Mode {
    kHeader,   // a part's header lines, collected until its empty line
    kStream,   // lines that are clean for signing go out as they are
    kRaw,      // lines go out as they are, unchecked (message/*, unknown encodings)
    kCollect,  // the part is collected and made safe whole at its end
    kNested,   // a multipart part: its lines belong to the frame above
  };
  enum Where { kPreamble, kInPart, kEpilogue };
  struct Frame {
    std::string dashBoundary;
    int depth = 0;  // of the multipart entity whose body this is
    Where where = kPreamble;
    bool sawDelimiter = false;
    bool rawAll = false;        // a close delimiter came first: the body is kept as it is
    PRUint64 preambleStart = 0;
    bool preambleDirty = false;  // a preamble line has trailing blanks
    // The current part.
    Mode mode = kHeader;
    std::vector<std::string> header;  // its header lines as read
    std::vector<std::string> lines;   // kCollect: every line of it
    bool lastHadEnd = false;          // kCollect: its last line had a line end
    PRUint64 partStart = 0;           // where the part begins in the output
    PRUint64 bodyStart = 0;           // kStream: where its body's lines begin in the output
    bool headerHasField = false;
  };
  std::vector<Frame> frames;
  // The root entity (the message's body entity) when it is not a multipart.
  Mode rootMode = kStream;
  std::vector<std::string> rootLines;  // rootMode kCollect
  bool rootLastHadEnd = false;
  bool rootEightBitMultipart = false;  // a multipart labelled 8bit or binary
  std::string pending;  // output not yet appended to the held body, in one piece
  PRUint64 lowestCut = UINT64_MAX;
  bool reencoded = false;
};

namespace {

std::string Join(const std::vector<std::string>& lines) { return JoinLines(lines, 0, lines.size()); }

// Whether a header line may stand where it is: a continuation (after a field), a field, or
// an mbox separator in the first line. Mirrors ParseHeaderSection.
bool IsHeaderLine(const std::string& line, bool first, bool haveFields) {
  if (IsBlank(line[0])) return haveFields;
  if (first && line.compare(0, 5, "From ") == 0) return true;
  size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = (unsigned char)line[i];
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// What the signed form does with a leaf entity's lines, by its type and encoding.
qmBodyPreparer::State::Mode LeafMode(const std::string& type, const std::string& encoding) {
  using State = qmBodyPreparer::State;
  if (type.compare(0, 8, "message/") == 0 || !IsKnownEncoding(encoding)) return State::kRaw;
  if (encoding == "7bit") return State::kStream;
  if (type.compare(0, 5, "text/") != 0 && encoding == "base64") return State::kStream;
  return State::kCollect;
}

}  // namespace

qmBodyPreparer::qmBodyPreparer(qmMessage* message, Form form)
    : mMessage(message), mForm(form), mOut(kMemoryLimit) {
  qmEntity* entity = &message->entity;
  mDeclare = entity->Value("Content-Type").empty();
  if (form == kEncrypted) mCanonicalize = entity->TransferEncoding() != "binary";
  if (form != kSigned) return;
  mState = new (std::nothrow) State();
  if (!mState) {
    mError = NS_ERROR_OUT_OF_MEMORY;
    return;
  }
  StripFieldBlanks(entity);
  std::string type = entity->MediaType(), encoding = entity->TransferEncoding();
  if (type.compare(0, 10, "multipart/") == 0) {
    std::string boundary = entity->TypeParameter("boundary");
    if (boundary.empty()) {
      mState->rootMode = State::kRaw;
      return;
    }
    mState->rootMode = State::kNested;
    mState->rootEightBitMultipart = encoding == "8bit" || encoding == "binary";
    State::Frame frame;
    frame.dashBoundary = "--" + boundary;
    mState->frames.push_back(std::move(frame));
    return;
  }
  mState->rootMode = LeafMode(type, encoding);
  // The root keeps a clean body under these labels too; its own header changes at the end.
  if (mState->rootMode == State::kCollect && KeepsCleanBody(type, encoding)) mState->rootMode = State::kStream;
  // A root that is re-encoded whatever it holds is collected as it was read, for the
  // whole-entity step, which decodes it before it touches a line end.
  if (mState->rootMode == State::kCollect) mCollectRaw = true;
}

qmBodyPreparer::~qmBodyPreparer() { delete mState; }

PRUint64 qmBodyPreparer::LowestCut() const { return mState ? mState->lowestCut : UINT64_MAX; }

bool qmBodyPreparer::HeaderLikelyKept() const {
  if (mDeclare || NS_FAILED(mError) || mForm == kInline) return false;
  if (mForm == kEncrypted) return true;
  if (mCollectRaw) return false;
  switch (mState->rootMode) {
    case State::kNested:
      return !mState->rootEightBitMultipart;
    case State::kRaw:
      return true;
    case State::kStream: {
      std::string encoding = mMessage->entity.TransferEncoding();
      return encoding == "7bit" || encoding == "base64";
    }
    case State::kHeader:
    case State::kCollect:
      break;
  }
  return false;
}

nsresult qmBodyPreparer::Write(const char* data, size_t count) {
  if (NS_FAILED(mError) || count == 0) return mError;
  if (mDeclare) {
    mAscii = mAscii && IsAscii(std::string_view(data, count));
    for (size_t i = 0; !mAscii && mUtf8Need >= 0 && i < count; ++i) {
      unsigned char c = (unsigned char)data[i];
      if (mUtf8Need > 0) {
        mUtf8Need = (c >> 6) == 2 ? mUtf8Need - 1 : -1;
        continue;
      }
      mUtf8Need = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    }
  }
  if (mForm == kInline || mCollectRaw) {
    try {
      mRaw.append(data, count);
    } catch (const std::bad_alloc&) {
      mError = NS_ERROR_OUT_OF_MEMORY;
    }
    return mError;
  }
  if (!mCanonicalize) {
    mError = mOut.Append(data, (PRUint32)count);
    return mError;
  }
  return Canonical(data, count);
}

// Line ends made CR LF as the bytes pass; a CR that ends a piece waits for the next.
nsresult qmBodyPreparer::Canonical(const char* data, size_t count) {
  nsresult rv = NS_OK;
  auto pass = [this, &rv](const char* bytes, size_t n) {
    if (NS_SUCCEEDED(rv) && n) rv = mForm == kSigned ? Lines(bytes, n) : mOut.Append(bytes, (PRUint32)n);
  };
  if (mPendingCR) {
    mPendingCR = false;
    pass(kCRLF, 2);
    if (data[0] == '\n') {
      ++data;
      --count;
    }
  }
  if (count && data[count - 1] == '\r') {
    mPendingCR = true;
    --count;
  }
  std::string_view piece(data, count);
  size_t first = FirstLoneLineEnd(piece);
  if (first == std::string_view::npos) {
    pass(data, count);
  } else {
    try {
      std::string canonical = WithCanonicalLineEnds(piece, first);
      pass(canonical.data(), canonical.size());
    } catch (const std::bad_alloc&) {
      rv = NS_ERROR_OUT_OF_MEMORY;
    }
  }
  if (NS_FAILED(rv)) mError = rv;
  return mError;
}

namespace {

bool IsDelimiterLine(std::string_view line, const std::string& dashBoundary, bool* close) {
  if (line.size() < dashBoundary.size() || line.compare(0, dashBoundary.size(), dashBoundary) != 0) return false;
  std::string_view rest = line.substr(dashBoundary.size());
  *close = rest.size() >= 2 && rest[0] == '-' && rest[1] == '-';
  if (*close) rest.remove_prefix(2);
  for (char c : rest)
    if (!IsBlank(c)) return false;
  return true;
}

bool HasTrailingBlank(std::string_view line) { return !line.empty() && IsBlank(line.back()); }

std::string_view WithoutTrailingBlanks(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  return line.substr(0, end);
}

// The signed form's walk, one line at a time, over the state the preparer keeps between
// pieces. Lines come without their CR LF; hasEnd says whether one followed.
class SignedWalk {
 public:
  using State = qmBodyPreparer::State;
  SignedWalk(State* state, nsHeldData* out, qmEntity* root) : s(*state), mOut(*out), mRoot(root) {}

  nsresult Line(std::string_view line, bool hasEnd) {
    if (s.rootMode != State::kNested) return RootLine(line, hasEnd);
    if (line.size() >= 2 && line[0] == '-' && line[1] == '-') {
      for (size_t k = 0; k < s.frames.size(); ++k) {
        State::Frame& f = s.frames[k];
        if (f.where == State::kEpilogue || f.rawAll) continue;
        bool close = false;
        if (IsDelimiterLine(line, f.dashBoundary, &close)) return Delimiter(k, line, close, hasEnd);
      }
    }
    return InnermostLine(line, hasEnd);
  }

  // The end of the body.
  nsresult End(bool declare, bool ascii, bool utf8) {
    nsresult rv = NS_OK;
    if (s.rootMode == State::kNested) {
      while (NS_SUCCEEDED(rv) && s.frames.size() > 1) rv = EndInnermostFrame();
      State::Frame& root = s.frames[0];
      if (NS_SUCCEEDED(rv) && root.where == State::kInPart) rv = EndPart(root);
      if (NS_SUCCEEDED(rv)) rv = Flush();
      if (NS_SUCCEEDED(rv) && s.rootEightBitMultipart && root.sawDelimiter) {
        bool allAscii = true;
        rv = OutputIsAscii(&allAscii);
        if (NS_SUCCEEDED(rv) && allAscii) mRoot->Set("Content-Transfer-Encoding", "7bit");
      }
      return rv;
    }
    if (declare) Declare(ascii, utf8);
    if (s.rootMode == State::kCollect) {
      s.reencoded = true;
      try {
        mRoot->body = Join(s.rootLines);
        s.rootLines.clear();
        MakeSafe(mRoot, 0);
      } catch (const std::bad_alloc&) {
        return NS_ERROR_OUT_OF_MEMORY;
      }
      rv = Emit(mRoot->body);
      mRoot->body.clear();
      mRoot->body.shrink_to_fit();
      return NS_SUCCEEDED(rv) ? Flush() : rv;
    }
    if (s.rootMode == State::kStream) {
      std::string encoding = mRoot->TransferEncoding();
      if (encoding != "7bit" && encoding != "base64") mRoot->Set("Content-Transfer-Encoding", "7bit");
    }
    return Flush();
  }

  // Whether whole runs of lines may go out at once: the lines of a body that streams,
  // where only a line beginning with "--" (a delimiter, inside a multipart) needs a look
  // of its own. *delimiters: such lines must still be taken one by one.
  bool Streaming(bool* delimiters) const {
    if (s.rootMode == State::kStream) {
      *delimiters = false;
      return true;
    }
    if (s.rootMode != State::kNested) return false;
    const State::Frame& f = s.frames.back();
    *delimiters = true;
    return !f.rawAll && f.where == State::kInPart && f.mode == State::kStream;
  }

  // A run of whole lines, each with its CR LF, in a streaming body: out in one piece when
  // every line is clean, else false and nothing done.
  bool Run(std::string_view run, nsresult* rv) {
    if (!qmIsCleanForSigning(run)) return false;
    *rv = Emit(run);
    return true;
  }

  void Declare(bool ascii, bool utf8) {
    const char* charset = ascii ? "us-ascii" : utf8 ? "utf-8" : "unknown-8bit";
    mRoot->fields.insert(mRoot->fields.begin(),
                         {"Content-Type", std::string("Content-Type: text/plain; charset=") + charset});
  }

 private:
  static const size_t kPendingLimit = 64 * 1024;

  PRUint64 Length() const { return mOut.Length() + s.pending.size(); }

  nsresult Flush() {
    if (s.pending.empty()) return NS_OK;
    nsresult rv = mOut.Append(s.pending.data(), (PRUint32)s.pending.size());
    s.pending.clear();
    return rv;
  }

  nsresult Emit(std::string_view bytes) {
    if (bytes.size() >= kPendingLimit) {
      nsresult rv = Flush();
      if (NS_SUCCEEDED(rv)) rv = mOut.Append(bytes.data(), (PRUint32)bytes.size());
      return rv;
    }
    s.pending.append(bytes.data(), bytes.size());
    return s.pending.size() >= kPendingLimit ? Flush() : NS_OK;
  }

  nsresult EmitLine(std::string_view line, bool hasEnd) {
    nsresult rv = Emit(line);
    if (NS_SUCCEEDED(rv) && hasEnd) rv = Emit(std::string_view(kCRLF, 2));
    return rv;
  }

  // The output's lines from offset on (each of them ended by CR LF) taken back out of it.
  nsresult ReadBack(PRUint64 from, std::vector<std::string>* lines) {
    nsresult rv = Flush();
    if (NS_FAILED(rv)) return rv;
    std::string text;
    text.resize((size_t)(mOut.Length() - from));
    PRUint32 got = 0;
    for (size_t at = 0; at < text.size(); at += got) {
      PRUint32 want = (PRUint32)std::min<size_t>(text.size() - at, 1u << 20);
      rv = mOut.ReadAt(from + at, &text[at], want, &got);
      if (NS_FAILED(rv)) return rv;
      if (got == 0) return NS_ERROR_FAILURE;
    }
    std::vector<std::string> split = SplitLines(text);
    split.pop_back();  // the empty rest after the last CR LF
    for (std::string& line : split) lines->push_back(std::move(line));
    return Cut(from);
  }

  // Cuts the output back to length, noting how far back it has ever been cut.
  nsresult Cut(PRUint64 length) {
    if (length < mOut.Length()) s.lowestCut = std::min(s.lowestCut, length);
    return mOut.Truncate(length);
  }

  nsresult OutputIsAscii(bool* ascii) {
    char block[65536];
    for (PRUint64 at = 0; at < mOut.Length() && *ascii;) {
      PRUint32 got = 0;
      nsresult rv = mOut.ReadAt(at, block, sizeof block, &got);
      if (NS_FAILED(rv)) return rv;
      *ascii = IsAscii(std::string_view(block, got));
      at += got;
    }
    return NS_OK;
  }

  nsresult RootLine(std::string_view line, bool hasEnd) {
    switch (s.rootMode) {
      case State::kStream:
        if (qmIsCleanForSigning(line)) return EmitLine(line, hasEnd);
        {
          nsresult rv = ReadBack(0, &s.rootLines);
          if (NS_FAILED(rv)) return rv;
        }
        s.rootMode = State::kCollect;
        [[fallthrough]];
      case State::kCollect:
        s.rootLines.emplace_back(line);
        return NS_OK;
      case State::kRaw:
        return EmitLine(line, hasEnd);
      case State::kHeader:
      case State::kNested:
        break;
    }
    return NS_ERROR_UNEXPECTED;
  }

  nsresult Delimiter(size_t k, std::string_view line, bool close, bool hasEnd) {
    nsresult rv = NS_OK;
    while (NS_SUCCEEDED(rv) && s.frames.size() > k + 1) rv = EndInnermostFrame();
    if (NS_FAILED(rv)) return rv;
    State::Frame& f = s.frames[k];
    if (!f.sawDelimiter) {
      if (close) {
        // No part before the close: the multipart's body is kept as it is.
        f.rawAll = true;
        return EmitLine(line, hasEnd);
      }
      f.sawDelimiter = true;
      if (f.preambleDirty) {
        std::vector<std::string> preamble;
        rv = ReadBack(f.preambleStart, &preamble);
        for (size_t i = 0; NS_SUCCEEDED(rv) && i < preamble.size(); ++i)
          rv = EmitLine(WithoutTrailingBlanks(preamble[i]), true);
        if (NS_FAILED(rv)) return rv;
      }
    } else if (f.where == State::kInPart) {
      rv = EndPart(f);
      if (NS_FAILED(rv)) return rv;
    }
    if (close) {
      f.where = State::kEpilogue;
      rv = Emit(f.dashBoundary);
      return NS_SUCCEEDED(rv) ? EmitLine("--", hasEnd) : rv;
    }
    rv = EmitLine(f.dashBoundary, true);
    f.where = State::kInPart;
    f.mode = State::kHeader;
    f.header.clear();
    f.lines.clear();
    f.headerHasField = false;
    f.lastHadEnd = hasEnd;
    f.partStart = Length();
    return rv;
  }

  nsresult EndInnermostFrame() {
    nsresult rv = NS_OK;
    if (s.frames.back().where == State::kInPart) rv = EndPart(s.frames.back());
    s.frames.pop_back();
    return rv;
  }

  nsresult InnermostLine(std::string_view line, bool hasEnd) {
    State::Frame& f = s.frames.back();
    if (f.rawAll) return EmitLine(line, hasEnd);
    switch (f.where) {
      case State::kPreamble:
        if (HasTrailingBlank(line)) f.preambleDirty = true;
        return EmitLine(line, hasEnd);
      case State::kEpilogue:
        return EmitLine(WithoutTrailingBlanks(line), hasEnd);
      case State::kInPart:
        return PartLine(f, line, hasEnd);
    }
    return NS_ERROR_UNEXPECTED;
  }

  nsresult PartLine(State::Frame& f, std::string_view line, bool hasEnd) {
    switch (f.mode) {
      case State::kHeader:
        f.lastHadEnd = hasEnd;
        if (line.empty()) return PartHeaderDone(f, hasEnd);
        {
          std::string text(line);
          bool first = f.header.empty();
          if (!IsHeaderLine(text, first, f.headerHasField)) {
            // Not a header: the part is kept as it is.
            f.mode = State::kRaw;
            for (const std::string& h : f.header) {
              nsresult rv = EmitLine(h, true);
              if (NS_FAILED(rv)) return rv;
            }
            f.header.clear();
            return EmitLine(line, hasEnd);
          }
          if (!IsBlank(text[0]) && !(first && text.compare(0, 5, "From ") == 0)) f.headerHasField = true;
          f.header.push_back(std::move(text));
        }
        return NS_OK;
      case State::kStream:
        if (qmIsCleanForSigning(line)) return EmitLine(line, hasEnd);
        {
          // Not clean after all: the part is collected and made safe at its end.
          f.lines = f.header;
          f.lines.emplace_back();
          nsresult rv = ReadBack(f.bodyStart, &f.lines);
          if (NS_SUCCEEDED(rv)) rv = Cut(f.partStart);
          if (NS_FAILED(rv)) return rv;
        }
        f.mode = State::kCollect;
        [[fallthrough]];
      case State::kCollect:
        f.lines.emplace_back(line);
        f.lastHadEnd = hasEnd;
        return NS_OK;
      case State::kRaw:
        return EmitLine(line, hasEnd);
      case State::kNested:
        break;
    }
    return NS_ERROR_UNEXPECTED;
  }

  // A part's empty line: its header decides what is done with its lines.
  nsresult PartHeaderDone(State::Frame& f, bool hasEnd) {
    std::string text;
    for (const std::string& h : f.header) text += h + kCRLF;
    text += kCRLF;
    qmEntity part;
    std::string error;
    if (!qmParseEntity(text, &part, &error)) {
      f.mode = State::kRaw;
      for (const std::string& h : f.header) {
        nsresult rv = EmitLine(h, true);
        if (NS_FAILED(rv)) return rv;
      }
      return EmitLine("", hasEnd);
    }
    StripFieldBlanks(&part);
    const int depth = f.depth + 1;
    std::string type = part.MediaType(), encoding = part.TransferEncoding();
    State::Mode mode;
    std::string boundary;
    if (type.compare(0, 10, "multipart/") == 0) {
      boundary = part.TypeParameter("boundary");
      if (boundary.empty() || depth >= kMaxNesting) mode = State::kRaw;
      else if (encoding == "8bit" || encoding == "binary") mode = State::kCollect;
      else mode = State::kNested;
    } else {
      mode = LeafMode(type, encoding);
    }
    f.mode = mode;
    if (mode == State::kCollect) {
      f.lines = f.header;
      f.lines.emplace_back();
      return NS_OK;
    }
    nsresult rv = Emit(part.HeaderBlock());
    f.bodyStart = Length();
    if (mode == State::kNested && NS_SUCCEEDED(rv)) {
      State::Frame nested;
      nested.dashBoundary = "--" + boundary;
      nested.depth = depth;
      nested.preambleStart = Length();
      s.frames.push_back(std::move(nested));  // f is not used after this
    }
    return rv;
  }

  // The end of frame f's current part (the frames inside it are ended already).
  nsresult EndPart(State::Frame& f) {
    f.where = State::kPreamble;  // until the next delimiter sets it again
    if (f.mode != State::kHeader && f.mode != State::kCollect) return NS_OK;
    s.reencoded = true;
    std::string out;
    try {
      out = SafePartText(Join(f.mode == State::kHeader ? f.header : f.lines), f.depth + 1);
      f.header.clear();
      f.lines.clear();
    } catch (const std::bad_alloc&) {
      return NS_ERROR_OUT_OF_MEMORY;
    }
    nsresult rv = Emit(out);
    if (NS_SUCCEEDED(rv) && f.lastHadEnd) rv = Emit(std::string_view(kCRLF, 2));
    return rv;
  }

  State& s;
  nsHeldData& mOut;
  qmEntity* mRoot;
};

}  // namespace

nsresult qmBodyPreparer::Lines(const char* data, size_t count) {
  SignedWalk walk(mState, &mOut, &mMessage->entity);
  nsresult rv = NS_OK;
  const char* end = data + count;
  const char* singleUntil = data;
  while (data < end && NS_SUCCEEDED(rv)) {
    const char* lf = static_cast<const char*>(memchr(data, '\n', (size_t)(end - data)));
    if (!lf) {
      mCarry.append(data, (size_t)(end - data));
      break;
    }
    // Every LF here follows a CR: the text is canonical. Where the body streams, the
    // lines up to the last whole one in the piece (or up to one that may be a delimiter)
    // are checked and go out together.
    bool delimiters = false;
    if (mCarry.empty() && data >= singleUntil && walk.Streaming(&delimiters)) {
      const char* last = static_cast<const char*>(memrchr(lf, '\n', (size_t)(end - lf)));
      const char* runEnd = last + 1;
      if (delimiters) {
        // A line beginning with "--" ends the run before it (it is looked at alone).
        if (data[0] == '-' && runEnd - data >= 2 && data[1] == '-') {
          runEnd = data;
        } else if (const void* dash = memmem(data, (size_t)(runEnd - data), "\n--", 3)) {
          runEnd = static_cast<const char*>(dash) + 1;
        }
      }
      if (runEnd > data) {
        if (walk.Run(std::string_view(data, (size_t)(runEnd - data)), &rv)) {
          data = runEnd;
          continue;
        }
        singleUntil = runEnd;  // a line in it is not clean: those lines go one by one
      }
    }
    if (mCarry.empty()) {
      rv = walk.Line(std::string_view(data, (size_t)(lf - 1 - data)), true);
    } else {
      mCarry.append(data, (size_t)(lf - data));
      mCarry.pop_back();
      rv = walk.Line(mCarry, true);
      mCarry.clear();
    }
    data = lf + 1;
  }
  return rv;
}

nsresult qmBodyPreparer::FinishSigned() {
  SignedWalk walk(mState, &mOut, &mMessage->entity);
  nsresult rv = walk.Line(mCarry, false);
  mCarry.clear();
  if (NS_SUCCEEDED(rv)) rv = walk.End(mDeclare, mAscii, mUtf8Need == 0);
  mPassedThrough = !mState->reencoded;
  return rv;
}

nsresult qmBodyPreparer::Finish() {
  if (NS_FAILED(mError)) return mError;
  if (mPendingCR) {
    mPendingCR = false;
    nsresult rv = mForm == kSigned ? Lines(kCRLF, 2) : mOut.Append(kCRLF, 2);
    if (NS_FAILED(rv)) return mError = rv;
  }
  qmEntity* entity = &mMessage->entity;
  if (mForm == kSigned && !mCollectRaw) {
    nsresult rv = FinishSigned();
    if (NS_FAILED(rv)) mError = rv;
    return mError;
  }
  if (mDeclare) {
    const char* charset = mAscii ? "us-ascii" : mUtf8Need == 0 ? "utf-8" : "unknown-8bit";
    entity->fields.insert(entity->fields.begin(),
                          {"Content-Type", std::string("Content-Type: text/plain; charset=") + charset});
  }
  if (mForm == kInline || mCollectRaw) {
    try {
      entity->body.swap(mRaw);
      if (mForm == kInline) qmPrepareInline(entity);
      else MakeSafe(entity, 0);
    } catch (const std::bad_alloc&) {
      return mError = NS_ERROR_OUT_OF_MEMORY;
    }
    mPassedThrough = false;
    mError = mOut.Append(entity->body.data(), (PRUint32)entity->body.size());
    entity->body.clear();
    entity->body.shrink_to_fit();
  }
  return mError;
}
