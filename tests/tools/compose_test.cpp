// quilmime sign and quilmime encrypt run as programs, with real gpg and a throwaway GnuPG
// home; every output is taken apart with the test-side MIME split (not the library) and
// checked with gpg directly.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

using qmtest::Printable;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";

// A message as a mail program stores it: LF line ends, 8-bit text with trailing blanks and
// a line that begins with "From ".
const std::string kMessage =
    "From: Alice <alice@example.org>\n"
    "To: Bob <bob@example.org>\n"
    "Subject: the quarterly\n"
    " figures\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Hello Bob,   \n"
    "\n"
    "From the caf\xC3\xA9: the figures.\n"
    "-- \n"
    "Alice\n";
// The body of kMessage with CR LF line ends. The blanks after "Bob," and "--" are part of it, so a
// command that trims them fails the comparison.
const std::string kText =
    "Hello Bob,   \r\n\r\nFrom the caf\xC3\xA9: the figures.\r\n-- \r\nAlice\r\n";
// The fields of kMessage that must stay at the top of the output, in this order and with the
// Subject still folded. The two Content fields are absent because they move to the protected part.
const std::string kTopLevel =
    "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: the quarterly\r\n figures\r\n"
    "MIME-Version: 1.0\r\n";

// Runs the commands against a GnuPG home with keys for Alice and Bob. The home is made once and
// shared by the tests of the suite, while each test gets a scratch directory of its own.
class CommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({kAlice, kBob});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    sHome = nullptr;
  }

  // args must begin with the command's name: the home option is inserted right after it, and then
  // the program's path goes in front. {"sign", "-"} becomes the program, sign, --gnupghome, the
  // home's directory, "-". Since args is a copy, the callers' tables of cases stay as they are.
  static qmtest::ProgramRun Quilmime(std::vector<std::string> args, const std::string& input,
                                     const std::vector<std::string>& env = {}) {
    args.insert(args.begin() + 1, {"--gnupghome", sHome->Dir()});
    args.insert(args.begin(), qmtest::BinPath("quilmime"));
    return qmtest::RunProgram(args, input, env);
  }

  // Checks a detached signature with gpg itself. The data file must hold exactly the bytes that
  // were signed; one changed line end makes gpg fail.
  qmtest::ProgramRun GpgVerify(const std::string& signature, const std::string& data) {
    mScratch.Write("data", data);
    mScratch.Write("data.sig", signature);
    return sHome->Gpg({"--verify", "--", mScratch.File("data.sig"), mScratch.File("data")});
  }

  // The output's top-level header lines, then the rest; every line end CR LF.
  static std::string CheckTopLevel(const std::string& out) {
    EXPECT_EQ(0u, out.find(kTopLevel)) << Printable(out.substr(0, 300));
    // Checks the pair from both sides: an LF needs a CR before it and a CR needs an LF after it.
    // The index tests cover a lone LF as the first byte and a lone CR as the last.
    for (size_t i = 0; i < out.size(); ++i) {
      if (out[i] == '\n') {
        EXPECT_TRUE(i > 0 && out[i - 1] == '\r') << "bare LF at " << i;
      }
      if (out[i] == '\r') {
        EXPECT_TRUE(i + 1 < out.size() && out[i + 1] == '\n') << "bare CR at " << i;
      }
    }
    return out;
  }

  // The body of a MIME entity decoded from its transfer encoding (test side, by gpg-free
  // means: only the two encodings the composer uses).
  static std::string DecodedBody(const std::string& entity) {
    // The result is checked with EXPECT because gtest's ASSERT macros return without a value,
    // which a function returning a string cannot do. When the split fails, the test is marked
    // failed and goes on.
    std::string headers, body;
    EXPECT_TRUE(qmtest::SplitHeaderBody(entity, &headers, &body));
    std::string encoding = qmtest::HeaderValue(headers, "Content-Transfer-Encoding");
    if (encoding != "quoted-printable") return body;
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
      // Soft breaks must be tested before escapes: "=\r\n" would also meet the next condition, and
      // std::stoi throws when given "\r\n" instead of hex digits.
      if (body[i] == '=' && i + 2 < body.size() && body[i + 1] == '\r' && body[i + 2] == '\n') {
        i += 2;
      } else if (body[i] == '=' && i + 2 < body.size()) {
        out += (char)std::stoi(body.substr(i + 1, 2), nullptr, 16);
        i += 2;
      } else {
        out += body[i];
      }
    }
    return out;
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* CommandTest::sHome = nullptr;

