// Taking the verifier's rebuilt clear-signed text apart, and the verify helper that checks
// its signature as a detached one over the signed part's exact bytes, with real gpg.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "engine/qeArgs.h"
#include "engine/qeClearSigned.h"
#include "qmgpg.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// The split cases expect success with this armor although "AAAA" is no real signature: splitting
// finds where the signature starts and leaves judging it to gpg, which never sees this text.
const char kArmor[] = "-----BEGIN PGP SIGNATURE-----\n\nAAAA\n-----END PGP SIGNATURE-----\n";

struct SplitCase {
  const char* name;
  std::string text;
  bool ok;
  std::string signedData;  // or the error
};

// Keep this above kSplitCases. Both are built at run time, in the order they are defined, and the
// table's entries are concatenated from this string.
const std::string kBegin = "-----BEGIN PGP SIGNED MESSAGE-----\n";

// The line break just before the armor belongs to the armor, not to the signed data: "body\n"
// gives "body", while "line two\n\n" keeps one break and gives "line two\r\n". Other LF ends
// become CR LF, but a lone CR stays as it is and still starts a line, so in "a\r- -b" the "- "
// after it is removed. Header lines are skipped whatever they say.
const SplitCase kSplitCases[] = {
    {"LfLinesBecomeCrLf", kBegin + "Hash: SHA1\n\nline one\nline two\n\n" + kArmor, true, "line one\r\nline two\r\n"},
    {"CrLfLinesStay", "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\nline one\r\n\r\n" + std::string(kArmor),
     true, "line one\r\n"},
    {"TrailingWhiteSpaceStays", kBegin + "Hash: SHA1\n\nspaces  \ntab\t\n \n\n" + kArmor, true,
     "spaces  \r\ntab\t\r\n \r\n"},
    {"DashEscapesAreUndone", kBegin + "Hash: SHA1\n\n- -- \n- -----BEGIN PGP SIGNATURE-----\na-b\n- - x\n\n" + kArmor,
     true, "-- \r\n-----BEGIN PGP SIGNATURE-----\r\na-b\r\n- x\r\n"},
    {"HashLineIsNotChecked", kBegin + "Hash: MD5\nCharset: UTF-8\n\nbody\n" + kArmor, true, "body"},
    {"EmptyContent", kBegin + "Hash: SHA1\n\n\n" + kArmor, true, ""},
    {"LoneCrStaysAndStartsALine", kBegin + "Hash: SHA1\n\na\r- -b\n" + kArmor, true, "a\r-b"},
    {"NoBeginLine", "Hash: SHA1\n\nbody\n" + std::string(kArmor), false,
     "the text does not begin with \"-----BEGIN PGP SIGNED MESSAGE-----\""},
    {"HeaderNeverEnds", kBegin + "Hash: SHA1\n", false,
     "the header lines of the signed text do not end with an empty line"},
    {"NoArmor", kBegin + "Hash: SHA1\n\nbody\n", false, "no \"-----BEGIN PGP SIGNATURE\" line follows the signed text"},
    {"ArmorInsideALineIsContent", kBegin + "Hash: SHA1\n\nsee -----BEGIN PGP SIGNATURE-----\n", false,
     "no \"-----BEGIN PGP SIGNATURE\" line follows the signed text"},
};

TEST(ClearSignedSplit, Cases) {
  for (const SplitCase& c : kSplitCases) {
    qeClearSignedParts parts;
    std::string error;
    bool ok = qeSplitClearSigned(c.text, &parts, &error);
    EXPECT_EQ(c.ok, ok) << c.name << ": " << error;
    // parts holds a result only on success; a failed split is judged by its error text, which the
    // table keeps in signedData.
    if (ok) {
      EXPECT_EQ(qmtest::Printable(c.signedData), qmtest::Printable(parts.signedData)) << c.name;
      EXPECT_EQ(0u, parts.signature.find("-----BEGIN PGP SIGNATURE")) << c.name;
      // The END line is 27 characters and its LF makes 28, so this checks that the signature runs
      // to the very end of the text. Every case that succeeds ends in kArmor, so the subtraction
      // cannot wrap.
      EXPECT_EQ(std::string("-----END PGP SIGNATURE-----\n"), parts.signature.substr(parts.signature.size() - 28))
          << c.name;
    } else {
      EXPECT_EQ(c.signedData, error) << c.name;
    }
  }
}

