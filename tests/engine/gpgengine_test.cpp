// The GnuPG engine end to end, with real gpg in a throwaway home and the library's own
// pipe transport and console (libquilmime.so, through the component manager): each start
// and finish call driven the way the compose hook, the verifier and the decryptor drive
// it, the output checked with gpg directly, and the failures a user meets (unknown keys,
// missing programs, a job finished too early) reported in words, without a hang or a
// leftover child, thread or descriptor.
// test-labels: threaded
#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/qeEngine.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIInputStream.h"
#include "nsMemory.h"
#include "nsString.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

// Collects a transport's output; called on the transport's reader thread.
class Collector final : public nsIStreamListener {
 public:
  // The count must be thread-safe because the test's thread and the transport's reader thread both
  // work with this object.
  NS_DECL_THREADSAFE_ISUPPORTS
  Collector() = default;

  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mStarts;
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override {
    std::lock_guard<std::mutex> hold(mLock);
    ++mStops;
    return NS_OK;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    // One call may bring more than the buffer holds, so 2500 bytes are read as 1024, 1024 and 452.
    // A read of 0 ends the loop early, as count would otherwise never reach 0.
    while (count > 0) {
      char buffer[1024];
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer, count < sizeof buffer ? count : sizeof buffer, &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      // The lock covers the append alone and is not held while the stream is read, so Data and
      // Stops never wait for a read.
      std::lock_guard<std::mutex> hold(mLock);
      mData.append(buffer, read);
      count -= read;
    }
    return NS_OK;
  }

  // Gives a copy made under the lock. The text is complete only once the transport has been
  // joined, so callers ask after Join.
  std::string Data() {
    std::lock_guard<std::mutex> hold(mLock);
    return mData;
  }
  int Stops() {
    std::lock_guard<std::mutex> hold(mLock);
    return mStops;
  }

