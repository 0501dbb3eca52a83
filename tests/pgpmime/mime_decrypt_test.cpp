// The decryptor with the library's real buffer, filter and transport, and a test engine
// whose program echoes what it is fed, so the "plaintext" is exactly the encrypted data
// the decryptor kept: the part filter, the spill to the temporary file, the prompter and
// header-sink lookups, the verdict that alone lets the plaintext out, and the failures
// that finalize it.
// test-labels: threaded
#include <gtest/gtest.h>
#include <prerror.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "host/qhHostComponents.h"
#include "host/qhPrompt.h"
#include "nsHostCID.h"
#include "nsIMsgMailSession.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "qmleak.h"
#include "qmscratch.h"
#include "tests/pgpmime/qmtestengine.h"

namespace {

using qmtest::TheTestEngine;

// The engine set to run program and to finish with a good decryption.
void ResetEngine(std::vector<std::string> program) {
  // Clears what an earlier case left before the new settings go in. A case that wants a bad
  // verdict must change statusFlags after calling this.
  TheTestEngine()->Reset();
  TheTestEngine()->set.program = std::move(program);
  TheTestEngine()->set.statusFlags = QP_STATUS_DECRYPTION_OKAY;
  TheTestEngine()->set.detail1.clear();
}

// The control part, which the part filter must drop: none of this text may turn up in the output.
const char kVersionPart[] = "Content-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n";

// The filter keeps the data part with its MIME headers, so the tests expect this whole string back
// and not just the armor.
std::string DataPart(const std::string& armored) {
  return "Content-Type: application/octet-stream; name=\"encrypted.asc\"\r\n\r\n" + armored;
}

std::string Armored(size_t bodyBytes) {
  std::string text = "-----BEGIN PGP MESSAGE-----\r\n\r\n";
  // A position-dependent pattern, so that lost, repeated or swapped bytes show in a comparison.
  // Index 0 gives A, 25 gives Z, 26 gives A again, 64 gives a line feed and 65 gives N.
  for (size_t i = 0; i < bodyBytes; ++i) text += (i % 65 == 64) ? '\n' : (char)('A' + i % 26);
  return text + "\r\n-----END PGP MESSAGE-----\r\n";
}

std::string EncryptedBody(const std::string& dataPart, bool closed = true) {
  // Starts with text before the first boundary, which the filter must skip too. The line break
  // written before each delimiter belongs to the delimiter, so the kept part ends with the armor's
  // own line break and not with a second one.
  std::string body = "This is an OpenPGP/MIME encrypted message\r\n--enc\r\n" + std::string(kVersionPart) +
                     "\r\n--enc\r\n" + dataPart;
  // With closed false the data part simply runs out, which the decryptor has to treat as a cut-off
  // message.
  if (closed) body += "\r\n--enc--\r\n";
  return body;
}

struct Output {
  std::string bytes;
  int failWith = 0;  // the output function's result once it fails (0: never)
  int calls = 0;
};

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  Output* output = static_cast<Output*>(closure);
  // Counted before the failure check, so the call that fails is included in the number.
  ++output->calls;
  if (output->failWith) return output->failWith;
  EXPECT_LE(size, 1024) << "the plaintext moves in pieces of at most 1024 bytes";
  output->bytes.append(buffer, (size_t)size);
  return 0;
}

class MimeDecryptTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // The module, host components and test engine are registered once, because component
    // registrations last for the whole process.
    qmtest::RegisterLibraryModule();
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    qmtest::RegisterTestEngine();
    // The buffer's temporary file goes where the suite can see it.
    sScratch = new qmtest::ScratchDir();
    // The trace log lives in the other directory, so this one holds nothing but the decryptor's
    // temporary files and TearDown can insist that it is empty.
    sTmp = new qmtest::ScratchDir();
    setenv("TMPDIR", sTmp->Path().c_str(), 1);
    sTrace = new qmtest::TraceCapture("nsQuilMimeDecrypt", sScratch->File("decrypt.log"));
  }
  static void TearDownTestSuite() {
    // The trace goes first, since its log file lies in the scratch directory deleted last.
    delete sTrace;
    delete sTmp;
    delete sScratch;
  }
  // Tests that do not call ResetEngine rely on the echo program and the good verdict set here.
  // Taking the trace drops what has gathered so far, so a later search sees only the test's own
  // lines.
  void WarmUp() override {
    nsCOMPtr<nsISupports> ipc = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ResetEngine({qmtest::ChildPath(), "echo"});
    sTrace->Take();
  }
  void TearDown() override {
    TheTestEngine()->Reset();
    // Checked after every test, so the failing paths too must remove their temporary file.
    EXPECT_TRUE(sTmp->Entries().empty()) << "the temporary file was removed";
    qmtest::LeakCheckedTest::TearDown();
  }

  // Init, the body in writes of piece bytes (0: one write), Finish.
  static nsresult Decrypt(const std::string& body, Output* output, nsIMsgWindow* window = nullptr,
                          PRBool rfc2015 = PR_TRUE, size_t piece = 0) {
    // The decryptor is released when this helper returns, so its clean-up is already done when the
    // caller looks at the results.
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    EXPECT_TRUE(decryptor);
    if (!decryptor) return NS_ERROR_FAILURE;
    nsresult rv = decryptor->Init(PR_FALSE, rfc2015, CollectOutput, output);
    if (NS_FAILED(rv)) return rv;
    // An empty body gives a step of 0, but then the loop below does not run.
    size_t step = piece ? piece : body.size();
    // The last write takes what is left: 2500 bytes in pieces of 997 go out as 997, 997 and 506.
    for (size_t at = 0; at < body.size(); at += step) {
      size_t n = std::min(step, body.size() - at);
      EXPECT_EQ(NS_OK, decryptor->Write(body.data() + at, (PRUint32)n));
    }
    // No URI is ever passed, which is why the results show an empty uriSpec.
    return decryptor->Finish(window, nullptr);
  }

  static qmtest::ScratchDir* sScratch;
  static qmtest::ScratchDir* sTmp;
  static qmtest::TraceCapture* sTrace;
};
qmtest::ScratchDir* MimeDecryptTest::sScratch = nullptr;
qmtest::ScratchDir* MimeDecryptTest::sTmp = nullptr;
qmtest::TraceCapture* MimeDecryptTest::sTrace = nullptr;

TEST_F(MimeDecryptTest, KeepsOnlyTheEncryptedDataPartWhateverTheWrites) {
  struct Case {
    const char* name;
    size_t armorBytes;
    size_t piece;
  };
  // Single-byte writes split every boundary line across calls, and 997 makes the cuts drift
  // through the lines, so the filter must carry its state from one write to the next. The two
  // large parts must come back the same although they pass through the temporary file.
  const Case cases[] = {
      {"small part, one write", 100, 0},
      {"small part, one byte at a time", 100, 1},
      {"part beyond the memory limit, spilled to the file", 200000, 0},
      {"part beyond the memory limit in odd pieces", 70000, 997},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetEngine({qmtest::ChildPath(), "echo"});
    // A new window for each case, so its sink should hold exactly one result afterwards.
    qmtest::ResultWindow window;
    std::string dataPart = DataPart(Armored(c.armorBytes));
    Output output;
    EXPECT_EQ(NS_OK, Decrypt(EncryptedBody(dataPart), &output, window.window, PR_TRUE, c.piece));
    // The opening text, the version part and the delimiters are gone, and the data part is intact
    // from its first header to its last line break.
    EXPECT_EQ(dataPart, output.bytes);

    qmtest::TestEngine::Record& got = TheTestEngine()->got;
    EXPECT_EQ(1, got.starts);
    EXPECT_FALSE(got.signatureOnly);
    EXPECT_FALSE(got.skipOutput);
    EXPECT_FALSE(got.hadListener);
    EXPECT_FALSE(got.noProxy);
    EXPECT_EQ(QP_DECRYPT_PGP_MIME, got.finishFlags);
    // The length reported to the engine is that of the program's output, which equals the
    // collected bytes because a good verdict lets all of it through.
    EXPECT_EQ((PRInt32)output.bytes.size(), got.outputLength);
    EXPECT_FALSE(got.finishSkipOutput);
    ASSERT_EQ(1u, window.sink->Results().size());
    EXPECT_STREQ("", window.sink->Results()[0].uriSpec.get());
    EXPECT_EQ(0, window.sink->Results()[0].exitCode);
  }
}

