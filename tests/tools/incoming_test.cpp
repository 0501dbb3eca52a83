// `quilmime verify` and `quilmime decrypt` run as programs with real gpg over messages
// framed by hand around gpg's own output: what they print and their exit codes for good,
// altered, malformed and foreign messages, missing keys, and a gpg that cannot be run.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// An empty part is found in any text, so a case whose expected error is "" asks nothing about what
// was printed there.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// There is no blank line at the end, because a Content-Type field always follows and closes the
// header. The From line names Alice, so her signatures count as the sender's unless a test swaps
// that line.
const char kTopHeaders[] = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: by hand\r\nMIME-Version: 1.0\r\n";
// It starts with its own Content-Type, so it serves both as a body part and, right after
// kTopHeaders, as a complete plain message. The leading dash, the "From " line and the trailing
// space in "-- " are bytes that careless handling would change, and one changed byte breaks the
// signature.
const char kEntity[] =
    "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
    "Hello Bob,\r\n-dash first\r\nFrom here\r\n\r\n-- \r\nAlice\r\n";

// The entity must be the very bytes that were signed. The CRLF written before each delimiter
// belongs to the delimiter, so an entity that ends in CRLF keeps that line end as signed text. The
// armor comes from gpg with the platform's line ends and is made CRLF like the rest. Nothing here
// checks micalg against the signature; the caller has to pass a matching pair.
std::string FrameSigned(const std::string& entity, const std::string& signature, const std::string& micalg) {
  return std::string(kTopHeaders) + "Content-Type: multipart/signed; micalg=" + micalg +
         ";\r\n protocol=\"application/pgp-signature\"; boundary=\"sig-b\"\r\n\r\n" +
         "This is an OpenPGP/MIME signed message\r\n--sig-b\r\n" + entity + "\r\n--sig-b\r\n" +
         "Content-Type: application/pgp-signature\r\n\r\n" + qmtest::CanonicalLineEnds(signature) +
         "\r\n--sig-b--\r\n";
}

// The first part is the fixed control part with "Version: 1", the second holds the armor. As in
// FrameSigned, the CRLF before the closing delimiter is part of the delimiter, not of the
// ciphertext.
std::string FrameEncrypted(const std::string& ciphertext) {
  return std::string(kTopHeaders) +
         "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc-b\"\r\n\r\n"
         "This is an OpenPGP/MIME encrypted message\r\n--enc-b\r\n"
         "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--enc-b\r\n"
         "Content-Type: application/octet-stream\r\n\r\n" +
         qmtest::CanonicalLineEnds(ciphertext) + "\r\n--enc-b--\r\n";
}

// The two key homes are made once and shared by all tests in the suite, so a test must not add or
// remove keys in them; the one that needs a third person builds a local home. GoogleTest creates a
// new fixture object for each test, so the scratch directory is not shared.
class IncomingCommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org", "bob@example.org"});
    // A failed ASSERT returns from here at once and leaves sEmptyHome null. TearDownTestSuite
    // still works then, since deleting a null pointer does nothing.
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
    sEmptyHome = new qmtest::GpgHome();
    ASSERT_TRUE(sEmptyHome->Ok()) << sEmptyHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    delete sEmptyHome;
  }

  // Runs gpg in the home that holds both keys. The check is an EXPECT because ASSERT cannot be
  // used in a function that returns a value; after a failure the test goes on with whatever gpg
  // printed.
  std::string Gpg(const std::vector<std::string>& args, const std::string& input) {
    qmtest::ProgramRun run = sHome->Gpg(args, input);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }
  // Makes a detached signature over exactly the bytes of entity. The digest is forced so that a
  // caller can state the matching micalg, for example "SHA512" with "pgp-sha512". The angle
  // brackets make gpg match the whole mail address instead of a part of a user ID.
  std::string Sign(const std::string& entity, const char* digest = "SHA256") {
    return Gpg({"--armor", "--detach-sign", "--digest-algo", digest, "--local-user", "<alice@example.org>"}, entity);
  }

  // quilmime COMMAND --gnupghome HOME over message written to a file.
  qmtest::ProgramRun Run(const std::string& command, const std::string& message, const qmtest::GpgHome* home,
                         const std::vector<std::string>& env = {}) {
    // Each call uses the same file name, so the message of one case is gone once the next case
    // runs.
    mScratch.Write("message.eml", message);
    return qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), command, "--gnupghome", home->Dir(), mScratch.File("message.eml")}, "", env);
  }

  // Has the secret keys of Alice and Bob: Alice signs, Bob is the recipient.
  static qmtest::GpgHome* sHome;
  // Has no keys, so the same messages meet an unknown signer in verify and a missing secret key in
  // decrypt.
  static qmtest::GpgHome* sEmptyHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* IncomingCommandTest::sHome = nullptr;
