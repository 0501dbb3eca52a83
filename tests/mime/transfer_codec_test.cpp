// The base64 and quoted-printable codecs: one table of cases per codec, each run whole,
// one byte per write and at every two-way cut (the results must agree), plus round trips
// over random data, the carried quoted-printable line state, and callback failures.
#include <gtest/gtest.h>

#include <plbase64.h>
#include <prmem.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mime/TransferCodec.h"
#include "qmsplit.h"

namespace {

using qmtest::Printable;

enum class Codec { kBase64Encoder, kQPEncoder, kBase64Decoder, kQPDecoder };

// Collects a codec's output; each callback's bytes are appended.
struct Sink {
  std::string out;
  int calls = 0;
  PRInt32 status = 0;  // what the callback returns
  // The buffer of the current write, to check that a decoder's output lies inside it.
  const char* pieceBegin = nullptr;
  const char* pieceEnd = nullptr;
  int callsOutsidePiece = 0;
};

PRInt32 Collect(const char* bytes, PRInt32 length, void* closure) {
  Sink* sink = static_cast<Sink*>(closure);
  sink->out.append(bytes, (size_t)length);
  sink->calls++;
  if (!(bytes >= sink->pieceBegin && bytes + length <= sink->pieceEnd)) sink->callsOutsidePiece++;
  return sink->status;
}

// Runs a codec over input cut into the plan's pieces, then destroys it (no abort). Each
// piece is written from a heap buffer of exactly its size, so a decoder that writes past
// the piece is caught by AddressSanitizer.
std::string Feed(Codec codec, const std::string& input, const std::vector<size_t>& pieces, Sink* sinkOut = nullptr) {
  Sink sink;
  TransferEncoder* encoder = nullptr;
  TransferDecoder* decoder = nullptr;
  switch (codec) {
    case Codec::kBase64Encoder: encoder = TransferEncoder_NewBase64(Collect, &sink); break;
    case Codec::kQPEncoder: encoder = TransferEncoder_NewQuotedPrintable(Collect, &sink); break;
    case Codec::kBase64Decoder: decoder = TransferDecoder_NewBase64(Collect, &sink); break;
    case Codec::kQPDecoder: decoder = TransferDecoder_NewQuotedPrintable(Collect, &sink); break;
  }
  size_t at = 0;
  for (size_t length : pieces) {
    std::unique_ptr<char[]> piece(new char[length]);
    std::memcpy(piece.get(), input.data() + at, length);
    at += length;
    sink.pieceBegin = piece.get();
    sink.pieceEnd = piece.get() + length;
    PRInt32 result = encoder ? TransferEncoder_Write(encoder, piece.get(), (PRInt32)length)
                             : TransferDecoder_Write(decoder, piece.get(), (PRInt32)length);
    EXPECT_GE(result, 0);
  }
  sink.pieceBegin = sink.pieceEnd = nullptr;
  if (encoder) {
    EXPECT_EQ(0, TransferEncoder_Destroy(encoder, PR_FALSE));
  }
  if (decoder) {
    EXPECT_EQ(0, TransferDecoder_Destroy(decoder, PR_FALSE));
  }
  if (sinkOut) *sinkOut = sink;
  return sink.out;
}

std::string RunWhole(Codec codec, const std::string& input) {
  return Feed(codec, input, input.empty() ? std::vector<size_t>{} : std::vector<size_t>{input.size()});
}

std::string CrLfLines(const std::string& text, size_t width) {
  std::string out;
  for (size_t at = 0; at < text.size(); at += width) {
    out += text.substr(at, width);
    if (at + width <= text.size()) out += "\r\n";
  }
  return out;
}

// NSPR's own base64 as the reference, cut into the encoder's 72-character lines. A line
// ends right after its 72nd character, but the padded last group (written at Destroy)
// gets no line break.
std::string ReferenceBase64(const std::string& bytes) {
  auto encode = [](const std::string& part) {
    if (part.empty()) return std::string();
    char* encoded = PL_Base64Encode(part.data(), (PRUint32)part.size(), nullptr);
    std::string text(encoded);
    PR_Free(encoded);
    return text;
  };
  size_t whole = bytes.size() - bytes.size() % 3;
  return CrLfLines(encode(bytes.substr(0, whole)), 72) + encode(bytes.substr(whole));
}

std::string Bytes(size_t length, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(length, '\0');
  for (auto& c : bytes) c = (char)(random() & 0xFF);
  return bytes;
}

struct CodecCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Checks one case under every plan. The quoted-printable encoder escapes a capital F at
// a line start when a call ends in the middle of what could be "From ": there only the
// decoded text has to agree.
void CheckAllPlans(Codec codec, const CodecCase& c) {
  SCOPED_TRACE(c.name);
  for (const qmtest::SplitPlan& plan : qmtest::Plans(c.input.size())) {
    std::string got = Feed(codec, c.input, plan.pieceLengths);
    if (codec == Codec::kQPEncoder && got != c.expected) {
      bool fromCut = false;
      for (size_t cut : qmtest::CutOffsets(plan)) {
        for (size_t back = 1; back <= 4 && back <= cut; ++back) {
          fromCut = fromCut || std::string("From ").compare(0, back, c.input, cut - back, back) == 0;
        }
      }
      if (fromCut) {
        EXPECT_EQ(Printable(RunWhole(Codec::kQPDecoder, c.expected)), Printable(RunWhole(Codec::kQPDecoder, got)))
            << plan.name;
        continue;
      }
    }
    EXPECT_EQ(Printable(c.expected), Printable(got)) << plan.name << ", input " << Printable(c.input);
  }
}

// --- base64 encoder -------------------------------------------------------------------

TEST(Base64Encoder, TableUnderEveryCut) {
  const std::string line54(54, 'x');
  const std::string binary = Bytes(256, 1);
  const CodecCase cases[] = {
      {"empty", "", ""},
      {"one byte: two pads at Destroy", "M", "TQ=="},
      {"two bytes: one pad", "Ma", "TWE="},
      {"three bytes: no pad", "Man", "TWFu"},
      {"54 bytes: one line and its CR LF", line54, ReferenceBase64(line54)},
      {"55 bytes: the line, then a padded group without a line break", line54 + "y",
       ReferenceBase64(line54) + "eQ=="},
      {"56 bytes", line54 + "yz", ReferenceBase64(line54) + "eXo="},
      {"108 bytes: two full lines", line54 + line54, ReferenceBase64(line54 + line54)},
      {"every byte value", binary, ReferenceBase64(binary) },
      {"CR and LF are data", "\r\n\r", "DQoN"},
  };
  EXPECT_EQ(72u + 2, cases[4].expected.size());
  for (const CodecCase& c : cases) CheckAllPlans(Codec::kBase64Encoder, c);
}

TEST(Base64Encoder, PaddingOnlyAtDestroyAndAbortDropsIt) {
  Sink sink;
  TransferEncoder* encoder = TransferEncoder_NewBase64(Collect, &sink);
  ASSERT_NE(nullptr, encoder);
  EXPECT_EQ(0, TransferEncoder_Write(encoder, "abcd", 4));
  EXPECT_EQ("YWJj", sink.out);
  EXPECT_EQ(0, TransferEncoder_Destroy(encoder, PR_TRUE));
  EXPECT_EQ("YWJj", sink.out);
}

TEST(Base64Encoder, RoundTripEveryLengthTo300) {
  for (size_t length = 0; length <= 300; ++length) {
    std::string data = Bytes(length, (unsigned)length);
    std::string encoded = RunWhole(Codec::kBase64Encoder, data);
    ASSERT_EQ(ReferenceBase64(data), encoded) << "length " << length;
    // Decoded again in pieces of 7, which cut groups and line breaks everywhere.
    std::vector<size_t> pieces(encoded.size() / 7, 7);
    if (encoded.size() % 7) pieces.push_back(encoded.size() % 7);
    ASSERT_EQ(data, Feed(Codec::kBase64Decoder, encoded, pieces)) << "length " << length;
    ASSERT_EQ(data, RunWhole(Codec::kBase64Decoder, encoded)) << "length " << length;
  }
}

// --- quoted-printable encoder ---------------------------------------------------------

TEST(QPEncoder, TableUnderEveryCut) {
  const std::string a73(73, 'a'), a72(72, 'a'), a71(71, 'a'), a27(27, 'a');
  const CodecCase cases[] = {
      {"plain text", "Hello, world!", "Hello, world!"},
      {"space before CR LF is escaped", "a \r\nb", "a=20\r\nb"},
      {"tab before LF is escaped", "a\t\nb", "a=09\r\nb"},
      {"space before a lone CR is escaped", "a \rb", "a=20\r\nb"},
      {"only the last of two blanks is escaped", "a  \r\n", "a =20\r\n"},
      {"space inside a line is plain", "a b c", "a b c"},
      {"space at the very end of the stream is escaped", "end ", "end=20"},
      {"tab at the very end of the stream is escaped", "end\t", "end=09"},
      {"only the last of two blanks at the end is escaped", "end  ", "end =20"},
      {"blank alone at the end", " ", "=20"},
      {"blank at column 72 at the end fits the line", a71 + " ", a71 + "=20"},
      {"lone CR, lone LF and CR LF each end one line", "a\rb\nc\r\nd", "a\r\nb\r\nc\r\nd"},
      {"CR CR LF is two line ends", "a\r\r\nb", "a\r\n\r\nb"},
      {"LF CR is two line ends", "a\n\rb", "a\r\n\r\nb"},
      {"empty lines", "\r\n\r\n", "\r\n\r\n"},
      {"equals sign always escaped", "a=b", "a=3Db"},
      {"bytes from 0x80 escaped in upper case", "\xe9t\xe9", "=E9t=E9"},
      {"control bytes and DEL escaped", std::string("\x01\x7f\0", 3), "=01=7F=00"},
      {"100 letters: soft break after the 73rd", std::string(100, 'a'), a73 + "=\r\n" + a27},
      {"escape that passes column 73 ends the line at 75", a72 + "=", a72 + "=3D=\r\n"},
      {"blank that reaches column 73 is followed by a soft break, not escaped", a72 + " \r\nb",
       a72 + " =\r\n\r\nb"},
      {"blank at column 72 before a line end is escaped", a71 + " \r\nb", a71 + "=20\r\nb"},
      {"full stop at a line start", ".\r\n.a\r\nb.", "=2E\r\n=2Ea\r\nb."},
      {"full stop after a soft break", a73 + ".", a73 + "=\r\n=2E"},
      {"From and a space at a line start", "From me\r\nFrom you", "=46rom me\r\n=46rom you"},
      {"From without the space is plain", "Fromage\r\nFrost", "Fromage\r\nFrost"},
      {"From inside a line is plain", "a From b", "a From b"},
      {"From at the end of the stream", "x\r\nFrom", "x\r\n=46rom"},
      {"mail-like text", "Dear Bob,\r\n\r\nthe price is 5 = five \xe2\x82\xac.\r\n-- \r\nAlice\r\n",
       "Dear Bob,\r\n\r\nthe price is 5 =3D five =E2=82=AC.\r\n--=20\r\nAlice\r\n"},
  };
  for (const CodecCase& c : cases) CheckAllPlans(Codec::kQPEncoder, c);
}

// A CR that ends one write and the LF that begins the next are one line end.
TEST(QPEncoder, CRAndLFInTwoWritesAreOneLineEnd) {
  EXPECT_EQ("a\r\nb", Feed(Codec::kQPEncoder, "a\r\nb", {2, 2}));
  EXPECT_EQ("a\r\n\r\nb", Feed(Codec::kQPEncoder, "a\r\r\nb", {2, 3}));
  EXPECT_EQ("a\r\n\r\nb", Feed(Codec::kQPEncoder, "a\r\n\nb", {3, 2}));
}

// A blank that ends one write is escaped when the next begins with a line end or the
// stream ends there, and only then; it reaches the callback once the next write (or
// Destroy) decides.
TEST(QPEncoder, BlankBeforeALineEndInTheNextWriteIsEscaped) {
  EXPECT_EQ("a=20\r\nb", Feed(Codec::kQPEncoder, "a \r\nb", {2, 3}));
  EXPECT_EQ("a=09\r\nb", Feed(Codec::kQPEncoder, "a\t\nb", {2, 2}));
  EXPECT_EQ("a b", Feed(Codec::kQPEncoder, "a b", {2, 1}));

  Sink sink;
  TransferEncoder* encoder = TransferEncoder_NewQuotedPrintable(Collect, &sink);
  ASSERT_NE(nullptr, encoder);
  EXPECT_EQ(0, TransferEncoder_Write(encoder, "x ", 2));
  EXPECT_EQ("x", sink.out);
  EXPECT_EQ(0, TransferEncoder_Destroy(encoder, PR_FALSE));
  EXPECT_EQ("x=20", sink.out);
}

TEST(QPEncoder, EmptyAndNegativeLengthsDoNothing) {
  Sink sink;
  TransferEncoder* encoder = TransferEncoder_NewQuotedPrintable(Collect, &sink);
  ASSERT_NE(nullptr, encoder);
  EXPECT_EQ(0, TransferEncoder_Write(encoder, "a", 0));
  EXPECT_EQ(0, TransferEncoder_Write(encoder, "a", -1));
  EXPECT_EQ(0, sink.calls);
  EXPECT_EQ(0, TransferEncoder_Destroy(encoder, PR_FALSE));
  EXPECT_EQ(0, sink.calls);
}

// Normalises line ends the way the encoder reads them: CR LF, lone CR and lone LF each
// become CR LF.
std::string CrLfLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(QPEncoder, RoundTripGivesTheTextWithCrLfLineEnds) {
  // Text drawn from the bytes the encoder treats specially, so that blanks, line ends,
  // line starts and escapes meet in every order.
  static const char kAlphabet[] = "abcFrom .=\t\r\n\r\n \xff\x00\x80";
  std::mt19937 random(7);
  for (size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 8; ++round) {
      std::string text(length, '\0');
      for (auto& c : text) c = kAlphabet[random() % (sizeof(kAlphabet) - 1)];
      // Encoded in random pieces, decoded in others.
      std::vector<size_t> pieces;
      for (size_t left = length; left > 0;) {
        size_t n = std::min(left, (size_t)(1 + random() % 90));
        pieces.push_back(n);
        left -= n;
      }
      std::string encoded = Feed(Codec::kQPEncoder, text, pieces);
      ASSERT_EQ(Printable(CrLfLineEnds(text)), Printable(RunWhole(Codec::kQPDecoder, encoded)))
          << "text " << Printable(text);
      // Every output line fits in 76 characters and none ends in a blank that transport
      // would strip, the last one included.
      size_t start = 0;
      for (size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2) {
        ASSERT_LE(end - start, 76u) << Printable(encoded);
        if (end > start) {
          ASSERT_TRUE(encoded[end - 1] != ' ' && encoded[end - 1] != '\t') << Printable(encoded);
        }
      }
      ASSERT_LE(encoded.size() - start, 76u);
      if (encoded.size() > start) {
        ASSERT_TRUE(encoded.back() != ' ' && encoded.back() != '\t') << Printable(encoded);
      }
    }
  }
}