 private:
  // Private, so that the object can be deleted only through Release; a Collector on the stack
  // would not compile.
  ~Collector() = default;
  std::mutex mLock;
  std::string mData;
  int mStarts = 0, mStops = 0;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(Collector, nsIStreamListener)

// An out wide string, taken over: its UTF-8 text, the buffer freed.
std::string Take(PRUnichar*& text) {
  // A null string is how a call says nothing, and it reads as empty here. The pointer is taken by
  // reference and reset to null after the free, so the same variable can be handed to the next
  // call without a double free.
  if (!text) return std::string();
  std::string out = NS_ConvertUTF16toUTF8(nsString(text)).Data();
  nsMemory::Free(text);
  text = nullptr;
  return out;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// What one signing or encrypting job gave. If the start is refused, Sign returns early and the
// later fields keep these values; exitCode begins at -1 so that a job that never ran does not look
// like a success.
struct SendResult {
  nsresult startResult = NS_OK;
  std::string startError;
  nsresult writeResult = NS_OK;
  std::string output;
  nsresult finishResult = NS_OK;
  PRUint32 statusFlags = 0;
  PRInt32 exitCode = -1;
  std::string errorMsg;
};

// The same for a decrypting or verifying job. In these tests detail1 carries the words about the
// signature and detail2 those about the encryption keys.
struct ReadResult {
  nsresult startResult = NS_OK;
  std::string startError;
  std::string output;
  nsresult finishResult = NS_OK;
  PRUint32 statusFlags = 0;
  PRInt32 exitCode = -1;
  std::string detail1, detail2, errorMsg;
};

// Drives the engine through three helpers, Sign, Decrypt and Verify, which each follow one
// caller's order of calls from start to finish. The gpg home, the keys and erin's signature are
// shared by the whole suite; the service pointer and the scratch directory belong to one test.
class GpgEngineTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    // The library must be loaded and the engine registered before WarmUp can ask for the service
    // by its contract ID.
    ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(qmtest::LibPath("libquilmime.so").c_str()))
        << nsComponentManager::LastLoadError();
    ASSERT_EQ(NS_OK, QE_RegisterEngine());
    sHome = new qmtest::GpgHome({"alice@example.org", "bob@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
    // A key of somebody else's, whose secret this home does not have.
    // dave's public key is imported; erin's is not.
    qmtest::GpgHome other({"dave@example.org", "erin@example.org"});
    ASSERT_TRUE(other.Ok()) << other.Error();
    sDave = other.Key("dave@example.org");
    sErin = other.Key("erin@example.org");
    // With dave's public key only, this home can encrypt to him but not decrypt. Nothing of erin's
    // is imported, so a signature of hers has an unknown signer.
    ASSERT_TRUE(sHome->Import(other.ExportPublic({"dave@example.org"})));
    // This has to be made now, because the home that holds erin's secret key is a local object and
    // goes away when this function returns.
    sErinSignature =
        other.Gpg({"--armor", "--detach-sign", "--textmode", "--local-user", "<erin@example.org>"}, kPart).out;
    // The engine's jobs use the same home that the tests check with directly.
    QE_SetGnupgHome(sHome->Dir().c_str());
  }
  static void TearDownTestSuite() {
    // The engine is told to forget the home before the home is deleted.
    QE_SetGnupgHome(nullptr);
    delete sHome;
    sHome = nullptr;
  }

  void WarmUp() override {
    nsresult rv;
    mEngine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
    ASSERT_TRUE(mEngine) << std::hex << rv;
    // The agent of the home runs from the first job on; it is no child of the test.
    Sign(QP_SEND_PGP_MIME | QP_SEND_SIGNED, "alice@example.org", "", kPart);
  }
  void TearDown() override {
    // These settings hold for the whole process. They are reset here and not at the end of the
    // test that changes them, so a test that stops at a failed ASSERT does not spoil the next one.
    unsetenv("QUILMIME_GPG");
    QE_SetGpgProgram(nullptr);
    QE_SetVerifyHelper(nullptr);
    qmtest::LeakCheckedTest::TearDown();
  }

  // The compose hook's way: noProxy, the writer as listener, the entity written to the
  // program's input, Join, then the finish call with the output length.
  SendResult Sign(PRUint32 sendFlags, const std::string& from, const std::string& to, const std::string& entity,
                  PRUint32 engineFlags = 0, const std::string& hash = "sha256") {
    SendResult r;
    nsCOMPtr<Collector> output = new Collector();
    nsCOMPtr<nsIPipeTransport> transport;
    PRUnichar* error = nullptr;
    // A null transport or a failure code both mean that there is no job to feed or finish, and the
    // test then looks at startResult and startError alone.
    r.startResult = mEngine->StartSignEncrypt(nullptr, nullptr, engineFlags, nsCString(from.c_str()),
                                              nsCString(to.c_str()), nsCString(hash.c_str()), sendFlags, output,
                                              PR_TRUE, &error, getter_AddRefs(transport));
    r.startError = Take(error);
    if (NS_FAILED(r.startResult) || !transport) return r;
    // A program that refuses the job may end before it has read its input.
    r.writeResult = transport->WriteSync(entity.data(), (PRUint32)entity.size());
    // Join has to come before Data is read: only then has the listener received everything, and
    // the finish call is given the length of that output.
    EXPECT_EQ(NS_OK, transport->Join());
    r.output = output->Data();
    r.finishResult = mEngine->FinishSignEncrypt(nullptr, nullptr, engineFlags, sendFlags, (PRInt32)r.output.size(),
                                                transport, &r.statusFlags, &error, &r.exitCode);
    r.errorMsg = Take(error);
    // Terminate comes last because the finish call still works on the transport.
    transport->Terminate();
    return r;
  }

  // The decryptor's way: no listener, proxy mode, the output read as a blocking stream
  // while a writer thread feeds the input.
  ReadResult Decrypt(const std::string& input, bool signatureOnly = false) {
    ReadResult r;
    nsCOMPtr<nsIPipeTransport> transport;
    PRUnichar* error = nullptr;
    // A null listener goes with PR_FALSE for noProxy here; the output is then fetched from the
    // transport as a stream. skipOutput is off, so the text comes back even for signatureOnly.
    r.startResult = mEngine->StartDecryptVerify(nullptr, nullptr, signatureOnly, PR_FALSE, nullptr, PR_FALSE, &error,
                                                getter_AddRefs(transport));
    r.startError = Take(error);
    if (NS_FAILED(r.startResult) || !transport) return r;
    nsCOMPtr<nsIInputStream> out;
    EXPECT_EQ(NS_OK, transport->OpenInputStream(0, PR_UINT32_MAX, 0, getter_AddRefs(out)));
    // The copy includes the string's closing NUL, so even an empty input gives a buffer of one
    // byte. The stream is told the length without it, so the NUL is not sent to the program.
    char* copy = static_cast<char*>(nsMemory::Clone(input.data(), input.size() + 1));
    nsCOMPtr<nsIInputStream> in;
    EXPECT_EQ(NS_OK, NS_NewByteArrayInputStream(getter_AddRefs(in), copy, (PRUint32)input.size()));
    // Input must go in while this thread reads. With the one mebibyte case a plain write first
    // could block for good: the program stops reading once its output pipe is full, and nobody
    // would be emptying that pipe.
    EXPECT_EQ(NS_OK, transport->WriteAsync(in, (PRUint32)input.size(), PR_TRUE));
    for (;;) {
      char buffer[1024];
      PRUint32 read = 0;
      nsresult rv = out->Read(buffer, sizeof buffer, &read);
      EXPECT_EQ(NS_OK, rv);
      // A successful read of 0 bytes is the end of the output. A failed read also leaves the loop,
      // since repeating it could go on forever.
      if (NS_FAILED(rv) || read == 0) break;
      r.output.append(buffer, read);
    }
    out->Close();
    // The output has been read to its end by now. A finish call made earlier would end the program
    // and report the job as cut short.
    Finish(transport, signatureOnly, PR_FALSE, (PRInt32)r.output.size(), &r);
    transport->Terminate();
    return r;
  }

  // The verifier's way: noProxy, a listener for the (empty) output, the text written
  // synchronously, the input closed, Join.
  ReadResult Verify(const std::string& text) {
    ReadResult r;
    nsCOMPtr<Collector> output = new Collector();
    nsCOMPtr<nsIPipeTransport> transport;
    PRUnichar* error = nullptr;
    // Both signatureOnly and skipOutput are set, which asks for the check by the verify helper
    // instead of a plain gpg run.
    r.startResult = mEngine->StartDecryptVerify(nullptr, nullptr, PR_TRUE, PR_TRUE, output, PR_TRUE, &error,
                                                getter_AddRefs(transport));
    r.startError = Take(error);
    if (NS_FAILED(r.startResult) || !transport) return r;
    EXPECT_EQ(NS_OK, transport->WriteSync(text.data(), (PRUint32)text.size()));
    // The helper can tell that a text has no signature only when its input ends, so the input is
    // closed before the wait.
    EXPECT_EQ(NS_OK, transport->CloseStdin());
    EXPECT_EQ(NS_OK, transport->Join());
    r.output = output->Data();
    Finish(transport, PR_TRUE, PR_TRUE, (PRInt32)r.output.size(), &r);
    transport->Terminate();
    return r;
  }

  // Shared by all reading tests. signatureOnly and skipOutput must be the values given at the
  // start, and length is the number of output bytes the caller received.
  void Finish(nsIPipeTransport* transport, PRBool signatureOnly, PRBool skipOutput, PRInt32 length, ReadResult* r) {
    PRUnichar *d1 = nullptr, *d2 = nullptr, *error = nullptr;
    r->finishResult = mEngine->FinishDecryptVerify(QP_DECRYPT_PGP_MIME, length, transport, signatureOnly, skipOutput,
                                                   &r->statusFlags, &d1, &d2, &error, &r->exitCode);
    // Each of the three strings is the caller's to free, and Take does so whether or not the
    // finish call succeeded.
    r->detail1 = Take(d1);
    r->detail2 = Take(d2);
    r->errorMsg = Take(error);
  }

  // The verifier's rebuilt clear-signed text for a signed part.
  static std::string Rebuild(const std::string& part, const std::string& signature, const char* hash) {
    std::string text = std::string("-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: ") + hash + "\r\n\r\n";
    bool lineStart = true;
    for (char c : part) {
      // Dashes at line starts are escaped as "- -", so the "-- " line of kPart is sent as "- -- "
      // and the helper has to undo it.
      if (c == '-' && lineStart) text += "- ";
      text += c;
      lineStart = c == '\r' || c == '\n';
    }
    // The break added before the armor is not part of the signed data. The signature gets CR LF
    // ends too, so the whole text has one kind of line end.
    return text + "\r\n" + qmtest::CanonicalLineEnds(signature);
  }

  // gpg --verify of a detached signature over data, through files.
  qmtest::ProgramRun GpgVerify(const std::string& signature, const std::string& data) {
    // A detached signature and its data are two inputs, so both go through files. The "--" keeps a
    // path from being taken as an option.
    mScratch.Write("data", data);
    mScratch.Write("data.sig", signature);
    return sHome->Gpg({"--verify", "--", mScratch.File("data.sig"), mScratch.File("data")});
  }

  // Chosen for what a clear-signed form does not keep: spaces, a tab and "-- " at line ends, and a
  // line that begins with a dash.
  static constexpr const char* kPart =
      "Content-Type: text/plain; charset=us-ascii\r\n\r\nDear Bob,  \r\n-- \r\nAlice\t\r\n";

  static qmtest::GpgHome* sHome;
  static qmtest::GpgKey sDave, sErin;
  static std::string sErinSignature;
  nsCOMPtr<nsIQuilpost> mEngine;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* GpgEngineTest::sHome = nullptr;
qmtest::GpgKey GpgEngineTest::sDave;
qmtest::GpgKey GpgEngineTest::sErin;
std::string GpgEngineTest::sErinSignature;

TEST_F(GpgEngineTest, SendFormsCheckWithGpg) {
  const std::string entity = kPart;
  // The inline input has a line that begins with a dash, so the clear-signed output contains an
  // escape that gpg must undo when it verifies.
  const std::string text = "Dear Bob,\r\n\r\n- a line with a dash\r\nAlice\r\n";
  const std::string aliceKey = sHome->Key("alice@example.org").keyId;
  // Each row names the checks its output must pass. The flags are compared exactly, so a job that
  // only encrypts must not claim a signature.
  struct {
    const char* name;
    PRUint32 sendFlags;
    const char* to;
    const char* armor;  // the output's first line
    bool detached;      // a detached signature over the entity
    bool clearSigned;   // a clear-signed text
    bool decryptable;   // a message that decrypts to the input
    bool signedInside;  // ... with alice's signature
    PRUint32 statusFlags;
  } cases[] = {
      {"multipart/signed", QP_SEND_PGP_MIME | QP_SEND_SIGNED, "", "-----BEGIN PGP SIGNATURE-----", true, false, false,
       false, QP_STATUS_SIG_CREATED},
      {"inline signed", QP_SEND_SIGNED, "", "-----BEGIN PGP SIGNED MESSAGE-----", false, true, false, false,
       QP_STATUS_SIG_CREATED},
      {"multipart/encrypted", QP_SEND_PGP_MIME | QP_SEND_ENCRYPTED, "bob@example.org", "-----BEGIN PGP MESSAGE-----",
       false, false, true, false, QP_STATUS_ENCRYPTED},
      {"multipart/encrypted, signed", QP_SEND_PGP_MIME | QP_SEND_SIGNED | QP_SEND_ENCRYPTED, "bob@example.org",
       "-----BEGIN PGP MESSAGE-----", false, false, true, true, QP_STATUS_SIG_CREATED | QP_STATUS_ENCRYPTED},
      {"inline encrypted", QP_SEND_ENCRYPTED, "alice@example.org, bob@example.org", "-----BEGIN PGP MESSAGE-----",
       false, false, true, false, QP_STATUS_ENCRYPTED},
      {"inline signed and encrypted", QP_SEND_SIGNED | QP_SEND_ENCRYPTED, "bob@example.org",
       "-----BEGIN PGP MESSAGE-----", false, false, true, true, QP_STATUS_SIG_CREATED | QP_STATUS_ENCRYPTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // MIME jobs get a whole entity with its header, inline jobs only the text.
    const std::string& input = (c.sendFlags & QP_SEND_PGP_MIME) ? entity : text;
    SendResult r = Sign(c.sendFlags, "alice@example.org", c.to, input);
    ASSERT_EQ(NS_OK, r.startResult) << r.startError;
    EXPECT_EQ(NS_OK, r.writeResult);
    EXPECT_EQ(NS_OK, r.finishResult);
    EXPECT_EQ(0, r.exitCode) << r.errorMsg;
    EXPECT_EQ(c.statusFlags, r.statusFlags);
    // A success is silent: any warning put into the message would fail here.
    EXPECT_EQ("", r.errorMsg);
    EXPECT_EQ(0u, r.output.find(c.armor)) << r.output;
    if (c.detached) {
      // The signature is checked against the entity as it was passed in, so any change the engine
      // made to the bytes before signing would show.
      qmtest::ProgramRun verified = GpgVerify(r.output, entity);
      EXPECT_EQ(0, verified.exitCode) << verified.err;
      // VALIDSIG's eighth field is the hash algorithm: 8 is SHA256; class 01 is text.
      EXPECT_TRUE(Contains(verified.err, " 0 4 0 22 8 01 ")) << verified.err;
    }
    if (c.clearSigned) {
      // The engine was given "sha256" in small letters, and this shows that the choice reached
      // gpg.
      EXPECT_TRUE(Contains(r.output, "\nHash: SHA256\n")) << r.output;
      qmtest::ProgramRun verified = sHome->Gpg({"--verify"}, r.output);
      EXPECT_EQ(0, verified.exitCode) << verified.err;
      EXPECT_TRUE(Contains(verified.err, "[GNUPG:] GOODSIG " + aliceKey)) << verified.err;
    }
    if (c.decryptable) {
      qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, r.output);
      EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
      if (c.sendFlags & QP_SEND_PGP_MIME) {
        // An entity must come back byte for byte. Printable is applied to both sides so that
        // differing line ends can be seen in a failure.
        EXPECT_EQ(qmtest::Printable(input), qmtest::Printable(decrypted.out));
      } else {
        // Inline text mode: gpg hands the text back with the local line ends.
        EXPECT_EQ(qmtest::Printable(qmtest::CanonicalLineEnds(input)),
                  qmtest::Printable(qmtest::CanonicalLineEnds(decrypted.out)));
      }
      // Compared both ways: a row without a signature fails if gpg reports one.
      EXPECT_EQ(c.signedInside, Contains(decrypted.err, "[GNUPG:] GOODSIG " + aliceKey)) << decrypted.err;
      // Every decryptable row has bob among its recipients, so his key must be listed in each.
      EXPECT_TRUE(Contains(decrypted.err, "[GNUPG:] ENC_TO " + sHome->Key("bob@example.org").encryptionKeyId));
    }
  }
}

TEST_F(GpgEngineTest, EngineFlagsTrustAndEncryptToSelf) {
  // dave's key is imported, valid, but this home cannot decrypt for him; with
  // encrypt-to-self alice can read what she sent.
  SendResult r = Sign(QP_SEND_PGP_MIME | QP_SEND_ENCRYPTED, "alice@example.org", "dave@example.org", kPart,
                      QP_ENGINE_ENCRYPT_TO_SELF | QP_ENGINE_ALWAYS_TRUST);
  ASSERT_EQ(NS_OK, r.startResult) << r.startError;
  EXPECT_EQ(0, r.exitCode) << r.errorMsg;
  // Dave's secret key is not in this home, so the decryption can only succeed through alice's key,
  // which encrypt-to-self added although she is not in the recipient list.
  qmtest::ProgramRun decrypted = sHome->Gpg({"--decrypt"}, r.output);
  EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
  EXPECT_TRUE(Contains(decrypted.err, "[GNUPG:] ENC_TO " + sHome->Key("alice@example.org").encryptionKeyId));
  // Adding the sender must not push out the recipient who was asked for.
  EXPECT_TRUE(Contains(decrypted.err, "[GNUPG:] ENC_TO " + sDave.encryptionKeyId));
}

TEST_F(GpgEngineTest, SendFailuresAreReportedInWords) {
  // The two encrypting rows leave the sender empty, as no signature is wanted from them. The words
  // expected name the address at fault.
  struct {
    const char* name;
    PRUint32 sendFlags;
    const char* from;
    const char* to;
    PRUint32 statusFlags;
    const char* errorHas;
  } cases[] = {
      {"unknown recipient", QP_SEND_PGP_MIME | QP_SEND_ENCRYPTED, "", "nobody@example.org", QP_STATUS_INVALID_RECIPIENT,
       "No usable public key for the recipient <nobody@example.org>"},
      // An address that is part of bob's: matched exactly, not as a substring.
      {"part of an address", QP_SEND_PGP_MIME | QP_SEND_ENCRYPTED, "", "ob@example.org", QP_STATUS_INVALID_RECIPIENT,
       "No usable public key for the recipient <ob@example.org>"},
      {"unknown sender", QP_SEND_PGP_MIME | QP_SEND_SIGNED, "nobody@example.org", "", QP_STATUS_INVALID_SENDER,
       "No usable secret key to sign as <nobody@example.org>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendResult r = Sign(c.sendFlags, c.from, c.to, kPart);
    ASSERT_EQ(NS_OK, r.startResult) << r.startError;
    // The finish call itself succeeds; that the job failed is told by exitCode, the flags and the
    // message.
    EXPECT_EQ(NS_OK, r.finishResult);
    EXPECT_NE(0, r.exitCode);
    // Only the expected flag is required here, and others may be set beside it.
    EXPECT_EQ(c.statusFlags, r.statusFlags & c.statusFlags);
    EXPECT_TRUE(Contains(r.errorMsg, c.errorHas)) << r.errorMsg;
    // A refused job must give no output at all, so nothing half made can be sent.
    EXPECT_EQ("", r.output);
  }
}

TEST_F(GpgEngineTest, RefusedStartsLeaveNoProgram) {
  // QP_SEND_PGP_MIME only picks the form of the message, so on its own it asks for no work.
  SendResult r = Sign(QP_SEND_PGP_MIME, "alice@example.org", "bob@example.org", kPart);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, r.startResult);
  EXPECT_EQ("Neither signing nor encryption was asked for", r.startError);
  r = Sign(QP_SEND_ENCRYPTED, "alice@example.org", "", kPart);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, r.startResult);
  EXPECT_EQ("No recipients were given for encryption", r.startError);

  nsCOMPtr<nsIPipeTransport> transport;
  PRUnichar* error = nullptr;
  // With PR_TRUE for noProxy the output can go only to a listener, so a null one is refused. The
  // out transport must be null as well, leaving the caller nothing to finish.
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            mEngine->StartSignEncrypt(nullptr, nullptr, 0, nsCString(""), nsCString(""), nsCString("sha256"),
                                      QP_SEND_SIGNED, nullptr, PR_TRUE, &error, getter_AddRefs(transport)));
  EXPECT_EQ(nullptr, transport.get());
  // Frees the text, if there is one, and sets the pointer to null for the next call.
  Take(error);
  // Both variables start with the opposite of what is expected, so the checks below prove that the
  // call writes them even when it is given no transport.
  PRUint32 flags = 1;
  PRInt32 exitCode = 0;
  EXPECT_EQ(NS_ERROR_NULL_POINTER,
            mEngine->FinishSignEncrypt(nullptr, nullptr, 0, QP_SEND_SIGNED, 0, nullptr, &flags, &error, &exitCode));
  EXPECT_EQ(0u, flags);
  EXPECT_NE(0, exitCode);
  Take(error);
}