qmtest::GpgHome* IncomingCommandTest::sEmptyHome = nullptr;

TEST_F(IncomingCommandTest, VerifyTellsGoodFromBad) {
  const std::string keyId = sHome->Key("alice@example.org").keyId;
  const std::string goodMessage = FrameSigned(kEntity, Sign(kEntity), "pgp-sha256");
  std::string altered = goodMessage;
  // Turns "Hello Bob" into "Jello Bob". The text occurs only in the signed part, and the length
  // stays the same, so the framing is intact and only the signature can fail.
  altered[altered.find("Hello Bob")] = 'J';
  // The same message with every CR dropped, as a mail store with LF line ends would hold it. The
  // signature was made over CRLF lines, so it can only be good if the command restores them before
  // gpg sees the entity.
  std::string lf;
  for (char c : goodMessage)
    if (c != '\r') lf += c;
  struct Case {
    const char* name;
    std::string message;
    const qmtest::GpgHome* home;
    // 0 means a good signature; 1 means the check was made and did not confirm one.
    int exitCode;
    // Only the start is compared, because the rest of the line holds the time of signing, which
    // differs from run to run.
    std::string line;  // the start of what verify prints
  };
  // The preamble case inserts its lines before the first real delimiter. "--sig-bogus" begins with
  // the whole of "--sig-b", so a parser that compares only the beginning of a line would start the
  // signed part too early and the signature would fail.
  const Case cases[] = {
      {"good", goodMessage, sHome, 0, "Good signature from \"alice@example.org\", key ID " + keyId + ", made "},
      {"SHA-512", FrameSigned(kEntity, Sign(kEntity, "SHA512"), "pgp-sha512"), sHome, 0, "Good signature from"},
      {"stored with line feeds", lf, sHome, 0, "Good signature from"},
      {"a preamble line beginning with two hyphens",
       std::string(goodMessage).insert(goodMessage.find("--sig-b\r\n"), "-- \r\nAlice\r\n--sig-bogus\r\n"), sHome,
       0, "Good signature from"},
      {"one byte altered", altered, sHome, 1, "BAD signature from \"alice@example.org\", key ID " + keyId},
      {"signer's key unknown", goodMessage, sEmptyHome, 1, "Signature by an unknown key, key ID " + keyId},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run("verify", c.message, c.home);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
    // Position 0 asks for the text at the very start of the output, so a line printed before it
    // fails the case too.
    EXPECT_EQ(0u, run.out.find(c.line)) << run.out;
    EXPECT_EQ(1, std::count(run.out.begin(), run.out.end(), '\n')) << "one line";
  }
}