// Takes the signed message apart and checks three things: the signed part keeps to what a
// transport leaves alone, it decodes to the original text with its trailing blanks, and gpg
// accepts the signature over it.
TEST_F(CommandTest, SignedMessageVerifiesAndKeepsItsText) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* micalg;
  };
  // The first case gives no sender, so the check for Alice's key below shows that it came from the
  // From field. The second gives the hash in capitals and still expects the micalg in small
  // letters.
  const Case cases[] = {
      {"default hash, sender from the message", {"sign", "-"}, "pgp-sha256"},
      {"hash and sender given", {"sign", "--hash", "SHA512", "--from", kAlice}, "pgp-sha512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Quilmime(c.args, kMessage);
    ASSERT_EQ(0, run.exitCode) << run.err;
    CheckTopLevel(run.out);
    qmtest::SignedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitSignedMessage(run.out, &parts, &error)) << error;
    EXPECT_EQ(c.micalg, parts.micalg);
    EXPECT_EQ("application/pgp-signature", parts.protocol);
    // RFC 3156: the signed part is 7-bit and has no trailing white space.
    for (size_t i = 0; i < parts.signedPart.size(); ++i) {
      // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
      // less than 0x80.
      EXPECT_LT((unsigned char)parts.signedPart[i], 0x80) << "8-bit byte at " << i;
      if (parts.signedPart[i] == '\r') {
        // A CR at index 0 ends an empty line and has nothing before it to look at.
        EXPECT_TRUE(i == 0 || (parts.signedPart[i - 1] != ' ' && parts.signedPart[i - 1] != '\t')) << "blank at " << i;
      }
    }
    EXPECT_EQ(Printable(kText), Printable(DecodedBody(parts.signedPart)));
    qmtest::ProgramRun verified = GpgVerify(parts.signature, parts.signedPart);
    EXPECT_EQ(0, verified.exitCode) << verified.err;
    // The exit status tells that the signature is good; the key id in the status line tells that
    // it is Alice's and not that of Bob, whose key is in the same home.
    EXPECT_TRUE(Contains(verified.err, "[GNUPG:] GOODSIG " + sHome->Key(kAlice).keyId)) << verified.err;
  }
}

// A multipart body is signed as one entity, and its parts are made fit for signing one by one: the
// binary attachment has to come out as base64.
TEST_F(CommandTest, MultipartMessageIsSignedWhole) {
  const std::string message =
      "From: alice@example.org\nTo: bob@example.org\nSubject: with attachment\n"
      "Content-Type: multipart/mixed; boundary=\"xyz\"\n\n"
      "--xyz\nContent-Type: text/plain\n\nsee attached \n"
      "--xyz\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: binary\n\n\x01\x02\xFF\n"
      "--xyz--\n";
  qmtest::ProgramRun run = Quilmime({"sign"}, message);
  ASSERT_EQ(0, run.exitCode) << run.err;
  qmtest::SignedParts parts;
  std::string error;
  ASSERT_TRUE(qmtest::SplitSignedMessage(run.out, &parts, &error)) << error;
  EXPECT_EQ("multipart/mixed", qmtest::MediaType(qmtest::HeaderValue(parts.signedPart, "Content-Type")));
  qmtest::ProgramRun verified = GpgVerify(parts.signature, parts.signedPart);
  EXPECT_EQ(0, verified.exitCode) << verified.err;
  // The attachment is the three bytes 01 02 FF, since the line end before "--xyz" belongs to the
  // boundary. Their 24 bits split into 0, 16, 11 and 63, which are the letters "AQL/".
  EXPECT_TRUE(Contains(parts.signedPart, "Content-Transfer-Encoding: base64\r\n\r\nAQL/\r\n")) << Printable(parts.signedPart);
}

