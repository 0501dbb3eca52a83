// The composer's message handling: a message split into its top-level lines and its body
// entity, and the entity made fit for a multipart/signed message or an inline form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmsplit.h"
#include "tools/qmEntity.h"

namespace {

using qmtest::Printable;

// Every line of text may stand in a signed part as it is.
void ExpectSafeForSigning(const std::string& text) {
  // The loop runs while start is at most the size, so the empty rest after a final CR LF is
  // checked as a line too. For "a\r\n" start goes 0, 3, 5: the second round sees an empty line at
  // 3, and 5 is past the size of 3 and ends the loop.
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // The limit of 998 bytes counts the line without its CR LF, which the split has already taken
    // off.
    EXPECT_LE(line.size(), 998u);
    EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << "trailing blank: " << Printable(line);
    EXPECT_NE(0, line.compare(0, 5, "From ")) << Printable(line);
    // Lines are split at CR LF alone, so a lone CR or LF stays inside a line and is caught here,
    // together with NUL and 8-bit bytes.
    for (unsigned char c : line) EXPECT_TRUE(c < 0x80 && c != 0 && c != '\r' && c != '\n') << Printable(line);
    start = end + 2;
  }
}

TEST(EntityTest, MessageSplitsIntoTopLevelLinesAndBodyEntity) {
  // The fields are dealt out three ways: the mbox "From " line and MIME-Version appear in neither
  // result, the two Content- fields go to the entity, and From, Subject and To stay at the top
  // level in their order.
  const std::string text =
      "From alice@example.org Mon Jan  1 00:00:00 2024\n"
      "From: Alice <alice@example.org>\n"
      "Subject: a long\n"
      "\tsubject\n"
      "MIME-Version: 1.0\n"
      "Content-Type: text/plain;\n"
      " charset=utf-8\n"
      "content-transfer-encoding: 8bit\n"
      "To: bob@example.org\n"
      "\n"
      "Hello\n";
  qmMessage message;
  std::string error;
  ASSERT_TRUE(qmSplitMessage(text, &message, &error)) << error;
  ASSERT_EQ(3u, message.topLevel.size());
  EXPECT_EQ("From: Alice <alice@example.org>", message.topLevel[0].text);
  // A folded field stays one field. Its inner line end is rewritten as CR LF, and the tab that
  // marks the continuation is kept.
  EXPECT_EQ("Subject: a long\r\n\tsubject", message.topLevel[1].text);
  EXPECT_EQ("To: bob@example.org", message.topLevel[2].text);
  // Only the header lines are written with CR LF at this stage. The body still ends in a lone LF,
  // because the split leaves body bytes alone and the later preparation steps settle the line
  // ends.
  EXPECT_EQ("Content-Type: text/plain;\r\n charset=utf-8\r\ncontent-transfer-encoding: 8bit\r\n\r\nHello\n",
            message.entity.Serialize());
  EXPECT_EQ("text/plain", message.entity.MediaType());
  EXPECT_EQ("utf-8", message.entity.TypeParameter("charset"));
  EXPECT_EQ("8bit", message.entity.TransferEncoding());
}