TEST_F(IncomingCommandTest, VerifyOfARunThatFailedPrintsNoGoodSignature) {
  // gpg finds the signature good but fails the run: a NUL in the armor, or gpg killed as
  // it ends. The line printed must not say "Good", and the reason must be the real one.
  const std::string keyId = sHome->Key("alice@example.org").keyId;
  std::string withNul = FrameSigned(kEntity, Sign(kEntity), "pgp-sha256");
  // Finds the blank line that ends the armor headers and steps over its four characters CR LF CR
  // LF, so the NUL becomes the first byte of the base64 data. Searching from the BEGIN line
  // matters, since the message has earlier blank lines.
  size_t armorBody = withNul.find("\r\n\r\n", withNul.find("-----BEGIN PGP SIGNATURE-----")) + 4;
  withNul.insert(armorBody, 1, '\0');
  // The wrapper lets the real gpg finish with all its arguments and inherited descriptors, then
  // kills its own shell. The caller thus gets complete output, including the good result, but sees
  // the process end by signal 9.
  mScratch.Write("gpg-killed", "#!/bin/sh\n\"" + qmtest::GpgProgram() + "\" \"$@\"\nkill -9 $$\n");
  // The script is started as a program, so it needs the execute bit.
  ASSERT_EQ(0, chmod(mScratch.File("gpg-killed").c_str(), 0700));
  struct Case {
    const char* name;
    std::string message;
    // Entries of the form NAME=value for the command's environment; QUILMIME_GPG selects the gpg
    // program to run.
    std::vector<std::string> env;
    const char* why;
  };
  const Case cases[] = {
      {"a NUL in the armor", withNul, {}, "quilmime: The OpenPGP program failed (exit code 2)"},
      {"gpg killed at its end", FrameSigned(kEntity, Sign(kEntity), "pgp-sha256"),
       {"QUILMIME_GPG=" + mScratch.File("gpg-killed")},
       "quilmime: The OpenPGP program was ended by signal 9 before it finished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run("verify", c.message, sHome, c.env);
    EXPECT_EQ(1, run.exitCode) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("Unconfirmed signature from \"alice@example.org\", key ID " + keyId)) << run.out;
    EXPECT_FALSE(Contains(run.out, "Good signature")) << run.out;
    EXPECT_TRUE(Contains(run.err, c.why)) << run.err;
    // gpg did print its findings in both cases, so a message about missing output would name the
    // wrong reason.
    EXPECT_FALSE(Contains(run.err, "gave no output")) << run.err;
  }
}

