// GnuPG's status lines ("[GNUPG:] KEYWORD ARGS", --status-fd) and what they mean for one
// job of the crypto engine: the facts the lines state (qeParseStatus), then the exit
// code, status flags and texts the engine reports (qeInterpret). Plain functions over
// byte strings; any thread.
#ifndef QUILMIME_ENGINE_QESTATUS_H
#define QUILMIME_ENGINE_QESTATUS_H

#include <string>
#include <vector>

#include "pgpmime/engine/nsQuilpostFlags.h"

// The kinds of job whose output the engine reads.
enum class qeJob {
  kSign,         // detached or clear-signed signature
  kEncrypt,      // encryption only
  kSignEncrypt,  // encryption with a signature inside
  kDecrypt,      // decryption (a signature inside is checked too)
  kVerify,       // a signature check: the detached verification or a signed message
};

// One signature the program checked, from its NEWSIG line to the next.
struct qeSignature {
  enum Verdict { kNone, kGood, kBad, kExpiredSignature, kExpiredKey, kRevokedKey, kError };
  Verdict verdict = kNone;
  std::string keyId;        // 16 hex digits
  std::string userId;       // the signer's user ID, %XX escapes decoded
  std::string fingerprint;  // the signing key's, from VALIDSIG or ERRSIG
  std::string primaryFingerprint;  // VALIDSIG's last field: the primary key's (the signing key's own when it is one)
  int hashAlgorithm = 0;    // VALIDSIG's or ERRSIG's hash algorithm number (8: SHA256)
  std::string created;      // signature time as the program gave it (seconds or ISO form)
  int errorCode = 0;        // ERRSIG's reason (9: no public key)
  bool untrusted = false;   // TRUST_UNDEFINED or TRUST_NEVER
};

struct qeRecipientProblem {
  int reason = 0;
  std::string name;
};

// What the status lines of one run say, in the order the program said it.
struct qeStatusReport {
  std::vector<qeSignature> signatures;
  std::vector<std::string> encryptedTo;               // ENC_TO key IDs
  std::vector<std::string> noSecretKey;               // NO_SECKEY key IDs
  std::string decryptionKey;                          // DECRYPTION_KEY: the key that decrypted
  std::vector<qeRecipientProblem> invalidRecipients;  // INV_RECP
  std::vector<qeRecipientProblem> invalidSigners;     // INV_SGNR
  std::vector<std::string> failures;                  // FAILURE: "location code"
  std::vector<std::string> errors;                    // ERROR: "location code"
  bool sigCreated = false, beginEncryption = false, endEncryption = false;
  bool beginDecryption = false, decryptionOkay = false, decryptionFailed = false;
  bool goodMdc = false, badMdc = false, noData = false;
  int aeadAlgorithm = 0;    // DECRYPTION_INFO's third field: an authenticated mode (AEAD)
  int plaintextCount = 0;   // PLAINTEXT lines: literal data packets the program gave out
  bool badPassphrase = false, missingPassphrase = false;
  long long plaintextLength = -1;  // PLAINTEXT_LENGTH
  std::string messages;            // every other line (the program's own words), LF-ended
  int statusLineCount = 0;
};

// Reads the program's standard error: status lines and the messages between them. A CR
// before a line's LF is dropped; a last line without LF counts.
qeStatusReport qeParseStatus(const char* data, size_t length);

struct qeResult {
  int exitCode = -1;         // 0: the job did what was asked
  PRUint32 statusFlags = 0;  // QP_STATUS_*
  std::string detail1;       // the signatures: who signed, key ID, date
  std::string detail2;       // the decryption: what it was encrypted to, which key decrypted
  std::string errorMsg;      // why the job failed, then the program's own messages
};

// The engine's verdict on one run: programExitCode is the program's (or the verify
// helper's) exit code, outputLength the bytes the caller received from it (-1: unknown).
// A run counts as a success only when the lines show the job done; an exit code of 0
// without them is a failure (exit code 1), and an exit code other than 0 stays. The one
// exception is gpg's exit code 2 after a decryption that succeeded with a signature inside
// that could not be checked for want of the key, when the lines show nothing else wrong
// (no other error, no data beside the encrypted part): the missing key is reported in
// the flags, not as a failed decryption.
// problem, when not empty, is what went wrong around the program (its job was finished
// too early, its status lines were lost): the run fails, and that comes first in the
// error text. A good signature of a run that failed for a reason other than its
// signatures is reported as unconfirmed, without QP_STATUS_GOOD_SIGNATURE.
qeResult qeInterpret(const qeStatusReport& report, qeJob job, int programExitCode, long long outputLength,
                     const std::string& problem = std::string());

// "1797907485" or "20260101T000000" as "2026-12-22 02:44:45 UTC"; other text unchanged.
std::string qeFormatStatusTime(const std::string& value);

#endif
