// Throwaway GnuPG homes for the suites that run real gpg, and a plain way to run a program
// and collect what it writes. A home is a private (0700) temporary directory with fast
// keys (an ed25519 signing primary key and a cv25519 encryption subkey per address); it is
// ended with `gpgconf --homedir H --kill all` and removed with everything in it. Make one
// per suite (SetUpTestSuite), not per test: key generation is the slow part. Use from the
// test's own thread.
#ifndef QUILMIME_TESTS_SUPPORT_QMGPG_H
#define QUILMIME_TESTS_SUPPORT_QMGPG_H

#include <map>
#include <string>
#include <vector>

namespace qmtest {

struct ProgramRun {
  int exitCode = -1;  // the exit status; 128 + N for a signal; -1 when it could not run
  std::string out;    // standard output
  std::string err;    // standard error (or why it could not run)
};

// Runs argv[0] (a path, or a name looked up on PATH) with argv as its arguments, input on
// its standard input, and the test's environment plus extraEnv ("NAME=VALUE", replacing a
// variable of that name). Waits for it and reaps it. Writing to a program that stops
// reading does not raise SIGPIPE in the test.
ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input = std::string(),
                      const std::vector<std::string>& extraEnv = std::vector<std::string>());

// The gpg the suites use: QUILMIME_GPG when set, else gpg on PATH.
std::string GpgProgram();

struct GpgKey {
  std::string address;
  std::string fingerprint;      // primary (signing) key, 40 hex digits
  std::string keyId;            // its long key ID, 16 hex digits
  std::string encryptionKeyId;  // the cv25519 subkey's long key ID
};

class GpgHome {
 public:
  // Makes the directory and one key pair per address (none: an empty home). The home's
  // gpg.conf keeps key lookups local (no network).
  explicit GpgHome(const std::vector<std::string>& addresses = std::vector<std::string>());
  // Stops the home's agent and removes the directory.
  ~GpgHome();
  GpgHome(const GpgHome&) = delete;
  GpgHome& operator=(const GpgHome&) = delete;

  // False (with Error() saying why) when the directory or a key could not be made.
  bool Ok() const { return mError.empty(); }
  const std::string& Error() const { return mError; }
  const std::string& Dir() const { return mDir; }
  // The key made for address; an empty record for an address it does not have.
  const GpgKey& Key(const std::string& address) const;

  // gpg --homedir Dir --batch --no-tty --status-fd 2 ARGS..., input on standard input.
  ProgramRun Gpg(const std::vector<std::string>& args, const std::string& input = std::string()) const;
  // The armored public keys of the given addresses (all keys when none is given).
  std::string ExportPublic(const std::vector<std::string>& addresses = std::vector<std::string>()) const;
  // The armored secret keys of one address.
  std::string ExportSecret(const std::string& address) const;
  // Imports armored keys; with trust, every imported key is marked as fully valid (so
  // that encryption to it needs no trust model). False on failure.
  bool Import(const std::string& armoredKeys, bool trust = true);

 private:
  bool MakeKey(const std::string& address);

  std::string mDir;
  std::string mError;
  std::map<std::string, GpgKey> mKeys;
};

}  // namespace qmtest

#endif
