// The body prepared as it is read: whatever pieces it comes in, the composer's streaming
// preparation gives what the whole-entity steps give, and a body that is clean for
// signing (a base64 attachment above all) goes through byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmsplit.h"
#include "tools/qmEntity.h"

namespace {

using qmtest::Printable;
using Form = qmBodyPreparer::Form;

// It stops after the last line end without the empty line, so whatever follows is still header: a
// body that begins with an empty line ends the header section at once, and one that begins with
// Content-Type adds fields first. It is 52 bytes long, which is what to subtract from a reported
// cut to find its place in a case's body.
const char kTop[] = "From: a@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n";

// Copies everything held into a string with one read from offset 0, and checks both the status and
// the byte count, so a short read fails instead of comparing as a shorter body. An empty body is
// read with a null pointer and length 0, and that too has to return NS_OK.
std::string HeldText(const nsHeldData& held) {
  std::string text((size_t)held.Length(), '\0');
  PRUint32 got = 0;
  EXPECT_EQ(NS_OK, held.ReadAt(0, text.empty() ? nullptr : &text[0], (PRUint32)text.size(), &got));
  EXPECT_EQ(text.size(), got);
  return text;
}

// The message with its body given to the preparer in pieces cut at the given points.
struct Streamed {
  qmMessage message;
  // A copy taken from the preparer's held data, so it stays valid after the preparer, a local of
  // Stream, is gone.
  std::string entity;  // header block and body as prepared
  bool passedThrough = false;
};
// Cuts are offsets into the whole text, header included, and are expected in ascending order. The
// preparer works through a pointer to out.message, so that object has to outlive it.
Streamed Stream(const std::string& text, Form form, const std::vector<size_t>& cuts) {
  Streamed out;
  std::string error;
  size_t headerSize = 0;
  bool complete = false;
  // The text is passed as final, so a case with no empty line still gives a header section.
  EXPECT_TRUE(qmSplitHeaderSection(text, true, &out.message, &headerSize, &complete, &error)) << error;
  qmBodyPreparer preparer(&out.message, form);
  size_t at = headerSize;
  for (size_t cut : cuts) {
    // Cuts inside the header and cuts that would make an empty piece are dropped. With a header of
    // 60 bytes and a cut at every byte, the cuts 1 to 60 are skipped and the first piece is the
    // single byte at offset 60.
    if (cut <= at || cut >= text.size()) continue;
    EXPECT_EQ(NS_OK, preparer.Write(text.data() + at, cut - at));
    at = cut;
  }
  // The rest is written even when nothing is left, as when the header section takes the whole
  // text, so a Write of length 0 must succeed as well.
  EXPECT_EQ(NS_OK, preparer.Write(text.data() + at, text.size() - at));
  EXPECT_EQ(NS_OK, preparer.Finish());
  // Read after Finish, so that header changes made through the message pointer while the body was
  // prepared are part of what is compared.
  out.entity = out.message.entity.HeaderBlock() + HeldText(preparer.Body());
  out.passedThrough = preparer.PassedThrough();
  return out;
}

// The reference result: the message is split with all its text at hand, the one step that belongs
// to the form is applied to the entity, and the entity is written out. The caller's message is
// filled in too, because the test also compares its top-level lines.
std::string WholeEntity(const std::string& text, Form form, qmMessage* message) {
  std::string error;
  EXPECT_TRUE(qmSplitMessage(text, message, &error)) << error;
  if (form == qmBodyPreparer::kSigned) qmMakeSafeForSigning(&message->entity);
  if (form == qmBodyPreparer::kInline) qmPrepareInline(&message->entity);
  if (form == qmBodyPreparer::kEncrypted) qmPrepareEncrypted(&message->entity);
  return message->entity.Serialize();
}

struct Case {
  const char* name;
  std::string body;  // after the top-level lines
};

// Bodies of a single part come first, then multiparts. Keep them short: a text of n bytes is run
// with n + 1 cut lists in each of three forms. The long line case has 52 + 26 + 1202 = 1280 bytes
// and so takes 3843 runs.
std::vector<Case> Cases() {
  // Longer than the 998 characters that a mail line may have before its CR LF.
  const std::string longLine(1200, 'x');
  // Ends with the empty line, so what a case appends is body from its first byte, and its
  // delimiter lines are "--b1".
  const std::string mixed = "Content-Type: multipart/mixed; boundary=\"b1\"\n\n";
  // The NUL case gives its length because a plain C string would end at the NUL: 24 for the field,
  // 2 line ends and 5 bytes of text make 31. Count again when that text changes.
  return {
      {"clean CR LF text", "Content-Type: text/plain\r\n\r\nline one\r\nline two\r\n"},
      {"clean text without a last line end", "Content-Type: text/plain\n\nline one\r\nlast"},
      {"no Content-Type, clean", "\r\nhello\r\n"},
      {"no Content-Type, 8-bit", "\ncaf\xC3\xA9\r\n"},
      {"no Content-Type, not UTF-8", "\ncaf\xE9\r\n"},
      {"no Content-Type, cut UTF-8", "\ncaf\xC3"},
      {"8bit label on clean text", "Content-Type: text/plain\nContent-Transfer-Encoding: 8Bit\n\nok\r\n"},
      {"LF line ends", "Content-Type: text/plain\n\nline one\nline two\n"},
      {"bare CR", "Content-Type: text/plain\n\nline one\rline two\r\n"},
      {"CR at the very end", "Content-Type: text/plain\n\nline one\r"},
      {"CR CR LF", "Content-Type: text/plain\n\nline one\r\r\n"},
      {"trailing blanks after clean lines", "Content-Type: text/plain\n\nok\r\nok\r\nend with space \r\nand tab\t\r\n"},
      {"a long line", "Content-Type: text/plain\n\n" + longLine + "\r\n"},
      {"From lines", "Content-Type: text/plain\n\nFrom here\r\nnot From here\r\nFrom\r\n"},
      {"8-bit text", "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\ncaf\xC3\xA9\r\n"},
      {"NUL in the text", std::string("Content-Type: text/plain\n\na\0b\r\n", 31)},
      {"quoted-printable text", "Content-Type: text/plain\nContent-Transfer-Encoding: quoted-printable\n\ncaf=C3=A9 =\r\nx\r\n"},
      {"base64 text", "Content-Type: text/plain\nContent-Transfer-Encoding: base64\n\naGVsbG8K\r\n"},
      {"clean base64 data", "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0x\nLjQK\n"},
      {"base64 data with a blank", "Content-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0x \nLjQK\n"},
      {"binary data", "Content-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n\n\x01\xFF\n\r"},
      {"a message part", "Content-Type: message/rfc822\r\n\r\nSubject: caf\xC3\xA9 \r\n\r\nx\r\n"},
      {"an unknown encoding", "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 \r\n"},
      {"header lines with trailing blanks", "Content-Type: text/plain; \n charset=us-ascii\t\n\nx\r\n"},
      {"an empty body", "Content-Type: text/plain\n\n"},
      {"no empty line", "Content-Type: text/plain\n"},
      {"a multipart without a boundary", "Content-Type: multipart/mixed\n\n--b1\nx \n"},
      {"a multipart without delimiter lines", mixed + "--b2\ntext \n\xFF\rend"},
      {"a clean multipart", mixed + "pre\r\n--b1\r\nContent-Type: text/plain\r\n\r\nx\r\n--b1\r\n"
                                    "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                                    "JVBERi0x\r\nLjQK\r\n--b1--\r\nepi\r\n"},
      {"parts made safe one by one",
       "Content-Type: multipart/mixed; boundary=\"b1\"\nContent-Transfer-Encoding: 8bit\n\n"
       "preamble \n--b1  \nContent-Type: text/plain; charset=utf-8\n\ncaf\xC3\xA9\n"
       "--b1\nContent-Type: application/octet-stream\n\n\xFF\n--b1--\nepilogue \n"},
      {"an 8bit multipart that stays 8-bit",
       "Content-Type: multipart/mixed; boundary=\"b1\"\nContent-Transfer-Encoding: 8bit\n\n"
       "pr\xC3\xA9\n--b1\nContent-Type: message/rfc822\n\n\xFF\n--b1--\n"},
      {"a part that turns unclean", mixed + "--b1\nContent-Type: text/plain\n\nok\nok\n" + longLine + "\nok\n--b1--\n"},
      {"a base64 part that turns unclean", mixed + "--b1\nContent-Type: image/png\nContent-Transfer-Encoding: base64\n\n"
                                                   "iVBO\nRw0K \n--b1--\n"},
      {"an 8bit part with a clean body", mixed + "--b1\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\nok\n--b1--\n"},
      {"a part with header blanks", mixed + "--b1\nContent-Type: text/plain; \n\nok\n--b1--\n"},
      {"a part whose header is broken", mixed + "--b1\nnot a header\nx \n--b1--\n"},
      {"a part that ends in its header", mixed + "--b1\nContent-Type: text/plain\n--b1--\n"},
      {"an empty part", mixed + "--b1\n--b1\nContent-Type: text/plain\n\nx\n--b1--\n"},
      {"a delimiter that ends the body", mixed + "--b1\nContent-Type: text/plain\n\nx\n--b1"},
      {"a delimiter and a line end that end the body", mixed + "--b1\nContent-Type: text/plain\n\nx\n--b1\n"},
      {"no close delimiter", mixed + "--b1\nContent-Type: text/plain\n\nx \n"},
      {"a close delimiter first", mixed + "pre \n--b1--\nx \n--b1\ny \n"},
      {"a dirty preamble", mixed + "pre \n\tpre2\t\n--b1\n\nx\n--b1--\npost \n"},
      {"an mbox line in a part's header", mixed + "--b1\nFrom x\nContent-Type: text/plain\n\nx\n--b1--\n"},
      {"a continuation first in a part's header", mixed + "--b1\n cont\n\nx\n--b1--\n"},
      {"a message part inside", mixed + "--b1\nContent-Type: message/rfc822\n\nSubject: t \n\nx\xFF\n--b1--\n"},
      {"an unknown encoding inside", mixed + "--b1\nContent-Type: text/plain\nContent-Transfer-Encoding: x-uue\n\nb \n--b1--\n"},
      {"nested multiparts",
       mixed + "--b1\nContent-Type: multipart/alternative; boundary=\"b2\"\n\nin pre \n--b2\n\nplain \n--b2\n"
               "Content-Type: text/html\n\n<p>ok</p>\n--b2--\nin epi \n--b1\nContent-Type: text/plain\n\nlast\n--b1--\n"},
      {"a nested multipart cut by the outer delimiter",
       mixed + "--b1\nContent-Type: multipart/alternative; boundary=\"b2\"\n\n--b2\n\nx \n--b1\n\ny\n--b1--\n"},
      {"a nested multipart labelled 8bit",
       mixed + "--b1\nContent-Type: multipart/alternative; boundary=\"b2\"\nContent-Transfer-Encoding: 8bit\n\n"
               "--b2\n\ncaf\xC3\xA9\n--b2--\n--b1--\n"},
      {"a nested multipart with the outer boundary",
       mixed + "--b1\nContent-Type: multipart/alternative; boundary=\"b1\"\n\n--b1\n\nx\n--b1--\n--b1--\n"},
      {"a part with an empty body", mixed + "--b1\nContent-Type: text/plain\n\n--b1\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n--b1--\n"},
      {"From in a clean part", mixed + "--b1\n\nok\nFrom me\n--b1--\n"},
  };
}

// Cut points: none, every byte, and each single point.
std::vector<std::vector<size_t>> Cuts(size_t size) {
  // The inner braces are one empty list, which stands for a single uncut Write. For a size of 4
  // the result is {}, {1,2,3}, {1}, {2}, {3}.
  std::vector<std::vector<size_t>> cuts = {{}};
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < size; ++i) everyByte.push_back(i);
  cuts.push_back(everyByte);
  for (size_t i = 1; i < size; ++i) cuts.push_back({i});
  return cuts;
}

// The expected text is worked out once per form and then held against each way of cutting. Single
// cuts show which boundary goes wrong, while the cut at every byte makes the preparer carry its
// state across many writes.
TEST(StreamedBodyTest, PiecesGiveWhatTheWholeEntityStepsGive) {
  for (const Case& c : Cases()) {
    const std::string text = kTop + c.body;
    for (Form form : {qmBodyPreparer::kSigned, qmBodyPreparer::kInline, qmBodyPreparer::kEncrypted}) {
      qmMessage whole;
      const std::string expected = WholeEntity(text, form, &whole);
      for (const std::vector<size_t>& cuts : Cuts(text.size())) {
        // Names the case, the form and the cuts. A lone cut is given with its offset in the full
        // text, which is enough to repeat that one run.
        SCOPED_TRACE(std::string(c.name) + (form == qmBodyPreparer::kSigned ? ", signed" : form == qmBodyPreparer::kInline ? ", inline" : ", encrypted") +
                     ", " + std::to_string(cuts.size()) + " cuts" + (cuts.size() == 1 ? " at " + std::to_string(cuts[0]) : ""));
        Streamed streamed = Stream(text, form, cuts);
        // Fatal, so the first mismatch ends the test instead of being repeated for the remaining
        // cuts.
        ASSERT_EQ(Printable(expected), Printable(streamed.entity));
        // Has to stop the test on a difference, because the loop below indexes both lists by the
        // size of the first.
        ASSERT_EQ(whole.topLevel.size(), streamed.message.topLevel.size());
        for (size_t i = 0; i < whole.topLevel.size(); ++i) EXPECT_EQ(whole.topLevel[i].text, streamed.message.topLevel[i].text);
      }
    }
  }
}

// A base64 attachment and 7-bit text, clean for signing, go through untouched, and past the
// preparer's memory limit the body is held in an unnamed file.
TEST(StreamedBodyTest, CleanBodiesPassThroughByteForByte) {
  std::string attachment;
  // Rows are 78 bytes with their line end, so the loop stops after 80660 rows, at 6291480 bytes.
  for (size_t line = 0; attachment.size() < 6u * 1024 * 1024; ++line) {
    std::string row(76, 'A');
    // Since 13 is odd, 64 neighbouring characters of a row are all different, and each row starts
    // 7 further on than the last: row 0 begins "AN", row 1 begins "HU". A dropped or doubled row
    // therefore changes the text.
    for (size_t i = 0; i < row.size(); ++i) row[i] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[(line * 7 + i * 13) % 64];
    attachment += row + "\r\n";
  }
  const std::string body = "--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n--b1\r\n"
                           "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                           attachment + "--b1--\r\n";
  const std::string text = std::string(kTop) + "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n" + body;
  // The header section is 52 + 48 = 100 bytes, so the cut at 100 falls on its end and the body
  // arrives in three pieces, split at 70000 and at 3 MiB.
  Streamed streamed = Stream(text, qmBodyPreparer::kSigned, {100, 70000, 3u << 20});
  EXPECT_TRUE(streamed.passedThrough);
  const std::string header = streamed.message.entity.HeaderBlock();
  // Checked first and fatally, so the comparison below starts at a valid offset.
  ASSERT_EQ(header.size() + body.size(), streamed.entity.size());
  // Compared to a bool so that a failure does not print megabytes of text.
  EXPECT_TRUE(streamed.entity.compare(header.size(), std::string::npos, body) == 0);

  // Stream does not hand out its preparer, so a second one is run here to ask where the body is
  // held. It gets the body in a single Write, and the file is expected only while the 6 MiB
  // attachment exceeds the memory limit.
  qmMessage message;
  std::string error;
  size_t headerSize = 0;
  bool complete = false;
  ASSERT_TRUE(qmSplitHeaderSection(text, true, &message, &headerSize, &complete, &error));
  qmBodyPreparer preparer(&message, qmBodyPreparer::kSigned);
  ASSERT_EQ(NS_OK, preparer.Write(text.data() + headerSize, text.size() - headerSize));
  ASSERT_EQ(NS_OK, preparer.Finish());
  EXPECT_TRUE(preparer.Body().InFile());
}

// The end of the header section is found only once it has been read, whatever the line ends.
TEST(StreamedBodyTest, HeaderSectionEndsAtItsEmptyLine) {
  struct HeaderCase {
    const char* name;
    std::string text;
    // Counts the empty line as well: "A: b" with two CR LFs is 4 + 2 + 2 = 8.
    size_t headerSize;  // npos: not complete without more text
  };
  // In the case ending "\r\n\r" the size would be 7 if the CR stood alone and 8 if an LF came
  // next, so the answer has to wait for more text.
  const HeaderCase cases[] = {
      {"CR LF", "A: b\r\n\r\nbody", 8},
      {"LF", "A: b\n\nbody", 6},
      {"lone CRs", "A: b\r\rbody", 6},
      {"a CR that might begin a CR LF", "A: b\r\n\r", std::string::npos},
      {"no empty line yet", "A: b\r\nC: d", std::string::npos},
      {"a line end before anything", "\r\nbody", 2},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    qmMessage message;
    std::string error;
    size_t headerSize = 0;
    // Starts as true, so the incomplete cases pass only if the call itself sets it to false.
    bool complete = true;
    bool ok = qmSplitHeaderSection(c.text, false, &message, &headerSize, &complete, &error);
    // For a section that is not complete this is the sole check; the return value and the size are
    // left open.
    EXPECT_EQ(c.headerSize != std::string::npos, complete);
    if (c.headerSize != std::string::npos) {
      EXPECT_TRUE(ok) << error;
      EXPECT_EQ(c.headerSize, headerSize);
    }
    // At the end of the text, whatever is there is the header section.
    EXPECT_TRUE(qmSplitHeaderSection(c.text, true, &message, &headerSize, &complete, &error)) << error;
    EXPECT_TRUE(complete);
  }
  qmMessage message;
  std::string error;
  size_t headerSize = 0;
  bool complete = false;
  // Finding the end and parsing the fields are separate answers: the empty line is there, so
  // complete is true, but the second line has no colon, so the call fails and the error gives its
  // line number, counted from 1.
  EXPECT_FALSE(qmSplitHeaderSection("A: b\r\nnot a field\r\n\r\n", false, &message, &headerSize, &complete, &error));
  EXPECT_TRUE(complete);
  EXPECT_NE(std::string::npos, error.find("line 2"));
}

}  // namespace
