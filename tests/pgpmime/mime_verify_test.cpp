// The verifier over a file: channel and the library's real listeners, with a test engine
// whose program echoes what it is fed: the clear-signed text it rebuilds (hash names,
// dash escaping, line breaks), what it tells the engine and the header sink, and the
// structural checks that stop a malformed message before the engine's finish call.
// test-labels: threaded
#include <gtest/gtest.h>

#include <string>

#include "host/qhHostComponents.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"
#include "pgpmime/nsIQuilMimeVerify.h"
#include "pgpmime/nsQuilMimeVerify.h"
#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"
#include "tests/pgpmime/qmtestengine.h"

namespace {

using qmtest::TheTestEngine;

// Armor in shape only: the test engine reports the status in its Settings whatever these bytes
// are. What counts is the begin and end lines, since a signature part without them fails in Finish
// with "No armor tail found".
const char kSignature[] =
    "-----BEGIN PGP SIGNATURE-----\r\n"
    "\r\n"
    "iHUEARYKAB0WIQ\r\n"
    "=abcd\r\n"
    "-----END PGP SIGNATURE-----\r\n";

// A signed message in pieces, well formed as it stands, so that a test case changes just the piece
// it is about. The pieces differ in whether they bring their own line break, and Text() supplies
// the missing ones; a piece changed without regard to this shifts the header blocks or the
// boundary lines.
struct Message {
  std::string contentType = "multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
                            "boundary=\"sig\"";
  std::string leading;     // lines before the message's From line
  std::string topHeaders;  // more header lines of the message, before its Content-Type
  // Holds no line break, as separator does not either; Text() adds one after each. A value such as
  // "--sig \t" therefore puts its blanks at the very end of the line.
  std::string firstBoundary = "--sig";
  // Ends with a line break of its own, and Text() adds another before the separator. In MIME that
  // added break belongs to the boundary line, so the signed bytes end with "Hello\r\n".
  std::string signedPart = "Content-Type: text/plain\r\n\r\nHello\r\n";
  std::string separator = "--sig";  // the line between the two parts
  // Ends its last header line; Text() then adds the empty line that closes the header block.
  std::string signatureHeaders = "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n";
  std::string signature = kSignature;
  // Brings its own line break, unlike firstBoundary and separator.
  std::string closing = "--sig--\r\n";

  // The order carries meaning: leading stands before the From line and so becomes the first line
  // of the file, and topHeaders stand before the built-in Content-Type, so a Content-Type put
  // there is the first of two.
  std::string Text() const {
    return leading + "From: a@example.org\r\n" + topHeaders + "Content-Type: " + contentType + "\r\n\r\n" +
           "This is an OpenPGP/MIME signed message.\r\n" + firstBoundary + "\r\n" + signedPart + "\r\n" + separator +
           "\r\n" + signatureHeaders + "\r\n" + signature + "\r\n" + closing;
  }
};

// The text expected at the engine for a signed part that is already dash-escaped. The break added
// after the part is the one OpenPGP does not count as signed text, so a part ending in "Hello\r\n"
// is followed by an empty line and then the armor.
std::string ClearSigned(const char* hash, const std::string& escapedPart, const char* signature = kSignature) {
  return std::string("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: ") + hash + "\r\n\r\n" + escapedPart + "\r\n" +
         signature;
}

// Shares one scratch directory and one trace log across the suite. The engine is shared by the
// whole process, so its settings and records carry over from one verification to the next unless
// Reset() is called between them.
class MimeVerifyTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    // Registers with replacement on, so from here the engine's contract ID leads to the test
    // engine, whatever held it before. It comes after the library's module and the host components
    // for that reason.
    qmtest::RegisterTestEngine();
    sScratch = new qmtest::ScratchDir();
    // The log file lives in the scratch directory, which must therefore exist first. Take()
    // returns what was added since the previous Take(), so a test that reads the log sees earlier
    // tests' lines too unless someone took them.
    sTrace = new qmtest::TraceCapture("nsQuilMimeVerify", sScratch->File("verify.log"));
  }
  static void TearDownTestSuite() {
    delete sTrace;
    delete sScratch;
  }
  // Sets the state that tests without a setup of their own rely on, such as the line feed and
  // no-window tests: an echo program in the engine and a log already read up to its present end.
  void WarmUp() override {
    nsCOMPtr<nsISupports> ipc = do_GetService(NS_IPCSERVICE_CONTRACTID);
    TheTestEngine()->Reset();
    // Reset() leaves the program list empty, and the engine's start call reads its first entry.
    // Each Reset() thus has to be followed by a program, unless the settings make the start call
    // return before it gets that far.
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    sTrace->Take();
  }
  void TearDown() override {
    // Drops the engine's tee, and with it the listener the tee holds, before the base class's
    // TearDown runs.
    TheTestEngine()->Reset();
    qmtest::LeakCheckedTest::TearDown();
  }

  // Verifies text from a file through a window whose sink collects the result; the
  // verifier's result of Init in *initRv.
  void Verify(const std::string& text, qmtest::ResultWindow* window, nsresult* initRv = nullptr,
              PRBool subPartTreatment = PR_FALSE, std::string* refusal = nullptr) {
    std::string path = sScratch->File("message.eml");
    // Each call overwrites the same file, which is fine because the queue is run until idle before
    // Verify returns.
    sScratch->Write("message.eml", text);
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    ASSERT_TRUE(io);
    nsCOMPtr<nsIURI> uri;
    // A failed ASSERT here leaves just this function; the calling test goes on. That is why
    // callers give initRv and refusal start values that no success would produce.
    ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(path.c_str()), getter_AddRefs(uri)));
    nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID);
    ASSERT_TRUE(verifier);
    // Init opens the reading but its result says nothing about the message: the malformed cases
    // below get NS_OK here and fail later, while the queue runs.
    nsresult rv = verifier->Init(uri, window ? window->window.get() : nullptr, nsCString("msg-uri"), PR_TRUE,
                                 subPartTreatment);
    if (initRv) *initRv = rv;
    // When the caller wants the refusal, this reference is kept so the verifier can still be asked
    // after the channel has let go of it.
    if (!refusal) verifier = nullptr;  // the channel keeps it alive while it reads
    // The channel's steps and the verifier's callbacks happen inside this call. Results, the
    // engine's records and the refusal are complete once it returns.
    qmtest::RunUntilIdle();
    if (refusal) {
      nsCString words;
      EXPECT_EQ(NS_OK, verifier->GetRefusal(words));
      refusal->assign(words.get(), words.Length());
    }
  }

  static qmtest::ScratchDir* sScratch;
  static qmtest::TraceCapture* sTrace;
};
qmtest::ScratchDir* MimeVerifyTest::sScratch = nullptr;
qmtest::TraceCapture* MimeVerifyTest::sTrace = nullptr;