TEST_F(IncomingCommandTest, VerifyRefusesWhatIsNotOpenPgpMimeSigned) {
  const std::string signature = Sign(kEntity);
  std::string cutOff = FrameSigned(kEntity, signature, "pgp-sha256");
  // Cuts at the CRLF before the closing delimiter, so the signature armor is whole but its part is
  // never closed.
  cutOff.resize(cutOff.find("\r\n--sig-b--"));
  std::string noArmor = FrameSigned(kEntity, "not a signature\r\n", "pgp-sha256");
  struct Case {
    const char* name;
    std::string message;
    const char* why;
  };
  // All of these end with exit code 2, set apart from the 1 of a signature that was checked and
  // not confirmed. An unknown micalg makes the message count as not signed at all, while a missing
  // one is accepted (see VerifyGoesOnWithoutMicalg).
  const Case cases[] = {
      {"plain message", std::string(kTopHeaders) + kEntity, "is not an OpenPGP/MIME signed message"},
      {"unknown micalg", FrameSigned(kEntity, signature, "pgp-sha3-256"), "is not an OpenPGP/MIME signed message"},
      {"cut off before the closing boundary", cutOff, "is malformed"},
      {"signature part without armor", noArmor, "is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run("verify", c.message, sHome);
    EXPECT_EQ(2, run.exitCode) << run.out << run.err;
    // Standard output stays empty, so a script reading it cannot take a refusal for a result.
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(Contains(run.err, c.why)) << run.err;
  }
}

TEST_F(IncomingCommandTest, DecryptWritesTheEntityOnlyWhenItDecrypted) {
  const std::string encrypted =
      FrameEncrypted(Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kEntity));
  const std::string signedEncrypted = FrameEncrypted(Gpg({"--armor", "--encrypt", "--sign", "--recipient",
                                                          "<bob@example.org>", "--local-user", "<alice@example.org>"},
                                                         kEntity));
  // A byte in the middle of the armored ciphertext changed: the integrity check fails.
  std::string altered = encrypted;
  // Start of the base64 data: the first blank line after the BEGIN line, plus its four characters.
  size_t body = altered.find("\r\n\r\n", altered.find("-----BEGIN PGP MESSAGE-----")) + 4;
  // The middle between the data's start and the END line: with body at 500 and END at 1100 this is
  // 500 + 600 / 2 = 800, well away from the armor's own lines.
  size_t at = body + (altered.find("-----END PGP MESSAGE-----") - body) / 2;
  // An 'A' becomes 'B' and anything else becomes 'A', so the byte differs whatever was there.
  altered[at] = altered[at] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string message;
    const qmtest::GpgHome* home;
    int exitCode;
    // out is the whole expected standard output; err is only a part of standard error.
    std::string out, err;
  };
  // Cases that fail expect an empty output, so no partly decrypted text may be written. The key
  // reported for decryption is Bob's encryption key, which has its own ID, while a signature is
  // reported with keyId.
  const Case cases[] = {
      {"encrypted", encrypted, sHome, 0, kEntity, "decrypted with key ID " + sHome->Key("bob@example.org").encryptionKeyId},
      {"signed and encrypted", signedEncrypted, sHome, 0, kEntity,
       "Good signature from \"alice@example.org\", key ID " + sHome->Key("alice@example.org").keyId},
      {"no secret key", encrypted, sEmptyHome, 1, "", "not decrypted"},
      {"ciphertext altered", altered, sHome, 1, "", "quilmime: "},
      {"not encrypted", std::string(kTopHeaders) + kEntity, sHome, 2, "", "is not an OpenPGP/MIME encrypted message"},
      {"cut off", encrypted.substr(0, encrypted.find("\r\n--enc-b--")), sHome, 2, "", "is malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run("decrypt", c.message, c.home);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    EXPECT_EQ(qmtest::Printable(c.out), qmtest::Printable(run.out));
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
}

// Replaces the armor type of gpg --enarmor's output, so that the block reads as a message.
std::string AsArmoredMessage(std::string armored) {
  // Only the labels are exchanged; the base64 data between them stays as gpg wrote it. A label
  // that is not found is skipped.
  for (const char* from : {"-----BEGIN PGP ARMORED FILE-----", "-----END PGP ARMORED FILE-----"}) {
    size_t at = armored.find(from);
    if (at != std::string::npos) armored.replace(at, strlen(from), strstr(from, "BEGIN") ? "-----BEGIN PGP MESSAGE-----"
                                                                                           : "-----END PGP MESSAGE-----");
  }
  size_t comment = armored.find("Comment: ");
  // Removes the line together with its line feed: with "Comment: " at 40 and the line feed at 80,
  // 80 + 1 - 40 = 41 characters go. The blank line that separates armor headers from data stays.
  if (comment != std::string::npos) armored.erase(comment, armored.find('\n', comment) + 1 - comment);
  return armored;
}

TEST_F(IncomingCommandTest, DecryptOfASignatureWithoutItsKeyFailsWhenGpgFoundMoreWrong) {
  // Signed by a key this home does not have; then the same with an unencrypted literal
  // packet after the encrypted one, which gpg refuses ("multiple plaintexts seen") with
  // the same exit code that the unknown key alone gives.
  qmtest::GpgHome carol({"carol@example.org"});
  ASSERT_TRUE(carol.Ok()) << carol.Error();
  // Carol needs Bob's public key to encrypt to him.
  ASSERT_TRUE(carol.Import(sHome->ExportPublic({"bob@example.org"})));
  // No --armor here: the raw packets are needed so that another packet can be appended before
  // armoring.
  qmtest::ProgramRun signedEncrypted = carol.Gpg(
      {"--encrypt", "--sign", "--local-user", "<carol@example.org>", "--recipient", "<bob@example.org>"}, kEntity);
  ASSERT_EQ(0, signedEncrypted.exitCode) << signedEncrypted.err;
  // --store wraps the text in a literal packet without encrypting it, and without compression that
  // packet is not hidden inside a compressed one.
  qmtest::ProgramRun appended = carol.Gpg({"--store", "--compress-algo", "none"}, "<b>appended</b>\r\n");
  ASSERT_EQ(0, appended.exitCode) << appended.err;
  struct Case {
    const char* name;
    std::string binary;
    int exitCode;
    std::string out, err;
  };
  // An unknown signer alone does not fail decrypt: the text is written, exit code 0, and the
  // signature is only reported. With the appended packet nothing may be written, so the exit code
  // of gpg cannot be what tells the two apart.
  const Case cases[] = {
      {"signer's key unknown", signedEncrypted.out, 0, kEntity,
       "Signature by an unknown key, key ID " + carol.Key("carol@example.org").keyId},
      {"and a plaintext appended", signedEncrypted.out + appended.out, 1, "",
       "quilmime: The OpenPGP program reported an error (proc_pkt.plaintext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Armoring comes after the joining, so both packets sit in one block under one checksum.
    qmtest::ProgramRun armored = carol.Gpg({"--enarmor"}, c.binary);
    ASSERT_EQ(0, armored.exitCode) << armored.err;
    qmtest::ProgramRun run = Run("decrypt", FrameEncrypted(AsArmoredMessage(armored.out)), sHome);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    EXPECT_EQ(qmtest::Printable(c.out), qmtest::Printable(run.out));
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    if (c.exitCode != 0) {
      EXPECT_TRUE(Contains(run.err, "; not decrypted")) << run.err;
    }
  }
}

TEST_F(IncomingCommandTest, GpgThatCannotRunIsAFailedCheck) {
  const std::string signedMessage = FrameSigned(kEntity, Sign(kEntity), "pgp-sha256");
  const std::string encrypted =
      FrameEncrypted(Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kEntity));
  // Both commands must fail in the same way, with exit code 1 and no output, although the messages
  // themselves are good.
  for (const auto& job : {std::make_pair("verify", signedMessage), std::make_pair("decrypt", encrypted)}) {
    SCOPED_TRACE(job.first);
    qmtest::ProgramRun run = Run(job.first, job.second, sHome, {"QUILMIME_GPG=/nonexistent/gpg"});
    EXPECT_EQ(1, run.exitCode) << run.err;
    EXPECT_EQ("", run.out);
    EXPECT_TRUE(Contains(run.err, "quilmime: ")) << run.err;
    EXPECT_TRUE(Contains(run.err, "GnuPG cannot be run: The program /nonexistent/gpg")) << run.err;
  }
}

TEST_F(IncomingCommandTest, ReadsStandardInputAndPipes) {
  // The message comes through a pipe (the test's standard input for the command) named
  // "-" or /dev/stdin, or through a fifo-like shell pipe; the answer is the file's.
  const std::string signedMessage = FrameSigned(kEntity, Sign(kEntity), "pgp-sha256");
  const std::string encrypted =
      FrameEncrypted(Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kEntity));
  mScratch.Write("signed.eml", signedMessage);
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string input;
    int exitCode;
    std::string out, err;
  };
  const std::string quilmime = qmtest::BinPath("quilmime");
  // In the cat case "sh" fills $0, so the file, the program and the home become $1, $2 and $3;
  // passed as arguments, their paths need no quoting inside the script. The empty input case must
  // be reported as such, with exit code 2, and not as a message of the wrong kind.
  const Case cases[] = {
      {"verify -", {quilmime, "verify", "--gnupghome", sHome->Dir(), "-"}, signedMessage, 0, "Good signature from", ""},
      {"verify /dev/stdin", {quilmime, "verify", "--gnupghome", sHome->Dir(), "/dev/stdin"}, signedMessage, 0,
       "Good signature from", ""},
      {"verify through cat",
       {"/bin/sh", "-c", "cat \"$1\" | \"$2\" verify --gnupghome \"$3\" -", "sh", mScratch.File("signed.eml"),
        quilmime, sHome->Dir()},
       "", 0, "Good signature from", ""},
      {"decrypt -", {quilmime, "decrypt", "--gnupghome", sHome->Dir(), "-"}, encrypted, 0, kEntity, "decrypted with"},
      {"decrypt /dev/stdin", {quilmime, "decrypt", "--gnupghome", sHome->Dir(), "/dev/stdin"}, encrypted, 0, kEntity,
       "decrypted with"},
      {"nothing on standard input", {quilmime, "verify", "--gnupghome", sHome->Dir(), "-"}, "", 2, "",
       "quilmime: standard input is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = qmtest::RunProgram(c.argv, c.input);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find(c.out)) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    // On Linux /dev/stdin leads to /proc/self/fd/0, and for a pipe that link names something like
    // pipe:[1234], which is no path in the file system. Opening such a resolved name would give
    // this error.
    EXPECT_FALSE(Contains(run.err, "No such file or directory")) << run.err;
    EXPECT_FALSE(Contains(run.err, "/proc/self/fd/")) << run.err;
  }
}

