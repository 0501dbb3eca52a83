// The composer's message handling: a message split into its top-level lines and its body
// entity, and the entity made fit for a multipart/signed message or an inline form.
#include <gtest/gtest.h>

#include "qmsplit.h"
#include "tools/qmEntity.h"

namespace {

using qmtest::Printable;

// Every line of text may stand in a signed part as it is.
void ExpectSafeForSigning(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 998u);
    EXPECT_TRUE(line.empty() || (line.back() != ' ' && line.back() != '\t')) << "trailing blank: " << Printable(line);
    EXPECT_NE(0, line.compare(0, 5, "From ")) << Printable(line);
    for (unsigned char c : line) EXPECT_TRUE(c < 0x80 && c != 0 && c != '\r' && c != '\n') << Printable(line);
    start = end + 2;
  }
}

TEST(EntityTest, MessageSplitsIntoTopLevelLinesAndBodyEntity) {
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
  EXPECT_EQ("Subject: a long\r\n\tsubject", message.topLevel[1].text);
  EXPECT_EQ("To: bob@example.org", message.topLevel[2].text);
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
    EXPECT_EQ(c.body, message.entity.body);
  }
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
  const std::string longLine(1200, 'x');
  struct Case {
    const char* name;
    std::string entity;
    std::string expected;
  };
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
      {"a message part is left alone", "Content-Type: message/rfc822\n\nSubject: caf\xC3\xA9 \n\nx\n",
       "Content-Type: message/rfc822\r\n\r\nSubject: caf\xC3\xA9 \n\nx\n"},
      {"an unknown encoding is left alone", "Content-Type: text/plain\nContent-Transfer-Encoding: x-uuencode\n\nbegin 644 \n",
       "Content-Type: text/plain\r\nContent-Transfer-Encoding: x-uuencode\r\n\r\nbegin 644 \n"},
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
    EXPECT_EQ(Printable(c.expected), Printable(got));
    if (entity.MediaType().compare(0, 8, "message/") != 0 && entity.TransferEncoding() != "x-uuencode") {
      ExpectSafeForSigning(got);
    }
  }
  // A line too long for mail is broken with soft line breaks.
  qmEntity entity;
  std::string error;
  ASSERT_TRUE(qmParseEntity("Content-Type: text/plain\n\n" + longLine + "\n", &entity, &error));
  qmMakeSafeForSigning(&entity);
  EXPECT_EQ("quoted-printable", entity.TransferEncoding());
  ExpectSafeForSigning(entity.Serialize());
}

TEST(EntityTest, InlineFormGetsDecodedTextAndItsEncodingLabel) {
  struct Case {
    const char* name;
    std::string entity;
    std::string expected;
  };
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
  ASSERT_TRUE(qmParseEntity("Content-Type: text/plain\n\ncaf\xC3\xA9 \nx\r\ny", &entity, &error));
  qmPrepareEncrypted(&entity);
  EXPECT_EQ("Content-Type: text/plain\r\n\r\ncaf\xC3\xA9 \r\nx\r\ny", entity.Serialize());
  ASSERT_TRUE(qmParseEntity("Content-Type: application/x\nContent-Transfer-Encoding: binary\n\n\n\r\xFF", &entity,
                            &error));
  qmPrepareEncrypted(&entity);
  EXPECT_EQ("\n\r\xFF", entity.body);
}

TEST(EntityTest, AddressIsTakenFromAFromValue) {
  struct Case {
    const char* value;
    const char* address;
  };
  const Case cases[] = {
      {"Alice <alice@example.org>", "alice@example.org"},
      {"\"Doe, <J>\" <j@example.org>", "j@example.org"},
      {"bob@example.org", "bob@example.org"},
      {"bob@example.org (Bob)", "bob@example.org"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.address, qmAddressOf(c.value)) << c.value;
}

}  // namespace