// Follows one good message from file to sink for each hash name: the text the program was fed, the
// arguments of the engine's start and finish calls, and the single result delivered. Mixed-case
// values such as "Pgp-Sha384" must still give the upper-case name in the Hash line.
TEST_F(MimeVerifyTest, RebuildsTheClearSignedTextForEveryHashName) {
  struct Case {
    const char* micalg;
    const char* hash;
  };
  // The SHA-2 names are what GnuPG and other clients send today.
  const Case cases[] = {
      {"pgp-md5", "MD5"},         {"pgp-sha1", "SHA1"},     {"PGP-SHA1", "SHA1"},     {"pgp-ripemd160", "RIPEMD160"},
      {"pgp-sha224", "SHA224"},   {"pgp-sha256", "SHA256"}, {"Pgp-Sha384", "SHA384"}, {"pgp-sha512", "SHA512"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.micalg);
    // Clears the counts of the previous case; without this the second case would see two starts
    // and two finishes.
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    Message message;
    // The micalg value is quoted here and bare in Message's default, so both spellings of the
    // parameter are covered.
    message.contentType = std::string("multipart/signed; micalg=\"") + c.micalg +
                          "\"; protocol=\"application/pgp-signature\"; boundary=\"sig\"";
    qmtest::ResultWindow window;
    Verify(message.Text(), &window);
    std::string expected = ClearSigned(c.hash, "Content-Type: text/plain\r\n\r\nHello\r\n");
    // ProgramInput() is really the program's output, copied by the tee on its way to the
    // verifier's listener. It equals the input because the program echoes.
    EXPECT_EQ(expected, TheTestEngine()->ProgramInput());

    qmtest::TestEngine::Record& got = TheTestEngine()->got;
    EXPECT_EQ(1, got.starts);
    EXPECT_TRUE(got.signatureOnly);
    EXPECT_TRUE(got.skipOutput);
    EXPECT_TRUE(got.noProxy);
    EXPECT_TRUE(got.hadListener);
    // The checks on the finish call depend on this one, because Record starts with
    // finishSkipOutput already true; one finish call shows that the value was written by the
    // verifier's arguments.
    EXPECT_EQ(1, got.finishes);
    EXPECT_EQ(QP_DECRYPT_PGP_MIME, got.finishFlags);
    // The echo program returns as many bytes as it was given, so the output length the verifier
    // counted must equal the length of the rebuilt text.
    EXPECT_EQ((PRInt32)expected.size(), got.outputLength) << "the program's output was counted, all of it";
    EXPECT_TRUE(got.finishSignatureOnly);
    EXPECT_TRUE(got.finishSkipOutput);

    const std::vector<qhCryptoResultSink::Result>& results = window.sink->Results();
    ASSERT_EQ(1u, results.size());
    EXPECT_STREQ("msg-uri", results[0].uriSpec.get());
    // The exit code is that of the echo program itself; the status and the detail text are the
    // defaults in the engine's Settings, passed through the verifier unchanged.
    EXPECT_EQ(0, results[0].exitCode);
    EXPECT_EQ(QP_STATUS_GOOD_SIGNATURE, results[0].statusFlags);
    EXPECT_STREQ("Good signature from Tester", NS_ConvertUTF16toUTF8(results[0].resultDetail1).get());
  }
}

