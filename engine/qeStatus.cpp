// GnuPG status lines: the parser and the engine's verdict (see qeStatus.h).
#include "engine/qeStatus.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// The code turns the standard error text of an OpenPGP program into a verdict in two stages.
// qeParseStatus cuts the text into lines, hands those that begin with this prefix to
// ParseStatusLine, which records facts in a qeStatusReport without judging them, and keeps the
// other lines as messages. qeInterpret then weighs the finished report against the job, the
// program's exit code and the output length, and fills in the exit code, flags and texts. Nothing
// is shared between calls: the state lives in the report and the result.
const char kStatusPrefix[] = "[GNUPG:] ";

// Runs of spaces count as one separator and no empty token comes out, so field positions hold even
// when a line is padded. The last token needs no space after it: the end of the text stands in for
// it.
std::vector<std::string> Tokens(const std::string& text) {
  std::vector<std::string> tokens;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t space = text.find(' ', pos);
    if (space == std::string::npos) space = text.size();
    if (space > pos) tokens.push_back(text.substr(pos, space - pos));
    pos = space + 1;
  }
  return tokens;
}

// The text after the first n space-separated fields of args.
std::string RestAfter(const std::string& args, int n) {
  // Only the one space that ends each skipped field is dropped, so spaces inside the rest survive:
  // "AB12 Ann Lee" with n = 1 gives "Ann Lee". When the nth field is the last and no space follows
  // it, the result is empty.
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    while (pos < args.size() && args[pos] == ' ') ++pos;
    size_t space = args.find(' ', pos);
    if (space == std::string::npos) return std::string();
    pos = space + 1;
  }
  return args.substr(pos);
}

// The -1 for a character that is no hex digit lets DecodeUserId test both digits before it
// combines them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// User IDs in status lines carry %XX escapes; control characters that come out of them
// would break a one-line display, so they become '?'.
std::string DecodeUserId(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Both digits must lie inside the text, hence i + 2 < size. An incomplete or malformed escape
    // is copied as it stands. "%3A" gives 3 * 16 + 10 = 58, a colon, while "%0A" gives 10, a line
    // feed, and ends up as '?'.
    if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      c = (char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      // Skipping the two digits means that each escape is undone once: "%2541" becomes "%41" and
      // is not decoded again.
      i += 2;
    }
    // The cast to unsigned char keeps bytes from 0x80 up, as found in UTF-8 names, from comparing
    // as negative where char is signed and being replaced.
    out += ((unsigned char)c < 0x20 || c == 0x7f) ? '?' : c;
  }
  return out;
}

// Empty or non-numeric text gives 0, so a field missing from a status line reads as 0 and raises
// no error.
int ToInt(const std::string& text) { return (int)strtol(text.c_str(), nullptr, 10); }

// A NEWSIG line opens an entry with no verdict yet, and the verdict line that follows fills that
// same entry. If the last entry already has a verdict, or there is none, a new one is added, so
// output without NEWSIG lines still gets one entry per verdict. The reference is valid only until
// the next entry is added to the vector.
qeSignature& SignatureForVerdict(qeStatusReport* report) {
  if (report->signatures.empty() || report->signatures.back().verdict != qeSignature::kNone) {
    report->signatures.emplace_back();
  }
  return report->signatures.back();
}

