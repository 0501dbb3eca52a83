// The independent checkers the OpenPGP/MIME suites rely on, checked on messages framed by
// hand around gpg's own output: the test-side MIME split (with gpg --verify and
// --decrypt) and qm-gmime-check (GMime's own OpenPGP/MIME support), both ways.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// Checks the test-side MIME splitter and qm-gmime-check against each other and against gpg. The
// MimeSplit tests feed the splitter small literal inputs. The InteropTest tests either wrap gpg's
// output in a hand-built OpenPGP/MIME frame, or have GMime make the message, and then take it
// apart with the splitter so that gpg can verify or decrypt the pieces. The two frame builders
// supply the MIME layer, and the fixture's helpers run the programs over files in a scratch
// directory with one shared GnuPG home.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kTopHeaders[] =
    "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: framed by hand\r\nMIME-Version: 1.0\r\n";
const char kEntity[] =
    "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
    "Hello Bob,\r\n\r\n-- \r\nFrom the test\r\n";

// entity must be the exact bytes that were signed, with CR LF line ends. The CR LF added after it
// belongs to the delimiter that follows, so an entity ending in a line break is followed by an
// empty line in the message. The micalg is fixed text, not derived from the signature, and
// boundary must not begin a line of either part after "--".
std::string FrameSigned(const std::string& entity, const std::string& signature, const std::string& boundary) {
  return std::string(kTopHeaders) + "Content-Type: multipart/signed; micalg=pgp-sha256;\r\n" +
         " protocol=\"application/pgp-signature\";\r\n boundary=\"" + boundary + "\"\r\n\r\n" +
         "This is an OpenPGP/MIME signed message (RFC 2440 and 3156)\r\n--" + boundary + "\r\n" + entity + "\r\n--" +
         boundary + "\r\nContent-Type: application/pgp-signature; name=\"signature.asc\"\r\n\r\n" +
         qmtest::CanonicalLineEnds(signature) + "\r\n--" + boundary + "--\r\n";
}

// Builds the two parts the format requires in order: the control part with "Version: 1", then the
// ciphertext. Each part is followed by an extra CR LF that belongs to the next delimiter, which is
// why the control part's body keeps one line break of its own when it is split.
std::string FrameEncrypted(const std::string& ciphertext, const std::string& boundary) {
  return std::string(kTopHeaders) + "Content-Type: multipart/encrypted;\r\n" +
         " protocol=\"application/pgp-encrypted\";\r\n boundary=\"" + boundary + "\"\r\n\r\n" +
         "This is an OpenPGP/MIME encrypted message (RFC 2440 and 3156)\r\n--" + boundary + "\r\n" +
         "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--" + boundary + "\r\n" +
         "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" +
         qmtest::CanonicalLineEnds(ciphertext) + "\r\n--" + boundary + "--\r\n";
}