// --- decoders -------------------------------------------------------------------------

TEST(Base64Decoder, TableUnderEveryCut) {
  const std::string binary = Bytes(200, 3);
  char* encoded = PL_Base64Encode(binary.data(), (PRUint32)binary.size(), nullptr);
  const std::string lines76 = CrLfLines(encoded, 76);
  PR_Free(encoded);
  const CodecCase cases[] = {
      {"three bytes", "TWFu", "Man"},
      {"two pads", "TQ==", "M"},
      {"one pad", "TWE=", "Ma"},
      {"line breaks and spaces anywhere", " T\r\nW F\nu\r\n", "Man"},
      {"foreign characters skipped", "T*W-F!u", "Man"},
      {"decoding goes on after padding", "TQ==TWE=TWFu", "MMaMan"},
      {"unpadded group of three passed on at Destroy", "TWFuTWE", "ManMa"},
      {"unpadded group of two passed on at Destroy", "TWFuTQ", "ManM"},
      {"held pad at the end is dropped", "TWFu=", "Man"},
      {"the encoder's 72-character lines", ReferenceBase64(binary), binary},
      {"76-character lines", lines76, binary},
  };
  for (const CodecCase& c : cases) CheckAllPlans(Codec::kBase64Decoder, c);
}

TEST(QPDecoder, TableUnderEveryCut) {
  const CodecCase cases[] = {
      {"plain text passes", "Hello, world!", "Hello, world!"},
      {"escape", "a=3Db", "a=b"},
      {"lower-case escape", "=e9=3d", "\xe9="},
      {"line ends pass unchanged", "a\r\nb\nc\rd", "a\r\nb\nc\rd"},
      {"soft break with CR LF", "ab=\r\ncd", "abcd"},
      {"soft break with LF", "ab=\ncd", "abcd"},
      {"equals and CR: the byte after is read again", "ab=\rcd", "abcd"},
      {"equals, CR and an escape", "ab=\r=41", "abA"},
      {"invalid escape passes all three", "a=XYb", "a=XYb"},
      {"digit then non-digit passes all three", "a=4Gb", "a=4Gb"},
      {"invalid escape is not read again", "=X=41", "=X=41"},
      {"two equals signs", "==41", "==41"},
      {"escape after a soft break", "x=\r\n=41", "xA"},
      {"escapes back to back", "=46rom =2E=3D", "From .="},
      {"equals at the end is dropped", "ab=", "ab"},
      {"equals and CR at the end is a soft break", "ab=\r", "ab"},
      {"incomplete escape at the end passes unchanged", "ab=4", "ab=4"},
      {"equals and a non-digit at the end pass unchanged", "ab=G", "ab=G"},
      {"bytes from 0x80 pass", "\xe9\xff", "\xe9\xff"},
      {"encoder's soft-broken line", std::string(73, 'a') + "=\r\n" + std::string(27, 'a'), std::string(100, 'a')},
  };
  for (const CodecCase& c : cases) CheckAllPlans(Codec::kQPDecoder, c);
}