TEST_F(GpgEngineTest, MissingGpgIsAClearErrorNotAHang) {
  // The real path is fetched before the variable is changed, because the second half of the test
  // needs it.
  const std::string gpg = qmtest::GpgProgram();
  setenv("QUILMIME_GPG", "/nowhere/gpg", 1);
  SendResult r = Sign(QP_SEND_PGP_MIME | QP_SEND_SIGNED, "alice@example.org", "", kPart);
  // The failure has to come from the start call, before any input is written, and its text names
  // both the path tried and the variable it came from.
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, r.startResult);
  EXPECT_TRUE(Contains(r.startError, "/nowhere/gpg")) << r.startError;
  EXPECT_TRUE(Contains(r.startError, "QUILMIME_GPG")) << r.startError;
  ReadResult d = Decrypt("anything");
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, d.startResult);
  EXPECT_TRUE(Contains(d.startError, "/nowhere/gpg")) << d.startError;
  ReadResult v = Verify("anything");
  // The missing gpg is found before the helper runs. Otherwise the start would succeed and the
  // trouble would show only in the helper's exit code.
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, v.startResult);

  // The setting comes before the variable.
  QE_SetGpgProgram(gpg.c_str());
  // QUILMIME_GPG still points nowhere, so this job can run only if the setting wins.
  r = Sign(QP_SEND_PGP_MIME | QP_SEND_SIGNED, "alice@example.org", "", kPart);
  EXPECT_EQ(NS_OK, r.startResult) << r.startError;
  EXPECT_EQ(0, r.exitCode) << r.errorMsg;

  // By now the setting names a working gpg, so the helper's path is the only thing left that can
  // stop the start.
  QE_SetVerifyHelper("/nowhere/quilmime-verify-helper");
  v = Verify("anything");
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED, v.startResult);
  EXPECT_TRUE(Contains(v.startError, "The verify helper cannot be run")) << v.startError;
}