// Signature lines depend on their order: VALIDSIG and the TRUST lines carry no link to a signature
// here and are applied to the latest entry, so lines must be passed in the order the program wrote
// them. A keyword that is not handled leaves the report unchanged.
void ParseStatusLine(const std::string& line, qeStatusReport* report) {
  size_t space = line.find(' ');
  std::string keyword = line.substr(0, space);
  std::string args = space == std::string::npos ? std::string() : line.substr(space + 1);
  std::vector<std::string> t = Tokens(args);
  // A missing field reads as an empty string, so a shortened line from a program that writes fewer
  // fields cannot index past the tokens.
  auto arg = [&t](size_t i) { return i < t.size() ? t[i] : std::string(); };

  struct VerdictWord {
    const char* keyword;
    qeSignature::Verdict verdict;
  };
  // These five keywords share one layout, the key ID followed by the user ID, so one loop serves
  // them all. ERRSIG has other fields and is handled separately below.
  static const VerdictWord kVerdicts[] = {
      {"GOODSIG", qeSignature::kGood},
      {"BADSIG", qeSignature::kBad},
      {"EXPSIG", qeSignature::kExpiredSignature},
      {"EXPKEYSIG", qeSignature::kExpiredKey},
      {"REVKEYSIG", qeSignature::kRevokedKey},
  };
  for (const VerdictWord& v : kVerdicts) {
    if (keyword == v.keyword) {
      qeSignature& sig = SignatureForVerdict(report);
      sig.verdict = v.verdict;
      sig.keyId = arg(0);
      std::string userId = DecodeUserId(RestAfter(args, 1));
      // A verdict line without a user ID leaves the one that NEWSIG gave in place.
      if (!userId.empty()) sig.userId = userId;
      return;
    }
  }
  if (keyword == "NEWSIG") {
    report->signatures.emplace_back();
    report->signatures.back().userId = DecodeUserId(args);
  } else if (keyword == "ERRSIG") {
    qeSignature& sig = SignatureForVerdict(report);
    sig.verdict = qeSignature::kError;
    sig.keyId = arg(0);
    sig.created = arg(4);
    // The sixth field is the reason code. The value 9 stands for a missing public key and is the
    // one code that later functions treat separately; a missing field gives 0 and so counts as
    // some other error.
    sig.errorCode = ToInt(arg(5));
    sig.hashAlgorithm = ToInt(arg(2));
    sig.fingerprint = arg(6);
    sig.userId.clear();  // a claim of the signature, not a checked key's user ID
  } else if (keyword == "VALIDSIG") {
    // VALIDSIG adds details and sets no verdict. If it comes first, it makes an entry without a
    // verdict, which a later verdict line then completes.
    if (report->signatures.empty()) report->signatures.emplace_back();
    qeSignature& sig = report->signatures.back();
    sig.fingerprint = arg(0);
    sig.created = arg(2);
    sig.hashAlgorithm = ToInt(arg(7));
    // An old program leaves the primary key out: then the signing key is the one to name.
    sig.primaryFingerprint = arg(9).empty() ? arg(0) : arg(9);
  } else if (keyword == "TRUST_UNDEFINED" || keyword == "TRUST_NEVER") {
    // With no signature entry to mark, the line is dropped. The other trust levels have no branch
    // here, so they leave the mark as it was.
    if (!report->signatures.empty()) report->signatures.back().untrusted = true;
  } else if (keyword == "ENC_TO") {
    report->encryptedTo.push_back(arg(0));
  } else if (keyword == "NO_SECKEY") {
    report->noSecretKey.push_back(arg(0));
  } else if (keyword == "DECRYPTION_KEY") {
    report->decryptionKey = arg(0);
  } else if (keyword == "INV_RECP" || keyword == "INV_SGNR") {
    // The first field is the reason number for InvalidKeyReason. Everything after it is kept as
    // the name, because a recipient or signer may be given as a user ID with spaces.
    qeRecipientProblem problem{ToInt(arg(0)), RestAfter(args, 1)};
    (keyword == "INV_RECP" ? report->invalidRecipients : report->invalidSigners).push_back(problem);
  } else if (keyword == "FAILURE") {
    report->failures.push_back(args);
  } else if (keyword == "ERROR") {
    report->errors.push_back(args);
  } else if (keyword == "SIG_CREATED") {
    report->sigCreated = true;
  } else if (keyword == "BEGIN_ENCRYPTION") {
    report->beginEncryption = true;
  } else if (keyword == "END_ENCRYPTION") {
    report->endEncryption = true;
  } else if (keyword == "BEGIN_DECRYPTION") {
    report->beginDecryption = true;
  } else if (keyword == "DECRYPTION_OKAY") {
    report->decryptionOkay = true;
  } else if (keyword == "DECRYPTION_FAILED") {
    report->decryptionFailed = true;
  } else if (keyword == "DECRYPTION_INFO") {
    // The third field names the authenticated mode. A line with only two fields gives 0, which
    // DecryptedIntact reads as no such mode, so that GOODMDC is then required.
    report->aeadAlgorithm = ToInt(arg(2));
  } else if (keyword == "PLAINTEXT") {
    // Counted, not just noted, because a second plaintext makes qeInterpret reject a decryption:
    // data outside the encrypted part would otherwise pass as part of it.
    ++report->plaintextCount;
  } else if (keyword == "GOODMDC") {
    report->goodMdc = true;
  } else if (keyword == "BADMDC") {
    report->badMdc = true;
  } else if (keyword == "NODATA") {
    report->noData = true;
  } else if (keyword == "BAD_PASSPHRASE") {
    report->badPassphrase = true;
  } else if (keyword == "MISSING_PASSPHRASE") {
    report->missingPassphrase = true;
  } else if (keyword == "PLAINTEXT_LENGTH") {
    report->plaintextLength = strtoll(arg(0).c_str(), nullptr, 10);
  }
}