// The lookup ignores case but needs the "pgp-" prefix, so "sha256" has no name. An unknown value
// gives a null pointer, which OnStartRequest turns into the "contentMicalg" error tested below.
TEST_F(MimeVerifyTest, HashNamesForMicalgValues) {
  EXPECT_STREQ("SHA256", nsQuilMimeVerify::HashNameForMicalg(nsCString("pgp-SHA256")));
  EXPECT_EQ(nullptr, nsQuilMimeVerify::HashNameForMicalg(nsCString("sha256")));
  EXPECT_EQ(nullptr, nsQuilMimeVerify::HashNameForMicalg(nsCString("pgp-sha3-256")));
  EXPECT_EQ(nullptr, nsQuilMimeVerify::HashNameForMicalg(nsCString("")));
}

// Sends whole messages through the channel, so the escaping is seen together with the boundary
// handling: the hyphen that opens the part follows a boundary line, and the armor after the part
// must stay as it is.
TEST_F(MimeVerifyTest, EscapesOnlyHyphensThatBeginALineOfTheSignedPart) {
  struct Case {
    const char* name;
    std::string part;
    std::string escaped;
  };
  std::string longPart = "Content-Type: text/plain\r\n\r\n", longEscaped = longPart;
  for (int i = 0; i < 5000; ++i) {
    std::string line = (i % 7 ? "text line " : "-line ") + std::to_string(i) + "\r\n";
    longPart += line;
    longEscaped += (i % 7 ? "" : "- ") + line;
  }
  // A line that begins with a hyphen gets "- " in front, even when the line is the "-- " separator
  // or looks like armor. Hyphens further along a line stay. A lone CR and a lone LF both start a
  // new line, so "-a\r-b\n" becomes "- -a\r- -b\n".
  const Case cases[] = {
      {"part longer than the verifier writes at once", longPart, longEscaped},
      {"signature separator", "Content-Type: text/plain\r\n\r\nText\r\n-- \r\nMe\r\n",
       "Content-Type: text/plain\r\n\r\nText\r\n- -- \r\nMe\r\n"},
      {"hyphen inside a line", "Content-Type: text/plain\r\n\r\na - b --c\r\n",
       "Content-Type: text/plain\r\n\r\na - b --c\r\n"},
      {"armor-like line", "Content-Type: text/plain\r\n\r\n-----BEGIN PGP MESSAGE-----\r\n",
       "Content-Type: text/plain\r\n\r\n- -----BEGIN PGP MESSAGE-----\r\n"},
      {"hyphen at the very start", "-x: y\r\n\r\nz", "- -x: y\r\n\r\nz"},
      {"lone line feeds and carriage returns", "Content-Type: text/plain\n\n-a\r-b\n", "Content-Type: text/plain\n\n- -a\r- -b\n"},
      {"long part across pieces", "Content-Type: text/plain\r\n\r\n" + std::string(3000, 'x') + "\r\n-y\r\n",
       "Content-Type: text/plain\r\n\r\n" + std::string(3000, 'x') + "\r\n- -y\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    Message message;
    message.signedPart = c.part;
    qmtest::ResultWindow window;
    Verify(message.Text(), &window);
    // The armor's own hyphens pass unescaped.
    EXPECT_EQ(ClearSigned("SHA256", c.escaped), TheTestEngine()->ProgramInput());
    EXPECT_EQ(1u, window.sink->Results().size());
  }
}

// The escaping step alone, under every cut: a hyphen that opens a piece begins a line
// exactly when the piece before ended with a line break.
TEST(MimeVerifyEscaping, EveryCutEscapesAsTheWhole) {
  struct Case {
    const char* name;
    std::string part;
    std::string escaped;
  };
  // The escaped text is written out for the uncut part, and each way of cutting must give the
  // same. In "a---\r\n---b-\r-c\n--" the three runs that open lines gain "- "; the runs after "a"
  // and "b" do not.
  const Case cases[] = {
      {"hyphen lines", "-a\r\n-b\n-c\r-d", "- -a\r\n- -b\n- -c\r- -d"},
      {"hyphens inside lines", "a-b\r\nc--\r\n", "a-b\r\nc--\r\n"},
      {"runs of hyphens and breaks", "--\r\n\r\n---\n-\n", "- --\r\n\r\n- ---\n- -\n"},
      {"no hyphen", "text\r\nmore text\r\n", "text\r\nmore text\r\n"},
      {"hyphen runs inside and at the start of lines", "a---\r\n---b-\r-c\n--",
       "a---\r\n- ---b-\r- -c\n- --"},
  };
  for (const Case& c : cases) {
    // Each plan cuts the same part into pieces of other lengths, so a cut can fall inside a run of
    // hyphens, between CR and LF, or between a line break and the hyphen after it.
    for (const qmtest::SplitPlan& plan : qmtest::Plans(c.part.size())) {
      // Starts true because the part begins a line. It then lives across the pieces of one plan:
      // with a cut after "-a\r\n", the first call leaves it true and the "-" that opens the next
      // piece is escaped; with a cut after the "c" of "c--", it is false and the "-" is not.
      PRBool atLineStart = PR_TRUE;
      nsCString out;
      size_t at = 0;
      for (size_t length : plan.pieceLengths) {
        nsQuilMimeVerify::AppendEscaped(c.part.data() + at, (PRUint32)length, &atLineStart, &out);
        // Moves to the next piece, whose first byte is the one straight after the last byte handed
        // over.
        at += length;
      }
      EXPECT_EQ(qmtest::Printable(c.escaped), qmtest::Printable(std::string(out.get(), out.Length())))
          << c.name << ", " << plan.name;
    }
  }
}

// Strips each CR from both the message and the expected text. The lines the verifier adds itself,
// such as the Hash line, must then end in LF as well, or the comparison fails.
TEST_F(MimeVerifyTest, LineFeedMessageKeepsItsOwnLineBreaks) {
  Message message;
  std::string text = message.Text();
  std::string lf;
  for (char c : text)
    if (c != '\r') lf += c;
  qmtest::ResultWindow window;
  Verify(lf, &window);
  std::string expected = ClearSigned("SHA256", "Content-Type: text/plain\r\n\r\nHello\r\n");
  std::string expectedLf;
  for (char c : expected)
    if (c != '\r') expectedLf += c;
  EXPECT_EQ(expectedLf, TheTestEngine()->ProgramInput());
  EXPECT_EQ(1u, window.sink->Results().size());
}

// Each case breaks one thing in a good message and states how far the verifier gets. The "Finish"
// in the log lines is the verifier's own method; the engine's finish call is counted in
// got.finishes and must stay at zero in each case.
TEST_F(MimeVerifyTest, MalformedMessagesFailBeforeTheEngineFinishes) {
  struct Case {
    const char* name;
    Message message;
    // 0 when the top header block or the search for a boundary line already fails, 1 when the
    // fault lies in a part, which is read after the program has been started.
    int starts;           // the program was started
    const char* logLine;  // the check that failed
    std::string refusal;  // what GetRefusal says
  };
  std::vector<Case> cases;
  // Adds a failure for which GetRefusal is expected to give no words; refuse builds on it for the
  // cases where it gives some.
  auto add = [&](const char* name, int starts, const char* logLine, auto change) {
    Case c{name, Message(), starts, logLine, ""};
    change(c.message);
    cases.push_back(c);
  };
  // A refusal: its words are the log line's after "ERROR ".
  auto refuse = [&](const char* name, int starts, const char* logLine, auto change) {
    add(name, starts, logLine, change);
    std::string line = logLine;
    // The 6 skips "ERROR " itself, and the 1 taken off below drops the final line break. From
    // "...OnStartRequest: ERROR its first line is not a header line\n" this leaves "its first line
    // is not a header line".
    size_t words = line.find("ERROR ") + 6;
    cases.back().refusal = line.substr(words, line.size() - words - 1);
  };
  add("not signed", 0, "nsQuilMimeVerify::OnStartRequest: ERROR contentType=multipart/mixed\n",
      [](Message& m) { m.contentType = "multipart/mixed; boundary=\"sig\""; });
  add("S/MIME signed", 0, "nsQuilMimeVerify::OnStartRequest: ERROR contentProtocol=application/pkcs7-signature\n",
      [](Message& m) {
        m.contentType = "multipart/signed; micalg=sha-256; protocol=\"application/pkcs7-signature\"; boundary=sig";
      });
  // The same value for which HashNameForMicalg returns null: without a hash name there is no Hash
  // line to write, so the program is not started.
  add("unknown micalg", 0, "nsQuilMimeVerify::OnStartRequest: ERROR contentMicalg='pgp-sha3-256'\n", [](Message& m) {
    m.contentType = "multipart/signed; micalg=pgp-sha3-256; protocol=\"application/pgp-signature\"; boundary=sig";
  });
  add("no boundary parameter", 0, "nsQuilMimeVerify::OnStartRequest: ERROR no content boundary\n", [](Message& m) {
    m.contentType = "multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"";
  });
  // Only "--" + the declared boundary delimits a part: "--other" is preamble, so the
  // signature part is read as the signed one, and the part after it has no header block.
  add("first part under another boundary", 1, "nsQuilMimeVerify::OnStartRequest: ERROR innerContentType=\n",
      [](Message& m) { m.firstBoundary = "--other"; });
  // "--sigx" and "--sig-other" merely begin with the boundary and "--sig--" is the closing form,
  // so no line equals "--sig". The first part never opens, and the program is not started.
  add("no line is the boundary line", 0, "nsQuilMimeVerify::OnStartRequest: ERROR no boundary line --sig\n",
      [](Message& m) {
        m.firstBoundary = "--sigx";
        m.separator = "--sig-other";
        m.closing = "--sig--\r\n";
      });
  // The top headers are sound, so the program is running before the second part's type is seen.
  add("second part not a signature", 1, "nsQuilMimeVerify::OnStartRequest: ERROR innerContentType=text/plain\n",
      [](Message& m) { m.signatureHeaders = "Content-Type: text/plain\r\n"; });
  add("signature part without armor", 1, "nsQuilMimeVerify::Finish: ERROR No armor tail found\n",
      [](Message& m) { m.signature = "no armor here\r\n"; });
  add("cut off before the closing boundary", 1, "nsQuilMimeVerify::Finish: ERROR endBoundary=\n",
      [](Message& m) { m.closing = ""; });
  // A delimiter line is the boundary and nothing more than blanks: a line that only
  // begins with it is text of the signed part, as the host's MIME library reads it.
  refuse("signed part ended by a longer line", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part ends at '--sig-not-the-boundary', a line that is not its "
         "boundary line\n",
         [](Message& m) { m.separator = "--sig-not-the-boundary"; });
  refuse("signed part ended by the boundary and text", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part ends at '--sig and more', a line that is not its boundary "
         "line\n",
         [](Message& m) { m.separator = "--sig and more"; });
  // The first part ended properly, so this shows up in the check of what follows the signature:
  // "--sig--x" is no closing boundary, and the log gives the text found in its place.
  add("signature part ended by a longer line", 1, "nsQuilMimeVerify::Finish: ERROR endBoundary=\r\n--sig--x\r\n",
      [](Message& m) { m.closing = "--sig--x\r\n"; });
  // Two of a field that a header block holds once, in each of the three blocks.
  refuse("two Content-Type fields at the top", 0,
         "nsQuilMimeVerify::OnStartRequest: ERROR its header block has two Content-Type fields\n",
         [](Message& m) { m.topHeaders = "Content-Type: multipart/mixed; boundary=\"sig\"\r\n"; });
  // The second field differs in case and has a blank before its colon, and still counts as the
  // same field.
  refuse("two MIME-Version fields at the top", 0,
         "nsQuilMimeVerify::OnStartRequest: ERROR its header block has two MIME-Version fields\n",
         [](Message& m) { m.topHeaders = "MIME-Version: 1.0\r\nmime-version : 1.0\r\n"; });
  refuse("two Content-Type fields in the signed part", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part's header block has two Content-Type fields\n",
         [](Message& m) { m.signedPart = "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nHello\r\n"; });
  // The two fields are not neighbours, their names differ in case, and the second has its value on
  // a folded line; they must be found as a pair all the same.
  refuse("two Content-Transfer-Encoding fields in the signed part", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part's header block has two Content-Transfer-Encoding fields\n",
         [](Message& m) {
           m.signedPart = "Content-Transfer-Encoding: 7bit\r\nContent-Type: text/plain\r\n"
                          "Content-transfer-encoding:\r\n base64\r\n\r\nSGVsbG8=\r\n";
         });
  // Text/plain by itself is stopped in OnStartRequest, as the case above shows. With the signature
  // type as the second field the part gets past that check, and the count of fields in Finish has
  // to catch it.
  refuse("two Content-Type fields in the signature part", 1,
         "nsQuilMimeVerify::Finish: ERROR the signature part's header block has two Content-Type fields\n",
         [](Message& m) { m.signatureHeaders = "Content-Type: text/plain\r\nContent-Type: application/pgp-signature\r\n"; });
  // A CR alone ends a line as well.
  refuse("two Content-Type fields on lines ended by a CR alone", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part's header block has two Content-Type fields\n",
         [](Message& m) { m.signedPart = "Content-Type: text/plain\rContent-Type: text/html\r\rHello\r\n"; });
  // A display shows a message whose first line is no header line as plain text, whole.
  refuse("a first line that is not a header line", 0,
         "nsQuilMimeVerify::OnStartRequest: ERROR its first line is not a header line\n",
         [](Message& m) { m.leading = "not a header\r\n"; });
  // A line that begins with a blank continues the header line before it, and here there is none to
  // continue.
  refuse("a first line that begins with a blank", 0,
         "nsQuilMimeVerify::OnStartRequest: ERROR its first line is not a header line\n",
         [](Message& m) { m.leading = " X-Folded: x\r\n"; });
  // Header blocks larger than the verifier reads.
  refuse("a header block past 16000 bytes", 0,
         "nsQuilMimeVerify::OnStartRequest: ERROR its header block is too large: it does not end within 16000 bytes\n",
         [](Message& m) { m.topHeaders = "X-Long: " + std::string(16000, 'h') + "\r\n"; });
  refuse("a signed part's header block past 16000 bytes", 1,
         "nsQuilMimeVerify::Finish: ERROR the signed part's header block is too large: it does not end within 16000 bytes\n",
         [](Message& m) {
           m.signedPart = "X-Long: " + std::string(16000, 'h') + "\r\nContent-Type: text/plain\r\n\r\nHello\r\n";
         });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    qmtest::ResultWindow window;
    // A value Init should not return, so that a Verify that gave up before calling Init is
    // noticed.
    nsresult initRv = NS_ERROR_UNEXPECTED;
    std::string refusal;
    // Passing refusal also keeps the verifier alive to the end of the reading, since the words are
    // asked from it afterwards.
    Verify(c.message.Text(), &window, &initRv, PR_FALSE, &refusal);
    EXPECT_EQ(NS_OK, initRv) << "reading began";
    EXPECT_EQ(c.refusal, refusal);
    EXPECT_EQ(c.starts, TheTestEngine()->got.starts);
    EXPECT_EQ(0, TheTestEngine()->got.finishes);
    EXPECT_TRUE(window.sink->Results().empty());
    // Taken in each pass, so a case cannot be satisfied by a line that an earlier case logged.
    std::string log = sTrace->Take();
    EXPECT_NE(std::string::npos, log.find(c.logLine)) << log;
  }
}

