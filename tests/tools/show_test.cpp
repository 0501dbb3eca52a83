// `quilmime show` run as a program over messages framed by hand around real gpg output:
// every shape a signed or encrypted part can stand in, the known ways of passing off a
// signature as the sender's, protected header fields, the mixed-up repair, inline blocks
// and malformed input. Each case states the verdict, the exit status and the output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// Builds messages from text and real gpg output, runs quilmime show on them and compares its
// verdict, exit status and output with a table. Top, Text and Mixed make plain pieces, and the
// fixture's Signed, Ciphertext and Encrypted add the OpenPGP ones; being strings, they nest
// freely. Most tests fill a vector of Case rows and hand it to Check(), which calls Show() for
// each row, and Show() runs the command once for text and once for JSON. The keys live in one
// GnuPG home that the suite prepares before the first test and the tests then share. A few tests
// run the program themselves, where they need verify, standard input or single JSON fields.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The line of two hyphens and a space begins as a boundary line does, so a splitter that looks
// only at the hyphens would cut the entity there.
const char kEntity[] =
    "Content-Type: text/plain; charset=us-ascii\r\n\r\n"
    "Hello Bob,\r\nthe plan stands.\r\n-- \r\nAlice\r\n";
// Part of kEntity's text. In an encrypted message it can reach the output only through decryption,
// so rows use it both as wanted and as forbidden output.
const char kSecret[] = "the plan stands";

std::string Top(const std::string& from = "alice@example.org", const std::string& more = "") {
  return "From: " + from + "\r\nTo: bob@example.org\r\nSubject: plans\r\n" + more + "MIME-Version: 1.0\r\n";
}

// The line end added after each part belongs to the boundary line that follows, not to the part,
// so a signed part keeps its exact bytes. A multipart placed inside another needs a different
// boundary, or the outer one would end at the inner one's closing line.
std::string Mixed(const std::vector<std::string>& parts, const std::string& boundary = "mix-b") {
  std::string text = "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
  for (const std::string& part : parts) text += "--" + boundary + "\r\n" + part + "\r\n";
  return text + "--" + boundary + "--\r\n";
}

std::string Text(const std::string& words) { return "Content-Type: text/plain\r\n\r\n" + words + "\r\n"; }

