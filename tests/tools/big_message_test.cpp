// Messages larger than what the commands hold in memory: sign, encrypt, verify and decrypt
// hold them in unnamed temporary files in TMPDIR, which are gone when each command ends,
// and give back every byte; a base64 attachment goes through signing untouched. A
// temporary directory that is missing is a clear error, with nothing written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmleak.h"
#include "qmscratch.h"
#include "qmtest.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const char kAlice[] = "alice@example.org";
const char kTop[] = "From: alice@example.org\r\nTo: alice@example.org\r\nSubject: large\r\nMIME-Version: 1.0\r\n";

// Base64 lines of 64 letters (not the 76 an encoder of ours writes, so that a re-encoded
// attachment would show), past the commands' 4 MiB in memory.
std::string Attachment() {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  unsigned state = 7;
  while (text.size() < (6u << 20)) {
    for (int i = 0; i < 64; ++i) {
      state = state * 1103515245u + 12345u;
      text += kAlphabet[(state >> 16) & 63];
    }
    text += "\r\n";
  }
  return text;
}

class BigMessageTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({kAlice});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() { delete sHome; }
  void SetUp() override { ASSERT_EQ(0, mkdir(TmpDir().c_str(), 0700)); }

  std::string TmpDir() const { return mScratch.File("tmp"); }
  std::set<std::string> TmpEntries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(TmpDir().c_str())) {
      while (dirent* entry = readdir(dir))
        if (strcmp(entry->d_name, ".") && strcmp(entry->d_name, "..")) names.insert(entry->d_name);
      closedir(dir);
    }
    return names;
  }

  // quilmime COMMAND --gnupghome HOME ARGS... FILE, with text in FILE and TMPDIR as given.
  qmtest::ProgramRun Quilmime(const std::string& command, std::vector<std::string> args, const std::string& text,
                              const std::string& tmpdir) {
    mScratch.Write(command + ".eml", text);
    std::vector<std::string> argv = {qmtest::BinPath("quilmime"), command, "--gnupghome", sHome->Dir()};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(mScratch.File(command + ".eml"));
    return qmtest::RunProgram(argv, "", {"TMPDIR=" + tmpdir});
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* BigMessageTest::sHome = nullptr;

TEST_F(BigMessageTest, HeldInUnnamedFilesAndGivenBackWhole) {
  qmtest::LeakGuard guard(10000);
  const std::string attachment = Attachment();
  const std::string entity =
      "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\n"
      "The file.\r\n--mix\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      attachment + "--mix--\r\n";
  qmtest::ProgramRun made = Quilmime("sign", {"--from", kAlice}, kTop + entity, TmpDir());
  ASSERT_EQ(0, made.exitCode) << made.err;
  // The signed part is the entity itself, byte for byte.
  EXPECT_TRUE(Contains(made.out, "\r\n" + entity)) << "the signed entity was changed";
  EXPECT_EQ(std::set<std::string>(), TmpEntries());

  qmtest::ProgramRun verified = Quilmime("verify", {}, made.out, TmpDir());
  EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
  EXPECT_TRUE(Contains(verified.out, "Good signature")) << verified.out;
  EXPECT_EQ(std::set<std::string>(), TmpEntries());

  qmtest::ProgramRun encrypted = Quilmime("encrypt", {"--to", kAlice}, kTop + entity, TmpDir());
  ASSERT_EQ(0, encrypted.exitCode) << encrypted.err;
  EXPECT_EQ(std::set<std::string>(), TmpEntries());
  qmtest::ProgramRun decrypted = Quilmime("decrypt", {}, encrypted.out, TmpDir());
  EXPECT_EQ(0, decrypted.exitCode) << decrypted.err;
  EXPECT_EQ(entity.size(), decrypted.out.size());
  EXPECT_TRUE(decrypted.out == entity) << "the decrypted entity differs";
  EXPECT_EQ(std::set<std::string>(), TmpEntries());
  EXPECT_TRUE(guard.Check());
}

// The command starts signing while it reads; a body that turns out to need re-encoding
// after much of it went out is signed again from the start, and the result is the one the
// whole-entity preparation gives: it verifies, and holds the re-encoded line.
TEST_F(BigMessageTest, ABodyReencodedLateIsSignedAgainWhole) {
  qmtest::LeakGuard guard(10000);
  std::string clean;
  while (clean.size() < (1u << 20)) clean += "a clean line of text, " + std::to_string(clean.size()) + "\r\n";
  struct Case {
    const char* name;
    std::string entity;
    std::string expected;  // in the signed message
  };
  const Case cases[] = {
      {"a 7bit text with a trailing blank at its end", "Content-Type: text/plain\r\n\r\n" + clean + "last \r\n",
       "last=20\r\n"},
      {"a 7bit attachment with a long line at its end",
       "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\nContent-Type: text/plain\r\n\r\nhi\r\n"
       "--mix\r\nContent-Type: application/x-list\r\n\r\n" + clean + std::string(1200, 'x') + "\r\n--mix--\r\n",
       "Content-Type: application/x-list\r\nContent-Transfer-Encoding: base64\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::ProgramRun made = Quilmime("sign", {"--from", kAlice}, kTop + c.entity, TmpDir());
    ASSERT_EQ(0, made.exitCode) << made.err;
    EXPECT_TRUE(Contains(made.out, c.expected));
    qmtest::ProgramRun verified = Quilmime("verify", {}, made.out, TmpDir());
    EXPECT_EQ(0, verified.exitCode) << verified.out << verified.err;
    EXPECT_EQ(std::set<std::string>(), TmpEntries());
  }
  EXPECT_TRUE(guard.Check());
}

TEST_F(BigMessageTest, AMissingTemporaryDirectoryIsAClearErrorWithNothingWritten) {
  qmtest::LeakGuard guard(10000);
  const std::string entity =
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Attachment();
  // Made with a temporary directory that works, to be read with one that does not.
  qmtest::ProgramRun signedRun = Quilmime("sign", {"--from", kAlice}, kTop + entity, TmpDir());
  ASSERT_EQ(0, signedRun.exitCode) << signedRun.err;
  qmtest::ProgramRun encryptedRun = Quilmime("encrypt", {"--to", kAlice}, kTop + entity, TmpDir());
  ASSERT_EQ(0, encryptedRun.exitCode) << encryptedRun.err;

  const std::string missing = mScratch.File("no-such-directory");
  struct Case {
    const char* command;
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {"sign", {"--from", kAlice}, kTop + entity},
      {"encrypt", {"--to", kAlice}, kTop + entity},
      {"verify", {}, signedRun.out},
      {"decrypt", {}, encryptedRun.out},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    qmtest::ProgramRun run = Quilmime(c.command, c.args, c.text, missing);
    EXPECT_NE(0, run.exitCode) << run.err;
    // verify prints its one line of verdict; the others nothing at all.
    if (strcmp(c.command, "verify") != 0) {
      EXPECT_EQ("", run.out);
    }
    EXPECT_TRUE(Contains(run.err, "temporary")) << run.err;
    EXPECT_TRUE(Contains(run.err, missing)) << run.err;
    EXPECT_FALSE(Contains(run.out + run.err, "Good signature")) << run.out;
  }
  EXPECT_TRUE(guard.Check());
}

}  // namespace