// What a delimiter line may carry and still be one, and header blocks that are sound.
TEST_F(MimeVerifyTest, DelimiterLinesMayEndInBlanks) {
  struct Case {
    const char* name;
    Message message;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, auto change) {
    Case c{name, Message()};
    change(c.message);
    cases.push_back(c);
  };
  add("blanks after every boundary", [](Message& m) {
    m.firstBoundary = "--sig \t";
    m.separator = "--sig\t ";
    m.closing = "--sig--   \r\n";
  });
  // The once-only rule holds per block, not per message. "X-Content-Type" is another field, and
  // the "Content-Type:" after the empty line is body text, so neither counts as a second one.
  add("one of each once-only field in each block", [](Message& m) {
    m.topHeaders = "MIME-Version: 1.0\r\nContent-Transfer-Encoding: 7bit\r\n";
    m.signedPart = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: 7bit\r\n"
                   "X-Content-Type: text/html\r\n\r\nContent-Type: in the body\r\n";
  });
  // The part opens with the empty line, so it has no header fields; the signature covers that
  // empty line too, and it must reach the engine.
  add("a signed part without a header block", [](Message& m) { m.signedPart = "\r\nHello\r\n"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    qmtest::ResultWindow window;
    Verify(c.message.Text(), &window);
    // The part can be compared without escaping since no line in these parts begins with a hyphen.
    EXPECT_EQ(ClearSigned("SHA256", c.message.signedPart), TheTestEngine()->ProgramInput());
    EXPECT_EQ(1u, window.sink->Results().size()) << sTrace->Take();
  }
}

// Messages that end before the header search gives up are not refused as too large.
TEST_F(MimeVerifyTest, ShortMessagesWithoutAHeaderBlockAreNotTooLarge) {
  // The last text has no line break at all, yet its 15000 bytes stay under the 16000 limit: the
  // message ends before the limit is reached, and the failure is a missing content type.
  const std::string cases[] = {"", "Subject: no empty line follows\r\n--sig\r\n", std::string(15000, 'x')};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size());
    qmtest::ResultWindow window;
    // Replaced when Verify gets as far as asking for the refusal, so the check below also shows
    // that it did.
    std::string refusal = "not asked";
    Verify(text, &window, nullptr, PR_FALSE, &refusal);
    EXPECT_EQ("", refusal);
    EXPECT_TRUE(window.sink->Results().empty());
    EXPECT_NE(std::string::npos, sTrace->Take().find("nsQuilMimeVerify::OnStartRequest: ERROR contentType=\n"));
  }
}