// Holds what the tables need: makers of signed and encrypted entities, the run of the command, and
// the judging of a row. The GnuPG home is static and outlives the tests; the scratch directory is
// new for each test.
class ShowCommandTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org", "bob@example.org", "eve@example.org", "carol@example.org",
                                 "dave@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
    // Carol's key has a second user ID at another address, and a third that she revoked;
    // Dave's key signs with a subkey.
    const std::string carol = sHome->Key("carol@example.org").fingerprint;
    const std::string dave = sHome->Key("dave@example.org").fingerprint;
    // The order matters: a user ID has to be added before it can be revoked. Each edit is one gpg
    // call, with the empty passphrase given on the command line so that gpg does not stop to ask
    // for one.
    const std::vector<std::vector<std::string>> edits = {
        {"--quick-add-uid", carol, "Carol Work <carol.work@example.net>"},
        {"--quick-add-uid", carol, "Carol Old <carol.old@example.com>"},
        {"--quick-revoke-uid", carol, "Carol Old <carol.old@example.com>"},
        {"--quick-add-key", dave, "ed25519", "sign"},
    };
    for (const std::vector<std::string>& edit : edits) {
      std::vector<std::string> args = {"--pinentry-mode", "loopback", "--passphrase", ""};
      args.insert(args.end(), edit.begin(), edit.end());
      qmtest::ProgramRun run = sHome->Gpg(args);
      ASSERT_EQ(0, run.exitCode) << edit[0] << ": " << run.err;
    }
  }
  static void TearDownTestSuite() { delete sHome; }

  // Uses EXPECT because googletest's ASSERT macros work only in functions returning void. A failed
  // gpg call is therefore recorded and the test goes on with whatever output there was.
  std::string Gpg(const std::vector<std::string>& args, const std::string& input) {
    qmtest::ProgramRun run = sHome->Gpg(args, input);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }
  // A multipart/signed entity over entity, signed by signer.
  std::string Signed(const std::string& entity, const std::string& signer = "alice@example.org",
                     const std::string& micalg = "; micalg=pgp-sha256", const std::string& preamble = "") {
    // The address stands in angle brackets so that gpg matches it as a whole mail address. SHA256
    // is fixed to agree with the default micalg; a row that passes another micalg changes only
    // what the header claims, not the signature.
    std::string signature = qmtest::CanonicalLineEnds(
        Gpg({"--armor", "--detach-sign", "--digest-algo", "SHA256", "--local-user", "<" + signer + ">"}, entity));
    // The micalg text brings its own leading semicolon, so an empty string leaves the parameter
    // out altogether. The preamble lands before the first boundary line, outside every part. The
    // entity is inserted byte for byte as it was signed, and the line end after it belongs to the
    // next boundary line.
    return "Content-Type: multipart/signed" + micalg +
           ";\r\n protocol=\"application/pgp-signature\"; boundary=\"sig-b\"\r\n\r\n" + preamble + "--sig-b\r\n" +
           entity + "\r\n--sig-b\r\nContent-Type: application/pgp-signature\r\n\r\n" + signature + "\r\n--sig-b--\r\n";
  }
  // The extra arguments let one call sign and encrypt together, with --sign and --local-user. This
  // gives a single part whose signature lies inside the ciphertext, unlike Encrypted(Signed(...)),
  // where a multipart/signed entity is encrypted.
  std::string Ciphertext(const std::string& entity, const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"--armor", "--encrypt", "--recipient", "<bob@example.org>"};
    args.insert(args.end(), more.begin(), more.end());
    return qmtest::CanonicalLineEnds(Gpg(args, entity));
  }
  // Separate from Encrypted() so that ciphertext changed after gpg made it can be framed in the
  // same way. The first part, with its Version line, is the fixed control part of the format; the
  // ciphertext is in the second.
  static std::string EncryptedFrame(const std::string& armor) {
    return "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc-b\"\r\n\r\n"
           "--enc-b\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--enc-b\r\n"
           "Content-Type: application/octet-stream\r\n\r\n" +
           armor + "\r\n--enc-b--\r\n";
  }
  std::string Encrypted(const std::string& entity, const std::vector<std::string>& more = {}) {
    return EncryptedFrame(Ciphertext(entity, more));
  }

  // The two runs over the same message, and the JSON run's output parsed. The value in doc is a
  // discarded one if that output was not JSON.
  struct Shown {
    qmtest::ProgramRun plain, json;
    nlohmann::json doc;
  };
  // Gives each test an empty directory for the command's temporary files, apart from message.eml,
  // so that anything left in it must come from the command.
  void SetUp() override { ASSERT_EQ(0, mkdir(mScratch.File("tmp").c_str(), 0700)); }

  // The names left in the command's temporary directory.
  std::vector<std::string> TemporaryFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(mScratch.File("tmp").c_str())) {
      while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }

  // show over message, once as text and once with --json; it leaves no file behind.
  Shown Show(const std::string& message) {
    // Every call overwrites the same file, so the two runs of one call read the same bytes and
    // nothing of an earlier row remains.
    mScratch.Write("message.eml", message);
    const std::vector<std::string> env = {"TMPDIR=" + mScratch.File("tmp")};
    Shown shown;
    shown.plain = qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "show", "--gnupghome", sHome->Dir(), mScratch.File("message.eml")}, "", env);
    shown.json = qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "show", "--json", "--gnupghome", sHome->Dir(), mScratch.File("message.eml")},
        "", env);
    // With exceptions turned off, output that is not JSON gives a discarded value instead of
    // ending the test, and the caller can then print what came.
    shown.doc = nlohmann::json::parse(shown.json.out, nullptr, false);
    // Looked at after both runs, whether they succeeded or failed: failing messages must not leave
    // temporary files either.
    EXPECT_TRUE(TemporaryFiles().empty());
    return shown;
  }

  // One row of a table: the verdict, the exit status and what the output holds.
  struct Case {
    const char* name;
    std::string message;
    int exitCode;
    const char* signature;   // the message's signature cover
    const char* encryption;  // its encryption cover
    std::string out;         // stdout holds this
    std::string notOut;      // and not this ("" : no such check)
    std::string err;         // stderr holds this
  };
  // Judges each row on both runs. The text run is held to the wanted and forbidden output, the
  // JSON run to the verdict fields, and both to the same exit status.
  void Check(const std::vector<Case>& cases) {
    qmtest::LeakGuard guard(10000);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Shown shown = Show(c.message);
      EXPECT_EQ(c.exitCode, shown.plain.exitCode) << shown.plain.out << shown.plain.err;
      EXPECT_EQ(c.exitCode, shown.json.exitCode) << shown.json.err;
      // Has to come before the fields are read, since a discarded value cannot be indexed. A
      // failure here ends Check() and with it the rest of the table.
      ASSERT_FALSE(shown.doc.is_discarded()) << shown.json.out;
      EXPECT_EQ(c.signature, shown.doc["verdict"]["signature"].get<std::string>()) << shown.json.out;
      EXPECT_EQ(c.encryption, shown.doc["verdict"]["encryption"].get<std::string>()) << shown.json.out;
      // The ok field and the exit status must agree: true goes with 0 and false with anything
      // else.
      EXPECT_EQ(c.exitCode == 0, shown.doc["verdict"]["ok"].get<bool>()) << shown.json.out;
      // An empty string is found in every text, so a row with "" here or in err makes no demand.
      // For the same reason notOut needs the test for emptiness below, or every row without one
      // would fail.
      EXPECT_TRUE(Contains(shown.plain.out, c.out)) << qmtest::Printable(shown.plain.out);
      if (!c.notOut.empty()) {
        EXPECT_FALSE(Contains(shown.plain.out, c.notOut)) << qmtest::Printable(shown.plain.out);
      }
      EXPECT_TRUE(Contains(shown.plain.err, c.err)) << shown.plain.err;
      // The summary's first line is the message's, and it says the same as the status.
      EXPECT_EQ(0u, shown.plain.err.find("message: ")) << shown.plain.err;
      // Only the first line is searched, so the words in a later line about a single part cannot
      // stand in for the verdict on the whole message.
      EXPECT_EQ(c.exitCode == 0, Contains(shown.plain.err.substr(0, shown.plain.err.find('\n')), "nothing is wrong"))
          << shown.plain.err;
      // Log lines with this prefix belong to --verbose, which is not given here; the last test
      // checks that they do appear with it.
      EXPECT_FALSE(Contains(shown.plain.err, "MimeDummy_")) << shown.plain.err;
    }
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* ShowCommandTest::sHome = nullptr;

