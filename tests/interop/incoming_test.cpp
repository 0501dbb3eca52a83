// Messages made by GMime's own OpenPGP/MIME signing and encryption (qm-gmime-check)
// verify and decrypt with `quilmime verify` and `quilmime decrypt`, and read in full with
// `quilmime show`, also when the signed or encrypted message is put inside another.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// Runs each sample message through qm-gmime-check to have it signed, encrypted or both, then gives
// the result to quilmime and checks the exit code, the reports on standard error or output, and
// the recovered text. GMime returns the made message and Quilmime runs a subcommand over it, each
// through its own file in the scratch directory. Both programs use the GnuPG home that is set up
// once for the suite. The decryption test also compares quilmime's output with what qm-gmime-check
// decrypts from the same message.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Sample {
  const char* name;
  std::string message;
  std::string bodyMark;  // a text the decrypted entity must hold
};

// Each bodyMark is text from the entity itself, not from the top headers, so finding it shows that
// the content came through. In the second and the last sample it stands on the final line, so
// output that was cut short fails too.
std::vector<Sample> Samples() {
  const std::string top = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: from GMime\r\n";
  return {
      {"one text line", top + "Content-Type: text/plain\r\n\r\nHello Bob\r\n", "Hello Bob"},
      {"text with a signature separator and trailing blanks",
       top + "Content-Type: text/plain; charset=utf-8\r\n\r\nHello Bob  \r\n-dash\r\nFrom me\r\n-- \r\nAlice\r\n",
       "Alice"},
      {"multipart/mixed with an attachment",
       top + "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\n"
             "See the file.\r\n--mix\r\nContent-Type: application/octet-stream\r\n"
             "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n--mix--\r\n",
       "filename=\"data.bin\""},
      {"large text", top + "Content-Type: text/plain\r\n\r\n" + [] {
         // The 20000 lines take 25 bytes each plus the digits of their number, 588890 bytes in
         // all, so programs that pass the text on through pipes have to handle many partial reads
         // and writes.
         std::string text;
         for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + " of a long message\r\n";
         return text;
       }(),
       "line 19999 of a long message"},
  };
}

class GMimeIncomingTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org", "bob@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() { delete sHome; }

  // qm-gmime-check COMMAND... over message; its output.
  std::string GMime(const std::vector<std::string>& command, const std::string& message) {
    // The path goes last, after the subcommand and its options. A failing exit is recorded but
    // does not stop the test, so callers check the returned text for the expected multipart type
    // before using it.
    mScratch.Write("plain.eml", message);
    std::vector<std::string> argv = {qmtest::BinPath("qm-gmime-check"), "--gnupghome", sHome->Dir()};
    argv.insert(argv.end(), command.begin(), command.end());
    argv.push_back(mScratch.File("plain.eml"));
    qmtest::ProgramRun run = qmtest::RunProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }
  // Returns the whole run without judging the exit code, because show is expected to exit with 1
  // for one of the messages.
  qmtest::ProgramRun Quilmime(const std::string& command, const std::string& message) {
    mScratch.Write("made.eml", message);
    return qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), command, "--gnupghome", sHome->Dir(), mScratch.File("made.eml")});
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* GMimeIncomingTest::sHome = nullptr;

TEST_F(GMimeIncomingTest, SignedByGMimeVerifies) {
  const std::string keyId = sHome->Key("alice@example.org").keyId;
  for (const Sample& sample : Samples()) {
    SCOPED_TRACE(sample.name);
    std::string made = GMime({"sign", "alice@example.org"}, sample.message);
    // Confirms that GMime really produced a signed message before quilmime is asked about it.
    // Failure output is limited to the first 400 bytes, as one sample is very large.
    ASSERT_TRUE(Contains(made, "multipart/signed")) << made.substr(0, 400);
    qmtest::ProgramRun run = Quilmime("verify", made);
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_TRUE(Contains(run.out, "Good signature from \"alice@example.org\", key ID " + keyId)) << run.out;
  }
}