// Decoders write over their input: a single write gives at most one callback, with bytes
// inside the buffer it was given.
TEST(Decoders, OneWriteDecodesInPlaceWithOneCallback) {
  const CodecCase cases[] = {
      {"base64", CrLfLines("TWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFuTWFu", 8), "ManManManManManManManManMan"},
      {"quoted-printable", "a=41b=\r\nc=XYd", "aAbc=XYd"},
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(cases[i].name);
    Sink sink;
    Codec codec = i == 0 ? Codec::kBase64Decoder : Codec::kQPDecoder;
    EXPECT_EQ(cases[i].expected, Feed(codec, cases[i].input, {cases[i].input.size()}, &sink));
    EXPECT_EQ(1, sink.calls);
    EXPECT_EQ(0, sink.callsOutsidePiece);
  }
}

TEST(Decoders, AbortDropsWhatIsHeld) {
  Sink sink;
  TransferDecoder* base64 = TransferDecoder_NewBase64(Collect, &sink);
  ASSERT_NE(nullptr, base64);
  char input[] = "TWFuTWE";
  EXPECT_EQ(0, TransferDecoder_Write(base64, input, 7));
  EXPECT_EQ(0, TransferDecoder_Destroy(base64, PR_TRUE));
  EXPECT_EQ("Man", sink.out);
}