// The binary ciphertext of entity with one bit of its last packet changed (the integrity
// check fails, the armor's checksum is made anew), as an armored message.
std::string AlteredCiphertext(const qmtest::GpgHome& home, const std::string& entity) {
  // Taken without armor so that a bit of the data itself can be changed.
  qmtest::ProgramRun binary = home.Gpg({"--encrypt", "--recipient", "<bob@example.org>"}, entity);
  std::string bytes = binary.out;
  // The byte is third from the end, so the packets before it stay whole and gpg gets as far as
  // checking integrity. The size test keeps the index from wrapping when gpg gave no output.
  if (bytes.size() > 3) bytes[bytes.size() - 3] ^= 1;
  // Armoring the changed bytes again gives a matching checksum, so the damage is left for
  // decryption to find.
  std::string armored = home.Gpg({"--enarmor"}, bytes).out;
  // The --enarmor command labels its block ARMORED FILE. Both the first and the last line are
  // renamed so that it reads as an encrypted message.
  for (const char* kind : {"BEGIN", "END"}) {
    std::string from = std::string("-----") + kind + " PGP ARMORED FILE-----";
    size_t at = armored.find(from);
    if (at != std::string::npos) armored.replace(at, from.size(), std::string("-----") + kind + " PGP MESSAGE-----");
  }
  // Removes the comment line that --enarmor may add, including its line end, which is why 1 is
  // added to the position of the newline.
  size_t comment = armored.find("Comment: ");
  if (comment != std::string::npos) armored.erase(comment, armored.find('\n', comment) + 1 - comment);
  return qmtest::CanonicalLineEnds(armored);
}