// Decrypts with gpg directly and compares the whole entity, so the Content fields must have moved
// inside the encryption and the body must be unchanged.
TEST_F(CommandTest, EncryptedMessageDecryptsToTheEntity) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool signedInside;
  };
  const Case cases[] = {
      {"encrypted", {"encrypt", "--to", kBob}, false},
      {"signed and encrypted", {"encrypt", "--to", kBob, "--sign"}, true},
      {"two recipients", {"encrypt", "--to", std::string(kBob) + "," + kAlice}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Quilmime(c.args, kMessage);
    ASSERT_EQ(0, run.exitCode) << run.err;
    CheckTopLevel(run.out);
    qmtest::EncryptedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitEncryptedMessage(run.out, &parts, &error)) << error;
    EXPECT_EQ("application/pgp-encrypted", parts.protocol);
    EXPECT_EQ("Version: 1\r\n", parts.version);
    EXPECT_FALSE(Contains(run.out, "caf\xC3\xA9"));
    qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, parts.ciphertext);
    EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
    // Unlike the signed form, the entity stays 8bit with its trailing blanks, also in the case
    // that signs inside the encryption.
    EXPECT_EQ(Printable("Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" + kText),
              Printable(decrypted.out));
    // Bob is a recipient in each of the cases, so his encryption key must be named each time.
    EXPECT_TRUE(Contains(decrypted.err, "[GNUPG:] ENC_TO " + sHome->Key(kBob).encryptionKeyId)) << decrypted.err;
    // Compared in both directions: a case without --sign must show no good signature, just as the
    // case with it must show one.
    EXPECT_EQ(c.signedInside, Contains(decrypted.err, "[GNUPG:] GOODSIG " + sHome->Key(kAlice).keyId))
        << decrypted.err;
  }
}

// The inline forms put the armor straight into the body, so the header block must describe the
// text that gpg gives back. The soft break in the message joins "au " and "lait", and the blank
// before its "=" belongs to the text.
TEST_F(CommandTest, InlineFormsCarryTheDecodedText) {
  // Quoted-printable in the message: the program is given the decoded text, and the
  // copied header says 8bit.
  const std::string message =
      "From: alice@example.org\nTo: bob@example.org\nSubject: inline\n"
      "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n\n"
      "caf=C3=A9 au =\nlait\n";
  const std::string header = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  const std::string text = "caf\xC3\xA9 au lait\r\n";

  qmtest::ProgramRun signedRun = Quilmime({"sign", "--inline"}, message);
  ASSERT_EQ(0, signedRun.exitCode) << signedRun.err;
  std::string headers, body;
  ASSERT_TRUE(qmtest::SplitHeaderBody(signedRun.out, &headers, &body));
  // The message has no MIME-Version field, so this also shows that the command adds one, directly
  // before the Content fields.
  EXPECT_TRUE(Contains(signedRun.out, "MIME-Version: 1.0\r\n" + header + "-----BEGIN PGP SIGNED MESSAGE-----\r\n"))
      << Printable(signedRun.out);
  EXPECT_TRUE(Contains(body, text));
  // For a clear-signed text, gpg --decrypt checks the signature and writes the text without its
  // armor, so one run serves both checks below.
  qmtest::ProgramRun verified = sHome->Gpg({"--decrypt"}, body);
  EXPECT_EQ(0, verified.exitCode) << verified.err;
  EXPECT_TRUE(Contains(verified.err, "[GNUPG:] GOODSIG " + sHome->Key(kAlice).keyId)) << verified.err;
  EXPECT_EQ(Printable(text), Printable(qmtest::CanonicalLineEnds(verified.out)));

  qmtest::ProgramRun encrypted = Quilmime({"encrypt", "--inline", "--to", kBob}, message);
  ASSERT_EQ(0, encrypted.exitCode) << encrypted.err;
  ASSERT_TRUE(qmtest::SplitHeaderBody(encrypted.out, &headers, &body));
  EXPECT_TRUE(Contains(encrypted.out, "MIME-Version: 1.0\r\n" + header + "-----BEGIN PGP MESSAGE-----\r\n"))
      << Printable(encrypted.out);
  qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, body);
  EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
  EXPECT_EQ(Printable(text), Printable(qmtest::CanonicalLineEnds(decrypted.out)));
}