// --- line-break canonicalizer ---------------------------------------------------------

std::string Canonicalize(const std::string& input, const std::vector<size_t>& pieces) {
  LineBreakCanonicalizer state = {};
  std::string out;
  size_t at = 0;
  for (size_t length : pieces) {
    std::vector<char> buffer(2 * length);
    PRUint32 written = LineBreakCanonicalizer_Convert(&state, input.data() + at, (PRUint32)length, buffer.data());
    EXPECT_LE(written, 2 * length);
    out.append(buffer.data(), written);
    at += length;
  }
  return out;
}

TEST(LineBreakCanonicalizer, TableUnderEveryCut) {
  const CodecCase cases[] = {
      {"empty", "", ""},
      {"no line break", "abc", "abc"},
      {"CR LF stays", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lone LF", "a\nb\n", "a\r\nb\r\n"},
      {"lone CR", "a\rb\r", "a\r\nb\r\n"},
      {"CR CR LF is two line breaks", "a\r\r\nb", "a\r\n\r\nb"},
      {"LF CR is two line breaks", "a\n\rb", "a\r\n\r\nb"},
      {"LF LF", "\n\n", "\r\n\r\n"},
      {"mixed", "1\r\n2\n3\r4\r\r5\n\n", "1\r\n2\r\n3\r\n4\r\n\r\n5\r\n\r\n"},
      {"other bytes pass", std::string("\0\xff=\t \x0b", 6), std::string("\0\xff=\t \x0b", 6)},
  };
  for (const CodecCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const qmtest::SplitPlan& plan : qmtest::Plans(c.input.size())) {
      EXPECT_EQ(Printable(c.expected), Printable(Canonicalize(c.input, plan.pieceLengths))) << plan.name;
    }
  }
}