// The last 16 hex digits of a fingerprint: its long key ID.
std::string KeyIdOf(const std::string& fingerprint) {
  // Text of 16 characters or fewer is returned whole, so a value that is already a long key ID
  // passes through unchanged.
  return fingerprint.size() > 16 ? fingerprint.substr(fingerprint.size() - 16) : fingerprint;
}

std::string JoinKeyIds(const std::vector<std::string>& ids) {
  std::string out;
  for (const std::string& id : ids) {
    if (!out.empty()) out += ", ";
    out += id;
  }
  return out;
}

const char* InvalidKeyReason(int reason) {
  static const char* const kReasons[] = {"no specific reason given",
                                         "not found",
                                         "ambiguous specification",
                                         "wrong key usage",
                                         "key revoked",
                                         "key expired",
                                         "no CRL known",
                                         "CRL too old",
                                         "policy mismatch",
                                         "not a secret key",
                                         "key not trusted",
                                         "missing certificate",
                                         "missing issuer certificate",
                                         "key disabled",
                                         "syntax error in specification"};
  // The number comes straight from a status line and may be anything, negative included, so both
  // ends are checked before it is used as an index. The table's order is the numbering: 0 is its
  // first text and 14 its last, so entries must not be moved.
  if (reason >= 0 && reason < (int)(sizeof kReasons / sizeof kReasons[0])) return kReasons[reason];
  return "unknown reason";
}

std::string Quoted(const std::string& userId) { return "\"" + userId + "\""; }

// Returns a fragment that starts with its own comma, or nothing when the time is unknown, so
// callers can append it without a test.
std::string MadeAt(const qeSignature& sig) {
  return sig.created.empty() ? std::string() : ", made " + qeFormatStatusTime(sig.created);
}

std::string DescribeSignature(const qeSignature& sig) {
  const std::string who = sig.userId.empty() ? std::string("an unnamed key") : Quoted(sig.userId);
  const std::string key = ", key ID " + sig.keyId;
  switch (sig.verdict) {
    case qeSignature::kGood:
      return "Good signature from " + who + key + MadeAt(sig) + (sig.untrusted ? ", key not certified" : "");
    case qeSignature::kExpiredKey:
      return "Good signature from " + who + " with an expired key" + key + MadeAt(sig) +
             (sig.untrusted ? ", key not certified" : "");
    case qeSignature::kBad:
      return "BAD signature from " + who + key;
    case qeSignature::kExpiredSignature:
      return "Expired signature from " + who + key + MadeAt(sig);
    case qeSignature::kRevokedKey:
      return "Signature from " + who + " with a revoked key" + key + MadeAt(sig);
    case qeSignature::kError:
      // Code 9 means the public key was missing, so nothing was learned about the signature
      // itself. The other codes are shown as numbers.
      if (sig.errorCode == 9) return "Signature by an unknown key" + key + MadeAt(sig);
      return "Signature that could not be checked (reason " + std::to_string(sig.errorCode) + ")" + key + MadeAt(sig);
    case qeSignature::kNone:
      return std::string();
  }
  return std::string();
}

// A good signature of a run that failed: who it names, never "good".
std::string DescribeUnconfirmedSignature(const qeSignature& sig) {
  const std::string who = sig.userId.empty() ? std::string("an unnamed key") : Quoted(sig.userId);
  return "Unconfirmed signature from " + who + ", key ID " + sig.keyId + MadeAt(sig) +
         " (the check did not complete)";
}