// A failing program is still a finished verification: the verifier logs the exit code as an error,
// but the result goes to the sink with that code and the engine's status.
TEST_F(MimeVerifyTest, ResultOfAFailingProgramReachesTheSink) {
  TheTestEngine()->set.program = {qmtest::ChildPath(), "echo", "--", "exit", "1"};
  TheTestEngine()->set.statusFlags = QP_STATUS_BAD_SIGNATURE;
  qmtest::ResultWindow window;
  Verify(Message().Text(), &window);
  ASSERT_EQ(1u, window.sink->Results().size());
  EXPECT_EQ(1, window.sink->Results()[0].exitCode);
  EXPECT_EQ(QP_STATUS_BAD_SIGNATURE, window.sink->Results()[0].statusFlags);
  EXPECT_NE(std::string::npos, sTrace->Take().find("nsQuilMimeVerify::Finish: ERROR EXIT 1\n"));
}

// With no window there is neither a prompter to hand to the engine nor a sink to fill, but the
// engine's start and finish calls must still be made.
TEST_F(MimeVerifyTest, WithoutAWindowVerificationStillRuns) {
  Verify(Message().Text(), nullptr);
  EXPECT_EQ(1, TheTestEngine()->got.finishes);
  EXPECT_EQ(nullptr, TheTestEngine()->got.prompter);
}