// The reader gives the whole text's result however the text is cut, with the signed
// bytes taken after every piece as the helper takes them.
TEST(ClearSignedSplit, EveryCutGivesTheWholeResult) {
  for (const SplitCase& c : kSplitCases) {
    qeClearSignedParts whole;
    std::string wholeError;
    bool wholeOk = qeSplitClearSigned(c.text, &whole, &wholeError);
    // Each plan is a list of piece lengths, and a fresh reader is needed for each, since a reader
    // carries its state from one Feed to the next.
    for (const qmtest::SplitPlan& plan : qmtest::Plans(c.text.size())) {
      qeClearSignedReader reader;
      std::string signedData;
      size_t at = 0;
      for (size_t length : plan.pieceLengths) {
        reader.Feed(c.text.data() + at, length);
        at += length;
        // Bytes taken here cannot be called back. The reader must therefore hold a line break
        // until it knows that no armor line follows: had it handed out the break after "body" at a
        // cut there, the sum would be "body\r\n" instead of "body".
        signedData += *reader.SignedData();
        reader.SignedData()->clear();
      }
      bool ok = reader.End();
      // End can settle bytes that were still held back, so the signed data is collected once more
      // after it.
      signedData += *reader.SignedData();
      EXPECT_EQ(wholeOk, ok) << c.name << ", " << plan.name;
      if (ok) {
        EXPECT_EQ(qmtest::Printable(whole.signedData), qmtest::Printable(signedData)) << c.name << ", " << plan.name;
        EXPECT_EQ(whole.signature, reader.Signature()) << c.name << ", " << plan.name;
      } else {
        EXPECT_EQ(wholeError, reader.Error()) << c.name << ", " << plan.name;
      }
    }
  }
}

// The text the verifier gives the program for a signed first part and its signature.
std::string Rebuild(const std::string& part, const std::string& signature, const std::string& hash,
                    const std::string& lineBreak) {
  // lineBreak is used only around the part; the part's own line ends are copied as they are, so a
  // caller who wants LF throughout passes the part through WithLf first.
  std::string text = "-----BEGIN PGP SIGNED MESSAGE-----" + lineBreak + "Hash: " + hash + lineBreak + lineBreak;
  bool lineStart = true;
  for (char c : part) {
    // A dash at a line start gets "- " before it, so "-- " becomes "- -- " and no content line can
    // pass for the armor. The start of the part counts as a line start, and so does the place
    // after either half of a CR LF.
    if (c == '-' && lineStart) text += "- ";
    text += c;
    lineStart = c == '\r' || c == '\n';
  }
  // This extra break is the one the splitter drops, so a part ending in CR LF gets its own last
  // break back.
  return text + lineBreak + signature;
}

// Every CR is dropped, which turns CR LF into LF because kPart has no CR on its own.
std::string WithLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// One home with alice's key serves all tests of the suite, while gtest makes a new fixture, and so
// a new scratch directory, for each test.
class VerifyHelperTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    sHome = nullptr;
  }

  // Signs part as a detached armored signature (text mode unless binary).
  static std::string Sign(const std::string& part, bool textMode = true) {
    qmtest::ProgramRun run = sHome->Gpg(
        textMode
            ? std::vector<std::string>{"--armor", "--detach-sign", "--textmode", "--local-user", "<alice@example.org>"}
            : std::vector<std::string>{"--armor", "--detach-sign", "--local-user", "<alice@example.org>"},
        part);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed signing is
    // recorded here and the test goes on.
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }

  // Runs the helper over text the way the engine starts it.
  qmtest::ProgramRun Helper(const std::string& text, const std::string& gpg = std::string()) {
    std::string program = gpg, error;
    // An empty gpg means the one found by the engine's own lookup; a given path is passed on
    // unchecked, which lets a test name a missing program.
    if (program.empty()) {
      EXPECT_TRUE(qeFindProgram("", "QUILMIME_GPG", "gpg", &program, &error)) << error;
    }
    // The first argument is the program the helper is to run and the rest are that program's
    // options. Status lines go to descriptor 2, so run.err holds them together with the helper's
    // own messages. TMPDIR points into the scratch directory so that TearDown can see any
    // temporary file left there.
    return qmtest::RunProgram({qmtest::BinPath("quilmime-verify-helper"), program, "--batch", "--no-tty", "--status-fd",
                               "2", "--homedir", sHome->Dir()},
                              text, {"TMPDIR=" + mScratch.Path()});
  }

  void TearDown() override { EXPECT_TRUE(mScratch.Entries().empty()) << "the helper left files behind"; }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* VerifyHelperTest::sHome = nullptr;

// The part as an RFC 3156 sender signs it: CR LF line ends, trailing white space, a line
// that must be dash-escaped in the clear-signed form.
const char kPart[] =
    "Content-Type: text/plain; charset=us-ascii\r\n\r\nTrailing white space  \r\n-- \r\nsig\t\r\n- dash\r\n";