class InteropTest : public testing::Test {
 protected:
  // Runs once before the first test of this fixture, so the tests share the same two keys. The
  // scratch directory, in contrast, is a plain member and is new for each test.
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org", "bob@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    sHome = nullptr;
  }

  // For steps that must succeed: a nonzero exit is recorded here and only the output is returned.
  // Tests that look at gpg's exit code or standard error call sHome->Gpg directly.
  std::string Gpg(const std::vector<std::string>& args, const std::string& input) {
    qmtest::ProgramRun run = sHome->Gpg(args, input);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }

  // qm-gmime-check over a message written to the scratch directory.
  qmtest::ProgramRun Check(const std::vector<std::string>& command, const std::string& message) {
    mScratch.Write("message.eml", message);
    std::vector<std::string> argv = {qmtest::BinPath("qm-gmime-check"), "--gnupghome", sHome->Dir()};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back(mScratch.File("message.eml"));
    return qmtest::RunProgram(argv);
  }

  // gpg --verify of a detached signature over data, both through files.
  qmtest::ProgramRun GpgVerify(const std::string& signature, const std::string& data) {
    // gpg takes the signature file first and the signed data second. The data is written as given,
    // so the caller chooses the line-end form that gets verified.
    mScratch.Write("data", data);
    mScratch.Write("data.sig", signature);
    return sHome->Gpg({"--verify", "--", mScratch.File("data.sig"), mScratch.File("data")});
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* InteropTest::sHome = nullptr;

// The line break before a delimiter is part of the delimiter. In the "crlf" case "one\r\n\r\n--b"
// therefore gives "one\r\n", while "two\r\n--b--" gives "two". In the "not closed" case no
// delimiter follows the last part, so it runs to the end of the body and keeps its break: "B\r\n".
TEST(MimeSplit, MultipartBodies) {
  struct {
    const char* name;
    std::string body;
    std::vector<std::string> parts;
    bool closed;
    std::string preamble, epilogue;
  } cases[] = {
      {"crlf",
       "pre\r\n--b\r\none\r\n\r\n--b\r\ntwo\r\n--b--\r\nafter\r\n",
       {"one\r\n", "two"},
       true,
       "pre",
       "after\r\n"},
      {"lf", "--b\nA\n--b\nB\n--b--\n", {"A", "B"}, true, "", ""},
      {"longer boundary is content", "--b\r\n--bx\r\n--b--\r\n", {"--bx"}, true, "", ""},
      {"white space after boundary", "--b  \r\nA\r\n--b-- \r\n", {"A"}, true, "", ""},
      {"not closed", "--b\r\nA\r\n--b\r\nB\r\n", {"A", "B\r\n"}, false, "", ""},
      {"empty part", "--b\r\n\r\n--b--\r\n", {""}, true, "", ""},
  };
  for (const auto& c : cases) {
    qmtest::MultipartBody body;
    std::string error;
    ASSERT_TRUE(qmtest::SplitMultipart(c.body, "b", &body, &error)) << c.name << ": " << error;
    // Must stop the test on a mismatch, since the loop below indexes body.parts up to the expected
    // count.
    ASSERT_EQ(c.parts.size(), body.parts.size()) << c.name;
    for (size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ(qmtest::Printable(c.parts[i]), qmtest::Printable(body.parts[i])) << c.name << " part " << i;
    }
    EXPECT_EQ(c.closed, body.closed) << c.name;
    EXPECT_EQ(qmtest::Printable(c.preamble), qmtest::Printable(body.preamble)) << c.name;
    EXPECT_EQ(qmtest::Printable(c.epilogue), qmtest::Printable(body.epilogue)) << c.name;
  }
  qmtest::MultipartBody body;
  std::string error;
  // A body without a single delimiter line is an error, whereas a missing closing delimiter still
  // splits and just leaves closed false.
  EXPECT_FALSE(qmtest::SplitMultipart("no boundary here\r\n", "b", &body, &error));
  EXPECT_EQ("no boundary line \"--b\"", error);
}

// The Content-Type field is folded over three lines, once with a space and once with a tab, and
// all its parameters must still be found. Field and parameter names match in any case, the
// semicolon inside the quoted boundary does not end the value, and an absent field or parameter
// gives an empty string.
TEST(MimeSplit, HeaderFieldsAndParameters) {
  const std::string headers =
      "Subject: x\r\nContent-Type: multipart/signed; micalg=pgp-sha256;\r\n protocol=\"application/pgp-signature\";\r\n"
      "\tboundary=\"a;b\"\r\n";
  std::string type = qmtest::HeaderValue(headers, "content-type");
  EXPECT_EQ("multipart/signed", qmtest::MediaType(type));
  EXPECT_EQ("pgp-sha256", qmtest::HeaderParameter(type, "MICALG"));
  EXPECT_EQ("application/pgp-signature", qmtest::HeaderParameter(type, "protocol"));
  EXPECT_EQ("a;b", qmtest::HeaderParameter(type, "boundary"));
  EXPECT_EQ("", qmtest::HeaderParameter(type, "charset"));
  EXPECT_EQ("", qmtest::HeaderValue(headers, "To"));
}

TEST_F(InteropTest, HandFramedSignedMessage) {
  // SHA256 is asked for explicitly so that the signature agrees with the micalg=pgp-sha256 that
  // FrameSigned writes into the header.
  std::string signature =
      Gpg({"--armor", "--detach-sign", "--textmode", "--digest-algo", "SHA256", "--local-user", "<alice@example.org>"},
          kEntity);
  for (const std::string& lineBreak : {std::string("crlf"), std::string("lf")}) {
    SCOPED_TRACE(lineBreak);
    std::string message = FrameSigned(kEntity, signature, "----------quil0123456789ABCDEF01234567");
    // Dropping each CR from the finished message imitates a mail stored with LF line ends. The
    // signature still covers the CR LF form, so it can only verify once the line ends are
    // restored.
    if (lineBreak == "lf") {
      std::string lf;
      for (char c : message) {
        if (c != '\r') lf += c;
      }
      message = lf;
    }
    qmtest::SignedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitSignedMessage(message, &parts, &error)) << error;
    EXPECT_EQ("pgp-sha256", parts.micalg);
    EXPECT_EQ("application/pgp-signature", parts.protocol);
    // In the LF round signedPart holds the bytes as found, without CR, and would not equal
    // kEntity. canonicalPart must equal it in both rounds, and is what gpg gets.
    if (lineBreak == "crlf") {
      EXPECT_EQ(qmtest::Printable(kEntity), qmtest::Printable(parts.signedPart));
    }
    EXPECT_EQ(qmtest::Printable(kEntity), qmtest::Printable(parts.canonicalPart));
    qmtest::ProgramRun verified = GpgVerify(parts.signature, parts.canonicalPart);
    EXPECT_EQ(0, verified.exitCode) << verified.err;
    EXPECT_TRUE(Contains(verified.err, "[GNUPG:] GOODSIG " + sHome->Key("alice@example.org").keyId)) << verified.err;

    qmtest::ProgramRun checked = Check({"verify"}, message);
    EXPECT_EQ(0, checked.exitCode) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out, "signature 1: good ")) << checked.out;
    EXPECT_TRUE(Contains(checked.out, "fingerprint=" + sHome->Key("alice@example.org").fingerprint)) << checked.out;
  }
}