// The header block of a written message: everything before its first empty line.
std::string HeaderBlockOf(const std::string& message) { return message.substr(0, message.find("\r\n\r\n")); }

// The first armored OpenPGP block of text ("" when there is none).
std::string ArmoredBlock(const std::string& text, const char* kind) {
  // When the begin line is missing, the second search starts at npos and finds nothing, and the
  // test below returns before the subtraction. Searching from begin also passes over an end line
  // that stands earlier in the text.
  size_t begin = text.find(std::string("-----BEGIN PGP ") + kind + "-----");
  std::string endLine = std::string("-----END PGP ") + kind + "-----";
  size_t end = text.find(endLine, begin);
  if (begin == std::string::npos || end == std::string::npos) return std::string();
  return text.substr(begin, end + endLine.size() - begin) + "\n";
}

// Runs each form of command on each line-end shape. If the command found the end of the header in
// another place than the library does, body text could land among the clear header fields; the
// secret line is there to show it.
TEST_F(CommandTest, EveryLineEndShapeKeepsTheBodyInsideTheProtectedPart) {
  const std::string kSecret = "The secret merger closes on Friday.";
  // The ends are used in turn, so ends must not be empty. With the three of "mixed", the first
  // line ends in CR, the second in LF, the third in CR LF, the fourth in CR again, and the empty
  // line, the sixth, in CR LF.
  auto withEnds = [](const std::vector<std::string>& lines, const std::vector<std::string>& ends) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += lines[i] + ends[i % ends.size()];
    return text;
  };
  const std::vector<std::string> lines = {"From: alice@example.org", "To: bob@example.org", "Subject: hello",
                                          "MIME-Version: 1.0", "Content-Type: text/plain; charset=us-ascii", "",
                                          kSecret, "Second line."};
  struct Shape {
    const char* name;
    std::string message;
  };
  // The fifth shape can be read in two ways. If CR ends a line, the two CRs close the header and
  // the secret begins the body; if only LF does, the secret is still part of the Subject.
  const Shape shapes[] = {
      {"CR only", withEnds(lines, {"\r"})},
      {"LF only", withEnds(lines, {"\n"})},
      {"CR LF", withEnds(lines, {"\r\n"})},
      {"mixed", withEnds(lines, {"\r", "\n", "\r\n"})},
      {"a bare CR inside a header line",
       "From: alice@example.org\nTo: bob@example.org\nSubject: hello\r\r" + kSecret + "\nMIME-Version: 1.0\n"
       "Content-Type: text/plain\n\nSecond line.\n"},
      {"CR CR LF", withEnds(lines, {"\r\r\n"})},
  };
  struct Form {
    const char* name;
    std::vector<std::string> args;
  };
  const Form forms[] = {
      {"encrypt", {"encrypt", "--to", kBob}},
      {"encrypt --inline", {"encrypt", "--inline", "--to", kBob}},
      {"sign", {"sign", "--from", kAlice}},
  };
  for (const Shape& shape : shapes) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(shape.name) + ", " + form.name);
      qmtest::ProgramRun run = Quilmime(form.args, shape.message);
      // A shape may be refused or handled, and both pass. What may not happen is a refusal that
      // has already written part of a message.
      if (run.exitCode == 2) {
        // Refused as unreadable: then nothing at all is written.
        EXPECT_EQ("", run.out);
        continue;
      }
      ASSERT_EQ(0, run.exitCode) << run.err;
      // No body line ever stands among the header lines of the message written.
      std::string header = HeaderBlockOf(run.out);
      EXPECT_FALSE(Contains(header, kSecret)) << Printable(header);
      EXPECT_TRUE(Contains(header, "\r\nMIME-Version: 1.0\r\n")) << Printable(header);
      if (form.args[0] == "sign") {
        EXPECT_TRUE(Contains(header, "Content-Type: multipart/signed")) << Printable(header);
        qmtest::SignedParts parts;
        std::string error;
        ASSERT_TRUE(qmtest::SplitSignedMessage(run.out, &parts, &error)) << error;
        EXPECT_TRUE(Contains(parts.signedPart, kSecret)) << Printable(parts.signedPart);
        // The secret has to be in the part that the signature covers, and the signature must hold
        // for the bytes as they were sent.
        qmtest::ProgramRun verified = GpgVerify(parts.signature, parts.signedPart);
        EXPECT_EQ(0, verified.exitCode) << verified.err;
        continue;
      }
      // Encrypted: not one byte sequence of the body in the clear, and the body comes back.
      EXPECT_FALSE(Contains(run.out, kSecret)) << Printable(run.out);
      EXPECT_FALSE(Contains(run.out, "Second line.")) << Printable(run.out);
      // The block is cut out of the whole output, so the same steps serve the OpenPGP/MIME form
      // and the inline one.
      std::string armored = ArmoredBlock(run.out, "MESSAGE");
      ASSERT_NE("", armored) << Printable(run.out);
      qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, armored);
      EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
      // Made canonical first, so that one comparison fits whichever line ends the shape had.
      EXPECT_TRUE(Contains(qmtest::CanonicalLineEnds(decrypted.out), kSecret + "\r\n")) << Printable(decrypted.out);
    }
  }
}