// An expired key still gives the good flag, with the expired-key flag beside it, whereas an
// expired signature or a revoked key gives its own flag without the good one. The trust mark is
// added only to good signatures. A check that failed for a reason other than a missing key sets no
// flag; it shows only in the exit code and the texts.
PRUint32 SignatureFlags(const qeSignature& sig) {
  const PRUint32 trust = sig.untrusted ? QP_STATUS_UNTRUSTED_KEY : 0;
  switch (sig.verdict) {
    case qeSignature::kGood:
      return QP_STATUS_GOOD_SIGNATURE | trust;
    case qeSignature::kExpiredKey:
      return QP_STATUS_GOOD_SIGNATURE | QP_STATUS_EXPIRED_KEY | trust;
    case qeSignature::kBad:
      return QP_STATUS_BAD_SIGNATURE;
    case qeSignature::kExpiredSignature:
      return QP_STATUS_EXPIRED_SIGNATURE;
    case qeSignature::kRevokedKey:
      return QP_STATUS_REVOKED_KEY;
    case qeSignature::kError:
      return sig.errorCode == 9 ? QP_STATUS_UNKNOWN_KEY : 0;
    case qeSignature::kNone:
      return 0;
  }
  return 0;
}

// The signature checks that fail a job outright; an unknown key only leaves the
// signature unchecked.
bool SignatureRefuted(const qeSignature& sig) {
  return sig.verdict == qeSignature::kBad || sig.verdict == qeSignature::kExpiredSignature ||
         sig.verdict == qeSignature::kRevokedKey;
}

bool SignatureGood(const qeSignature& sig) {
  return sig.verdict == qeSignature::kGood || sig.verdict == qeSignature::kExpiredKey;
}

// The data was decrypted and its integrity checked: by the modification detection code,
// or by an authenticated mode, which fails the decryption itself when the data was
// altered. A decryption without either (an old message with no integrity protection) may
// have been altered on the way.
bool DecryptedIntact(const qeStatusReport& r) {
  return r.decryptionOkay && (r.goodMdc || r.aeadAlgorithm != 0) && !r.decryptionFailed && !r.badMdc;
}

// gpg's exit code 2 after a decryption is accounted for by its signatures alone: every
// signature it could not check lacked its key, and nothing else went wrong that the lines
// show (an ERROR or FAILURE line, data that is not OpenPGP, a second plaintext).
bool ExitOnlyForMissingKeys(const qeStatusReport& r, int programExitCode) {
  // With two plaintexts or a reported error, code 2 could have another cause, so the missing key
  // must not excuse it.
  if (programExitCode != 2 || !r.errors.empty() || !r.failures.empty() || r.noData || r.plaintextCount > 1)
    return false;
  bool missingKey = false;
  for (const qeSignature& sig : r.signatures) {
    if (sig.verdict != qeSignature::kError) continue;
    // One signature that failed for a different reason is enough to keep the program's failure.
    if (sig.errorCode != 9) return false;
    missingKey = true;
  }
  // False when no key was missing: exit code 2 is then unexplained and must stand.
  return missingKey;
}

// None of the keys the message is encrypted to is here (with one of several missing, the
// one that is here decrypts, and gpg names it in DECRYPTION_KEY).
bool NoKeyDecrypted(const qeStatusReport& r) {
  return !r.decryptionOkay && r.decryptionKey.empty() && !r.noSecretKey.empty();
}

// The line break goes before a line and never after it, so the text has no trailing break and
// stays empty until the first reason is added. DescribeFailure relies on that emptiness to decide
// whether a general explanation is needed.
void AddLine(std::string* text, const std::string& line) {
  if (!text->empty()) *text += '\n';
  *text += line;
}