TEST_F(VerifyHelperTest, TrailingWhiteSpaceAndAWrongHashLineVerifyGood) {
  std::string signature = Sign(kPart);
  // The signature is made over the CR LF part in both rounds. In the LF round it can only match if
  // the helper restores the CRs.
  for (const std::string& lineBreak : {std::string("\r\n"), std::string("\n")}) {
    std::string text = Rebuild(lineBreak == "\n" ? WithLf(kPart) : kPart, signature, "MD5", lineBreak);
    qmtest::ProgramRun run = Helper(text);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("[GNUPG:] GOODSIG " + sHome->Key("alice@example.org").keyId)) << run.err;
  }
}

TEST_F(VerifyHelperTest, BinarySignatureOverCrLfVerifiesFromLfText) {
  // A binary signature covers the bytes as they are, with no line end conversion by gpg, so this
  // passes only if the helper itself turns each LF back into CR LF.
  std::string text = Rebuild(WithLf(kPart), Sign(kPart, false), "SHA256", "\n");
  qmtest::ProgramRun run = Helper(text);
  EXPECT_EQ(0, run.exitCode) << run.err;
  EXPECT_NE(std::string::npos, run.err.find("[GNUPG:] GOODSIG ")) << run.err;
}

TEST_F(VerifyHelperTest, AlteredContentVerifiesBad) {
  std::string signature = Sign(kPart);
  struct {
    const char* name;
    std::string part;
  } cases[] = {
      {"one byte changed", std::string(kPart).replace(60, 1, "X")},
      {"trailing space removed", std::string(kPart).replace(std::string(kPart).find("space  "), 7, "space ")},
      {"line added", std::string(kPart) + "more\r\n"},
  };
  for (const auto& c : cases) {
    qmtest::ProgramRun run = Helper(Rebuild(c.part, signature, "SHA256", "\r\n"));
    // Exit code 1 is gpg's for a bad signature; the helper's own failures in these tests use 3 and
    // 4.
    EXPECT_EQ(1, run.exitCode) << c.name << ": " << run.err;
    EXPECT_NE(std::string::npos, run.err.find("[GNUPG:] BADSIG ")) << c.name << ": " << run.err;
  }
}

TEST_F(VerifyHelperTest, RefusesTextThatIsNotClearSigned) {
  qmtest::ProgramRun run = Helper("just some text\n");
  EXPECT_EQ(3, run.exitCode);
  // The whole of stderr is compared, so a single line from gpg would fail this.
  EXPECT_EQ(
      "quilmime-verify-helper: not a signed text: the text does not begin with \"-----BEGIN PGP SIGNED "
      "MESSAGE-----\"\n",
      run.err);
}

// gpg starts once the header lines are in, before the signature has come: a signed part
// far larger than a pipe holds reaches it whole, and a text found to have no signature
// only at its end gives the helper's message alone, with nothing from gpg.
TEST_F(VerifyHelperTest, GpgStartedBeforeTheSignatureSeesAllOfTheText) {
  std::string part = "Content-Type: text/plain\r\n\r\n";
  for (int i = 0; part.size() < 600000; ++i) part += (i % 5 ? "line " : "-- line ") + std::to_string(i) + "\r\n";
  qmtest::ProgramRun good = Helper(Rebuild(part, Sign(part), "SHA256", "\r\n"));
  EXPECT_EQ(0, good.exitCode) << good.err;
  EXPECT_NE(std::string::npos, good.err.find("[GNUPG:] GOODSIG ")) << good.err;

  // The header lines are complete, which is enough for gpg to be started, but no armor ever comes.
  qmtest::ProgramRun noArmor = Helper(kBegin + "Hash: SHA256\n\n" + part);
  EXPECT_EQ(3, noArmor.exitCode);
  EXPECT_EQ("quilmime-verify-helper: not a signed text: no \"-----BEGIN PGP SIGNATURE\" line follows the signed text\n",
            noArmor.err);
}

TEST_F(VerifyHelperTest, MissingGpgIsReported) {
  // The text is a good one, so the missing program is the only thing that can fail; exit code 4
  // sets this apart from the 3 for unusable text.
  qmtest::ProgramRun run = Helper(Rebuild(kPart, Sign(kPart), "SHA256", "\r\n"), "/nowhere/gpg");
  EXPECT_EQ(4, run.exitCode);
  EXPECT_NE(std::string::npos, run.err.find("quilmime-verify-helper: cannot run the OpenPGP program")) << run.err;
}

}  // namespace
