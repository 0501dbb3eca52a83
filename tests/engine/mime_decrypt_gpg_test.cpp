// The decryptor over the GnuPG engine and real gpg in a throwaway home: a message that
// decrypts cleanly reaches the host's output function byte for byte (also one past the
// held text's memory threshold), and every message that does not (ciphertext altered,
// "encrypted" data that is only stored, a key that is not here, a program that exits
// non-zero after writing the plaintext) gives the output function nothing at all.
// test-labels: threaded
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/qeEngine.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsString.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtest.h"

namespace {

struct Output {
  std::string bytes;
  int calls = 0;
  bool oversized = false;  // a piece above 1024 bytes
};

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  Output* output = static_cast<Output*>(closure);
  ++output->calls;
  output->oversized = output->oversized || size > 1024;
  output->bytes.append(buffer, (size_t)size);
  return 0;
}

// The body of a multipart/encrypted part around armored ciphertext.
std::string EncryptedBody(const std::string& armored) {
  return "This is an OpenPGP/MIME encrypted message\r\n--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\n"
         "Version: 1\r\n\r\n--enc\r\nContent-Type: application/octet-stream\r\n\r\n" +
         qmtest::CanonicalLineEnds(armored) + "\r\n--enc--\r\n";
}

// Armored ciphertext with one character in the middle of its base64 changed.
std::string Altered(std::string armored) {
  size_t body = armored.find("\n\n") + 2;
  size_t at = body + (armored.find("\n=", body) - body) / 2;
  while (!isalnum((unsigned char)armored[at])) ++at;
  armored[at] = armored[at] == 'A' ? 'B' : 'A';
  return armored;
}

std::string Text(size_t size) {
  std::string text = "Content-Type: text/html\r\n\r\n";
  for (int line = 0; text.size() < size; ++line) text += "<p>Line " + std::to_string(line) + " of the letter</p>\r\n";
  return text;
}

class MimeDecryptGpgTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(qmtest::LibPath("libquilmime.so").c_str()))
        << nsComponentManager::LastLoadError();
    ASSERT_EQ(NS_OK, QE_RegisterEngine());
    sHome = new qmtest::GpgHome({"bob@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
    qmtest::GpgHome other({"dave@example.org"});
    ASSERT_TRUE(other.Ok()) << other.Error();
    ASSERT_TRUE(sHome->Import(other.ExportPublic()));
    sDaveFingerprint = other.Key("dave@example.org").fingerprint;
    QE_SetGnupgHome(sHome->Dir().c_str());
    // The held text's file goes where the suite can see that nothing is left.
    sScratch = new qmtest::ScratchDir();
    sTmp = new qmtest::ScratchDir();
    setenv("TMPDIR", sTmp->Path().c_str(), 1);
  }
  static void TearDownTestSuite() {
    QE_SetGnupgHome(nullptr);
    delete sHome;
    sHome = nullptr;
    delete sTmp;
    sTmp = nullptr;
    delete sScratch;
    sScratch = nullptr;
  }
  void WarmUp() override {
    // What lives for the process: the IPC service and the engine. No program is run
    // here: the threads a run leaves to end on their own would still be in the baseline.
    nsCOMPtr<nsISupports> ipc = do_GetService(NS_IPCSERVICE_CONTRACTID);
    nsCOMPtr<nsISupports> engine = do_GetService(NS_QUILPOST_CONTRACTID);
  }
  void TearDown() override {
    QE_SetGpgProgram(nullptr);
    qmtest::LeakCheckedTest::TearDown();
    EXPECT_TRUE(sTmp->Entries().empty()) << "nothing with a name was left in the temporary directory";
  }

  static std::string Encrypt(std::vector<std::string> args, const std::string& plaintext) {
    args.insert(args.begin(), {"--armor", "--compress-algo", "none", "--encrypt"});
    qmtest::ProgramRun run = sHome->Gpg(args, plaintext);
    EXPECT_EQ(0, run.exitCode) << run.err;
    return run.out;
  }

  static nsresult Decrypt(const std::string& armored, Output* output) {
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    EXPECT_TRUE(decryptor);
    if (!decryptor) return NS_ERROR_FAILURE;
    nsresult rv = decryptor->Init(PR_FALSE, PR_TRUE, CollectOutput, output);
    if (NS_FAILED(rv)) return rv;
    const std::string body = EncryptedBody(armored);
    EXPECT_EQ(NS_OK, decryptor->Write(body.data(), (PRUint32)body.size()));
    return decryptor->Finish(nullptr, nullptr);
  }

  static qmtest::GpgHome* sHome;
  static qmtest::ScratchDir* sScratch;
  static qmtest::ScratchDir* sTmp;
  static std::string sDaveFingerprint;
};
qmtest::GpgHome* MimeDecryptGpgTest::sHome = nullptr;
qmtest::ScratchDir* MimeDecryptGpgTest::sScratch = nullptr;
qmtest::ScratchDir* MimeDecryptGpgTest::sTmp = nullptr;
std::string MimeDecryptGpgTest::sDaveFingerprint;

TEST_F(MimeDecryptGpgTest, CleanMessagesRenderByteForByte) {
  struct Case {
    const char* name;
    std::string plaintext;
  };
  const Case cases[] = {
      {"short letter", Text(300)},
      {"past the held text's memory threshold", Text(300000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output output;
    EXPECT_EQ(NS_OK, Decrypt(Encrypt({"--recipient", "<bob@example.org>"}, c.plaintext), &output));
    EXPECT_TRUE(output.bytes == c.plaintext) << output.bytes.size() << " bytes of " << c.plaintext.size();
    EXPECT_FALSE(output.oversized) << "pieces of at most 1024 bytes";
  }
}

TEST_F(MimeDecryptGpgTest, NothingReachesTheHostFromAMessageThatDidNotDecryptCleanly) {
  const std::string letter = Text(108000);
  const std::string html = "<html><body><img src=\"http://attacker.example/?\">";
  qmtest::ProgramRun stored = sHome->Gpg({"--store", "--armor"}, html);
  ASSERT_EQ(0, stored.exitCode) << stored.err;
  // A gpg that decrypts, writes the whole plaintext and then exits with a failure.
  sScratch->Write("gpg-then-fail", "#!/bin/sh\n\"" + qmtest::GpgProgram() + "\" \"$@\"\nexit 1\n");
  ASSERT_EQ(0, chmod(sScratch->File("gpg-then-fail").c_str(), 0700));
  struct Case {
    const char* name;
    std::string armored;
    std::string program;  // empty: gpg itself
  };
  const Case cases[] = {
      {"one ciphertext character altered", Altered(Encrypt({"--recipient", "<bob@example.org>"}, letter)), ""},
      {"stored, not encrypted", stored.out, ""},
      {"encrypted to a key that is not here", Encrypt({"--recipient", sDaveFingerprint}, letter), ""},
      {"the program exits non-zero after its output", Encrypt({"--recipient", "<bob@example.org>"}, letter),
       sScratch->File("gpg-then-fail")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QE_SetGpgProgram(c.program.empty() ? nullptr : c.program.c_str());
    Output output;
    EXPECT_EQ(NS_ERROR_FAILURE, Decrypt(c.armored, &output));
    EXPECT_EQ(0, output.calls) << "the host got " << output.bytes.size() << " bytes";
  }
}

}  // namespace