// Standard output must stay empty on failure, so that a caller who pipes it on never sends half a
// message, and the error must name the thing that was wrong.
TEST_F(CommandTest, FailuresExplainThemselvesAndPrintNoMessage) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int exitCode;
    const char* says;
  };
  // Status 2 stands for bad usage or unreadable input, 1 for signing or encrypting that failed. An
  // unknown hash is in the second group, although it is given as an option.
  const Case cases[] = {
      {"unknown signing key", {"sign", "--from", "nobody@example.org"}, {}, 1, "nobody@example.org"},
      {"unknown recipient", {"encrypt", "--to", "nobody@example.org"}, {}, 1, "nobody@example.org"},
      {"no gpg", {"sign"}, {"QUILMIME_GPG=/nonexistent/gpg"}, 1, "gpg"},
      {"an unknown hash", {"sign", "--hash", "md17"}, {}, 1, "md17"},
      {"no recipient", {"encrypt"}, {}, 2, "--to"},
      {"an unknown option", {"sign", "--bogus"}, {}, 2, "--bogus"},
      {"a missing file", {"sign", "/nonexistent/message"}, {}, 2, "/nonexistent/message"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Quilmime(c.args, kMessage, c.env);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
  }
  // The first line has no colon. The message is refused as input, with status 2, and the error
  // gives the line's number.
  qmtest::ProgramRun broken = Quilmime({"sign"}, "not a header line\n\nbody\n");
  EXPECT_EQ(2, broken.exitCode);
  EXPECT_EQ("", broken.out);
  EXPECT_TRUE(Contains(broken.err, "line 1 is not a header field")) << broken.err;
  // Content-* fields longer than the compose hook looks for the end of.
  std::string folded = "Content-Description: long";
  while (folded.size() < 17000) folded += "\n " + std::string(70, 'd');
  // The field starts at 25 bytes and grows by 72 a turn, so it ends at 17017, past the limit of
  // 16000 named in the error. Its lines are short; it is the total that is too long. Both forms
  // must refuse it, and neither may write anything.
  for (bool inlineForm : {false, true}) {
    SCOPED_TRACE(inlineForm ? "inline" : "OpenPGP/MIME");
    std::vector<std::string> args = {"encrypt", "--to", kBob};
    if (inlineForm) args.push_back("--inline");
    qmtest::ProgramRun tooLong =
        Quilmime(args, "From: alice@example.org\nContent-Type: text/plain\n" + folded + "\n\nThe secret\n");
    EXPECT_EQ(2, tooLong.exitCode) << tooLong.err;
    EXPECT_EQ("", tooLong.out);
    EXPECT_TRUE(Contains(tooLong.err, "header fields take 16000 bytes or more")) << tooLong.err;
  }
}

// Starts the program directly because the fixture's Quilmime would put --gnupghome before --help.
TEST_F(CommandTest, HelpOnEveryLevel) {
  for (const char* command : {"sign", "encrypt"}) {
    qmtest::ProgramRun run = qmtest::RunProgram({qmtest::BinPath("quilmime"), command, "--help"});
    EXPECT_EQ(0, run.exitCode);
    EXPECT_TRUE(Contains(run.out, std::string("usage: quilmime ") + command)) << run.out;
  }
}

}  // namespace
