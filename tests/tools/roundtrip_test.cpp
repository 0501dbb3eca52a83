// Every message `quilmime sign` and `quilmime encrypt` make verifies and decrypts with
// `quilmime verify` and `quilmime decrypt` (real gpg, a throwaway GnuPG home), for an
// empty body, one line, 1 MiB and a multipart/mixed body with an attachment; a signed
// message altered in one byte of its signed part verifies as bad.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// Runs the quilmime program as a user would and feeds what one command prints to the next: sign
// into verify, encrypt into decrypt. Bodies() supplies the message bodies, the fixture's
// Quilmime() writes a message to a file and starts the command, and the tests judge exit status,
// standard output and standard error. The GnuPG home with both keys is shared by the whole suite,
// while each test has a scratch directory of its own. The last test leaves the round trip and
// makes decrypt fail on its temporary directory.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";
const char kTop[] = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: round trip\r\n";

// One row of the body table. The entity is appended straight to kTop, which has no empty line of
// its own, so the entity must supply the one that ends the header.
struct Body {
  const char* name;
  std::string entity;  // the Content-* lines, an empty line, the content ("" for none)
  std::string mark;    // a text the decrypted entity holds
};

std::vector<Body> Bodies() {
  std::string large;
  while (large.size() < (1u << 20)) large += "line " + std::to_string(large.size()) + " of a message of a MiB\r\n";
  // The empty body is only the line end that closes the header, so its mark is a Content-Type the
  // command must supply itself.
  return {
      {"empty body", "\r\n", "Content-Type: text/plain"},
      {"one line", "Content-Type: text/plain; charset=us-ascii\r\n\r\nHello Bob\r\n", "Hello Bob\r\n"},
      {"1 MiB", "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + large, " of a message of a MiB\r\n"},
      {"multipart/mixed with an attachment",
       "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\n"
       "-- see the file\r\n--mix\r\nContent-Type: application/octet-stream\r\n"
       "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\r\n--mix--\r\n",
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
  };
}

class RoundTripTest : public testing::Test {
 protected:
  // Runs once before the first test, so all tests use the same keys; a home that could not be set
  // up is reported with its own error text.
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({kAlice, kBob});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() { delete sHome; }

  // quilmime COMMAND --gnupghome HOME ARGS... FILE, with text written to FILE.
  qmtest::ProgramRun Quilmime(const std::string& command, std::vector<std::string> args, const std::string& text) {
    // The file is named after the command, so verify does not overwrite the input of sign, but a
    // second run of the same command replaces the first one's file.
    mScratch.Write(command + ".eml", text);
    std::vector<std::string> argv = {qmtest::BinPath("quilmime"), command, "--gnupghome", sHome->Dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(mScratch.File(command + ".eml"));
    return qmtest::RunProgram(argv);
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* RoundTripTest::sHome = nullptr;

TEST_F(RoundTripTest, SignedMessagesVerifyAndAlteredOnesDoNot) {
  const std::string keyId = sHome->Key(kAlice).keyId;
  for (const Body& body : Bodies()) {
    SCOPED_TRACE(body.name);
    qmtest::ProgramRun made = Quilmime("sign", {"--from", kAlice}, kTop + body.entity);
    ASSERT_EQ(0, made.exitCode) << made.err;
    qmtest::ProgramRun verified = Quilmime("verify", {}, made.out);
    EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
    // A find result of 0 means the output begins with this line; the same words further down would
    // not do.
    EXPECT_EQ(0u, verified.out.find("Good signature from \"alice@example.org\", key ID " + keyId)) << verified.out;

    // One byte of the signed part's header block, just after the first boundary line.
    qmtest::SignedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitSignedMessage(made.out, &parts, &error)) << error;
    std::string altered = made.out;
    // The first 40 bytes of the signed part serve to find where it starts in the whole message.
    size_t at = altered.find(parts.signedPart.substr(0, 40));
    ASSERT_NE(std::string::npos, at);
    // A leading 'C' becomes 'c' and anything else becomes 'C', so the byte changes in either case.
    // Header names ignore case, so the message still parses and only the signature can object.
    altered[at] = altered[at] == 'C' ? 'c' : 'C';
    qmtest::ProgramRun refuted = Quilmime("verify", {}, altered);
    EXPECT_EQ(1, refuted.exitCode) << refuted.out << refuted.err;
    EXPECT_EQ(0u, refuted.out.find("BAD signature from \"alice@example.org\", key ID " + keyId)) << refuted.out;
  }
}

TEST_F(RoundTripTest, EncryptedMessagesDecrypt) {
  for (const Body& body : Bodies()) {
    for (bool withSignature : {false, true}) {
      SCOPED_TRACE(std::string(body.name) + (withSignature ? ", signed" : ""));
      std::vector<std::string> args = {"--to", kBob};
      if (withSignature) args.insert(args.end(), {"--sign", "--from", kAlice});
      qmtest::ProgramRun made = Quilmime("encrypt", args, kTop + body.entity);
      ASSERT_EQ(0, made.exitCode) << made.err;
      qmtest::ProgramRun decrypted = Quilmime("decrypt", {}, made.out);
      EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
      EXPECT_TRUE(Contains(decrypted.out, body.mark)) << qmtest::Printable(decrypted.out.substr(0, 300));
      // The content comes back byte for byte.
      size_t content = body.entity.find("\r\n\r\n");
      // The empty body has no such sequence and is checked by its mark alone. For the others the
      // comparison starts at the empty line and runs to the end of the content.
      if (content != std::string::npos) {
        EXPECT_TRUE(Contains(decrypted.out, body.entity.substr(content))) << "content changed";
      }
      // The key reported is the one that decrypts, so it is compared with encryptionKeyId and not
      // with the keyId used for signatures.
      EXPECT_TRUE(Contains(decrypted.err, "decrypted with key ID " + sHome->Key(kBob).encryptionKeyId))
          << decrypted.err;
      if (withSignature) {
        EXPECT_TRUE(Contains(decrypted.err, "Good signature from \"alice@example.org\"")) << decrypted.err;
      }
    }
  }
}

TEST_F(RoundTripTest, AnUnusableTemporaryDirectoryIsNamedAsTheCause) {
  // More ciphertext than the decryptor keeps in memory, so that it needs a temporary file:
  // letters that do not compress.
  std::string large;
  // A fixed seed gives the same letters on every run. The unsigned arithmetic wraps by definition,
  // and the upper bits are used because the low bits of such a generator repeat quickly.
  unsigned state = 12345;
  // Each round adds 78 bytes, 76 letters and a line end, so the text stops at 1283 lines, 100074
  // bytes.
  while (large.size() < 100000) {
    for (int i = 0; i < 76; ++i) {
      state = state * 1103515245u + 12345u;
      large += (char)('a' + (state >> 16) % 26);
    }
    large += "\r\n";
  }
  qmtest::ProgramRun made =
      Quilmime("encrypt", {"--to", kBob}, kTop + std::string("Content-Type: text/plain\r\n\r\n") + large);
  ASSERT_EQ(0, made.exitCode) << made.err;
  mScratch.Write("a-file", "not a directory");
  mScratch.Write("message.eml", made.out);
  // Mode 0500 lets the owner list and enter the directory but not create a file in it.
  ASSERT_EQ(0, mkdir(mScratch.File("read-only").c_str(), 0500));
  struct Case {
    const char* name;
    std::string tmpdir;
    const char* error;
  };
  const Case cases[] = {
      {"missing", mScratch.File("missing"), "No such file or directory"},
      {"a regular file", mScratch.File("a-file"), "Not a directory"},
      {"not writable", mScratch.File("read-only"), "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error == std::string("Permission denied") && geteuid() == 0) continue;  // root writes anywhere
    // Started directly, since Quilmime() has no way to pass TMPDIR.
    qmtest::ProgramRun run = qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "decrypt", "--gnupghome", sHome->Dir(), mScratch.File("message.eml")}, "",
        {"TMPDIR=" + c.tmpdir});
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.out.size());
    EXPECT_TRUE(Contains(run.err, "cannot make a temporary file in " + c.tmpdir + ": " + c.error)) << run.err;
    EXPECT_FALSE(Contains(run.err, "no reason given")) << run.err;
  }
  // The exact set shows that no run left a temporary file or created the missing directory. The
  // name encrypt.eml comes from Quilmime(); there is no decrypt.eml because the decrypt runs went
  // around it.
  EXPECT_EQ((std::set<std::string>{"a-file", "encrypt.eml", "message.eml", "read-only"}),
            mScratch.Entries());
}

}  // namespace
