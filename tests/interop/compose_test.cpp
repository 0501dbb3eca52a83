// Messages made by quilmime sign and quilmime encrypt, read by GMime: its own OpenPGP/MIME
// support (qm-gmime-check) verifies the signed ones and decrypts the encrypted ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmscratch.h"
#include "qmtest.h"

namespace {

// Has quilmime sign or encrypt one fixed message and lets qm-gmime-check read the result. Make
// returns what quilmime wrote to its output; Check puts that text in a scratch file and runs the
// checker over it. Both programs are given the same GnuPG home, created once for the suite, so the
// checker finds the keys that quilmime used. The checker's exit code and its printed signature
// lines decide the outcome.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";

// Holds content that transport or signing easily disturbs: UTF-8 sent as 8bit, two trailing
// blanks, a line starting with "From " and control bytes. The literal is split after \x9F because
// the following "e" would otherwise be read as another hex digit.
const std::string kMessage =
    "From: Alice <alice@example.org>\n"
    "To: Bob <bob@example.org>\n"
    "Subject: interop\n"
    "Content-Type: multipart/mixed; boundary=\"outer\"\n"
    "\n"
    "--outer\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: 8bit\n"
    "\n"
    "Gr\xC3\xBC\xC3\x9F" "e,  \n"
    "From the team\n"
    "--outer\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
    "\n"
    "\x01\x02\x03\n"
    "--outer--\n";

class ComposeInteropTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({kAlice, kBob});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    sHome = nullptr;
  }

  // args must not be empty: args[0] is the subcommand and goes before --gnupghome, the rest after
  // it. A nonzero exit is recorded as a failure, but the output is still returned.
  std::string Make(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {qmtest::BinPath("quilmime"), args[0], "--gnupghome", sHome->Dir()};
    argv.insert(argv.end(), args.begin() + 1, args.end());
    qmtest::ProgramRun run = qmtest::RunProgram(argv, kMessage);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }

  qmtest::ProgramRun Check(const char* what, const std::string& message) {
    mScratch.Write("message.eml", message);
    return qmtest::RunProgram({qmtest::BinPath("qm-gmime-check"), "--gnupghome", sHome->Dir(), what,
                               mScratch.File("message.eml")});
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* ComposeInteropTest::sHome = nullptr;

TEST_F(ComposeInteropTest, GMimeVerifiesSignedMessages) {
  for (const char* hash : {"sha256", "sha512"}) {
    SCOPED_TRACE(hash);
    std::string message = Make({"sign", "--hash", hash});
    qmtest::ProgramRun checked = Check("verify", message);
    EXPECT_EQ(0, checked.exitCode) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out, "signature 1: good ")) << checked.out;
    EXPECT_TRUE(Contains(checked.out, "fingerprint=" + sHome->Key(kAlice).fingerprint)) << checked.out;

    // One byte of the signed text changed: GMime finds the signature bad.
    std::string altered = message;
    // In the signed text the F of "From" stands encoded as =46, so at + 4 is the "o" and the text
    // becomes "=46rXm". The length and the MIME framing stay intact, so exit code 1 means a bad
    // signature and not a malformed message.
    size_t at = altered.find("=46rom the team");
    ASSERT_NE(std::string::npos, at);
    altered[at + 4] = 'X';
    checked = Check("verify", altered);
    EXPECT_EQ(1, checked.exitCode) << checked.out << checked.err;
  }
}

TEST_F(ComposeInteropTest, GMimeDecryptsEncryptedMessages) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool signedInside;
  };
  const Case cases[] = {
      {"encrypted", {"encrypt", "--to", kBob}, false},
      {"signed and encrypted", {"encrypt", "--to", kBob, "--sign"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun checked = Check("decrypt", Make(c.args));
    EXPECT_EQ(0, checked.exitCode) << checked.out << checked.err;
    EXPECT_TRUE(Contains(checked.out, "Gr\xC3\xBC\xC3\x9F" "e,")) << checked.out;
    EXPECT_TRUE(Contains(checked.out, "name=\"data.bin\"")) << checked.out;
    // The checker writes signature lines to standard error when decrypting. Comparing for equality
    // also makes the unsigned case fail if a good signature is reported.
    EXPECT_EQ(c.signedInside, Contains(checked.err, "signature 1: good ")) << checked.err;
  }
}

}  // namespace
