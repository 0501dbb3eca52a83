// The base64 and quoted-printable encoders and decoders. Each Write is a step over one
// piece of input; what a cut between two pieces leaves undecided is kept in the record.
// Encoders build each output line in a buffer on the stack and pass it on when it is
// complete; decoders write their output over the input they have already read.
#include "mime/TransferCodec.h"

#include <prmem.h>
#include <cstring>

namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Base64 lines hold 72 characters (18 groups, 54 input bytes).
const PRInt32 kBase64LineChars = 72;
const PRInt32 kBase64LineBytes = kBase64LineChars / 4 * 3;
// A quoted-printable line gets a soft break once it holds this many characters.
const PRInt32 kQPSoftBreakColumn = 73;
// One line and its break: at most 75 characters before "=" CR LF, or 74 (an escaped
// trailing blank) before CR LF.
const PRInt32 kLineBufferSize = 80;

// ---------------------------------------------------------------------------------------
// Lookup tables, built at compile time.

// kBase64Value: 0..63 for the alphabet, kPad for "=", kSkip for every other byte.
const unsigned char kPad = 64;
const unsigned char kSkip = 0xFF;

struct Base64Tables {
  unsigned char value[256];
  // The fast path ORs four of these: a clean group of four alphabet characters gives its
  // 24 bits; any other byte (also "=") sets bit 24.
  PRUint32 shifted[4][256];
};

constexpr Base64Tables MakeBase64Tables() {
  Base64Tables t{};
  for (int c = 0; c < 256; ++c) t.value[c] = kSkip;
  for (int i = 0; i < 64; ++i) t.value[(unsigned char)kBase64Alphabet[i]] = (unsigned char)i;
  t.value[(unsigned char)'='] = kPad;
  for (int c = 0; c < 256; ++c) {
    for (int k = 0; k < 4; ++k) {
      t.shifted[k][c] = t.value[c] < 64 ? (PRUint32)t.value[c] << (18 - 6 * k) : (1u << 24);
    }
  }
  return t;
}

constexpr Base64Tables kBase64 = MakeBase64Tables();

// The encoder turns each 12 bits into two characters with one lookup.
struct Base64Pairs {
  char pair[4096][2];
};

constexpr Base64Pairs MakeBase64Pairs() {
  Base64Pairs t{};
  for (int v = 0; v < 4096; ++v) {
    t.pair[v][0] = kBase64Alphabet[v >> 6];
    t.pair[v][1] = kBase64Alphabet[v & 0x3F];
  }
  return t;
}

constexpr Base64Pairs kBase64Pairs = MakeBase64Pairs();

// Byte classes of the quoted-printable encoder. Plain and blank come first: the encoder's
// fast run takes every byte whose class is at most kQPBlank.
enum QPClass : unsigned char {
  kQPPlain,   // written as it is
  kQPBlank,   // space or tab: written as it is, escaped when a line end follows
  kQPEscape,  // always escaped
  kQPCR,
  kQPLF,
  kQPDot,     // escaped at the start of a line
  kQPCapitalF // escaped at the start of a line when "From " follows
};

struct QPTables {
  QPClass cls[256];
};

constexpr QPTables MakeQPTables() {
  QPTables t{};
  for (int c = 0; c < 256; ++c) {
    bool plain = (c >= 0x21 && c <= 0x3C) || (c >= 0x3E && c <= 0x7E);
    t.cls[c] = plain ? kQPPlain : kQPEscape;
  }
  t.cls[(unsigned char)' '] = kQPBlank;
  t.cls[(unsigned char)'\t'] = kQPBlank;
  t.cls[(unsigned char)'\r'] = kQPCR;
  t.cls[(unsigned char)'\n'] = kQPLF;
  t.cls[(unsigned char)'.'] = kQPDot;
  t.cls[(unsigned char)'F'] = kQPCapitalF;
  return t;
}

constexpr QPTables kQP = MakeQPTables();

// Hexadecimal digit values (either case), or -1.
struct HexTable {
  signed char value[256];
};