// The reasons a failed job failed, in words, from what the lines say.
std::string DescribeFailure(const qeStatusReport& r, qeJob job, int exitCode, long long outputLength,
                            const std::string& problem) {
  // Specific reasons are gathered first, and several may apply at once. The steps from the exit
  // code checks on run only while the text is still empty, each more general than the last, so a
  // vague reason does not appear beside a precise one.
  std::string why = problem;
  for (const qeRecipientProblem& p : r.invalidSigners) {
    AddLine(&why, "No usable secret key to sign as " + p.name + " (" + InvalidKeyReason(p.reason) + ")");
  }
  for (const qeRecipientProblem& p : r.invalidRecipients) {
    AddLine(&why, "No usable public key for the recipient " + p.name + " (" + InvalidKeyReason(p.reason) + ")");
  }
  if (r.badPassphrase || r.missingPassphrase) AddLine(&why, "The secret key could not be unlocked (passphrase)");
  if (r.badMdc) AddLine(&why, "The encrypted message has been altered (integrity check failed)");
  if (NoKeyDecrypted(r)) {
    AddLine(&why, "No secret key to decrypt the message; it is encrypted to key ID " + JoinKeyIds(r.noSecretKey));
  } else if (r.decryptionFailed && !r.badMdc) {
    // Left out after a failed integrity check, whose own line already explains the failure.
    AddLine(&why, "The message could not be decrypted");
  }
  if (r.plaintextCount > 1) AddLine(&why, "The message holds more than one plaintext (data outside its encrypted part)");
  if (r.noData) {
    AddLine(&why, r.decryptionOkay ? "The message holds data that is not OpenPGP after its encrypted part"
                                   : "No OpenPGP data was found in the input");
  }
  for (const std::string& error : r.errors) AddLine(&why, "The OpenPGP program reported an error (" + error + ")");
  if (job == qeJob::kDecrypt) {
    // A plaintext with no BEGIN_DECRYPTION line means that the program unpacked data which was
    // never encrypted. A decrypt job must not present that as a decrypted message.
    if (!r.beginDecryption && r.plaintextCount > 0) {
      AddLine(&why, "The message is not encrypted: its text is only stored in OpenPGP form");
    } else if (r.decryptionOkay && !r.badMdc && !r.decryptionFailed && !r.goodMdc && r.aeadAlgorithm == 0) {
      AddLine(&why, "The encrypted message has no integrity protection; it may have been altered");
    }
  }
  for (const qeSignature& sig : r.signatures) {
    if (sig.verdict == qeSignature::kBad) AddLine(&why, "The signature does not match the signed data");
    if (sig.verdict == qeSignature::kExpiredSignature) AddLine(&why, "The signature has expired");
    if (sig.verdict == qeSignature::kRevokedKey) AddLine(&why, "The signing key has been revoked");
    if (sig.verdict == qeSignature::kError) {
      AddLine(&why, sig.errorCode == 9
                        ? "The public key " + sig.keyId + " needed to check the signature is not available"
                        : "The signature could not be checked");
    }
  }
  if (why.empty() && exitCode == 256) AddLine(&why, "The OpenPGP program was ended before it finished");
  // Codes 129 to 192 are read as 128 plus a signal number from 1 to 64, so 137 is reported as
  // signal 9.
  if (why.empty() && exitCode > 128 && exitCode < 128 + 65) {
    AddLine(&why, "The OpenPGP program was ended by signal " + std::to_string(exitCode - 128) + " before it finished");
  }
  if (why.empty()) {
    switch (job) {
      case qeJob::kSign:
        if (!r.sigCreated) AddLine(&why, "The OpenPGP program made no signature");
        break;
      case qeJob::kEncrypt:
      case qeJob::kSignEncrypt:
        if (!r.endEncryption) AddLine(&why, "The OpenPGP program did not encrypt the message");
        if (job == qeJob::kSignEncrypt && !r.sigCreated) AddLine(&why, "The OpenPGP program made no signature");
        break;
      case qeJob::kDecrypt:
        if (!r.decryptionOkay) AddLine(&why, "The message was not decrypted");
        break;
      case qeJob::kVerify:
        if (r.signatures.empty()) AddLine(&why, "No signature was found");
        break;
    }
  }
  // Only a job whose output is the result can fail for want of it; a signature check
  // gives none.
  if (why.empty() && outputLength == 0 && job != qeJob::kVerify) AddLine(&why, "The OpenPGP program gave no output");
  // The last resort, which guarantees that a failed job has a text. An example is a signing job
  // that made its signature and gave output, yet whose program ended with exit code 2.
  if (why.empty()) AddLine(&why, "The OpenPGP program failed (exit code " + std::to_string(exitCode) + ")");
  return why;
}

}  // namespace

// The input needs no terminating NUL, since every search is bounded by length, and empty input
// gives an empty report. A last line without a line feed is still parsed, and a carriage return
// before the line feed is dropped so that it does not stick to the last field.
qeStatusReport qeParseStatus(const char* data, size_t length) {
  qeStatusReport report;
  const size_t prefixLength = strlen(kStatusPrefix);
  size_t pos = 0;
  while (pos < length) {
    const char* lf = static_cast<const char*>(memchr(data + pos, '\n', length - pos));
    size_t end = lf ? (size_t)(lf - data) : length;
    std::string line(data + pos, end - pos);
    pos = lf ? end + 1 : length;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A line shorter than the prefix compares as unequal, so no length check is needed first. The
    // prefix must stand at the very start of the line; anywhere else the line counts as a message.
    if (line.compare(0, prefixLength, kStatusPrefix) == 0) {
      ++report.statusLineCount;
      ParseStatusLine(line.substr(prefixLength), &report);
    } else if (!line.empty()) {
      report.messages += line;
      report.messages += '\n';
    }
  }
  return report;
}