TEST_F(MimeDecryptTest, WithoutTheFilterEveryByteGoesToTheProgram) {
  std::string armored = Armored(300);
  Output output;
  // With rfc2015 false the input is not searched for parts, so text without any boundary is
  // accepted and nothing is dropped.
  EXPECT_EQ(NS_OK, Decrypt(armored, &output, nullptr, PR_FALSE, 7));
  EXPECT_EQ(armored, output.bytes);
}

TEST_F(MimeDecryptTest, UnterminatedPartFailsBeforeTheEngine) {
  qmtest::ResultWindow window;
  Output output;
  // The missing closing delimiter is noticed in Finish. The engine is not started, so the window
  // gets no result; only the error code and the trace tell of the failure.
  EXPECT_EQ(NS_ERROR_FAILURE, Decrypt(EncryptedBody(DataPart(Armored(50)), false), &output, window.window));
  EXPECT_EQ(0, TheTestEngine()->got.starts);
  EXPECT_TRUE(window.sink->Results().empty());
  EXPECT_EQ("", output.bytes);
  EXPECT_NE(std::string::npos, sTrace->Take().find("nsQuilMimeDecrypt::FinishAux: ERROR MIME part not terminated\n"));
}

TEST_F(MimeDecryptTest, NothingReachesTheHostUnlessTheVerdictIsGood) {
  struct Case {
    const char* name;
    std::vector<std::string> programTail;  // after the child and its "echo"
    PRBool signatureOnly;
    PRUint32 statusFlags;
    int exitCode;  // what the window hears
    const char* trace;
  };
  // A success flag is not enough: a failed integrity check or failed decryption outweighs it, and
  // so does a bad signature beside a good one. A good signature does not count as decryption when
  // decryption was asked for. Only the first row fails by exit code, hence its different trace
  // line.
  const Case cases[] = {
      {"program exits non-zero after its output", {"--", "exit", "2"}, PR_FALSE, QP_STATUS_DECRYPTION_FAILED, 2,
       "nsQuilMimeDecrypt::FinishAux: ERROR EXIT 2\n"},
      {"exit 0, but the integrity check failed", {}, PR_FALSE, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_INTEGRITY_FAILED,
       0, "the plaintext is withheld"},
      {"exit 0, but decryption failed", {}, PR_FALSE, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_DECRYPTION_FAILED, 0,
       "the plaintext is withheld"},
      {"exit 0, nothing was decrypted", {}, PR_FALSE, 0, 0, "the plaintext is withheld"},
      {"exit 0, only a signature was checked", {}, PR_FALSE, QP_STATUS_GOOD_SIGNATURE, 0,
       "the plaintext is withheld"},
      {"signed message, signature not good", {}, PR_TRUE, QP_STATUS_GOOD_SIGNATURE | QP_STATUS_BAD_SIGNATURE, 0,
       "the plaintext is withheld"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> program = {qmtest::ChildPath(), "echo"};
    // The first row's program echoes everything before it exits with 2, so complete output alone
    // must not release the plaintext either.
    program.insert(program.end(), c.programTail.begin(), c.programTail.end());
    ResetEngine(program);
    // Replaces the good verdict that ResetEngine has just set.
    TheTestEngine()->set.statusFlags = c.statusFlags;
    qmtest::ResultWindow window;
    // Beyond the held text's memory threshold, so the unnamed file is made and dropped.
    std::string dataPart = DataPart(Armored(100000));
    Output output;
    // Works without the Decrypt helper, which always passes false for signatureOnly.
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    ASSERT_TRUE(decryptor);
    ASSERT_EQ(NS_OK, decryptor->Init(c.signatureOnly, PR_TRUE, CollectOutput, &output));
    std::string body = EncryptedBody(dataPart);
    ASSERT_EQ(NS_OK, decryptor->Write(body.data(), (PRUint32)body.size()));
    EXPECT_EQ(NS_ERROR_FAILURE, decryptor->Finish(window.window, nullptr));
    // Counts calls and not bytes, so even an empty piece handed to the host would fail the test.
    EXPECT_EQ(0, output.calls) << "the host got " << output.bytes.size() << " bytes";
    // The output was read to its end before the verdict, so it is withheld from a complete copy
    // and not by stopping the program early.
    EXPECT_EQ((PRInt32)dataPart.size(), TheTestEngine()->got.outputLength) << "the program's whole output was held";
    ASSERT_EQ(1u, window.sink->Results().size());
    EXPECT_EQ(c.exitCode, window.sink->Results()[0].exitCode);
    EXPECT_EQ(c.statusFlags, window.sink->Results()[0].statusFlags);
    EXPECT_NE(std::string::npos, sTrace->Take().find(c.trace));
  }
}

TEST_F(MimeDecryptTest, EngineThatStartsNoProgramIsReported) {
  struct Case {
    const char* name;
    nsresult startResult;
    nsresult finishResult;
  };
  // An engine that reports success but gives no transport ends in the general failure, while an
  // error from the start itself is passed on unchanged.
  const Case cases[] = {
      {"no transport", NS_OK, NS_ERROR_FAILURE},
      // The window hears of this one too, though the engine said so by its result.
      {"start fails", NS_ERROR_FILE_EXECUTION_FAILED, NS_ERROR_FILE_EXECUTION_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.giveTransport = false;
    TheTestEngine()->set.startResult = c.startResult;
    qmtest::ResultWindow window;
    Output output;
    EXPECT_EQ(c.finishResult, Decrypt(EncryptedBody(DataPart(Armored(40))), &output, window.window));
    ASSERT_EQ(1u, window.sink->Results().size());
    const qhCryptoResultSink::Result& result = window.sink->Results()[0];
    // No process ran, so there is no exit code to report, and -1 with empty status and details
    // says so.
    EXPECT_EQ(-1, result.exitCode);
    EXPECT_EQ(0u, result.statusFlags);
    EXPECT_TRUE(result.resultDetail1.IsEmpty());
    EXPECT_TRUE(result.resultDetail2.IsEmpty());
    EXPECT_STREQ("no program for you", NS_ConvertUTF16toUTF8(result.errorMsg).get());
  }
}

TEST_F(MimeDecryptTest, FailingOutputFunctionStopsThePassingOn) {
  // The child reads all its input and then writes 1000000 bytes, which takes at least 977 pieces
  // of 1024, so there would be many more calls if the failure did not stop them. The good verdict
  // comes from WarmUp; without it nothing would be offered at all.
  TheTestEngine()->set.program = {qmtest::ChildPath(), "drain", "--", "write", "1000000"};
  qmtest::ResultWindow window;
  Output output;
  output.failWith = -17;
  EXPECT_EQ(NS_ERROR_FAILURE, Decrypt(EncryptedBody(DataPart(Armored(40))), &output, window.window));
  // Finish returns only the general failure; the function's own status travels in the thread's
  // NSPR error, so it must be read here before another NSPR call can change it.
  EXPECT_EQ(-17, PR_GetError()) << "the output function's status";
  EXPECT_EQ(1, output.calls) << "nothing more is offered after the failure";
  EXPECT_EQ(1, TheTestEngine()->got.finishes) << "the verdict came first";
  // The full length was known before the passing on began, so the failure does not shorten it.
  EXPECT_EQ(1000000, TheTestEngine()->got.outputLength);
  EXPECT_EQ(1u, window.sink->Results().size());
}

TEST_F(MimeDecryptTest, PrompterComesFromTheWindowElseTheTopmostWindow) {
  nsCOMPtr<nsIMsgMailSession> session = do_GetService(NS_MSGMAILSESSION_CONTRACTID);
  ASSERT_TRUE(session);
  nsCOMPtr<nsIMsgWindow> topmost = new qhMsgWindow();
  nsCOMPtr<nsIPrompt> topmostPrompter = new qhPrompt();
  topmost->SetPrompter(topmostPrompter);
  // Makes this the window that the mail session offers when the decryptor has no prompter of its
  // own to use.
  ASSERT_EQ(NS_OK, session->AddMsgWindow(topmost));

  Output output;
  EXPECT_EQ(NS_OK, Decrypt(EncryptedBody(DataPart(Armored(40))), &output));
  EXPECT_EQ(topmostPrompter.get(), TheTestEngine()->got.prompter) << "no window given";

  qmtest::ResultWindow window;
  nsCOMPtr<nsIPrompt> ownPrompter = new qhPrompt();
  window.window->SetPrompter(ownPrompter);
  Output second;
  EXPECT_EQ(NS_OK, Decrypt(EncryptedBody(DataPart(Armored(40))), &second, window.window));
  EXPECT_EQ(ownPrompter.get(), TheTestEngine()->got.prompter);

  // Prompter and result sink are looked up separately: the prompter falls back to the topmost
  // window, while the result still goes to the window that was passed in.
  qmtest::ResultWindow bare;
  Output third;
  EXPECT_EQ(NS_OK, Decrypt(EncryptedBody(DataPart(Armored(40))), &third, bare.window));
  EXPECT_EQ(topmostPrompter.get(), TheTestEngine()->got.prompter) << "a window without a prompter";
  EXPECT_EQ(1u, bare.sink->Results().size());
  // The session is shared by the whole process, so a window left in it would supply the prompter
  // in later tests.
  ASSERT_EQ(NS_OK, session->RemoveMsgWindow(topmost));
}

TEST_F(MimeDecryptTest, MisuseIsRefusedAndAFailedDecryptorStaysFailed) {
  nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
  ASSERT_TRUE(decryptor);
  Output output;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, decryptor->Write("x", 1));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, decryptor->Finish(nullptr, nullptr));
  // A refused Init does no harm to the object: the same decryptor is initialized with proper
  // arguments just below.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, decryptor->Init(PR_FALSE, PR_TRUE, nullptr, &output));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, decryptor->Init(PR_FALSE, PR_TRUE, CollectOutput, nullptr));

  ASSERT_EQ(NS_OK, decryptor->Init(PR_FALSE, PR_TRUE, CollectOutput, &output));
  // The missing closing delimiter makes Finish fail, which puts the decryptor into its failed
  // state.
  std::string cutOff = EncryptedBody(DataPart(Armored(10)), false);
  EXPECT_EQ(NS_OK, decryptor->Write(cutOff.data(), (PRUint32)cutOff.size()));
  EXPECT_EQ(NS_ERROR_FAILURE, decryptor->Finish(nullptr, nullptr));
  // After the failure it answers as if it had never been initialized, although Init had succeeded.
  // For a second Finish only some error is required, not a particular code.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, decryptor->Write("x", 1));
  EXPECT_NE(NS_OK, decryptor->Finish(nullptr, nullptr));
  EXPECT_EQ(0, TheTestEngine()->got.starts);
}

}  // namespace