TEST_F(MimeVerifyTest, EngineThatStartsNothingStopsTheVerifier) {
  struct Case {
    const char* name;
    nsresult startResult;
    bool giveTransport;
  };
  // No program is set after Reset(), which works because both settings make the start call return
  // before it reads the program list. In the second case the engine reports NS_OK with a null
  // transport, so the verifier has to check the pointer as well as the result.
  const Case cases[] = {{"start fails", NS_ERROR_FILE_EXECUTION_FAILED, false}, {"no transport", NS_OK, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.startResult = c.startResult;
    TheTestEngine()->set.giveTransport = c.giveTransport;
    qmtest::ResultWindow window;
    Verify(Message().Text(), &window);
    EXPECT_EQ(1, TheTestEngine()->got.starts);
    EXPECT_EQ(0, TheTestEngine()->got.finishes);
    EXPECT_TRUE(window.sink->Results().empty());
  }
}

TEST_F(MimeVerifyTest, PartOfALargerMessageWithSubPartTreatment) {
  qmtest::ResultWindow window;
  // The first line is the outer message's boundary, not a header line, which the malformed cases
  // show to be a ground for refusal. With subPartTreatment on, the message inside is verified as
  // usual.
  Verify("--outer\r\n" + Message().Text(), &window, nullptr, PR_TRUE);
  EXPECT_EQ(ClearSigned("SHA256", "Content-Type: text/plain\r\n\r\nHello\r\n"), TheTestEngine()->ProgramInput());
  EXPECT_EQ(1u, window.sink->Results().size());
}

// The verifier's own listener face, driven directly: its call-order rules.
TEST_F(MimeVerifyTest, ListenerFaceRefusesCallsOutOfOrder) {
  nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID);
  nsCOMPtr<nsIStreamListener> listener = do_QueryInterface(verifier.get());
  ASSERT_TRUE(listener);
  // Before Init each of the three listener calls has to fail by its own check; the null arguments
  // are not the reason for the error.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, listener->OnStartRequest(nullptr, nullptr));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, listener->OnDataAvailable(nullptr, nullptr, nullptr, 0, 0));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, listener->OnStopRequest(nullptr, nullptr, NS_OK));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, verifier->Init(nullptr, nullptr, nsCString(), PR_FALSE, PR_FALSE));
  nsCOMPtr<nsIRequestObserver> observer = do_QueryInterface(verifier.get());
  // A stream listener is also a request observer, so asking for either interface must lead to the
  // same object part, not to a second base of the same kind.
  EXPECT_EQ(static_cast<nsIRequestObserver*>(listener.get()), observer.get());
}