// The verdict takes two steps: the status lines decide whether the job did its work, and then the
// program's exit code is weighed. Success needs both to agree, apart from the one exception for
// signatures whose key is missing. The signature texts and flags come last because their wording
// depends on the final exit code.
qeResult qeInterpret(const qeStatusReport& r, qeJob job, int programExitCode, long long outputLength,
                     const std::string& problem) {
  qeResult result;
  bool anyGood = false, anyRefuted = false, anyUnchecked = false;
  for (const qeSignature& sig : r.signatures) {
    // An entry that never got a verdict counts neither for nor against the job.
    if (sig.verdict == qeSignature::kNone) continue;
    anyGood = anyGood || SignatureGood(sig);
    anyRefuted = anyRefuted || SignatureRefuted(sig);
    anyUnchecked = anyUnchecked || sig.verdict == qeSignature::kError;
  }
  if (r.decryptionOkay) result.statusFlags |= QP_STATUS_DECRYPTION_OKAY;
  if (r.decryptionFailed) result.statusFlags |= QP_STATUS_DECRYPTION_FAILED;
  // A failed integrity check is flagged as a failed decryption too, even if the program wrote no
  // DECRYPTION_FAILED line.
  if (r.badMdc) result.statusFlags |= QP_STATUS_INTEGRITY_FAILED | QP_STATUS_DECRYPTION_FAILED;
  if (NoKeyDecrypted(r)) result.statusFlags |= QP_STATUS_NO_SECRET_KEY;
  if (r.badPassphrase || r.missingPassphrase) result.statusFlags |= QP_STATUS_BAD_PASSPHRASE;
  if (r.noData) result.statusFlags |= QP_STATUS_NO_DATA;
  if (r.sigCreated) result.statusFlags |= QP_STATUS_SIG_CREATED;
  if (r.endEncryption) result.statusFlags |= QP_STATUS_ENCRYPTED;
  if (!r.invalidRecipients.empty()) result.statusFlags |= QP_STATUS_INVALID_RECIPIENT;
  if (!r.invalidSigners.empty()) result.statusFlags |= QP_STATUS_INVALID_SENDER;

  bool done = false;
  bool signerUsable = r.invalidSigners.empty(), recipientsUsable = r.invalidRecipients.empty();
  switch (job) {
    case qeJob::kSign:
      done = r.sigCreated && signerUsable;
      break;
    case qeJob::kEncrypt:
      // One unusable recipient fails the whole job, even when the program encrypted to the others;
      // otherwise the sender would not learn that somebody cannot read the message.
      done = r.endEncryption && recipientsUsable;
      break;
    case qeJob::kSignEncrypt:
      done = r.sigCreated && r.endEncryption && signerUsable && recipientsUsable;
      break;
    case qeJob::kDecrypt:
      // A refuted signature fails the decryption, but an unchecked one does not: a message from a
      // sender whose key is missing can still be read, and the flags tell the caller about the
      // signature.
      done = DecryptedIntact(r) && r.plaintextCount <= 1 && !anyRefuted;
      break;
    case qeJob::kVerify:
      // Stricter than decryption: at least one signature must be good and none may be refuted or
      // unchecked. One good signature beside one from an unknown key is therefore a failure.
      done = anyGood && !anyRefuted && !anyUnchecked;
      break;
  }
  const bool sendJob = job == qeJob::kSign || job == qeJob::kEncrypt || job == qeJob::kSignEncrypt;
  // Only a length of exactly 0 counts as no output; a negative length does not fail the job.
  if (done && sendJob && outputLength == 0) done = false;
  // A problem met while ending the program overrules status lines that look complete.
  if (!problem.empty()) done = false;
  if (done) {
    // gpg ends a decryption whose inner signature it could not check with exit code 2;
    // the decryption itself succeeded, and the flags say the signature is unchecked. Any
    // other failure of the program stays a failure.
    bool uncheckedOnly = job == qeJob::kDecrypt && ExitOnlyForMissingKeys(r, programExitCode);
    result.exitCode = (programExitCode == 0 || uncheckedOnly) ? 0 : programExitCode;
  } else {
    // A program may exit with 0 although its lines show that the job was not done. That becomes 1,
    // since callers take 0 as success; any other code is passed on, negative ones included.
    result.exitCode = programExitCode != 0 ? programExitCode : 1;
  }

  // A good signature in a run that failed for a reason of its own (not a refuted or
  // unchecked signature beside it) is not confirmed: the program did not finish its check
  // cleanly, and a verdict of "good" must not stand beside a failed run.
  const bool confirmed = result.exitCode == 0 || anyRefuted || anyUnchecked;
  for (const qeSignature& sig : r.signatures) {
    if (sig.verdict == qeSignature::kNone) continue;
    const bool unconfirmed = !confirmed && SignatureGood(sig);
    if (!unconfirmed) result.statusFlags |= SignatureFlags(sig);
    if (!result.detail1.empty()) result.detail1 += "; ";
    result.detail1 += unconfirmed ? DescribeUnconfirmedSignature(sig) : DescribeSignature(sig);
  }

  // Stays empty for a message that was only stored in OpenPGP form, because there is no encryption
  // to describe.
  if (job == qeJob::kDecrypt && (r.beginDecryption || !r.encryptedTo.empty())) {
    result.detail2 =
        r.encryptedTo.empty() ? std::string("Encrypted message") : "Encrypted to key ID " + JoinKeyIds(r.encryptedTo);
    // The wording follows the job's final exit code, so text that was decrypted but then rejected
    // is not announced as decrypted.
    if (result.exitCode == 0) {
      result.detail2 +=
          r.decryptionKey.empty() ? std::string("; decrypted") : "; decrypted with key ID " + KeyIdOf(r.decryptionKey);
    } else {
      result.detail2 += "; not decrypted";
    }
  }
  // A verification that ends with code 3 and without any signature entry gets the no-data flag
  // even if no NODATA line was seen. The exit code itself is not changed.
  if (job == qeJob::kVerify && r.signatures.empty() && programExitCode == 3) result.statusFlags |= QP_STATUS_NO_DATA;
  if (result.exitCode != 0) {
    result.errorMsg = DescribeFailure(r, job, result.exitCode, outputLength, problem);
    // qeParseStatus ends every message line with a line feed. The last one is cut off here, and
    // the check for empty text keeps size() - 1 from wrapping round.
    if (!r.messages.empty()) result.errorMsg += "\n" + r.messages.substr(0, r.messages.size() - 1);
  }
  return result;
}