// --- results and failures -------------------------------------------------------------

TEST(Codecs, NullRecordsAndBadLengths) {
  char buffer[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(-1, TransferEncoder_Write(nullptr, buffer, 4));
  EXPECT_EQ(-1, TransferDecoder_Write(nullptr, buffer, 4));
  Sink sink;
  TransferEncoder* encoder = TransferEncoder_NewBase64(Collect, &sink);
  EXPECT_EQ(0, TransferEncoder_Write(encoder, buffer, 0));
  EXPECT_EQ(-1, TransferEncoder_Write(encoder, buffer, -1));
  EXPECT_EQ(0, TransferEncoder_Destroy(encoder, PR_FALSE));
  TransferDecoder* decoder = TransferDecoder_NewQuotedPrintable(Collect, &sink);
  EXPECT_EQ(-1, TransferDecoder_Write(decoder, buffer, -1));
  EXPECT_EQ(0, TransferDecoder_Destroy(decoder, PR_FALSE));
  EXPECT_EQ(0, sink.calls);
}

// A decoder's success is the last callback's status, or 1 when nothing was passed on.
TEST(Codecs, DecoderResultIsTheLastStatusOrOne) {
  for (bool base64 : {true, false}) {
    SCOPED_TRACE(base64 ? "base64" : "quoted-printable");
    Sink sink;
    sink.status = 5;
    TransferDecoder* decoder = base64 ? TransferDecoder_NewBase64(Collect, &sink)
                                      : TransferDecoder_NewQuotedPrintable(Collect, &sink);
    char text[] = "TWFu";
    char held[] = "=";
    EXPECT_EQ(5, TransferDecoder_Write(decoder, text, 4));
    EXPECT_EQ(1, TransferDecoder_Write(decoder, held, 1));
    EXPECT_EQ(0, TransferDecoder_Destroy(decoder, PR_FALSE));
  }
}

// A failing callback stops the codec; its status comes back from Write and Destroy.
TEST(Codecs, CallbackFailureIsReturned) {
  const Codec codecs[] = {Codec::kBase64Encoder, Codec::kQPEncoder, Codec::kBase64Decoder, Codec::kQPDecoder};
  for (Codec codec : codecs) {
    SCOPED_TRACE((int)codec);
    Sink sink;
    sink.status = -7;
    TransferEncoder* encoder = nullptr;
    TransferDecoder* decoder = nullptr;
    switch (codec) {
      case Codec::kBase64Encoder: encoder = TransferEncoder_NewBase64(Collect, &sink); break;
      case Codec::kQPEncoder: encoder = TransferEncoder_NewQuotedPrintable(Collect, &sink); break;
      case Codec::kBase64Decoder: decoder = TransferDecoder_NewBase64(Collect, &sink); break;
      case Codec::kQPDecoder: decoder = TransferDecoder_NewQuotedPrintable(Collect, &sink); break;
    }
    // Long enough for several lines; the first callback fails.
    std::string text = std::string(200, 'Q') + "\r\n";
    EXPECT_EQ(-7, encoder ? TransferEncoder_Write(encoder, &text[0], (PRInt32)text.size())
                          : TransferDecoder_Write(decoder, &text[0], (PRInt32)text.size()));
    EXPECT_EQ(1, sink.calls);
    // Something held for Destroy: its callback's failure is Destroy's result.
    char tail[] = "ab ";
    if (encoder) {
      TransferEncoder_Write(encoder, tail, codec == Codec::kBase64Encoder ? 1 : 3);
      EXPECT_EQ(-7, TransferEncoder_Destroy(encoder, PR_FALSE));
    } else if (codec == Codec::kBase64Decoder) {
      TransferDecoder_Write(decoder, tail, 2);
      EXPECT_EQ(-7, TransferDecoder_Destroy(decoder, PR_FALSE));
    } else {
      EXPECT_EQ(0, TransferDecoder_Destroy(decoder, PR_FALSE));
    }
  }
}

}  // namespace