TEST_F(InteropTest, AlteredSignedMessageIsBadForBothCheckers) {
  std::string signature =
      Gpg({"--armor", "--detach-sign", "--textmode", "--local-user", "<alice@example.org>"}, kEntity);
  std::string message = FrameSigned(kEntity, signature, "b1");
  // Five bytes replace five inside the signed text, leaving the framing untouched. The message
  // still splits, so both checkers get as far as the signature and must reject it.
  message.replace(message.find("Hello Bob"), 5, "Hullo");
  qmtest::SignedParts parts;
  std::string error;
  ASSERT_TRUE(qmtest::SplitSignedMessage(message, &parts, &error)) << error;
  qmtest::ProgramRun verified = GpgVerify(parts.signature, parts.signedPart);
  EXPECT_EQ(1, verified.exitCode);
  EXPECT_TRUE(Contains(verified.err, "[GNUPG:] BADSIG ")) << verified.err;
  qmtest::ProgramRun checked = Check({"verify"}, message);
  EXPECT_EQ(1, checked.exitCode) << checked.out << checked.err;
  EXPECT_TRUE(Contains(checked.out, "signature 1: bad ")) << checked.out;
}

TEST_F(InteropTest, HandFramedEncryptedMessages) {
  struct {
    const char* name;
    std::vector<std::string> args;
    bool signedInside;
  } cases[] = {
      {"encrypted", {"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, false},
      {"signed and encrypted",
       {"--armor", "--encrypt", "--sign", "--recipient", "<bob@example.org>", "--local-user", "<alice@example.org>"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole entity, headers included, is what gets encrypted. That is why gpg's decrypted
    // output is compared with all of kEntity, and why "text/plain" is expected in the checker's
    // output.
    std::string message = FrameEncrypted(Gpg(c.args, kEntity), "----------quilFEDCBA9876543210FEDCBA98");
    qmtest::EncryptedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitEncryptedMessage(message, &parts, &error)) << error;
    EXPECT_EQ("application/pgp-encrypted", parts.protocol);
    EXPECT_EQ("Version: 1\r\n", parts.version);
    qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, parts.ciphertext);
    EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
    EXPECT_EQ(qmtest::Printable(kEntity), qmtest::Printable(decrypted.out));

    qmtest::ProgramRun checked = Check({"decrypt"}, message);
    EXPECT_EQ(0, checked.exitCode) << checked.err;
    EXPECT_TRUE(Contains(checked.out, "Hello Bob,")) << checked.out;
    EXPECT_TRUE(Contains(checked.out, "text/plain")) << checked.out;
    // Signature lines go to standard error when decrypting, apart from the entity on standard
    // output. The unsigned case must show no good signature there.
    EXPECT_EQ(c.signedInside, Contains(checked.err, "signature 1: good ")) << checked.err;
  }
}

// The frame is a proper multipart/encrypted, so decrypt accepts the form and fails on the contents
// with exit code 1. verify stops earlier, at the type of the top-level part, and returns 2.
TEST_F(InteropTest, UndecryptableMessageFailsInGMime) {
  std::string message =
      FrameEncrypted("-----BEGIN PGP MESSAGE-----\n\nbm90IGEgbWVzc2FnZQ==\n-----END PGP MESSAGE-----\n", "b2");
  qmtest::ProgramRun checked = Check({"decrypt"}, message);
  EXPECT_EQ(1, checked.exitCode) << checked.out << checked.err;
  checked = Check({"verify"}, message);
  EXPECT_EQ(2, checked.exitCode) << "not multipart/signed";
}

// The opposite direction: GMime does the framing and gpg checks the pieces. The checker replaces
// the body entity of the message it is given, so the input is an ordinary message made of the top
// headers and kEntity.
TEST_F(InteropTest, GMimeMadeMessagesSplitForGpg) {
  const std::string message = std::string(kTopHeaders) + kEntity;
  qmtest::ProgramRun made = Check({"sign", "alice@example.org"}, message);
  ASSERT_EQ(0, made.exitCode) << made.err;
  qmtest::SignedParts signedParts;
  std::string error;
  ASSERT_TRUE(qmtest::SplitSignedMessage(made.out, &signedParts, &error)) << error << "\n" << made.out;
  // GMime writes LF line ends and signs the canonical CR LF form in binary mode.
  qmtest::ProgramRun verified = GpgVerify(signedParts.signature, signedParts.canonicalPart);
  EXPECT_EQ(0, verified.exitCode) << verified.err;
  EXPECT_TRUE(Contains(verified.err, "[GNUPG:] GOODSIG ")) << verified.err;

  made = Check({"encrypt", "bob@example.org", "--sign", "alice@example.org"}, message);
  ASSERT_EQ(0, made.exitCode) << made.err;
  qmtest::EncryptedParts encryptedParts;
  ASSERT_TRUE(qmtest::SplitEncryptedMessage(made.out, &encryptedParts, &error)) << error << "\n" << made.out;
  qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, encryptedParts.ciphertext);
  EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
  EXPECT_TRUE(Contains(decrypted.out, "Hello Bob,")) << decrypted.out;
  // The signature lies inside the ciphertext, so gpg reports it during decryption and no separate
  // verify step is needed.
  EXPECT_TRUE(Contains(decrypted.err, "[GNUPG:] GOODSIG ")) << decrypted.err;
}

}  // namespace