TEST_F(MimeVerifyTest, SecondStopDoesNothingAndThirdStartFails) {
  // The whole message read, the verifier is told once more that a part starts and stops.
  std::string path = sScratch->File("again.eml");
  // Written here instead of through Verify, because the test needs the verifier itself after the
  // reading has ended.
  sScratch->Write("again.eml", Message().Text());
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(path.c_str()), getter_AddRefs(uri)));
  qmtest::ResultWindow window;
  nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID);
  ASSERT_EQ(NS_OK, verifier->Init(uri, window.window, nsCString("again"), PR_FALSE, PR_FALSE));
  qmtest::RunUntilIdle();
  ASSERT_EQ(1u, window.sink->Results().size());
  nsCOMPtr<nsIStreamListener> listener = do_QueryInterface(verifier.get());
  // The verifier has finished, so a further stop succeeds without a second engine finish call or a
  // second result.
  EXPECT_EQ(NS_OK, listener->OnStopRequest(nullptr, nullptr, NS_OK));
  // The message's two parts used up the two starts a verifier accepts; this is the third.
  EXPECT_EQ(NS_ERROR_FAILURE, listener->OnStartRequest(nullptr, nullptr));
  EXPECT_EQ(1u, window.sink->Results().size());
  EXPECT_EQ(1, TheTestEngine()->got.finishes);
}

// Real signatures, checked by `quilmime verify` with gpg: messages that a display would
// show one way and the verifier would read another must not come out as a good signature.
class MimeVerifyGpgTest : public qmtest::LeakCheckedTest {
 protected:
  // Makes one key home for the whole suite; each test only reads from it or signs with its key.
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"alice@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() { delete sHome; }

  // Signs the exact bytes of the entity, which must then stand unchanged in the message. The
  // armor's line breaks are made uniform so that it fits the message around it.
  static std::string Sign(const std::string& entity) {
    qmtest::ProgramRun run =
        sHome->Gpg({"--armor", "--detach-sign", "--digest-algo", "SHA256", "--local-user", "<alice@example.org>"}, entity);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return qmtest::CanonicalLineEnds(run.out);
  }

