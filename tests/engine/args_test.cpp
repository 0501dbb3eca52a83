// The engine's argument vectors for each send-flag combination, how recipients and the
// sender are named to gpg, and how the programs are found.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "engine/qeArgs.h"

namespace {

typedef std::vector<std::string> Args;

// Brackets keep the argument boundaries visible, so that one argument with a space, "[a b]",
// compares unequal to two, "[a] [b]".
std::string Join(const Args& args) {
  std::string out;
  for (const std::string& a : args) out += (out.empty() ? "" : " ") + ("[" + a + "]");
  return out;
}

struct SendCase {
  const char* name;
  PRUint32 engineFlags;
  const char* from;
  const char* to;
  const char* hash;
  PRUint32 sendFlags;
  Args expected;  // after the base arguments
  qeJob job;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// SendCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

const PRUint32 kSign = QP_SEND_SIGNED, kEncrypt = QP_SEND_ENCRYPTED, kMime = QP_SEND_PGP_MIME;

// Without kMime the result is text for the message body: a signature alone uses --clearsign rather
// than --detach-sign, and encryption adds --textmode. --digest-algo appears only for a signing job
// with a hash given, --local-user only for one with a sender. When nothing is signed, the sender
// matters just for QP_ENGINE_ENCRYPT_TO_SELF, which adds that address as the last recipient. The
// names become test names, so they must be unique and free of spaces and punctuation.
const SendCase kSendCases[] = {
    {"DetachedSignatureForMultipartSigned",
     0,
     "alice@example.org",
     "bob@example.org",
     "sha256",
     kMime | kSign,
     {"--armor", "--detach-sign", "--textmode", "--local-user", "<alice@example.org>", "--digest-algo", "SHA256"},
     qeJob::kSign},
    {"ClearSignedInline",
     0,
     "alice@example.org",
     "",
     "SHA1",
     kSign,
     {"--clearsign", "--local-user", "<alice@example.org>", "--digest-algo", "SHA1"},
     qeJob::kSign},
    {"EncryptedToEveryRecipientNoSigner",
     0,
     "alice@example.org",
     "bob@example.org, carol@example.org",
     "sha256",
     kMime | kEncrypt,
     {"--armor", "--encrypt", "--recipient", "<bob@example.org>", "--recipient", "<carol@example.org>"},
     qeJob::kEncrypt},
    {"SignedAndEncryptedForMultipartEncrypted",
     0,
     "alice@example.org",
     "bob@example.org",
     "sha512",
     kMime | kSign | kEncrypt,
     {"--armor", "--encrypt", "--sign", "--recipient", "<bob@example.org>", "--local-user", "<alice@example.org>",
      "--digest-algo", "SHA512"},
     qeJob::kSignEncrypt},
    {"EncryptedInlineIsText",
     0,
     "",
     "bob@example.org",
     "",
     kEncrypt,
     {"--armor", "--encrypt", "--textmode", "--recipient", "<bob@example.org>"},
     qeJob::kEncrypt},
    {"SignedAndEncryptedInline",
     0,
     "alice@example.org",
     "bob@example.org",
     "",
     kSign | kEncrypt,
     {"--armor", "--encrypt", "--sign", "--textmode", "--recipient", "<bob@example.org>", "--local-user",
      "<alice@example.org>"},
     qeJob::kSignEncrypt},
    {"EngineFlagsTrustAndSelf",
     QP_ENGINE_ALWAYS_TRUST | QP_ENGINE_ENCRYPT_TO_SELF,
     "alice@example.org",
     "bob@example.org",
     "",
     kMime | kEncrypt,
     {"--trust-model", "always", "--armor", "--encrypt", "--recipient", "<bob@example.org>", "--recipient",
      "<alice@example.org>"},
     qeJob::kEncrypt},
    {"DefaultKeyAndDigest", 0, "", "", "", kMime | kSign, {"--armor", "--detach-sign", "--textmode"}, qeJob::kSign},
    // A value that looks like an option stays the value of the option before it.
    {"OptionLikeValuesStayValues",
     0,
     "--output=/tmp/x",
     "-r --yes",
     "",
     kEncrypt | kSign | kMime,
     {"--armor", "--encrypt", "--sign", "--recipient", "-r", "--recipient", "--yes", "--local-user", "--output=/tmp/x"},
     qeJob::kSignEncrypt},
};

class SendArgsTest : public testing::TestWithParam<SendCase> {};

TEST_P(SendArgsTest, FlagsGiveTheArguments) {
  const SendCase& c = GetParam();
  Args args;
  // No row expects kDecrypt, so a call that leaves the job unset fails the last check.
  qeJob job = qeJob::kDecrypt;
  std::string error;
  ASSERT_TRUE(qeBuildSignEncryptArgs(c.engineFlags, c.from, c.to, c.hash, c.sendFlags, &args, &job, &error)) << error;
  EXPECT_EQ(Join(c.expected), Join(args));
  EXPECT_EQ((int)c.job, (int)job);
}

INSTANTIATE_TEST_SUITE_P(Engine, SendArgsTest, testing::ValuesIn(kSendCases),
                         [](const testing::TestParamInfo<SendCase>& info) { return std::string(info.param.name); });

// Encryption needs at least one recipient after splitting, so a list of mere separators counts as
// empty. The hash must match a known name as a whole, which keeps "sha256 --yes" from passing as
// "sha256".
TEST(SendArgs, RefusedJobsSayWhy) {
  struct {
    const char* name;
    const char* to;
    const char* hash;
    PRUint32 sendFlags;
    const char* error;
  } cases[] = {
      {"nothing asked", "bob@example.org", "sha256", kMime, "Neither signing nor encryption was asked for"},
      {"no recipients", "", "sha256", kMime | kEncrypt, "No recipients were given for encryption"},
      {"only separators", " , ;\t", "", kEncrypt, "No recipients were given for encryption"},
      {"unknown hash", "", "sha3", kMime | kSign, "Unknown hash algorithm \"sha3\""},
      {"hash with an option", "", "sha256 --yes", kSign, "Unknown hash algorithm \"sha256 --yes\""},
  };
  for (const auto& c : cases) {
    // Starts non-empty so that both an added argument and a cleared list would show.
    Args args = {"--batch"};
    qeJob job;
    std::string error;
    EXPECT_FALSE(qeBuildSignEncryptArgs(0, "alice@example.org", c.to, c.hash, c.sendFlags, &args, &job, &error))
        << c.name;
    EXPECT_EQ(c.error, error) << c.name;
    EXPECT_EQ(Args{"--batch"}, args) << c.name << ": nothing is added to a refused job";
  }
}

TEST(SendArgs, RecipientListsAndKeyNames) {
  struct {
    const char* input;
    Args expected;
  } cases[] = {
      {"bob@example.org", {"<bob@example.org>"}},
      // A bare address would also match "bob@example.org" as a substring.
      {"ob@example.org", {"<ob@example.org>"}},
      {"Bob Builder <bob@example.org>; carol@example.org dave@example.org,0xD2A139F35E6B633E",
       {"<bob@example.org>", "<carol@example.org>", "<dave@example.org>", "0xD2A139F35E6B633E"}},
      {"  <erin@example.org>  ", {"<erin@example.org>"}},
      {"1E0095081DA0DFA21B90B10ED2A139F35E6B633E", {"1E0095081DA0DFA21B90B10ED2A139F35E6B633E"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(c.expected), Join(qeSplitRecipients(c.input))) << c.input;
  // qeKeySpec takes its input as one name and drops the blanks around it; blanks alone give an
  // empty result.
  EXPECT_EQ("<alice@example.org>", qeKeySpec(" Alice <alice@example.org> "));
  EXPECT_EQ("", qeKeySpec("  "));
}

TEST(SendArgs, DigestNamesIgnoreCase) {
  std::string name;
  for (const char* word : {"md5", "sha1", "RIPEMD160", "sha224", "Sha256", "sha384", "sha512"}) {
    EXPECT_TRUE(qeDigestName(word, &name)) << word;
  }
  // The result is in upper case although the input is not. A prefix, as in "pgp-sha256" below, is
  // not stripped but makes the name unknown.
  EXPECT_TRUE(qeDigestName("sha256", &name));
  EXPECT_EQ("SHA256", name);
  EXPECT_FALSE(qeDigestName("pgp-sha256", &name));
  EXPECT_FALSE(qeDigestName("", &name));
}

// The home directory with a space must stay one argument: each vector element is a whole argument,
// so no quotes are added.
TEST(BaseArgs, StatusOnStandardErrorAndAnOptionalHome) {
  EXPECT_EQ(Join({"--batch", "--no-tty", "--status-fd", "2"}), Join(qeBaseArgs("")));
  EXPECT_EQ(Join({"--batch", "--no-tty", "--status-fd", "2", "--homedir", "/tmp/a home"}),
            Join(qeBaseArgs("/tmp/a home")));
}

// The first source that is set decides: the setting, then the variable, then a search of PATH for
// the default name. A bad value in the variable is an error and does not fall through to PATH,
// where "sh" would be found. The variable is cleared first, so an inherited value can't affect the
// steps.
TEST(FindProgram, SettingThenVariableThenPath) {
  const char* kVar = "QM_ENGINE_TEST_PROGRAM";
  unsetenv(kVar);
  std::string path, error;
  ASSERT_TRUE(qeFindProgram("", kVar, "sh", &path, &error)) << error;
  EXPECT_EQ('/', path[0]);
  EXPECT_EQ("/sh", path.substr(path.size() - 3));

  setenv(kVar, "/nowhere/gpg", 1);
  EXPECT_FALSE(qeFindProgram("", kVar, "sh", &path, &error));
  EXPECT_EQ("The program /nowhere/gpg (from QM_ENGINE_TEST_PROGRAM) is not an executable file", error);
  // The setting comes first.
  EXPECT_TRUE(qeFindProgram("sh", kVar, "gpg", &path, &error)) << error;
  // /tmp exists and normally has its execute bits set, so a test of access rights alone would
  // accept it.
  setenv(kVar, "/tmp", 1);
  EXPECT_FALSE(qeFindProgram("", kVar, "sh", &path, &error)) << "a directory is not a program";
  unsetenv(kVar);

  EXPECT_FALSE(qeFindProgram("", kVar, "no-such-program-qm", &path, &error));
  EXPECT_EQ("The program no-such-program-qm was not found on PATH", error);
}

}  // namespace