TEST_F(IncomingCommandTest, DecryptKeepsTheLibraryTraceOutOfTheWayUnlessVerbose) {
  const std::string encrypted =
      FrameEncrypted(Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kEntity));
  mScratch.Write("message.eml", encrypted);
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    std::vector<std::string> argv = {qmtest::BinPath("quilmime"), "decrypt", "--gnupghome", sHome->Dir()};
    if (verbose) argv.push_back("--verbose");
    argv.push_back(mScratch.File("message.eml"));
    qmtest::ProgramRun run = qmtest::RunProgram(argv);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_EQ(qmtest::Printable(kEntity), qmtest::Printable(run.out));
    // Checks both ways at once: the trace has to appear with --verbose and must be absent without
    // it.
    EXPECT_EQ(verbose, Contains(run.err, "MimeDummy_initialize: ")) << run.err;
    // The result line is not part of the trace and is printed in both modes.
    EXPECT_TRUE(Contains(run.err, "decrypted with key ID")) << run.err;
  }
}

TEST_F(IncomingCommandTest, VerifyGoesOnWithoutMicalg) {
  // Senders leave micalg out; the signature names its own hash.
  struct Case {
    const char* name;
    const char* digest;
  };
  const Case cases[] = {{"SHA256", "SHA256"}, {"SHA512", "SHA512"}, {"SHA1", "SHA1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "x" is only a mark to search for. Removing "micalg=x;" below leaves "multipart/signed; "
    // followed by the folded protocol line, which is still a well-formed field.
    std::string message = FrameSigned(kEntity, Sign(kEntity, c.digest), "x");
    size_t at = message.find("micalg=x;");
    message.erase(at, strlen("micalg=x;"));
    qmtest::ProgramRun run = Run("verify", message, sHome);
    EXPECT_EQ(0, run.exitCode) << run.out << run.err;
    EXPECT_EQ(0u, run.out.find("Good signature from \"alice@example.org\"")) << run.out;
  }
}

TEST_F(IncomingCommandTest, VerifyBindsTheSignatureToTheSender) {
  // Every signature here is good; only the first is the sender's.
  const std::string byBob = Gpg({"--armor", "--detach-sign", "--local-user", "<bob@example.org>"}, kEntity);
  // Puts fields in place of everything before "To: ", which is the From line of kTopHeaders; an
  // empty string leaves the message without From. The outer header is not covered by the
  // signature, so the signature stays good.
  auto from = [](const std::string& message, const std::string& fields) {
    return fields + message.substr(message.find("To: "));
  };
  const std::string bobs = FrameSigned(kEntity, byBob, "pgp-sha256");
  struct Case {
    const char* name;
    std::string message;
    int exitCode;
    std::string err;
  };
  // A good signature still gives exit code 1 when it cannot be tied to one sender. The display
  // name case fails even though the real address is Bob's, because a reader may be shown only the
  // name.
  const Case cases[] = {
      {"Bob's signature, From Bob", from(bobs, "From: Bob <bob@example.org>\r\n"), 0, ""},
      {"Bob's signature, From Alice", bobs, 1,
       "quilmime: the signature is by \"bob@example.org\", but the message is from alice@example.org"},
      {"a display name holding Alice's address", from(bobs, "From: alice@example.org <bob@example.org>\r\n"), 1,
       "display name holds another address (alice@example.org)"},
      {"two From fields", from(bobs, "From: bob@example.org\r\nFrom: alice@example.org\r\n"), 1, "2 From fields"},
      {"no From", from(bobs, ""), 1, "no From field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run("verify", c.message, sHome);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
    // The signature line is the same for all cases; the mismatch shows only in the exit code and
    // on standard error.
    EXPECT_EQ(0u, run.out.find("Good signature from \"bob@example.org\"")) << run.out;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
}

TEST_F(IncomingCommandTest, InlineBlocksInPlainText) {
  // The line starting with a dash is escaped by gpg in the clear-signed block. Changing the line
  // ends afterwards does no harm, because a clear-text signature is computed over lines in CRLF
  // form.
  const std::string clear = qmtest::CanonicalLineEnds(
      Gpg({"--clearsign", "--local-user", "<alice@example.org>"}, "Hello Bob,\r\n- dashed\r\n"));
  const std::string armored =
      qmtest::CanonicalLineEnds(Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, "Hello Bob,\r\n"));
  const std::string plain = std::string(kTopHeaders) + "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  struct Case {
    const char* name;
    const char* command;
    std::string message;
    int exitCode;
    std::string out, err;
  };
  // Text outside the block is treated differently by the two commands: verify exits with 1 because
  // that text is unsigned, while decrypt exits with 0, keeps "read:" in its place, puts the
  // plaintext where the block was and adds a note on standard error. Cutting at "-----END" leaves
  // the signature armor open.
  const Case cases[] = {
      {"verify clear-signed", "verify", plain + clear, 0, "Good signature from \"alice@example.org\"", ""},
      {"verify with text before", "verify", plain + "not signed\r\n" + clear, 1, "Good signature from",
       "text before or after the clear-signed block is not signed"},
      {"verify without its end", "verify", plain + clear.substr(0, clear.find("-----END")), 2, "", "is malformed"},
      {"decrypt armored", "decrypt", plain + armored, 0, "Content-Type: text/plain; charset=us-ascii\r\n", "decrypted"},
      {"decrypt with text around", "decrypt", plain + "read:\r\n" + armored, 0, "read:\r\nHello Bob,\r\n",
       "only the armored block was encrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Run(c.command, c.message, sHome);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
    // The expected text may stand anywhere, since decrypt writes header fields before the body.
    EXPECT_TRUE(Contains(run.out, c.out)) << qmtest::Printable(run.out);
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
    EXPECT_FALSE(Contains(run.out, "-----BEGIN PGP MESSAGE")) << run.out;
  }
}

TEST_F(IncomingCommandTest, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* err;
  };
  // Wrong usage and a message that cannot be opened share exit code 2; only a request for help
  // ends with 0.
  const Case cases[] = {
      {{"verify"}, 2, "usage: quilmime verify"},
      {{"decrypt", "a", "b"}, 2, "one MESSAGE only"},
      {{"verify", "--nonsense", "a"}, 2, "unknown option '--nonsense'"},
      {{"verify", "/nonexistent/message.eml"}, 2, "/nonexistent/message.eml"},
      {{"decrypt", "/nonexistent/message.eml"}, 2, "/nonexistent/message.eml"},
      {{"verify", "--help"}, 0, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {qmtest::BinPath("quilmime")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qmtest::ProgramRun run = qmtest::RunProgram(argv);
    // The last argument labels the case, as these cases have no name of their own.
    SCOPED_TRACE(c.args.back());
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.err, c.err)) << run.err;
  }
}

}  // namespace