TEST_F(GpgEngineTest, DecryptsWhatTheDecryptorFeeds) {
  const std::string bobKey = sHome->Key("bob@example.org").encryptionKeyId;
  // Each line carries the length so far, which makes every line different: a piece that is lost,
  // repeated or out of order changes the text. At 1048576 bytes or more it is also far larger than
  // a pipe holds.
  std::string big;
  while (big.size() < (1u << 20)) big += "A line of the big message, number " + std::to_string(big.size()) + "\r\n";
  // detail1 is only the start of the expected words, because the time of signing follows "made ".
  struct {
    const char* name;
    std::vector<std::string> args;
    std::string plaintext;
    PRUint32 statusFlags;
    std::string detail1;
  } cases[] = {
      {"encrypted", {"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kPart, QP_STATUS_DECRYPTION_OKAY, ""},
      {"signed and encrypted",
       {"--armor", "--encrypt", "--sign", "--local-user", "<alice@example.org>", "--recipient", "<bob@example.org>"},
       kPart,
       QP_STATUS_DECRYPTION_OKAY | QP_STATUS_GOOD_SIGNATURE,
       "Good signature from \"alice@example.org\", key ID " + sHome->Key("alice@example.org").keyId + ", made "},
      {"one mebibyte",
       {"--armor", "--encrypt", "--recipient", "<bob@example.org>"},
       big,
       QP_STATUS_DECRYPTION_OKAY,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun encrypted = sHome->Gpg(c.args, c.plaintext);
    ASSERT_EQ(0, encrypted.exitCode) << encrypted.err;
    ReadResult r = Decrypt(encrypted.out);
    ASSERT_EQ(NS_OK, r.startResult) << r.startError;
    EXPECT_EQ(NS_OK, r.finishResult);
    EXPECT_EQ(0, r.exitCode) << r.errorMsg;
    EXPECT_EQ(c.statusFlags, r.statusFlags);
    // Compared with == inside EXPECT_TRUE so that a mismatch in the big case does not print a
    // mebibyte of text twice.
    EXPECT_TRUE(r.output == c.plaintext) << "plaintext of " << r.output.size() << " bytes differs";
    EXPECT_EQ(0u, r.detail1.find(c.detail1)) << r.detail1;
    // An empty string is found at position 0 of anything, so the check above proves nothing for
    // unsigned rows. This one makes sure that they have no signature words.
    EXPECT_EQ(c.detail1.empty(), r.detail1.empty()) << r.detail1;
    // The first key ID is a recipient of the message and the second the key that opened it; with
    // bob as the one recipient they are the same.
    EXPECT_EQ("Encrypted to key ID " + bobKey + "; decrypted with key ID " + bobKey, r.detail2);
    EXPECT_EQ("", r.errorMsg);
  }
}

TEST_F(GpgEngineTest, SignedMessageThroughTheDecryptorIsAVerification) {
  // signatureOnly without skipOutput: the program checks a signed message and gives
  // its text back.
  qmtest::ProgramRun clearSigned = sHome->Gpg({"--clearsign", "--local-user", "<alice@example.org>"}, "Dear Bob,\n");
  ASSERT_EQ(0, clearSigned.exitCode) << clearSigned.err;
  ReadResult r = Decrypt(clearSigned.out, true);
  ASSERT_EQ(NS_OK, r.startResult) << r.startError;
  EXPECT_EQ(0, r.exitCode) << r.errorMsg;
  // Exact, so no decryption flag may be set for a message that was only signed.
  EXPECT_EQ(QP_STATUS_GOOD_SIGNATURE, r.statusFlags);
  EXPECT_EQ("Dear Bob,\n", r.output);
  EXPECT_EQ(0u, r.detail1.find("Good signature from \"alice@example.org\"")) << r.detail1;

  std::string altered = clearSigned.out;
  // "Dear" and "Deer" have the same length, so just one letter of the signed text changes and the
  // armor around it stays whole.
  altered.replace(altered.find("Dear Bob"), 4, "Deer");
  r = Decrypt(altered, true);
  EXPECT_EQ(1, r.exitCode) << r.errorMsg;
  EXPECT_EQ(QP_STATUS_BAD_SIGNATURE, r.statusFlags);
}

TEST_F(GpgEngineTest, DecryptionFailures) {
  // Encrypting needs only dave's public key, so gpg succeeds here, and the message is then one
  // this home cannot open.
  qmtest::ProgramRun forDave = sHome->Gpg({"--armor", "--encrypt", "--recipient", sDave.fingerprint}, kPart);
  ASSERT_EQ(0, forDave.exitCode) << forDave.err;
  struct {
    const char* name;
    std::string input;
    PRUint32 statusFlags;
    const char* errorHas;
  } cases[] = {
      {"no secret key", forDave.out, QP_STATUS_DECRYPTION_FAILED | QP_STATUS_NO_SECRET_KEY,
       "No secret key to decrypt the message"},
      {"no OpenPGP data", "not an OpenPGP message\r\n", QP_STATUS_NO_DATA, "No OpenPGP data was found in the input"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = Decrypt(c.input);
    ASSERT_EQ(NS_OK, r.startResult) << r.startError;
    EXPECT_NE(0, r.exitCode);
    // The two failures must stay apart: input that is no OpenPGP data gives QP_STATUS_NO_DATA
    // alone, without the flag for a failed decryption.
    EXPECT_EQ(c.statusFlags, r.statusFlags);
    EXPECT_TRUE(Contains(r.errorMsg, c.errorHas)) << r.errorMsg;
    EXPECT_EQ("", r.output);
  }
}

TEST_F(GpgEngineTest, DecryptIntoAListener) {
  qmtest::ProgramRun encrypted = sHome->Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, kPart);
  ASSERT_EQ(0, encrypted.exitCode);
  nsCOMPtr<Collector> output = new Collector();
  nsCOMPtr<nsIPipeTransport> transport;
  PRUnichar* error = nullptr;
  // The third way to decrypt: with a listener, as in Verify, but with signatureOnly and skipOutput
  // off, so the plaintext is delivered to it.
  ASSERT_EQ(NS_OK, mEngine->StartDecryptVerify(nullptr, nullptr, PR_FALSE, PR_FALSE, output, PR_TRUE, &error,
                                               getter_AddRefs(transport)));
  Take(error);
  ASSERT_TRUE(transport);
  // A synchronous write will do here, as the listener takes the output on another thread while
  // this one is writing.
  EXPECT_EQ(NS_OK, transport->WriteSync(encrypted.out.data(), (PRUint32)encrypted.out.size()));
  EXPECT_EQ(NS_OK, transport->Join());
  // The end of the output must have been reported once, and already by the time Join returns.
  EXPECT_EQ(1, output->Stops());
  EXPECT_EQ(kPart, output->Data());
  ReadResult r;
  // The length passed is what the listener collected, which fills the same place as the byte count
  // of the stream in Decrypt.
  Finish(transport, PR_FALSE, PR_FALSE, (PRInt32)output->Data().size(), &r);
  EXPECT_EQ(0, r.exitCode) << r.errorMsg;
  EXPECT_EQ(QP_STATUS_DECRYPTION_OKAY, r.statusFlags);
  transport->Terminate();
}

TEST_F(GpgEngineTest, VerifiesTheRebuiltTextAsADetachedSignature) {
  const std::string signature = sHome
                                    ->Gpg({"--armor", "--detach-sign", "--textmode", "--digest-algo", "SHA256",
                                           "--local-user", "<alice@example.org>"},
                                          kPart)
                                    .out;
  const std::string aliceKey = sHome->Key("alice@example.org").keyId;
  std::string altered = kPart;
  // "Rob" is as long as "Bob", so only the content differs and the form of the text stays right.
  altered.replace(altered.find("Bob"), 3, "Rob");
  // Exit codes 0, 1 and 2 are those of gpg for a good, a bad and an uncheckable signature, passed
  // on by the helper; 3 is the helper's own for a text it cannot take apart.
  struct {
    const char* name;
    std::string text;
    PRInt32 exitCode;
    PRUint32 statusFlags;
    std::string detail1;  // its start
    const char* errorHas;
  } cases[] = {
      // The signed part has trailing white space and the verifier writes "Hash: SHA1"
      // for a SHA-256 signature: a clear-signed check would fail both ways.
      {"trailing white space, wrong Hash line", Rebuild(kPart, signature, "SHA1"), 0, QP_STATUS_GOOD_SIGNATURE,
       "Good signature from \"alice@example.org\", key ID " + aliceKey + ", made ", ""},
      {"altered content", Rebuild(altered, signature, "SHA256"), 1, QP_STATUS_BAD_SIGNATURE,
       "BAD signature from \"alice@example.org\", key ID " + aliceKey, "The signature does not match the signed data"},
      {"unknown signer", Rebuild(kPart, sErinSignature, "SHA256"), 2, QP_STATUS_UNKNOWN_KEY,
       "Signature by an unknown key, key ID " + sErin.keyId + ", made ",
       "needed to check the signature is not available"},
      {"not a signed text", "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA1\r\n\r\nno signature\r\n", 3,
       QP_STATUS_NO_DATA, "", "quilmime-verify-helper: not a signed text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadResult r = Verify(c.text);
    ASSERT_EQ(NS_OK, r.startResult) << r.startError;
    EXPECT_EQ(NS_OK, r.finishResult);
    EXPECT_EQ(c.exitCode, r.exitCode) << r.errorMsg;
    EXPECT_EQ(c.statusFlags, r.statusFlags);
    EXPECT_EQ(0u, r.detail1.find(c.detail1)) << r.detail1;
    // Nothing was encrypted, so there are no key words to give.
    EXPECT_EQ("", r.detail2);
    // An empty errorHas means that there must be no message. Contains alone would accept any
    // message then, since an empty string is found in every text.
    EXPECT_TRUE(*c.errorHas ? Contains(r.errorMsg, c.errorHas) : r.errorMsg.empty()) << r.errorMsg;
  }
}

TEST_F(GpgEngineTest, FinishingBeforeTheOutputEndsEndsTheProgram) {
  // The decryptor's start, but nobody feeds or reads the program: the finish call must
  // not wait for it.
  nsCOMPtr<nsIPipeTransport> transport;
  PRUnichar* error = nullptr;
  ASSERT_EQ(NS_OK, mEngine->StartDecryptVerify(nullptr, nullptr, PR_FALSE, PR_FALSE, nullptr, PR_FALSE, &error,
                                               getter_AddRefs(transport)));
  Take(error);
  nsCOMPtr<nsIInputStream> out;
  // The stream is opened but never read, so from the transport's side the output has not ended.
  ASSERT_EQ(NS_OK, transport->OpenInputStream(0, PR_UINT32_MAX, 0, getter_AddRefs(out)));
  ReadResult r;
  // With no input the program would wait forever, so this call returns only because it ends the
  // program itself. The job must then count as failed: a nonzero exit code and no flag for a good
  // decryption.
  Finish(transport, PR_FALSE, PR_FALSE, 0, &r);
  EXPECT_NE(0, r.exitCode);
  EXPECT_EQ(0u, r.statusFlags & QP_STATUS_DECRYPTION_OKAY);
  EXPECT_TRUE(Contains(r.errorMsg, "The job was finished before the program's output had ended")) << r.errorMsg;
  // The stream is closed and the transport ended after the finish call, so the finish call meets
  // the job while both are still open.
  out->Close();
  transport->Terminate();
}

}  // namespace