TEST_F(GMimeIncomingTest, EncryptedByGMimeDecrypts) {
  for (const Sample& sample : Samples()) {
    // Each sample is encrypted twice, without and with a signature inside. The signature is made
    // before encryption, so quilmime can report it only after decrypting.
    for (bool withSignature : {false, true}) {
      SCOPED_TRACE(std::string(sample.name) + (withSignature ? ", signed" : ""));
      std::vector<std::string> command = {"encrypt", "bob@example.org"};
      if (withSignature) command.insert(command.end(), {"--sign", "alice@example.org"});
      std::string made = GMime(command, sample.message);
      ASSERT_TRUE(Contains(made, "multipart/encrypted")) << made.substr(0, 400);
      qmtest::ProgramRun run = Quilmime("decrypt", made);
      EXPECT_EQ(0, run.exitCode) << run.err;
      EXPECT_TRUE(Contains(run.out, sample.bodyMark)) << qmtest::Printable(run.out.substr(0, 400));
      // The key reported is the one that bob's mail is encrypted to, held in encryptionKeyId, and
      // not the keyId that the signature test compares with.
      EXPECT_TRUE(Contains(run.err, "decrypted with key ID " + sHome->Key("bob@example.org").encryptionKeyId))
          << run.err;
      if (withSignature) {
        EXPECT_TRUE(Contains(run.err, "Good signature from \"alice@example.org\"")) << run.err;
      }
      // What GMime itself decrypts from the same message is what we give out.
      mScratch.Write("made.eml", made);
      qmtest::ProgramRun theirs = qmtest::RunProgram(
          {qmtest::BinPath("qm-gmime-check"), "--gnupghome", sHome->Dir(), "decrypt", mScratch.File("made.eml")});
      ASSERT_EQ(0, theirs.exitCode) << theirs.err;
      // Both outputs are brought to CR LF first, so a difference in line ends alone does not
      // count, while any other differing byte does.
      EXPECT_EQ(qmtest::CanonicalLineEnds(theirs.out), qmtest::CanonicalLineEnds(run.out));
    }
  }
}

TEST_F(GMimeIncomingTest, MadeByGMimeReadsInShow) {
  const std::string top = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: from GMime\r\n";
  for (const Sample& sample : Samples()) {
    const std::string signedMade = GMime({"sign", "alice@example.org"}, sample.message);
    const std::string encrypted = GMime({"encrypt", "bob@example.org"}, sample.message);
    const std::string both = GMime({"encrypt", "bob@example.org", "--sign", "alice@example.org"}, sample.message);
    // GMime's message put whole into a forwarding message.
    const std::string forwarded = top + "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"fw\"\r\n\r\n"
                                        "--fw\r\nContent-Type: text/plain\r\n\r\nForwarded:\r\n--fw\r\n"
                                        "Content-Type: message/rfc822\r\n\r\n" +
                                  qmtest::CanonicalLineEnds(both) + "\r\n--fw--\r\n";
    struct Case {
      const char* name;
      // A reference, so that the large sample is not copied for each case. The strings it refers
      // to are locals of the enclosing loop body and outlive the cases.
      const std::string& message;
      int exitCode;
      std::string summary;  // the start of the summary's first line
    };
    // The first three messages are protected as a whole and exit with 0. In the forwarded one the
    // "Forwarded:" text lies outside the encrypted and signed part, so both states are only
    // partial and the exit code is 1.
    const Case cases[] = {
        {"signed", signedMade, 0, "message: encryption none, signature full, from alice@example.org: nothing is wrong"},
        {"encrypted", encrypted, 0, "message: encryption full (decrypted), signature none"},
        {"signed and encrypted", both, 0, "message: encryption full (decrypted), signature full"},
        {"forwarded inside another", forwarded, 1, "message: encryption partial (decrypted), signature partial"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(sample.name) + ", " + c.name);
      qmtest::ProgramRun run = Quilmime("show", c.message);
      EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
      // Position 0 means that standard error begins with the summary; finding the same text
      // further down, or not at all, fails.
      EXPECT_EQ(0u, run.err.find(c.summary)) << run.err;
      EXPECT_TRUE(Contains(run.out, sample.bodyMark)) << qmtest::Printable(run.out.substr(0, 400));
      // Armor left in the output would mean that a signature or ciphertext was shown as text
      // instead of being processed, which matters most for the nested message.
      EXPECT_FALSE(Contains(run.out, "-----BEGIN PGP")) << qmtest::Printable(run.out.substr(0, 400));
    }
  }
}

}  // namespace