TEST(EntityTest, BodyWithoutContentTypeIsDeclaredText) {
  struct Case {
    const char* name;
    std::string body;
    const char* charset;
  };
  // The charset follows from the bytes: C3 A9 is a complete two-byte UTF-8 sequence, while E9
  // followed by a line end, or C3 with nothing after it, is not valid UTF-8 and is labelled
  // unknown-8bit instead of being guessed at.
  const Case cases[] = {
      {"ascii", "plain\n", "us-ascii"},
      {"utf-8", "caf\xC3\xA9\n", "utf-8"},
      {"latin-1", "caf\xE9\n", "unknown-8bit"},
      {"truncated utf-8", "caf\xC3", "unknown-8bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmMessage message;
    std::string error;
    ASSERT_TRUE(qmSplitMessage("Subject: x\n\n" + c.body, &message, &error)) << error;
    EXPECT_EQ("text/plain", message.entity.MediaType());
    EXPECT_EQ(c.charset, message.entity.TypeParameter("charset"));
    // Declaring a type must not change the body, not even one whose charset could not be told.
    EXPECT_EQ(c.body, message.entity.body);
  }
}

TEST(EntityTest, HeaderLinesEndWhereTheirWrittenFormEnds) {
  // Every line end of the header section (CR LF, LF, a lone CR) ends a line there, as it
  // does when the line is written with CR LF: no field may hold a line end, or the header
  // block that is written would end somewhere else than the one read.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> topLevel;
    std::string body;
  };
  // In the mixed case the CR ends the first field, the CR LF ends the second, and the LF after it
  // is the empty line. In the case with "hello\r\r" the second CR is the empty line, so the
  // Content-Type line further down belongs to the body and declares nothing.
  const Case cases[] = {
      {"LF", "From: a\nSubject: s\n\nbody\n", {"From: a", "Subject: s"}, "body\n"},
      {"CR LF", "From: a\r\nSubject: s\r\n\r\nbody\r\n", {"From: a", "Subject: s"}, "body\r\n"},
      {"CR only", "From: a\rSubject: s\r\rbody\r", {"From: a", "Subject: s"}, "body\r"},
      {"mixed", "From: a\rSubject: s\r\n\nbody\n", {"From: a", "Subject: s"}, "body\n"},
      {"a lone CR inside a field ends the header block",
       "From: a\nSubject: hello\r\rThe secret merger closes on Friday.\nContent-Type: text/plain\n",
       {"From: a", "Subject: hello"},
       "The secret merger closes on Friday.\nContent-Type: text/plain\n"},
      {"CR CR LF is a line end and an empty line", "From: a\nSubject: s\r\r\nbody\n", {"From: a", "Subject: s"},
       "body\n"},
      {"a folded field over a lone CR", "Subject: one\r two\n\nbody", {"Subject: one\r\n two"}, "body"},
      {"a last field ended by a lone CR", "Subject: s\r", {"Subject: s"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both splitters must cut at the same places, since callers may use either one and then write
    // the header block in the same way.
    for (bool inPlace : {false, true}) {
      qmMessage message;
      std::string error;
      ASSERT_TRUE(inPlace ? qmSplitMessageInPlace(c.text, &message, &error) : qmSplitMessage(c.text, &message, &error))
          << error;
      std::vector<std::string> fields;
      for (const qmHeaderField& field : message.topLevel) fields.push_back(field.text);
      EXPECT_EQ(c.topLevel, fields);
      // The body is read through Body() because the in-place split leaves it in the source text,
      // while the copying split puts it into the entity.
      EXPECT_EQ(Printable(c.body), Printable(std::string(message.Body())));
      for (const qmHeaderField& field : message.entity.fields) {
        // An empty line inside a field would end the header block early once it is written, and
        // turn the fields after it into body text.
        EXPECT_EQ(std::string::npos, qmCanonicalLineEnds(field.text).find("\r\n\r\n")) << Printable(field.text);
      }
    }
  }
  // A lone CR inside a field name makes the line before it no field.
  qmMessage message;
  std::string error;
  EXPECT_FALSE(qmSplitMessage("Sub\rject: x\n\nbody", &message, &error));
  EXPECT_EQ("line 1 is not a header field", error);
}

TEST(EntityTest, BrokenHeaderSectionsAreRefused) {
  struct Case {
    const char* name;
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"a line without a colon", "Subject: x\nnot a field\n\nbody", "line 2 is not a header field"},
      {"a continuation first", " folded\nSubject: x\n\n", "line 1 continues no header field"},
      {"an empty field name", ": value\n\n", "line 1 is not a header field"},
      {"a space in the name", "Sub ject: x\n\n", "line 1 is not a header field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmMessage message;
    std::string error;
    EXPECT_FALSE(qmSplitMessage(c.text, &message, &error));
    EXPECT_EQ(c.error, error);
  }
}

TEST(EntityTest, SignedFormGetsASevenBitEntityWithoutTrailingBlanks) {
  // With 1200 bytes the line is over the limit of 998, so it cannot stay 7bit although each of its
  // bytes is plain ASCII.
  const std::string longLine(1200, 'x');
  struct Case {
    const char* name;
    std::string entity;
    std::string expected;
  };
  // The encoding depends on type and content. Text that is not clean becomes quoted-printable,
  // where "From " turns into "=46rom " and a last blank into "=20". The binary bytes 01 FF 0D 0A
  // become "Af8NCg==", with their line end kept as data. In the multipart, the line end before
  // "--b1--" belongs to the delimiter, so the last part is the single byte FF, "/w==". The base64
  // text ends with a CR LF of its own, and the delimiter's CR LF then gives the empty line.
  const Case cases[] = {
      {"clean text keeps its bytes, line ends made CR LF", "Content-Type: text/plain\n\nline one\nline two\n",
       "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n"},
      {"an 8bit label on ASCII text becomes 7bit", "Content-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nok\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nok\r\n"},
      {"trailing blanks are escaped", "Content-Type: text/plain\n\nend with space \nand tab\t\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "end with space=20\r\nand tab=09\r\n"},
      {"a blank at the very end is escaped", "Content-Type: text/plain\n\nno line end ",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nno line end=20"},
      {"8-bit text is quoted-printable", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\ncaf\xC3\xA9\n",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9\r\n"},
      {"a From line is escaped, not quoted", "Content-Type: text/plain\n\nFrom here\nnot From here\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=46rom here\r\nnot From here\r\n"},
      {"clean base64 text is decoded", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8K\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhello\r\n"},
      {"a binary attachment is base64", "Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n\n\x01\xFF\r\n",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\nAf8NCg==\r\n"},
      {"clean 7bit data stays", "Content-Type: application/x-list\n\na\nb\n",
       "Content-Type: application/x-list\r\n\r\na\r\nb\r\n"},
      {"a message part is left alone but for its line ends", "Content-Type: message/rfc822\n\nSubject: caf\xC3\xA9 \n\nx\n",
       "Content-Type: message/rfc822\r\n\r\nSubject: caf\xC3\xA9 \r\n\r\nx\r\n"},
      {"an unknown encoding is left alone but for its line ends",
       "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 \n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 \r\n"},
      {"a multipart without delimiter lines is left alone but for its line ends",
       "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b2\ntext \n\xFF\rend",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b2\r\ntext \r\n\xFF\r\nend"},
      {"header lines lose trailing blanks", "Content-Type: text/plain; \n charset=us-ascii\t\n\nx\n",
       "Content-Type: text/plain;\r\n charset=us-ascii\r\n\r\nx\r\n"},
      {"parts of a multipart are made safe one by one",
       "Content-Type: multipart/mixed; boundary=\"b1\"\nContent-Transfer-Encoding: 8bit\n\n"
       "preamble \n--b1  \nContent-Type: text/plain; charset=utf-8\n\ncaf\xC3\xA9\n"
       "--b1\nContent-Type: application/octet-stream\n\n\xFF\n--b1--\nepilogue \n",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
       "preamble\r\n--b1\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
       "caf=C3=A9\r\n--b1\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "/w==\r\n\r\n--b1--\r\nepilogue\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmEntity entity;
    std::string error;
    ASSERT_TRUE(qmParseEntity(c.entity, &entity, &error)) << error;
    qmMakeSafeForSigning(&entity);
    std::string got = entity.Serialize();
    // Printable forms are compared so that a failure shows blanks, CR and 8-bit bytes that would
    // be hard to see in the raw text.
    EXPECT_EQ(Printable(c.expected), Printable(got));
    // Three kinds of entity are exempt because only their line ends are changed: message parts,
    // the unknown encoding, and the multipart whose declared boundary never occurs (the one
    // holding "--b2"). They may keep trailing blanks or 8-bit bytes that the line checks would
    // reject.
    if (entity.MediaType().compare(0, 8, "message/") != 0 && entity.TransferEncoding() != "x-uuencode" &&
        got.find("--b2") == std::string::npos) {
      ExpectSafeForSigning(got);
    }
  }
  // A line too long for mail is broken with soft line breaks.
  qmEntity entity;
  std::string error;
  ASSERT_TRUE(qmParseEntity("Content-Type: text/plain\n\n" + longLine + "\n", &entity, &error));
  qmMakeSafeForSigning(&entity);
  EXPECT_EQ("quoted-printable", entity.TransferEncoding());
  // The checks run over the whole serialized entity, so the quoted-printable lines must keep to
  // the limit and the header lines as well.
  ExpectSafeForSigning(entity.Serialize());
}

TEST(EntityTest, InlineFormGetsDecodedTextAndItsEncodingLabel) {
  struct Case {
    const char* name;
    std::string entity;
    std::string expected;
  };
  // Inline text is labelled by its decoded content: 7bit for ASCII, 8bit otherwise. In "caf=C3=A9
  // =\nau lait" the last "=" is a soft line break, so it goes away with its line end, the blank
  // before it stays, and the result is the single line "caf\xC3\xA9 au lait". The encoding's name
  // is matched whatever its case.
  const Case cases[] = {
      {"ascii text is 7bit", "Content-Type: text/plain\n\nhi\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhi\r\n"},
      {"quoted-printable is decoded to 8bit",
       "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: Quoted-Printable\n\ncaf=C3=A9 =\nau lait\n",
       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\ncaf\xC3\xA9 au lait\r\n"},
      {"base64 is decoded", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGkK\n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n\r\nhi\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmEntity entity;
    std::string error;
    ASSERT_TRUE(qmParseEntity(c.entity, &entity, &error)) << error;
    qmPrepareInline(&entity);
    EXPECT_EQ(Printable(c.expected), Printable(entity.Serialize()));
  }
}

TEST(EntityTest, EncryptedFormKeepsTheEntityButForLineEnds) {
  qmEntity entity;
  std::string error;
  // This body has an 8-bit byte, a trailing blank and no last line end. The signed form would have
  // to encode it, while the encrypted form keeps all three and only turns the lone LF into CR LF.
  ASSERT_TRUE(qmParseEntity("Content-Type: text/plain\n\ncaf\xC3\xA9 \nx\r\ny", &entity, &error));
  qmPrepareEncrypted(&entity);
  EXPECT_EQ("Content-Type: text/plain\r\n\r\ncaf\xC3\xA9 \r\nx\r\ny", entity.Serialize());
  // Under a binary label LF and CR are data, so even the line ends stay as they are. The first two
  // LFs end the header section, and the third is the first byte of the body.
  ASSERT_TRUE(qmParseEntity("Content-Type: application/x\nContent-Transfer-Encoding: binary\n\n\n\r\xFF", &entity,
                            &error));
  qmPrepareEncrypted(&entity);
  EXPECT_EQ("\n\r\xFF", entity.body);
}

// The line checks of a signed part, byte by byte: what qmIsCleanForSigning must answer.
bool CleanByteByByte(const std::string& text) {
  // This reference is kept simple rather than fast, so that the real scan can be compared with
  // rules that are easy to check by eye.
  size_t lineStart = 0;
  // The index goes one past the last byte so that a last line without a line end is checked as
  // well: for "ok " the round at 3 finds the trailing blank.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size()) {
      unsigned char c = (unsigned char)text[i];
      // An LF met here is always a lone one, because the LF of a CR LF pair is stepped over at the
      // end of the loop body.
      if (c >= 0x80 || c == 0 || c == '\n') return false;
      if (c != '\r') continue;
      // The bounds test comes first, so a CR that is the last byte is refused without reading
      // beyond the text.
      if (i + 1 >= text.size() || text[i + 1] != '\n') return false;
    }
    std::string line = text.substr(lineStart, i - lineStart);
    if (line.size() > 998 || (!line.empty() && (line.back() == ' ' || line.back() == '\t'))) return false;
    if (line.compare(0, 5, "From ") == 0) return false;
    // The next line begins after the CR LF, and the extra step below, with the loop's own, brings
    // the index to the same place. In "a\r\nb" the CR is at 1, lineStart becomes 3, and the next
    // round begins at 3.
    lineStart = i + 2;
    ++i;
  }
  return true;
}

// The scan that decides whether a body may stay as it is, against the byte-by-byte
// answer: every cut of a text with lines of many lengths, and every byte of it changed
// into each byte that matters, so that each lands on every place of a line and of a
// block the scan reads at once.
TEST(EntityTest, CleanScanAgreesWithTheLineRulesEverywhere) {
  std::string text;
  // The lengths gather around 16 and 32, with some empty lines among them, so that line ends fall
  // just before, on and just after the edges of 16-byte blocks.
  for (size_t length : {0, 1, 2, 3, 5, 6, 7, 13, 14, 15, 16, 17, 18, 29, 30, 31, 32, 33, 0, 47}) {
    // These lines hold only lowercase letters, so nothing in them breaks a rule until the test
    // changes a byte.
    for (size_t k = 0; k < length; ++k) text += (char)('a' + (k * 7 + length) % 26);
    text += "\r\n";
  }
  text += "no line end";
  // Each shift moves every line end to another place of the block.
  for (size_t shift = 0; shift < 16; ++shift) {
    // Sixteen shifts bring each line end to every offset modulo 16. The check that follows makes
    // sure the unchanged text is clean; otherwise the altered copies could be refused for a reason
    // other than the change.
    const std::string shifted = std::string(shift, 'q') + text;
    ASSERT_TRUE(CleanByteByByte(shifted));
    // The cuts give both answers: one between CR and LF leaves a lone CR, and one after "no "
    // leaves a trailing blank, while most others are clean.
    for (size_t cut = 0; cut <= shifted.size(); ++cut) {
      std::string prefix = shifted.substr(0, cut);
      ASSERT_EQ(CleanByteByByte(prefix), qmIsCleanForSigning(prefix)) << Printable(prefix);
    }
    for (size_t at = 0; at < shifted.size(); ++at) {
      // The 'F' is a near miss: it may begin a line, but "rom " never follows it here, so the text
      // stays clean. A scan that stops at the first letter of "From " would wrongly refuse it.
      for (char c : {'\n', '\r', '\0', '\x80', '\xFF', ' ', '\t', 'F'}) {
        std::string changed = shifted;
        changed[at] = c;
        ASSERT_EQ(CleanByteByByte(changed), qmIsCleanForSigning(changed)) << at << ": " << Printable(changed);
      }
      // A line that begins with "From " at this place.
      std::string from = shifted.substr(0, at) + "\r\nFrom " + shifted.substr(at);
      // The inserted line makes each of these texts unclean, so a scan that overlooks "From " at
      // even one offset fails here.
      ASSERT_EQ(CleanByteByByte(from), qmIsCleanForSigning(from)) << at << ": " << Printable(from);
    }
  }
  // Lines at the length limit and one past it, across many blocks.
  for (size_t length : {998, 999}) {
    // The first line and its CR LF put the long line at offsets 2, 3, 17, 18 and 19, so its length
    // has to be counted from its own start and not from a block edge.
    for (size_t lead : {0, 1, 15, 16, 17}) {
      std::string longLine = std::string(lead, 'x') + "\r\n" + std::string(length, 'y') + "\r\nz";
      // The limit is inclusive: 998 bytes pass and 999 do not. The "\r\nz" after the long line
      // makes it an inner line, not the end of the text.
      EXPECT_EQ(length == 998, qmIsCleanForSigning(longLine)) << length << " after " << lead;
    }
  }
}

// The in-place steps must give exactly what the entity steps give, whether the body stays
// where it was read or not; the cases marked keep their body in place for that form.
TEST(EntityTest, InPlacePreparationMatchesTheEntitySteps) {
  enum Form { kSigned, kInline, kEncrypted };
  struct Case {
    const char* name;
    std::string body;                    // after the top-level lines
    std::vector<Form> staysInPlace;      // the forms that leave this body where it is
  };
  const std::string longLine(1200, 'x');
  // A body stays in place when a form needs no change to its bytes; a new label alone does not
  // move it. Quoted-printable text stays only for encryption, because the other two forms decode
  // it, and lone LF or CR in text moves it for every form. The multipart moves for signing even
  // though its lines are clean. The NUL case gives its length, 31 (24 for the field, 2 line ends,
  // 5 of body), because a plain C string would stop at the NUL.
  const Case cases[] = {
      {"clean CR LF text", "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n", {kSigned, kInline, kEncrypted}},
      {"clean text without a last line end", "Content-Type: text/plain\n\nline one\r\nlast", {kSigned, kInline, kEncrypted}},
      {"no Content-Type, clean", "\r\nhello\r\n", {kSigned, kInline, kEncrypted}},
      {"no Content-Type, 8-bit", "\ncaf\xC3\xA9\r\n", {kInline, kEncrypted}},
      {"no Content-Type, not UTF-8", "\ncaf\xE9\r\n", {kInline, kEncrypted}},
      {"8bit label on clean text", "Content-Type: text/plain\nContent-Transfer-Encoding: 8Bit\n\nok\r\n",
       {kSigned, kInline, kEncrypted}},
      {"binary label on clean text", "Content-Type: text/plain\nContent-Transfer-Encoding: binary\n\nok\r\n",
       {kSigned, kInline, kEncrypted}},
      {"LF line ends", "Content-Type: text/plain\n\nline one\nline two\n", {}},
      {"bare CR", "Content-Type: text/plain\n\nline one\rline two\r\n", {}},
      {"CR at the very end", "Content-Type: text/plain\n\nline one\r", {}},
      {"CR CR LF", "Content-Type: text/plain\n\nline one\r\r\n", {}},
      {"trailing blanks", "Content-Type: text/plain\n\nend with space \r\nand tab\t\r\n", {kInline, kEncrypted}},
      {"a blank at the very end", "Content-Type: text/plain\n\nno line end ", {kInline, kEncrypted}},
      {"a long line", "Content-Type: text/plain\n\n" + longLine + "\r\n", {kInline, kEncrypted}},
      {"a line of 998 bytes", "Content-Type: text/plain\n\n" + std::string(998, 'y') + "\r\n", {kSigned, kInline, kEncrypted}},
      {"From lines", "Content-Type: text/plain\n\nFrom here\r\nnot From here\r\nFrom\r\n", {kInline, kEncrypted}},
      {"From at the very start of a last line", "Content-Type: text/plain\n\nok\r\nFrom x", {kInline, kEncrypted}},
      {"8-bit text", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\ncaf\xC3\xA9\r\n",
       {kInline, kEncrypted}},
      {"NUL in the text", std::string("Content-Type: text/plain\n\na\0b\r\n", 31), {kInline, kEncrypted}},
      {"quoted-printable text", "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=C3=A9 =\r\nx\r\n",
       {kEncrypted}},
      {"base64 text", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8K\r\n", {kEncrypted}},
      {"clean 7bit data", "Content-Type: application/x-list\n\na\r\nb\r\n", {kSigned, kInline, kEncrypted}},
      {"clean data labelled binary", "Content-Type: application/x-list\nContent-Transfer-Encoding: binary\n\na\r\n",
       {kInline, kEncrypted}},
      {"binary data", "Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n\n\x01\xFF\n\r",
       {kEncrypted}},
      {"a message part", "Content-Type: message/rfc822\r\n\r\nSubject: caf\xC3\xA9 \r\n\r\nx\r\n",
       {kSigned, kInline, kEncrypted}},
      {"a message part with LF line ends", "Content-Type: message/rfc822\n\nSubject: s\n\nx\n", {}},
      {"an unknown encoding", "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 \r\n",
       {kSigned, kInline, kEncrypted}},
      {"an unknown encoding with LF line ends", "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nb\n",
       {}},
      {"header lines with trailing blanks", "Content-Type: text/plain; \n charset=us-ascii\t\n\nx\r\n",
       {kSigned, kInline, kEncrypted}},
      {"a multipart", "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1--\r\n",
       {kInline, kEncrypted}},
      {"an empty body", "Content-Type: text/plain\n\n", {kSigned, kInline, kEncrypted}},
      {"no empty line", "Content-Type: text/plain\n", {kSigned, kInline, kEncrypted}},
  };
  for (const Case& c : cases) {
    for (Form form : {kSigned, kInline, kEncrypted}) {
      SCOPED_TRACE(std::string(c.name) + (form == kSigned ? ", signed" : form == kInline ? ", inline" : ", encrypted"));
      // The in-place message refers to bytes of this string, so it is a named variable that
      // outlives the message and not a temporary handed to the split.
      const std::string text = "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n" + c.body;
      std::string error;
      qmMessage copied;
      // The copying path gives the expected result. Its own steps are checked against written-out
      // results in the tests above, so this test can rely on comparing the two paths.
      ASSERT_TRUE(qmSplitMessage(text, &copied, &error)) << error;
      if (form == kSigned) qmMakeSafeForSigning(&copied.entity);
      if (form == kInline) qmPrepareInline(&copied.entity);
      if (form == kEncrypted) qmPrepareEncrypted(&copied.entity);

      qmMessage inPlace;
      ASSERT_TRUE(qmSplitMessageInPlace(text, &inPlace, &error)) << error;
      if (form == kSigned) qmPrepareMessageForSigning(&inPlace);
      if (form == kInline) qmPrepareMessageInline(&inPlace);
      if (form == kEncrypted) qmPrepareMessageEncrypted(&inPlace);

      // The sizes are asserted first because the loop below uses one index for both lists.
      ASSERT_EQ(copied.topLevel.size(), inPlace.topLevel.size());
      for (size_t i = 0; i < copied.topLevel.size(); ++i) EXPECT_EQ(copied.topLevel[i].text, inPlace.topLevel[i].text);
      // The in-place side is put together from its header block and Body(), since the body may
      // still lie in the source text and not in the entity.
      EXPECT_EQ(Printable(copied.entity.Serialize()),
                Printable(inPlace.entity.HeaderBlock() + std::string(inPlace.Body())));
      bool expectInPlace = false;
      for (Form f : c.staysInPlace) expectInPlace = expectInPlace || f == form;
      // The comparison goes both ways: a body that is copied without need fails just as one that
      // stays where it ought to have been rewritten.
      EXPECT_EQ(expectInPlace, inPlace.BodyInPlace());
      // In place means in the text itself, not a copy of it.
      if (inPlace.BodyInPlace()) {
        // The ends are compared because a body always runs to the end of the text, whereas its
        // start depends on the length of the header. This holds for an empty body too, which must
        // still point at the end of the text.
        EXPECT_EQ(text.data() + text.size(), inPlace.Body().data() + inPlace.Body().size());
      }
    }
  }
}

TEST(EntityTest, LineEndsAreMadeCRLF) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Each lone CR or LF is a line end of its own. In "a\r\r\n" the first CR gets an LF and the CR
  // LF after it stays, which gives two line ends; "\n\r" gives two as well, as it is no pair.
  const Case cases[] = {
      {"canonical already", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"lone LF", "a\nb", "a\r\nb"},
      {"lone CR inside", "a\rb\r\n", "a\r\nb\r\n"},
      {"a CR that ends the text", "a\r\nb\r", "a\r\nb\r\n"},
      {"only a CR", "\r", "\r\n"},
      {"CR CR LF", "a\r\r\n", "a\r\n\r\n"},
      {"LF CR", "a\n\rb", "a\r\n\r\nb"},
      {"no line end", "abc", "abc"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Printable(c.expected), Printable(qmCanonicalLineEnds(c.text))) << c.name;
}

// The collected message is every byte appended, in order, whichever of them were kept as
// references to the body; only runs that repeat the body where its last repeat ended are.
TEST(EntityTest, MessageBufferKeepsRepeatsOfTheBodyByReference) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> writes;
    size_t copied;  // bytes held as copies
  };
  const std::string body = "line one\r\nline two\r\n";
  // A write is kept by reference whole or copied whole: the body with "more" after it counts 20 +
  // 4 copied bytes. A failed match does not move the place in the body, so after "line onX" (8
  // copied) the full body still matches. In the NUL case "a\0" matches up to offset 2, the single
  // NUL is copied because 'b' is due there, and "b\0" then matches, which leaves 1 copied byte.
  // Once the body is used up, a second repeat is copied in full.
  const Case cases[] = {
      {"framing around the body in pieces", body, {"head\r\n", "line ", "one\r\nline two\r\n", "tail"}, 10},
      {"the whole body at once", body, {body}, 0},
      {"a repeat that does not begin where the last one ended", body, {"line one\r\n", "two\r\n"}, 5},
      {"a write that goes on past the body", body, {body + "more"}, body.size() + 4},
      {"a write that matches only at first, then the body", body, {"line onX", body}, 8},
      {"the body twice", body, {body, body}, body.size()},
      {"no body", "", {"a", "", "b"}, 2},
      {"bytes with NUL", std::string("a\0b\0", 4), {std::string("a\0", 2), std::string("\0", 1), std::string("b\0", 2)}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmMessageBuffer buffer(c.body);
    std::string expected;
    for (const std::string& w : c.writes) {
      // Length is passed beside the pointer, as a write may hold NUL bytes or be empty.
      buffer.Append(w.data(), w.size());
      expected += w;
    }
    EXPECT_EQ(Printable(expected), Printable(buffer.ToString()));
    // Size counts referenced and copied bytes together, while the next check counts only the
    // copies, so the two differ by what was kept by reference.
    EXPECT_EQ(expected.size(), buffer.Size());
    EXPECT_EQ(c.copied, buffer.CopiedBytes());
    FILE* file = tmpfile();
    ASSERT_NE(nullptr, file);
    EXPECT_TRUE(buffer.WriteTo(file));
    // There is room for one byte more than expected, so that a file that is too long shows up in
    // the comparison instead of being cut to the right length.
    std::string written(expected.size() + 1, '\0');
    // C requires a repositioning call between writing a stream and reading it, so the rewind is
    // needed for more than going back to the start.
    rewind(file);
    written.resize(fread(&written[0], 1, written.size(), file));
    fclose(file);
    EXPECT_EQ(Printable(expected), Printable(written));
  }
}

TEST(EntityTest, AddressIsTakenFromAFromValue) {
  struct Case {
    const char* value;
    const char* address;
  };
  // Angle brackets inside the quoted name "Doe, <J>" do not delimit an address, so a plain search
  // for the first '<' would give "J". A comment in parentheses after a bare address is dropped
  // together with the blank before it.
  const Case cases[] = {
      {"Alice <alice@example.org>", "alice@example.org"},
      {"\"Doe, <J>\" <j@example.org>", "j@example.org"},
      {"bob@example.org", "bob@example.org"},
      {"bob@example.org (Bob)", "bob@example.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, qmAddressOf(c.value)) << c.value;
}

}  // namespace