  // The pieces around a signed part, like Message above but split differently: signaturePart holds
  // its header block including the empty line, and closing has no line break, which Frame adds.
  struct Framing {
    std::string topHeaders;
    std::string firstBoundary = "--sig-b";
    std::string separator = "--sig-b";
    std::string signaturePart = "Content-Type: application/pgp-signature\r\n\r\n";
    std::string closing = "--sig-b--";
  };
  // The break added after entity belongs to the boundary line and is not covered by the signature,
  // so entity goes in exactly as it was signed.
  static std::string Frame(const std::string& entity, const std::string& signature, const Framing& f) {
    return "From: alice@example.org\r\n" + f.topHeaders +
           "Content-Type: multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; "
           "boundary=\"sig-b\"\r\n\r\n" +
           f.firstBoundary + "\r\n" + entity + "\r\n" + f.separator + "\r\n" + f.signaturePart + signature + "\r\n" +
           f.closing + "\r\n";
  }

  // Goes through the command-line program and real gpg instead of the test engine, so the exit
  // code and output are what a user would get.
  qmtest::ProgramRun Verify(const std::string& message) {
    mScratch.Write("signed.eml", message);
    return qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "verify", "--gnupghome", sHome->Dir(), mScratch.File("signed.eml")});
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* MimeVerifyGpgTest::sHome = nullptr;

TEST_F(MimeVerifyGpgTest, MessagesReadTwoWaysAreNotGoodSignatures) {
  const std::string entity = "Content-Type: text/plain\r\n\r\nHello Bob\r\n";
  const std::string signature = Sign(entity);
  // Has both fields inside the signed bytes, so its signature is valid and the refusal can come
  // from the header block alone.
  const std::string twoTypes = "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\n<p>Hello Bob</p>\r\n";
  struct Case {
    const char* name;
    std::string message;
    int exitCode;
    const char* why;  // for a refusal, what quilmime says
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, int exitCode, const char* why, const std::string& signedEntity, auto change) {
    Framing framing;
    change(framing);
    // A changed entity gets a signature of its own. The signatures therefore match the intended
    // parts in each case, and a refusal is due to how the message is put together.
    cases.push_back(Case{name, Frame(signedEntity, signedEntity == entity ? signature : Sign(signedEntity), framing),
                         exitCode, why});
  };
  // The control: it shows that the key, the signature and the framing are good before the cases
  // that alter them.
  add("well formed", 0, "", entity, [](Framing&) {});
  add("boundary lines with blanks after them", 0, "", entity, [](Framing& f) {
    f.firstBoundary = "--sig-b  ";
    f.separator = "--sig-b\t";
    f.closing = "--sig-b-- ";
  });
  // A display reads the signed part on through the near miss and shows the injected
  // text as part of it.
  add("text after a line that only begins with the boundary", 2,
      "is refused: the signed part ends at '--sig-b-not-the-boundary', a line that is not its boundary line", entity,
      [](Framing& f) {
    f.separator = "--sig-b-not-the-boundary";
    // The injected text stands after the signature part's empty line and before the armor, so the
    // armor is still found. The near-miss boundary line is what has to stop this message.
    f.signaturePart = "Content-Type: application/pgp-signature\r\n\r\nInjected text, shown as signed\r\n";
  });
  // A display takes the first Content-Type and shows both parts as a plain mixed message.
  add("two Content-Type fields at the top", 2, "is refused: its header block has two Content-Type fields", entity,
      [](Framing& f) { f.topHeaders = "Content-Type: multipart/mixed; boundary=\"sig-b\"\r\n"; });
  add("two Content-Type fields in the signed part", 2,
      "is refused: the signed part's header block has two Content-Type fields", twoTypes, [](Framing&) {});
  add("two Content-Type fields in the signature part", 2,
      "is refused: the signature part's header block has two Content-Type fields", entity, [](Framing& f) {
    f.signaturePart = "Content-Type: text/plain\r\nContent-Type: application/pgp-signature\r\n\r\n";
  });
  // The padding field is longer than 16000 bytes by itself, and it stands before the Content-Type,
  // so the fields that matter lie beyond what the verifier reads.
  add("a header block larger than the verifier reads", 2,
      "is refused: its header block is too large: it does not end within 16000 bytes", entity,
      [](Framing& f) { f.topHeaders = "X-Padding: " + std::string(16000, 'p') + "\r\n"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun run = Verify(c.message);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.out << run.err;
    if (c.exitCode == 0) {
      // Position 0, so the verdict must be the first thing printed, not a phrase somewhere in the
      // output.
      EXPECT_EQ(0u, run.out.find("Good signature from \"alice@example.org\"")) << run.out;
    } else {
      // On a refusal standard output stays empty and the reason goes to the error output, so a
      // script that reads the output alone cannot find a verdict there.
      EXPECT_EQ("", run.out);
      EXPECT_NE(std::string::npos, run.err.find(c.why)) << run.err;
    }
  }
}

}  // namespace