// Accepts the two forms a status time can take, seconds since 1970 or a compact date and time such
// as "19700102T030405", both in UTC. Any other text is returned unchanged, so an unknown form is
// still shown. "0" gives "1970-01-01 00:00:00 UTC".
std::string qeFormatStatusTime(const std::string& value) {
  struct tm tm;
  memset(&tm, 0, sizeof tm);
  bool digits = !value.empty() && value.find_first_not_of("0123456789") == std::string::npos;
  if (digits) {
    time_t seconds = (time_t)strtoll(value.c_str(), nullptr, 10);
    // gmtime_r fails when the year does not fit the structure; the raw digits are then shown
    // instead.
    if (!gmtime_r(&seconds, &tm)) return value;
  } else if (value.size() == 15 && value[8] == 'T' &&
             value.substr(0, 8).find_first_not_of("0123456789") == std::string::npos &&
             value.substr(9).find_first_not_of("0123456789") == std::string::npos) {
    // struct tm counts years from 1900 and months from 0, so "19700102T030405" gives 70 and 0
    // here. The 'T' at index 8 is skipped, and the hour starts at index 9.
    tm.tm_year = ToInt(value.substr(0, 4)) - 1900;
    tm.tm_mon = ToInt(value.substr(4, 2)) - 1;
    tm.tm_mday = ToInt(value.substr(6, 2));
    tm.tm_hour = ToInt(value.substr(9, 2));
    tm.tm_min = ToInt(value.substr(11, 2));
    tm.tm_sec = ToInt(value.substr(13, 2));
  } else {
    return value;
  }
  // A four-digit year makes 23 characters, so the buffer has ample room even for the largest year
  // an int can hold.
  char buffer[64];
  strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buffer;
}