constexpr HexTable MakeHexTable() {
  HexTable t{};
  for (int c = 0; c < 256; ++c) t.value[c] = -1;
  for (int c = '0'; c <= '9'; ++c) t.value[c] = (signed char)(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t.value[c] = (signed char)(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t.value[c] = (signed char)(c - 'a' + 10);
  return t;
}

constexpr HexTable kHex = MakeHexTable();

inline PRInt32 WriteOut(TransferWriteFunc writeFunc, void* closure, const char* bytes, PRInt32 length) {
  return writeFunc(bytes, length, closure);
}

// ---------------------------------------------------------------------------------------
// Base64 encoder.

inline void EncodeGroup(const unsigned char* in, char* out) {
  PRUint32 bits = ((PRUint32)in[0] << 16) | ((PRUint32)in[1] << 8) | in[2];
  std::memcpy(out, kBase64Pairs.pair[bits >> 12], 2);
  std::memcpy(out + 2, kBase64Pairs.pair[bits & 0xFFF], 2);
}

PRInt32 Base64EncoderWrite(TransferEncoder* encoder, const unsigned char* in, PRInt32 length) {
  if (length < 0) return -1;
  if (length == 0) return 0;
  if (encoder->pendingCount + length < 3) {
    std::memcpy(encoder->pendingBytes + encoder->pendingCount, in, (size_t)length);
    encoder->pendingCount += length;
    return 0;
  }

  const unsigned char* end = in + length;
  char line[kLineBufferSize];
  PRInt32 used = 0;  // characters of this call in line (column counts earlier calls' too)
  PRInt32 column = encoder->column;

  // Ends the line once it holds its 72 characters.
  auto endLineIfFull = [&]() -> PRInt32 {
    if (column < kBase64LineChars) return 0;
    line[used++] = '\r';
    line[used++] = '\n';
    PRInt32 status = WriteOut(encoder->writeFunc, encoder->closure, line, used);
    used = 0;
    column = 0;
    return status;
  };

  if (encoder->pendingCount > 0) {
    unsigned char group[3];
    PRInt32 held = encoder->pendingCount;
    std::memcpy(group, encoder->pendingBytes, (size_t)held);
    std::memcpy(group + held, in, (size_t)(3 - held));
    in += 3 - held;
    encoder->pendingCount = 0;
    EncodeGroup(group, line);
    used = 4;
    column += 4;
    PRInt32 status = endLineIfFull();
    if (status < 0) {
      encoder->column = column;
      return status;
    }
  }

  while (end - in >= 3) {
    if (column == 0 && end - in >= kBase64LineBytes) {
      // A whole line at once: 18 groups straight into the buffer.
      for (PRInt32 g = 0; g < kBase64LineBytes / 3; ++g) EncodeGroup(in + 3 * g, line + 4 * g);
      in += kBase64LineBytes;
      line[kBase64LineChars] = '\r';
      line[kBase64LineChars + 1] = '\n';
      PRInt32 status = WriteOut(encoder->writeFunc, encoder->closure, line, kBase64LineChars + 2);
      if (status < 0) {
        encoder->column = 0;
        return status;
      }
      continue;
    }
    EncodeGroup(in, line + used);
    in += 3;
    used += 4;
    column += 4;
    PRInt32 status = endLineIfFull();
    if (status < 0) {
      encoder->column = column;
      return status;
    }
  }

  encoder->pendingCount = (PRInt32)(end - in);
  std::memcpy(encoder->pendingBytes, in, (size_t)encoder->pendingCount);
  encoder->column = column;
  if (used > 0) {
    PRInt32 status = WriteOut(encoder->writeFunc, encoder->closure, line, used);
    if (status < 0) return status;
  }
  return 0;
}

PRInt32 Base64EncoderFinish(TransferEncoder* encoder) {
  if (encoder->pendingCount == 0) return 0;
  unsigned char group[3] = {0, 0, 0};
  std::memcpy(group, encoder->pendingBytes, (size_t)encoder->pendingCount);
  char out[4];
  EncodeGroup(group, out);
  out[3] = '=';
  if (encoder->pendingCount == 1) out[2] = '=';
  encoder->pendingCount = 0;
  return WriteOut(encoder->writeFunc, encoder->closure, out, 4);
}

// ---------------------------------------------------------------------------------------
// Quoted-printable encoder.

inline void PutEscape(char* line, PRInt32& used, unsigned char c) {
  line[used] = '=';
  line[used + 1] = kHexDigits[c >> 4];
  line[used + 2] = kHexDigits[c & 0x0F];
  used += 3;
}

// Whether the bytes at a line start that begins with F are "From " -- or, when the input
// ends sooner, as much of it as there is.
inline bool StartsFromLine(const unsigned char* at, PRInt32 available) {
  static const char kFrom[] = "From ";
  PRInt32 n = available < 5 ? available : 5;
  return std::memcmp(at, kFrom, (size_t)n) == 0;
}

// The line being built by one QPEncoderWrite call. column counts the whole output line,
// also what earlier calls passed on; used counts only what is in buffer.
struct QPLine {
  char buffer[kLineBufferSize];
  PRInt32 used;
  PRInt32 column;
  bool blankLast;  // the last character in buffer is a space or tab from the input
};

inline PRInt32 PassLine(TransferEncoder* encoder, QPLine& line) {
  PRInt32 status = WriteOut(encoder->writeFunc, encoder->closure, line.buffer, line.used);
  line.used = 0;
  line.column = 0;
  line.blankLast = false;
  return status;
}

inline void PutPlain(QPLine& line, unsigned char c) {
  line.buffer[line.used++] = (char)c;
  line.column += 1;
}

inline void PutEscaped(QPLine& line, unsigned char c) {
  PutEscape(line.buffer, line.used, c);
  line.column += 3;
}

PRInt32 QPEncoderWrite(TransferEncoder* encoder, const unsigned char* in, PRInt32 length) {
  if (length <= 0) return 0;

  QPLine line;
  line.used = 0;
  line.column = encoder->column;
  line.blankLast = false;
  PRInt32 i = 0;

  // A CR that ended the last call was already written as a line end: the LF that
  // completes it is not a second one.
  if (encoder->lastWasCR) {
    encoder->lastWasCR = PR_FALSE;
    if (in[0] == '\n') i = 1;
  }
  // A blank that ended the last call was held back; column already counts it.
  if (encoder->trailingBlank) {
    line.buffer[line.used++] = (char)encoder->trailingBlank;
    encoder->trailingBlank = 0;
    line.blankLast = true;
  }

  while (i < length) {
    // A run of plain bytes and blanks, as long as it cannot reach the soft-break column.
    PRInt32 room = kQPSoftBreakColumn - 1 - line.column;
    if (room > length - i) room = length - i;
    PRInt32 run = 0;
    while (run < room && kQP.cls[in[i + run]] <= kQPBlank) {
      line.buffer[line.used + run] = (char)in[i + run];
      ++run;
    }
    if (run > 0) {
      line.used += run;
      line.column += run;
      i += run;
      line.blankLast = kQP.cls[in[i - 1]] == kQPBlank;
      if (i == length) break;
    }

    // One byte the careful way.
    unsigned char c = in[i++];
    switch (kQP.cls[c]) {
      case kQPPlain:
        PutPlain(line, c);
        line.blankLast = false;
        break;
      case kQPBlank:
        PutPlain(line, c);
        line.blankLast = true;
        break;
      case kQPEscape:
        PutEscaped(line, c);
        line.blankLast = false;
        break;
      case kQPDot:
        if (line.column == 0) {
          PutEscaped(line, c);
        } else {
          PutPlain(line, c);
        }
        line.blankLast = false;
        break;
      case kQPCapitalF:
        if (line.column == 0 && StartsFromLine(in + i - 1, length - i + 1)) {
          PutEscaped(line, c);
        } else {
          PutPlain(line, c);
        }
        line.blankLast = false;
        break;
      case kQPCR:
      case kQPLF: {
        if (line.blankLast) {
          // A blank before a line end would be stripped in transport: escape it.
          unsigned char blank = (unsigned char)line.buffer[--line.used];
          PutEscape(line.buffer, line.used, blank);
        }
        if (c == '\r') {
          if (i < length) {
            if (in[i] == '\n') ++i;
          } else {
            encoder->lastWasCR = PR_TRUE;
          }
        }
        line.buffer[line.used++] = '\r';
        line.buffer[line.used++] = '\n';
        PRInt32 status = PassLine(encoder, line);
        if (status < 0) {
          encoder->column = 0;
          return status;
        }
        continue;  // a line end never needs a soft break after it
      }
    }
    if (line.column >= kQPSoftBreakColumn) {
      line.buffer[line.used++] = '=';
      line.buffer[line.used++] = '\r';
      line.buffer[line.used++] = '\n';
      PRInt32 status = PassLine(encoder, line);
      if (status < 0) {
        encoder->column = 0;
        return status;
      }
    }
  }

  // Hold back a final blank: whether it must be escaped depends on the next byte.
  if (line.blankLast) encoder->trailingBlank = (unsigned char)line.buffer[--line.used];
  encoder->column = line.column;
  if (line.used > 0) {
    PRInt32 status = WriteOut(encoder->writeFunc, encoder->closure, line.buffer, line.used);
    if (status < 0) return status;
  }
  return 0;
}

PRInt32 QPEncoderFinish(TransferEncoder* encoder) {
  // A blank at the very end of the stream ends the last line as much as one before a
  // line end does, and a transport that strips trailing white space would take it just
  // the same (breaking a signature over the text): it is escaped. The blank stood at
  // column 72 at most, so the escape still ends the line within 76 characters.
  if (!encoder->trailingBlank) return 0;
  char escaped[3];
  PRInt32 used = 0;
  PutEscape(escaped, used, encoder->trailingBlank);
  encoder->trailingBlank = 0;
  encoder->column += 2;
  return WriteOut(encoder->writeFunc, encoder->closure, escaped, used);
}

// ---------------------------------------------------------------------------------------
// Base64 decoder.

// Decodes four taken characters (alphabet or "="): three bytes without "=", two with one,
// one with more; each "=" counts as zero bits wherever it stands.
inline PRInt32 DecodeGroup(const char* group, unsigned char* out) {
  PRUint32 bits = 0;
  PRInt32 pads = 0;
  for (int k = 0; k < 4; ++k) {
    unsigned char v = kBase64.value[(unsigned char)group[k]];
    if (v == kPad) {
      ++pads;
      v = 0;
    }
    bits = (bits << 6) | v;
  }
  out[0] = (unsigned char)(bits >> 16);
  out[1] = (unsigned char)(bits >> 8);
  out[2] = (unsigned char)bits;
  return pads == 0 ? 3 : pads == 1 ? 2 : 1;
}

PRInt32 Base64DecoderWrite(TransferDecoder* decoder, unsigned char* buffer, PRInt32 length) {
  unsigned char* in = buffer;
  unsigned char* const end = buffer + length;
  char group[4];
  PRInt32 taken = decoder->tokenCount;
  std::memcpy(group, decoder->token, (size_t)taken);
  unsigned char* out = buffer;

  if (taken > 0) {
    // The group begun in the last call: its bytes cannot go over this call's input
    // (it may have used just one byte of it), so they are passed on by themselves.
    while (in < end && taken < 4) {
      unsigned char c = *in++;
      if (kBase64.value[c] != kSkip) group[taken++] = (char)c;
    }
    if (taken < 4) {
      std::memcpy(decoder->token, group, (size_t)taken);
      decoder->tokenCount = taken;
      return 1;
    }
    unsigned char bytes[3];
    PRInt32 count = DecodeGroup(group, bytes);
    taken = 0;
    decoder->tokenCount = 0;
    PRInt32 status = WriteOut(decoder->writeFunc, decoder->closure, (const char*)bytes, count);
    if (status < 0) return status;
    out = in;
  }
  unsigned char* const outStart = out;

  // Invariant: out <= in. A group is read whole before its bytes are written, and gives
  // at most three bytes for at least four read.
  while (in < end) {
    if (taken == 0) {
      while (end - in >= 4) {
        PRUint32 bits = kBase64.shifted[0][in[0]] | kBase64.shifted[1][in[1]] | kBase64.shifted[2][in[2]] |
                        kBase64.shifted[3][in[3]];
        if (bits >> 24) break;
        out[0] = (unsigned char)(bits >> 16);
        out[1] = (unsigned char)(bits >> 8);
        out[2] = (unsigned char)bits;
        out += 3;
        in += 4;
      }
      if (in == end) break;
    }
    unsigned char c = *in++;
    if (kBase64.value[c] == kSkip) continue;
    group[taken++] = (char)c;
    if (taken == 4) {
      out += DecodeGroup(group, out);
      taken = 0;
    }
  }

  std::memcpy(decoder->token, group, (size_t)taken);
  decoder->tokenCount = taken;
  if (out == outStart) return 1;
  return WriteOut(decoder->writeFunc, decoder->closure, (const char*)outStart, (PRInt32)(out - outStart));
}

PRInt32 Base64DecoderFinish(TransferDecoder* decoder) {
  PRInt32 taken = decoder->tokenCount;
  decoder->tokenCount = 0;
  if (taken == 0 || decoder->token[0] == '=') return 0;
  char group[4] = {'=', '=', '=', '='};
  std::memcpy(group, decoder->token, (size_t)taken);
  unsigned char bytes[3];
  PRInt32 count = DecodeGroup(group, bytes);
  return WriteOut(decoder->writeFunc, decoder->closure, (const char*)bytes, count);
}

// ---------------------------------------------------------------------------------------
// Quoted-printable decoder.

// Judges a window that begins with "=" and holds `available` (at least 2) characters.
// Returns how many characters it takes; the bytes it gives are written to out (at most
// three) and counted in produced. Returns 0 when the window is too short to judge.
inline PRInt32 JudgeEscape(const unsigned char* window, PRInt32 available, unsigned char* out, PRInt32& produced) {
  produced = 0;
  unsigned char first = window[1];
  if (first == '\n') return 2;  // "=" LF: a soft break; the byte after it is read again
  if (available < 3) return 0;
  unsigned char second = window[2];
  signed char high = kHex.value[first];
  signed char low = kHex.value[second];
  if (high >= 0 && low >= 0) {
    out[0] = (unsigned char)((high << 4) | low);
    produced = 1;
    return 3;
  }
  if (first == '\r') return second == '\n' ? 3 : 2;  // "=" CR LF, or "=" CR and another byte read again
  // Not an escape: the three characters pass unchanged and are not read again.
  out[0] = window[0];
  out[1] = first;
  out[2] = second;
  produced = 3;
  return 3;
}

PRInt32 QPDecoderWrite(TransferDecoder* decoder, unsigned char* buffer, PRInt32 length) {
  unsigned char* in = buffer;
  unsigned char* const end = buffer + length;

  if (decoder->tokenCount > 0) {
    // An escape cut by the last call. Its output may be longer than what it takes from
    // this call (an invalid escape passes on all three characters), so it is passed on
    // by itself rather than over this call's input.
    unsigned char window[3];
    PRInt32 held = decoder->tokenCount;
    std::memcpy(window, decoder->token, (size_t)held);
    PRInt32 fill = held;
    while (fill < 3 && in + (fill - held) < end) {
      window[fill] = in[fill - held];
      ++fill;
    }
    unsigned char bytes[3];
    PRInt32 produced = 0;
    PRInt32 taken = fill >= 2 ? JudgeEscape(window, fill, bytes, produced) : 0;
    if (taken == 0) {
      std::memcpy(decoder->token, window, (size_t)fill);
      decoder->tokenCount = fill;
      return 1;
    }
    decoder->tokenCount = 0;
    in += taken - held;
    if (produced > 0) {
      PRInt32 status = WriteOut(decoder->writeFunc, decoder->closure, (const char*)bytes, produced);
      if (status < 0) return status;
    }
  }

  unsigned char* const outStart = in;
  unsigned char* out = in;
  // Invariant: out <= in. Plain bytes move down as they are; an escape takes at least as
  // many characters as it gives. Until the first escape that shrinks the text nothing
  // needs moving, so the scan skips ahead with memchr.
  while (in < end) {
    if (out == in) {
      unsigned char* equals = (unsigned char*)std::memchr(in, '=', (size_t)(end - in));
      if (!equals) {
        out = in = end;
        break;
      }
      out = in = equals;
    } else {
      while (in < end && *in != '=') *out++ = *in++;
      if (in == end) break;
    }

    PRInt32 available = (PRInt32)(end - in);
    unsigned char bytes[3];
    PRInt32 produced = 0;
    PRInt32 taken = available >= 2 ? JudgeEscape(in, available, bytes, produced) : 0;
    if (taken == 0) {
      // Too close to the end to judge: held for the next call.
      std::memcpy(decoder->token, in, (size_t)available);
      decoder->tokenCount = available;
      break;
    }
    std::memcpy(out, bytes, (size_t)produced);
    out += produced;
    in += taken;
  }

  if (out == outStart) return 1;
  return WriteOut(decoder->writeFunc, decoder->closure, (const char*)outStart, (PRInt32)(out - outStart));
}

PRInt32 QPDecoderFinish(TransferDecoder* decoder) {
  PRInt32 held = decoder->tokenCount;
  decoder->tokenCount = 0;
  if (held == 0) return 0;
  // Only the start of an escape is ever held. A lone "=" or "=" CR at the very end is a
  // soft line break and gives nothing; "=" and one other character at the end can no
  // longer become an escape, and pass on unchanged, so nothing of the text is lost.
  if (decoder->token[0] == '=' && (held == 1 || decoder->token[1] == '\r')) return 0;
  return WriteOut(decoder->writeFunc, decoder->closure, decoder->token, held);
}

template <class Record>
Record* NewRecord(TransferKind kind, TransferWriteFunc writeFunc, void* closure) {
  Record* record = static_cast<Record*>(PR_Calloc(1, sizeof(Record)));
  if (!record) return nullptr;
  record->kind = kind;
  record->writeFunc = writeFunc;
  record->closure = closure;
  return record;
}

}  // namespace

TransferEncoder* TransferEncoder_NewBase64(TransferWriteFunc writeFunc, void* closure) {
  return NewRecord<TransferEncoder>(kTransferBase64, writeFunc, closure);
}

TransferEncoder* TransferEncoder_NewQuotedPrintable(TransferWriteFunc writeFunc, void* closure) {
  return NewRecord<TransferEncoder>(kTransferQuotedPrintable, writeFunc, closure);
}

TransferDecoder* TransferDecoder_NewBase64(TransferWriteFunc writeFunc, void* closure) {
  return NewRecord<TransferDecoder>(kTransferBase64, writeFunc, closure);
}

TransferDecoder* TransferDecoder_NewQuotedPrintable(TransferWriteFunc writeFunc, void* closure) {
  return NewRecord<TransferDecoder>(kTransferQuotedPrintable, writeFunc, closure);
}

PRInt32 TransferEncoder_Write(TransferEncoder* encoder, const char* bytes, PRInt32 length) {
  if (!encoder) return -1;
  switch (encoder->kind) {
    case kTransferBase64:
      return Base64EncoderWrite(encoder, reinterpret_cast<const unsigned char*>(bytes), length);
    case kTransferQuotedPrintable:
      return QPEncoderWrite(encoder, reinterpret_cast<const unsigned char*>(bytes), length);
  }
  return -1;
}

PRInt32 TransferEncoder_Destroy(TransferEncoder* encoder, PRBool abort) {
  if (!encoder) return 0;
  PRInt32 status = 0;
  if (!abort) {
    switch (encoder->kind) {
      case kTransferBase64:
        status = Base64EncoderFinish(encoder);
        break;
      case kTransferQuotedPrintable:
        status = QPEncoderFinish(encoder);
        break;
    }
  }
  PR_Free(encoder);
  return status;
}

PRInt32 TransferDecoder_Write(TransferDecoder* decoder, char* bytes, PRInt32 length) {
  if (!decoder || length < 0) return -1;
  switch (decoder->kind) {
    case kTransferBase64:
      return Base64DecoderWrite(decoder, reinterpret_cast<unsigned char*>(bytes), length);
    case kTransferQuotedPrintable:
      return QPDecoderWrite(decoder, reinterpret_cast<unsigned char*>(bytes), length);
  }
  return -1;
}

PRInt32 TransferDecoder_Destroy(TransferDecoder* decoder, PRBool abort) {
  if (!decoder) return 0;
  PRInt32 status = 0;
  if (!abort) {
    switch (decoder->kind) {
      case kTransferBase64:
        status = Base64DecoderFinish(decoder);
        break;
      case kTransferQuotedPrintable:
        status = QPDecoderFinish(decoder);
        break;
    }
  }
  PR_Free(decoder);
  return status;
}

PRUint32 LineBreakCanonicalizer_Convert(LineBreakCanonicalizer* state, const char* in, PRUint32 length, char* out) {
  char* start = out;
  PRBool lastWasCR = state->lastWasCR;
  for (PRUint32 i = 0; i < length; ++i) {
    char c = in[i];
    if (c == '\n' && lastWasCR) {
      lastWasCR = PR_FALSE;  // the LF of a CR given as CR LF already
      continue;
    }
    if (c == '\r' || c == '\n') {
      *out++ = '\r';
      *out++ = '\n';
    } else {
      *out++ = c;
    }
    lastWasCR = c == '\r' ? PR_TRUE : PR_FALSE;
  }
  state->lastWasCR = lastWasCR;
  return (PRUint32)(out - start);
}