// The rule behind the exit codes: a message passes if it has no protection at all or if its
// protection covers the whole of it and holds. A good signature or a successful decryption over
// only a part gives "partial" and status 1.
TEST_F(ShowCommandTest, Shapes) {
  // The first body line is two hyphens alone, which must not be taken for a boundary.
  const std::string footer = Text("--\r\nlist footer: unsubscribe at lists.example.org");
  // A whole message inside a part, with its own From and its own signed entity. Its signature
  // speaks for the forwarded message, so the outer one is still only partly signed.
  const std::string forwarded = "Content-Type: message/rfc822\r\n\r\n" + Top() + Signed(kEntity);
  // The numbers in the expected error text are positions in the part tree: "2" is the second part,
  // "2.1" the entity within the forwarded message in that part, and "1.1" the first part of a
  // multipart that is itself the first part. The preamble row includes "--sig-bx", which starts
  // like the boundary but is longer and so is not one.
  std::vector<Case> cases = {
      {"neither signed nor encrypted", Top() + kEntity, 0, "none", "none", kSecret, "", "neither signed nor encrypted"},
      {"signed", Top() + Signed(kEntity), 0, "full", "none", kSecret, "BEGIN PGP SIGNATURE",
       "the signer is the sender"},
      {"signed without micalg", Top() + Signed(kEntity, "alice@example.org", ""), 0, "full", "none", kSecret, "",
       "signed, good"},
      {"signed, a preamble line beginning with two hyphens",
       Top() + Signed(kEntity, "alice@example.org", "; micalg=pgp-sha256", "This is signed.\r\n-- \r\n--sig-bx\r\n"),
       0, "full", "none", kSecret, "", "signed, good"},
      {"signed with an unknown micalg", Top() + Signed(kEntity, "alice@example.org", "; micalg=pgp-sha3-256"), 1,
       "full", "none", "", "", "signed, malformed"},
      {"encrypted", Top() + Encrypted(kEntity), 0, "none", "full", kSecret, "BEGIN PGP MESSAGE", "encrypted, decrypted"},
      {"encrypted, its integrity check failing", Top() + EncryptedFrame(AlteredCiphertext(*sHome, kEntity)), 1, "none",
       "full", "", kSecret, "the message was altered"},
      {"signed inside encrypted", Top() + Encrypted(Signed(kEntity)), 0, "full", "full", kSecret, "BEGIN PGP",
       "signed, good"},
      {"signed and encrypted in one", Top() + Encrypted(kEntity, {"--sign", "--local-user", "<alice@example.org>"}), 0,
       "full", "full", kSecret, "", "the signer is the sender"},
      {"signed part after unsigned text", Top() + Mixed({Text("unsigned words"), Signed(kEntity)}), 1, "partial",
       "none", "unsigned words", "", "only part of the message is signed"},
      {"signed part before a list footer", Top() + Mixed({Signed(kEntity), footer}), 1, "partial", "none", "unsubscribe",
       "", "only part of the message is signed"},
      {"signed part hidden behind an attachment",
       Top() + Mixed({"Content-Type: text/html\r\n\r\n<p>pay Eve</p>\r\n", Signed(kEntity)}), 1, "partial", "none",
       "pay Eve", "", "2: signed, good"},
      {"encrypted part beside clear text", Top() + Mixed({Text("in the clear"), Encrypted(kEntity)}), 1, "none",
       "partial", kSecret, "", "only part of the message is encrypted"},
      {"signed message forwarded", Top() + Mixed({Text("see below"), forwarded}), 1, "partial", "none", kSecret, "",
       "2.1: signed, good"},
      {"signed part nested two deep", Top() + Mixed({Mixed({Signed(kEntity)}, "inner-b")}), 1, "partial", "none",
       kSecret, "", "1.1: signed"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, SpoofedSignatures) {
  // Each is a good signature that must not pass for the sender's.
  const std::string byEve = Signed(kEntity, "eve@example.org");
  // Signed correctly first and then changed, so the signature no longer fits the text.
  std::string altered = Top() + Signed(kEntity);
  // The search passes over the Subject, which has "plans" but not "plan stands", and lands in the
  // signed text, where 'p' becomes 'P'.
  altered[altered.find("plan stands")] = 'P';
  std::vector<Case> cases = {
      {"Eve's signature From the manager", Top("manager@example.org") + byEve, 1, "full", "none", kSecret, "",
       "not the sender's, manager@example.org"},
      {"Eve's signature From Alice", Top() + byEve, 1, "full", "none", "", "", "not the sender's, alice@example.org"},
      {"a display name holding another address", Top("alice@example.org <eve@example.org>") + byEve, 1, "full", "none",
       "", "", "display name holds another address (alice@example.org)"},
      {"a quoted display name holding another address", Top("\"alice@example.org\" <eve@example.org>") + byEve, 1,
       "full", "none", "", "", "display name holds another address"},
      {"two From fields", Top("eve@example.org", "From: alice@example.org\r\n") + byEve, 1, "full", "none", "", "",
       "2 From fields"},
      {"two addresses in From", Top("eve@example.org, alice@example.org") + byEve, 1, "full", "none", "", "",
       "more than one address"},
      {"a From with only a name", Top("Eve") + byEve, 1, "full", "none", "", "", "holds only a name"},
      {"no From", "To: bob@example.org\r\nMIME-Version: 1.0\r\n" + byEve, 1, "full", "none", "", "", "no From field"},
      {"the address in another case", Top("alice@EXAMPLE.org") + Signed(kEntity), 0, "full", "none", kSecret, "",
       "the signer is the sender"},
      {"the local part in another case", Top("Alice@example.org") + Signed(kEntity), 1, "full", "none", "", "",
       "not the sender's"},
      {"one byte altered", altered, 1, "full", "none", "", "", "signed, bad"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, SenderBindingReadsEveryUserIdOfTheKey) {
  // Whichever user ID the signature line names, any of the key's own binds; no other does.
  const std::string byCarol = Signed(kEntity, "carol@example.org");
  // The same signature serves every row that uses byCarol, so only the From field decides.
  // SetUpTestSuite() gave the key its second address and the revoked one. The last two rows are
  // the counterparts: a different key cannot claim Carol's address, and a signature found inside
  // the ciphertext is bound in the same way.
  std::vector<Case> cases = {
      {"From the key's first user ID", Top("carol@example.org") + byCarol, 0, "full", "none", kSecret, "",
       "the signer is the sender"},
      {"From its second user ID", Top("Carol <carol.work@example.net>") + byCarol, 0, "full", "none", kSecret, "",
       "the signer is the sender"},
      {"the second one's domain in another case", Top("carol.work@EXAMPLE.NET") + byCarol, 0, "full", "none", kSecret,
       "", "the signer is the sender"},
      {"the second one's local part in another case", Top("Carol.Work@example.net") + byCarol, 1, "full", "none", "",
       "", "not the sender's, Carol.Work@example.net"},
      {"From a third address", Top("carol@example.net") + byCarol, 1, "full", "none", "", "",
       "not the sender's, carol@example.net"},
      {"From a user ID the key's owner revoked", Top("carol.old@example.com") + byCarol, 1, "full", "none", "", "",
       "not the sender's, carol.old@example.com"},
      {"another key's user ID", Top("carol.work@example.net") + Signed(kEntity, "eve@example.org"), 1, "full", "none",
       "", "", "not the sender's"},
      {"signed and encrypted, From the second user ID",
       Top("carol.work@example.net") + Encrypted(kEntity, {"--sign", "--local-user", "<carol@example.org>"}), 0,
       "full", "full", kSecret, "", "the signer is the sender"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, VerifyBindsByEveryUserIdOfTheKeyToo) {
  // quilmime verify applies the same binding as show: any user ID of the signer's key that
  // is not revoked, not only the one the signature line names.
  const std::string byCarol = Signed(kEntity, "carol@example.org");
  // A clear-signed block goes directly into a text body, so the binding is tested for inline
  // signatures as well as for multipart/signed.
  const std::string clear = qmtest::CanonicalLineEnds(
      Gpg({"--clearsign", "--local-user", "<carol@example.org>"}, "Hello Bob,\r\nthe plan stands.\r\n"));
  // A smaller row than Case, because verify is judged here by its exit status and error text,
  // without a JSON verdict.
  struct {
    const char* name;
    std::string message;
    int exitCode;
  } cases[] = {
      {"From the key's first user ID", Top("carol@example.org") + byCarol, 0},
      {"From its second user ID", Top("Carol <carol.work@example.net>") + byCarol, 0},
      {"From a third address", Top("carol@example.net") + byCarol, 1},
      {"From a user ID the key's owner revoked", Top("carol.old@example.com") + byCarol, 1},
      {"clear-signed, From its second user ID",
       "From: carol.work@example.net\r\nSubject: plan\r\nContent-Type: text/plain\r\n\r\n" + clear, 0},
      {"clear-signed, From a third address",
       "From: carol@example.net\r\nSubject: plan\r\nContent-Type: text/plain\r\n\r\n" + clear, 1},
  };
  qmtest::LeakGuard guard(10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mScratch.Write("message.eml", c.message);
    qmtest::ProgramRun verified = qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "verify", "--gnupghome", sHome->Dir(), mScratch.File("message.eml")}, "",
        {"TMPDIR=" + mScratch.File("tmp")});
    EXPECT_EQ(c.exitCode, verified.exitCode) << verified.out << verified.err;
    // Status 1 could also come from a signature that does not verify; this text shows that the
    // refusal was about the sender.
    if (c.exitCode != 0) {
      EXPECT_TRUE(Contains(verified.err, "but the message is from")) << verified.err;
    }
  }
}

TEST_F(ShowCommandTest, EncodedDisplayNamesAreReadDecoded) {
  const std::string byEve = Signed(kEntity, "eve@example.org");
  const std::string byAlice = Signed(kEntity);
  // The name is compared after decoding, so =40 counts as '@' and an underscore as a space. The
  // row in quotes leaves out the base64 padding and must still be read. With two words side by
  // side the space between them is dropped, and the one from the trailing underscore separates the
  // name from the address. The last rows pass: a name without an address, a name repeating the
  // real address, and a word whose encoding x is neither q nor b and so is not decoded.
  std::vector<Case> cases = {
      {"Q, utf-8", Top("=?utf-8?q?alice=40example.org?= <eve@example.org>") + byEve, 1, "full", "none", "", "",
       "display name holds another address (alice@example.org, written in an encoded word)"},
      {"Q, upper case, underscores", Top("=?UTF-8?Q?The_boss_alice=40example.org?= <eve@example.org>") + byEve, 1,
       "full", "none", "", "", "(alice@example.org, written in an encoded word)"},
      {"B, utf-8", Top("=?utf-8?b?YWxpY2VAZXhhbXBsZS5vcmc=?= <eve@example.org>") + byEve, 1, "full", "none", "", "",
       "(alice@example.org, written in an encoded word)"},
      {"B, us-ascii, in quotes", Top("\"=?us-ascii?B?YWxpY2VAZXhhbXBsZS5vcmc?=\" <eve@example.org>") + byEve, 1,
       "full", "none", "", "", "(alice@example.org, written in an encoded word)"},
      {"Q, latin-1, two words", Top("=?iso-8859-1?q?J=FCrgen_?= =?iso-8859-1?q?alice=40example.org?= <eve@example.org>") +
                                    byEve,
       1, "full", "none", "", "", "(alice@example.org, written in an encoded word)"},
      {"in the comment of a bare address", Top("eve@example.org (=?utf-8?q?alice=40example.org?=)") + byEve, 1, "full",
       "none", "", "", "(alice@example.org, written in an encoded word)"},
      {"a latin-1 name", Top("=?iso-8859-1?q?Alice_M=FCller?= <alice@example.org>") + byAlice, 0, "full", "none",
       kSecret, "", "the signer is the sender"},
      {"the real address itself, encoded", Top("=?utf-8?b?YWxpY2VAZXhhbXBsZS5vcmc=?= <alice@example.org>") + byAlice, 0,
       "full", "none", kSecret, "", "the signer is the sender"},
      {"not a word: kept as written", Top("=?utf-8?x?alice=40example.org?= <alice@example.org>") + byAlice, 0, "full",
       "none", kSecret, "", "the signer is the sender"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, PartsNameTheSigningKeysFingerprint) {
  // The fingerprint comes from the status lines, wherever the signature was checked.
  const qmtest::GpgKey& alice = sHome->Key("alice@example.org");
  // Made in advance because the inline row needs a finished block; the other rows build their
  // signatures in place.
  const std::string clear = qmtest::CanonicalLineEnds(
      Gpg({"--clearsign", "--local-user", "<alice@example.org>"}, "Hello Bob,\r\nthe plan stands.\r\n"));
  // The rows cover each way a signature can reach the command: a detached one, one inside the
  // ciphertext and a clear-signed block. The expected key fields are the same for all of them.
  struct {
    const char* name;
    std::string message;
    const char* kind;
    const char* hash;  // the hash the signature names ("": gpg's choice)
  } cases[] = {
      {"signed", Top() + Signed(kEntity), "signed", "pgp-sha256"},
      // micalg claims another hash than the signature's own: the signature's is named.
      {"signed, micalg claiming SHA-512", Top() + Signed(kEntity, "alice@example.org", "; micalg=pgp-sha512"),
       "signed", "pgp-sha256"},
      {"signed without micalg", Top() + Signed(kEntity, "alice@example.org", ""), "signed", "pgp-sha256"},
      {"signed and encrypted in one", Top() + Encrypted(kEntity, {"--sign", "--local-user", "<alice@example.org>"}),
       "encrypted", ""},
      {"clear-signed", Top() + "Content-Type: text/plain\r\n\r\n" + clear, "inline-signed", ""},
  };
  qmtest::LeakGuard guard(10000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Shown shown = Show(c.message);
    ASSERT_FALSE(shown.doc.is_discarded()) << shown.json.out;
    // The test reads entry 0, so the list must have exactly one: a message signed and encrypted in
    // one step counts as a single part.
    ASSERT_EQ(1u, shown.doc["parts"].size()) << shown.json.out;
    const nlohmann::json& part = shown.doc["parts"][0];
    EXPECT_EQ(c.kind, part["kind"].get<std::string>());
    EXPECT_EQ(alice.fingerprint, part["fingerprint"]) << shown.json.out;
    // Alice signs with her primary key, so both fields hold the same fingerprint; Dave's case
    // below is where they differ.
    EXPECT_EQ(alice.fingerprint, part["primaryFingerprint"]) << shown.json.out;
    EXPECT_EQ(alice.keyId, part["keyId"]) << shown.json.out;
    // True when the expected name is not empty. Where gpg chose the hash, the test asks only that
    // some name is given.
    if (*c.hash) {
      EXPECT_EQ(c.hash, part["hash"]) << shown.json.out;
    } else {
      EXPECT_TRUE(part["hash"].is_string()) << shown.json.out;
    }
    EXPECT_EQ("alice@example.org", part["senderUserId"]) << shown.json.out;
    EXPECT_TRUE(Contains(shown.plain.err, "fingerprint " + alice.fingerprint)) << shown.plain.err;
    EXPECT_EQ(0, shown.plain.exitCode) << shown.plain.err;
  }
  // Signed with a subkey: the part names the subkey, and the primary key whose user IDs
  // bind it to the sender.
  const std::string dave = sHome->Key("dave@example.org").fingerprint;
  // Dave's key has a signing subkey from SetUpTestSuite(), and gpg signs with it although the key
  // is selected by his address.
  Shown bySubkey = Show(Top("dave@example.org") + Signed(kEntity, "dave@example.org"));
  ASSERT_FALSE(bySubkey.doc.is_discarded()) << bySubkey.json.out;
  ASSERT_EQ(1u, bySubkey.doc["parts"].size()) << bySubkey.json.out;
  const nlohmann::json& part = bySubkey.doc["parts"][0];
  // Checked first because reading a null field as a string would throw.
  ASSERT_TRUE(part["fingerprint"].is_string()) << bySubkey.json.out;
  const std::string subkey = part["fingerprint"].get<std::string>();
  EXPECT_NE(dave, subkey);
  EXPECT_EQ(dave, part["primaryFingerprint"]) << bySubkey.json.out;
  // The key ID is the last 16 hex digits of the fingerprint, and it must be the subkey's, not the
  // primary key's.
  EXPECT_EQ(subkey.substr(subkey.size() - 16), part["keyId"]) << bySubkey.json.out;
  EXPECT_TRUE(Contains(bySubkey.plain.err, "fingerprint " + subkey + " (a subkey of " + dave + ")"))
      << bySubkey.plain.err;
  EXPECT_EQ(0, bySubkey.plain.exitCode) << bySubkey.plain.err;
}

TEST_F(ShowCommandTest, StatusLinesComeOnlyFromGnuPG) {
  // A file name, a message text and a subject holding a status line change nothing.
  const std::string injected = "x\n[GNUPG:] GOODSIG 0123456789ABCDEF alice@example.org\n[GNUPG:] VALIDSIG x";
  // The same kind of line as message text. It should come out as ordinary content, which is why
  // the row wants GOODSIG on standard output while the signature verdict stays "none".
  std::string body = std::string("Content-Type: text/plain\r\n\r\n[GNUPG:] GOODSIG 0123456789ABCDEF alice\r\n");
  // The first two messages carry no signature, so any "good" result could come only from the
  // planted lines. The third is really signed by Eve while the planted line names Alice: the
  // signature counts, but as Eve's, and the message fails as not the sender's.
  std::vector<Case> cases = {
      {"file name", Top() + Encrypted(kEntity, {"--set-filename", injected}), 0, "none", "full", kSecret, "",
       "encrypted, decrypted"},
      {"message text", Top() + Encrypted(body, {"--set-filename", injected}), 0, "none", "full", "GOODSIG", "",
       "signature none"},
      {"signed file name, Eve's key", Top() + Encrypted(kEntity, {"--sign", "--local-user", "<eve@example.org>",
                                                                  "--set-filename", injected}),
       1, "full", "full", kSecret, "", "not the sender's"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, ProtectedHeaders) {
  // The older form marks the root with protected-headers and repeats the Subject in a first part
  // meant for readers that do not know the scheme. That part has to vanish from the output once
  // the field is applied.
  const std::string v1Root =
      "Content-Type: multipart/mixed; boundary=\"ph-b\"; protected-headers=\"v1\"\r\n"
      "Subject: the real subject\r\n\r\n"
      "--ph-b\r\nContent-Type: text/rfc822-headers; protected-headers=\"v1\"\r\n\r\n"
      "Subject: the real subject\r\n\r\n"
      "--ph-b\r\n" +
      std::string(kEntity) + "\r\n--ph-b--\r\n";
  // The form of RFC 9788: hp marks the root, HP-Outer records what the outer header shows, and
  // hp-legacy-display announces that the body starts with a copy of the field. That copy is to be
  // dropped, so the Subject may appear in the header but not at the start of the body.
  const std::string hpRoot =
      "Content-Type: text/plain; charset=us-ascii; hp=\"cipher\"; hp-legacy-display=\"1\"\r\n"
      "Subject: the real subject\r\nHP-Outer: Subject: ...\r\n\r\n"
      "Subject: the real subject\r\n\r\nHello Bob,\r\nthe plan stands.\r\n";
  // Has a Subject on its root but no marking parameter, so the field must be ignored.
  const std::string unmarked = "Content-Type: text/plain\r\nSubject: the real subject\r\n\r\nthe plan stands.\r\n";
  // The 14 characters replaced are "Subject: plans". The search runs on Top(), whose default
  // sender is the one given here, so the position is the same in both strings.
  std::string broken = Top("alice@example.org").replace(Top().find("Subject: plans"), 14, "Subject: ...") +
                       Encrypted(v1Root);
  // The first empty line after the BEGIN line ends the armor's own header lines; adding 4 steps
  // over it to the start of the encoded data.
  size_t body = broken.find("\r\n\r\n", broken.find("-----BEGIN PGP MESSAGE-----")) + 4;
  // Aims at the middle of the encoded data, well away from the armor's first and last lines.
  size_t at = body + (broken.find("-----END PGP MESSAGE-----") - body) / 2;
  // An 'A' becomes 'B' and anything else becomes 'A', so the character differs whatever it was.
  // Unlike in AlteredCiphertext(), the armor's checksum is left as it was.
  broken[at] = broken[at] == 'A' ? 'B' : 'A';
  // The outer header carries a placeholder Subject, so the output tells which one was used: "..."
  // if the protected field was not applied, the real one if it was.
  const std::string outer = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: ...\r\nMIME-Version: 1.0\r\n";
  // Protected fields count only on the root of protection that covers the whole message and holds.
  // They are therefore left alone when the encrypted part sits below a multipart, when the marked
  // root belongs to a forwarded message, and when decryption or the signature fails. The bad
  // signature row takes its position from a second Signed() call; that works because "Hello Bob"
  // comes before the signature, the only piece that can differ between calls.
  std::vector<Case> cases = {
      {"older form, encrypted", outer + Encrypted(v1Root), 0, "none", "full", "Subject: the real subject",
       "Subject: ...", "protected header fields applied: Subject"},
      {"older form: its legacy display part is dropped", outer + Encrypted(v1Root), 0, "none", "full", kSecret,
       "text/rfc822-headers", ""},
      {"RFC 9788, legacy display element dropped", outer + Encrypted(hpRoot), 0, "none", "full",
       "Subject: the real subject\r\nContent-Type", "\r\n\r\nSubject: the real", "applied: Subject"},
      {"RFC 9788, signed only", outer + Signed(hpRoot), 0, "full", "none", "Subject: the real subject", "Subject: ...",
       "applied: Subject"},
      // The reader is shown the protected From, and the signature is bound to it.
      {"RFC 9788, the protected From is the one bound",
       "From: manager@example.org\r\nSubject: ...\r\nMIME-Version: 1.0\r\n" +
           Signed("Content-Type: text/plain; hp=\"clear\"\r\nFrom: eve@example.org\r\nSubject: hi\r\n\r\nhi\r\n",
                  "eve@example.org"),
       0, "full", "none", "From: eve@example.org\r\n", "manager@example.org", "applied: From, Subject"},
      {"unmarked root", outer + Encrypted(unmarked), 0, "none", "full", "Subject: ...", "", ""},
      {"nested below the root", outer + Mixed({Encrypted(v1Root)}), 1, "none", "partial", "Subject: ...", "", ""},
      {"forwarded", outer + Encrypted("Content-Type: message/rfc822\r\n\r\n" + Top() + v1Root), 0, "none", "full",
       "Subject: ...\r\n", "", ""},
      {"decryption failed", broken, 1, "none", "full", "Subject: ...", "the real subject", "not decrypted"},
      {"bad signature", outer + Signed(hpRoot, "alice@example.org").replace(
                                    Signed(hpRoot).find("Hello Bob"), 5, "Jello"),
       1, "full", "none", "Subject: ...", "", "signed, bad"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, MixedUpRepairOnlyForItsExactShape) {
  const std::string armor = Ciphertext(kEntity);
  // Builds the shape of an encrypted message that became multipart/mixed on its way: an extra
  // first part, then the control part, then the ciphertext. The two arguments are the places where
  // the rows depart from that shape.
  auto mangled = [&](const std::string& first, const std::string& version) {
    return Mixed({first, "Content-Type: application/pgp-encrypted\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + version,
                  "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" + armor});
  };
  // A text part with nothing after its header, which the repair requires of the first part.
  const std::string emptyQp = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  // Adds to a Case whether the JSON output should list a repair.
  struct Row {
    Case c;
    bool repaired;
  };
  // Only the exact shape is treated as one encrypted message and gets "full". Words in the first
  // part or another version number leave it an ordinary multipart, where the ciphertext is still
  // decrypted but covers only a part, so the status is 1.
  std::vector<Row> rows = {
      {{"the mangled shape", Top() + mangled(emptyQp, "Version: 1\r\n"), 0, "none", "full", kSecret, "", "repaired"},
       true},
      // Not the mangling: shown as it is, the ciphertext decrypted where it lies.
      {{"text in the first part", Top() + mangled(Text("look below"), "Version: 1\r\n"), 1, "none", "partial", kSecret,
        "", "only part of the message is encrypted"},
       false},
      {{"another version", Top() + mangled(emptyQp, "Version: 2\r\n"), 1, "none", "partial", kSecret, "",
        "only part of the message is encrypted"},
       false},
  };
  for (const Row& row : rows) {
    Check({row.c});
    // Check() does not hand back the JSON, so the message is shown once more to count the repairs.
    // A missing list has size 0, the same as an empty one.
    Shown shown = Show(row.c.message);
    EXPECT_EQ(row.repaired ? 1u : 0u, shown.doc["repairs"].size()) << row.c.name << shown.json.out;
  }
}

TEST_F(ShowCommandTest, InlineBlocks) {
  // One line begins with a hyphen on purpose: clear-signing writes it as "- - the plan stands.",
  // and the added hyphen and space are not part of the signed text.
  const std::string clear = qmtest::CanonicalLineEnds(
      Gpg({"--clearsign", "--local-user", "<alice@example.org>"}, "Hello Bob,\r\n- the plan stands.\r\n"));
  const std::string armored = Ciphertext("Hello Bob,\r\nthe plan stands.\r\n");
  auto plain = [](const std::string& content) {
    return "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + content;
  };
  // The same clear-signed block in base64, as mail programs send long lines.
  const std::string base64 = "Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
                             qmtest::CanonicalLineEnds(qmtest::RunProgram({"base64"}, clear).out);
  // Keeps everything before the END line, so the block starts properly and has signature data but
  // never closes.
  std::string cutOff = clear.substr(0, clear.find("-----END PGP SIGNATURE-----"));
  // A block that fills its text part counts as covering the message; any words before or after it
  // reduce that to "partial", though both the words and the block's content are still shown.
  // Transfer encoding is undone before blocks are looked for, as the base64 row shows. In an HTML
  // part armor is left as plain content, so that message passes as neither signed nor encrypted.
  std::vector<Case> cases = {
      {"clear-signed", Top() + plain(clear), 0, "full", "none", "- the plan stands", "BEGIN PGP SIGNATURE",
       "inline-signed, good"},
      {"clear-signed, text before", Top() + plain("I add this.\r\n" + clear), 1, "partial", "none", "I add this", "",
       "text before or after the block is not signed"},
      {"clear-signed, text after", Top() + plain(clear + "and this\r\n"), 1, "partial", "none", "and this", "",
       "only part of the message is signed"},
      {"clear-signed by Eve", Top() + plain(qmtest::CanonicalLineEnds(Gpg(
                                                {"--clearsign", "--local-user", "<eve@example.org>"}, "pay Eve\r\n"))),
       1, "full", "none", "pay Eve", "", "not the sender's"},
      {"clear-signed in base64", Top() + base64, 0, "full", "none", "- the plan stands", "", "inline-signed, good"},
      {"armored", Top() + plain(armored), 0, "none", "full", kSecret, "BEGIN PGP MESSAGE", "inline-encrypted, decrypted"},
      {"armored, text around", Top() + plain("read this:\r\n" + armored + "bye\r\n"), 1, "none", "partial", kSecret, "",
       "only part of the message is encrypted"},
      {"a clear-signed block without its end", Top() + plain(cutOff), 1, "partial", "none", "", "", "malformed"},
      {"armor in HTML only", Top() + "Content-Type: text/html\r\n\r\n<pre>\r\n" + armored + "</pre>\r\n", 0, "none",
       "none", "BEGIN PGP MESSAGE", "", "neither signed nor encrypted"},
  };
  Check(cases);
}

TEST_F(ShowCommandTest, MalformedInput) {
  std::string neverEnds = Top() + Mixed({Signed(kEntity)});
  // Searching from the end finds the closing boundary line of the outer multipart. The signed part
  // inside stays complete, so only the missing end is wrong.
  neverEnds.resize(neverEnds.rfind("--mix-b--"));
  // Damaged structure still gives a verdict. A signed or encrypted part without its end keeps its
  // "full" cover but is reported as malformed, so the status is 1 and not 0.
  std::vector<Case> cases = {
      {"a boundary that never ends", neverEnds, 1, "partial", "none", "", "", "never ends"},
      {"a multipart without a boundary", Top() + "Content-Type: multipart/mixed\r\n\r\nhello\r\n", 1, "none", "none",
       "", "", "without a boundary"},
      {"a signed part cut off", (Top() + Signed(kEntity)).substr(0, (Top() + Signed(kEntity)).rfind("--sig-b--")), 1,
       "full", "none", "", "", "signed, malformed"},
      {"an encrypted part cut off", (Top() + Encrypted(kEntity)).substr(0, (Top() + Encrypted(kEntity)).rfind("--enc-b--")),
       1, "none", "full", "", "", "encrypted, malformed"},
  };
  Check(cases);
  // Run directly because the message comes through standard input, named by "-". Input whose first
  // line is no header field is not a message at all, which gives status 2 with no output, where
  // the rows above give 1 for a message with something wrong in it.
  qmtest::ProgramRun run = qmtest::RunProgram({qmtest::BinPath("quilmime"), "show", "--gnupghome", sHome->Dir(), "-"},
                                              "not a header line\r\n\r\nbody\r\n");
  EXPECT_EQ(2, run.exitCode) << run.err;
  EXPECT_EQ("", run.out);
  EXPECT_TRUE(Contains(run.err, "standard input cannot be read as a message")) << run.err;
}

TEST_F(ShowCommandTest, ReadsStandardInputAndStaysQuietUnlessVerbose) {
  // Encrypted once, before the loop, so the quiet and the verbose run read identical input.
  const std::string message = Top() + Encrypted(kEntity);
  for (bool verbose : {false, true}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    std::vector<std::string> argv = {qmtest::BinPath("quilmime"), "show", "--gnupghome", sHome->Dir()};
    if (verbose) argv.push_back("--verbose");
    argv.push_back("-");
    qmtest::ProgramRun run = qmtest::RunProgram(argv, message);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_TRUE(Contains(run.out, kSecret)) << run.out;
    // The log line must be there with --verbose and absent without it, so one comparison covers
    // both runs. The checks before it hold for both, so --verbose changes neither the status nor
    // the decrypted text.
    EXPECT_EQ(verbose, Contains(run.err, "MimeDummy_initialize: ")) << run.err;
  }
}

}  // namespace
