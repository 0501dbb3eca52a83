// The engine's reading of GnuPG's status lines: real standard-error output of gpg 2.2
// for each outcome the engine reports, the exit code, flags and texts made of it, and the
// cases where the lines and the program's exit code disagree.
#include <gtest/gtest.h>

#include <string>

#include "engine/qeStatus.h"

namespace {

// One run of the program and the verdict expected from it. The first five fields are what the test
// feeds in, the rest is what qeInterpret must return. It is an aggregate filled by position in
// kCases, so adding or moving a field means touching each entry. The text fields are plain
// pointers to string literals, which live as long as the process, so copies of a case stay valid.
struct StatusCase {
  // Used both as the printed form of the case and as the last part of the test's name, so it must
  // be unique in the table and hold only letters and digits.
  const char* name;
  // What the caller asked for, which decides what counts as success. A signature by an unknown key
  // fails a kVerify run (exit code 2 stays 2) but is tolerated in a kDecrypt run that is otherwise
  // sound (2 becomes 0). With exit code 0 and an empty status text, kSign fails because no
  // signature was reported.
  qeJob job;
  // The exit code handed to the engine, not the one it reports. Values above the ordinary ones
  // stand for a program that did not end by itself: 137 is 128 + 9 and gives the text "ended by
  // signal 9", while 256, which no exiting process can return, gives "ended before it finished"
  // without a signal number.
  int programExitCode;
  // Number of output bytes that reached the caller, passed separately because the status lines
  // cannot tell it. The same SIG_CREATED text with exit code 0 succeeds with a length of 300 and
  // fails with 0, since a signature nobody received is of no use. The kVerify cases have 0 here
  // and can still succeed.
  long long outputLength;
  // Must not be null, and ends at its first NUL because the test builds a std::string from it.
  // Status lines and the program's ordinary messages are mixed, as they arrive on the one stream.
  const char* status;  // the program's standard error
  // The engine's own verdict, 0 for success. It can differ from programExitCode both ways: a
  // revoked key turns 0 into 1, and an uncheckable signature on a good decryption turns 2 into 0.
  // When the program itself failed and the failure stands, its code is kept, so 2, 3, 137 and 256
  // come back unchanged.
  int exitCode;
  // The exact set of bits, not a minimum. A bit records what the lines said and is not the
  // verdict: QP_STATUS_DECRYPTION_OKAY stays set in runs that fail for another reason, such as a
  // second plaintext. The good-signature bit is stricter and is withheld when the run itself
  // failed, which is why the two unconfirmed cases expect 0.
  PRUint32 statusFlags;
  // The sentence about signatures, empty if the lines report none. Several signatures are joined
  // with "; " in the order of their lines. User IDs are shown unescaped, but a control character
  // is replaced: "%25 %0AX" becomes "% ?X", so a user ID cannot start a new line in the text.
  const char* detail1;
  // The sentence about encryption keys, in the order of the ENC_TO lines, empty if there are none.
  // Its ending follows the verdict rather than the DECRYPTION_OKAY line: a message that gpg
  // decrypted but the engine rejects reads "not decrypted".
  const char* detail2;
  // A part is enough because the engine may add the program's own messages after its sentence, and
  // those would make the table needlessly long. The KeepsTheProgramsOwnWordsForTheErrorText test
  // pins the full composition once.
  const char* errorHas;  // a part of errorMsg; "" means errorMsg must be empty
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as StatusCase. Without it a failing case would be printed as a dump of the struct's
// raw bytes, mostly pointers.
void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }

// Grouped by job: verifying, decrypting, signing and encrypting, then disagreements and odd line
// forms. Neighbours often differ in one thing only. DecryptedWithUncheckableSignatureSucceeds
// turns exit code 2 into 0; the four cases after it show what forbids that: a second PLAINTEXT
// line, an ERROR line, NODATA after the end, or a killed program. Likewise DECRYPTION_INFO 0 3 0
// without GOODMDC fails, while 0 9 2 passes without it. Raw strings begin right after the
// parenthesis so that no blank line leads. Some PLAINTEXT lines end in a space that belongs to the
// sample; an editor that trims line ends would change the input.
const StatusCase kCases[] = {
    {"GoodSignature", qeJob::kVerify, 0, 0, R"([GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:44:45 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] SIG_ID fEiFPzDtF1DzhkAmFXVqRt2wV3o 2026-12-22 1797907485
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] GOODSIG D2A139F35E6B633E alice@example.org
gpg: Good signature from "alice@example.org" [ultimate]
[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-12-22 1797907485 0 4 0 22 8 01 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] TRUST_ULTIMATE 0 pgp
)",
     0, QP_STATUS_GOOD_SIGNATURE,
     "Good signature from \"alice@example.org\", key ID D2A139F35E6B633E, made 2026-12-22 02:44:45 UTC",
     "",
     ""},
    {"BadSignature", qeJob::kVerify, 1, 0, R"([GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:44:45 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] BADSIG D2A139F35E6B633E alice@example.org
gpg: BAD signature from "alice@example.org" [ultimate]
[GNUPG:] FAILURE gpg-exit 33554433
)",
     1, QP_STATUS_BAD_SIGNATURE,
     "BAD signature from \"alice@example.org\", key ID D2A139F35E6B633E",
     "",
     "The signature does not match the signed data"},
    {"NoPublicKey", qeJob::kVerify, 2, 0, R"([GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:44:45 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] ERRSIG D2A139F35E6B633E 22 8 01 1797907485 9 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] NO_PUBKEY D2A139F35E6B633E
gpg: Can't check signature: No public key
)",
     2, QP_STATUS_UNKNOWN_KEY,
     "Signature by an unknown key, key ID D2A139F35E6B633E, made 2026-12-22 02:44:45 UTC",
     "",
     "The public key D2A139F35E6B633E needed to check the signature is not available"},
    {"ExpiredKeyIsGoodButFlagged", qeJob::kVerify, 0, 0, R"([GNUPG:] NEWSIG carol@example.org
gpg: Signature made Wed Jan  1 01:00:00 2020 UTC
gpg:                using EDDSA key 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E
gpg:                issuer "carol@example.org"
[GNUPG:] KEY_CONSIDERED 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E 0
[GNUPG:] KEYEXPIRED 1577923200
[GNUPG:] SIG_ID tviLde7EXdxOiCT4FGQqfq00kWQ 2020-01-01 1577840400
[GNUPG:] KEY_CONSIDERED 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E 0
[GNUPG:] EXPKEYSIG EDEE19BBDAD9485E carol@example.org
gpg: Good signature from "carol@example.org" [expired]
[GNUPG:] VALIDSIG 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E 2020-01-01 1577840400 0 4 0 22 8 01 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E
[GNUPG:] KEY_CONSIDERED 042EE5C0B7D744D340C8E935EDEE19BBDAD9485E 0
gpg: Note: This key has expired!
Primary key fingerprint: 042E E5C0 B7D7 44D3 40C8  E935 EDEE 19BB DAD9 485E
)",
     0, QP_STATUS_GOOD_SIGNATURE | QP_STATUS_EXPIRED_KEY,
     "Good signature from \"carol@example.org\" with an expired key, key ID EDEE19BBDAD9485E, made 2020-01-01 01:00:00 UTC",
     "",
     ""},
    {"ExpiredSignature", qeJob::kVerify, 1, 0, R"(gpg: WARNING: running with faked system time: 2028-01-01 00:00:00
[GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:45:30 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] SIG_ID b+9tNmE8XMnYgobhbMK7ceDFM88 2026-12-22 1797907530
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] EXPSIG D2A139F35E6B633E alice@example.org
gpg: Expired signature from "alice@example.org" [ultimate]
[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-12-22 1797907530 1797993930 4 0 22 8 01 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] TRUST_ULTIMATE 0 pgp
gpg: Signature expired Wed Dec 23 02:45:30 2026 UTC
[GNUPG:] FAILURE gpg-exit 33554433
)",
     1, QP_STATUS_EXPIRED_SIGNATURE,
     "Expired signature from \"alice@example.org\", key ID D2A139F35E6B633E, made 2026-12-22 02:45:30 UTC",
     "",
     "The signature has expired"},
    {"RevokedKeyFailsAlthoughGpgExitsZero", qeJob::kVerify, 0, 0, R"([GNUPG:] NEWSIG dave@example.org
gpg: Signature made Tue Dec 22 02:45:20 2026 UTC
gpg:                using EDDSA key 07D89D977CF1357F038F6E2A673E2817D81A0797
gpg:                issuer "dave@example.org"
[GNUPG:] KEY_CONSIDERED 07D89D977CF1357F038F6E2A673E2817D81A0797 0
[GNUPG:] SIG_ID RcOc7rIZENGaBm+JaEC16acETU0 2026-12-22 1797907520
[GNUPG:] KEY_CONSIDERED 07D89D977CF1357F038F6E2A673E2817D81A0797 0
[GNUPG:] REVKEYSIG 673E2817D81A0797 dave@example.org
gpg: Good signature from "dave@example.org" [ultimate]
[GNUPG:] VALIDSIG 07D89D977CF1357F038F6E2A673E2817D81A0797 2026-12-22 1797907520 0 4 0 22 8 01 07D89D977CF1357F038F6E2A673E2817D81A0797
[GNUPG:] KEY_CONSIDERED 07D89D977CF1357F038F6E2A673E2817D81A0797 0
[GNUPG:] KEYREVOKED
gpg: WARNING: This key has been revoked by its owner!
gpg:          This could mean that the signature is forged.
[GNUPG:] KEY_CONSIDERED 07D89D977CF1357F038F6E2A673E2817D81A0797 0
gpg: reason for revocation: No reason specified
[GNUPG:] TRUST_ULTIMATE 0 pgp
)",
     1, QP_STATUS_REVOKED_KEY,
     "Signature from \"dave@example.org\" with a revoked key, key ID 673E2817D81A0797, made 2026-12-22 02:45:20 UTC",
     "",
     "The signing key has been revoked"},
    {"UncertifiedKeyIsGoodButFlagged", qeJob::kVerify, 0, 0, R"([GNUPG:] NEWSIG bob@example.org
gpg: Signature made Tue Dec 22 02:45:47 2026 UTC
gpg:                using EDDSA key 2F66F97ECE2493B25C2CAF341744194EB65247D1
gpg:                issuer "bob@example.org"
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] SIG_ID vXGLqdp0ap4yJRCX5ncvsckeplc 2026-12-22 1797907547
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] GOODSIG 1744194EB65247D1 bob@example.org
gpg: Good signature from "bob@example.org" [unknown]
[GNUPG:] VALIDSIG 2F66F97ECE2493B25C2CAF341744194EB65247D1 2026-12-22 1797907547 0 4 0 22 8 01 2F66F97ECE2493B25C2CAF341744194EB65247D1
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] TRUST_UNDEFINED 0 pgp
gpg: WARNING: This key is not certified with a trusted signature!
gpg:          There is no indication that the signature belongs to the owner.
Primary key fingerprint: 2F66 F97E CE24 93B2 5C2C  AF34 1744 194E B652 47D1
)",
     0, QP_STATUS_GOOD_SIGNATURE | QP_STATUS_UNTRUSTED_KEY,
     "Good signature from \"bob@example.org\", key ID 1744194EB65247D1, made 2026-12-22 02:45:47 UTC, key not certified",
     "",
     ""},
    // gpg checked the signature but failed the run: a NUL in the armor, a program killed
    // at its end. The verdict is not "good", and the reason is the program's.
    {"GoodSignatureOfAFailedRunIsUnconfirmed", qeJob::kVerify, 2, 0, R"(gpg: invalid radix64 character 00 skipped
[GNUPG:] NEWSIG bob@example.org
gpg: Signature made Fri Dec 25 08:26:55 2026 UTC
gpg:                using EDDSA key 94B927084A1E74487111B4F912BB904323E47EDE
gpg:                issuer "bob@example.org"
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] SIG_ID UiEusiHSrLCurpUJMtyYRUZLKxk 2026-12-25 1798187215
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] GOODSIG 12BB904323E47EDE bob@example.org
gpg: Good signature from "bob@example.org" [ultimate]
[GNUPG:] VALIDSIG 94B927084A1E74487111B4F912BB904323E47EDE 2026-12-25 1798187215 0 4 0 22 8 00 94B927084A1E74487111B4F912BB904323E47EDE
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] TRUST_ULTIMATE 0 pgp
)",
     2, 0, "Unconfirmed signature from \"bob@example.org\", key ID 12BB904323E47EDE, made 2026-12-25 08:26:55 UTC (the check did not complete)", "", "The OpenPGP program failed (exit code 2)\ngpg: invalid radix64 character 00 skipped"},
    {"GoodSignatureOfAKilledProgramIsUnconfirmed", qeJob::kVerify, 137, 0, R"([GNUPG:] NEWSIG bob@example.org
gpg: Signature made Fri Dec 25 08:26:55 2026 UTC
gpg:                using EDDSA key 94B927084A1E74487111B4F912BB904323E47EDE
gpg:                issuer "bob@example.org"
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] SIG_ID UiEusiHSrLCurpUJMtyYRUZLKxk 2026-12-25 1798187215
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] GOODSIG 12BB904323E47EDE bob@example.org
gpg: Good signature from "bob@example.org" [ultimate]
[GNUPG:] VALIDSIG 94B927084A1E74487111B4F912BB904323E47EDE 2026-12-25 1798187215 0 4 0 22 8 00 94B927084A1E74487111B4F912BB904323E47EDE
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] TRUST_ULTIMATE 0 pgp
)", 137, 0, "Unconfirmed signature from \"bob@example.org\", key ID 12BB904323E47EDE, made 2026-12-25 08:26:55 UTC (the check did not complete)", "",
     "The OpenPGP program was ended by signal 9 before it finished"},
    {"Decrypted", qeJob::kDecrypt, 0, 7, R"([GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] DECRYPTION_KEY 7035CEDE355C2FD5055EF10B074A88D8E3190EC6 2F66F97ECE2493B25C2CAF341744194EB65247D1 u
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: encrypted with 255-bit ECDH key, ID 074A88D8E3190EC6, created 2026-12-22
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1797907547 
[GNUPG:] PLAINTEXT_LENGTH 7
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
)",
     0, QP_STATUS_DECRYPTION_OKAY,
     "",
     "Encrypted to key ID 074A88D8E3190EC6; decrypted with key ID 074A88D8E3190EC6",
     ""},
    {"DecryptedWithGoodSignature", qeJob::kDecrypt, 0, 7, R"([GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] DECRYPTION_KEY 7035CEDE355C2FD5055EF10B074A88D8E3190EC6 2F66F97ECE2493B25C2CAF341744194EB65247D1 u
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: encrypted with 255-bit ECDH key, ID 074A88D8E3190EC6, created 2026-12-22
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1797907505 
[GNUPG:] PLAINTEXT_LENGTH 7
[GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:45:05 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] SIG_ID CoUsciVbpD2GvQK+Tq2Las66uPY 2026-12-22 1797907505
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] GOODSIG D2A139F35E6B633E alice@example.org
gpg: Good signature from "alice@example.org" [ultimate]
[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-12-22 1797907505 0 4 0 22 10 00 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] TRUST_ULTIMATE 0 pgp
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
)",
     0, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_GOOD_SIGNATURE,
     "Good signature from \"alice@example.org\", key ID D2A139F35E6B633E, made 2026-12-22 02:45:05 UTC",
     "Encrypted to key ID 074A88D8E3190EC6; decrypted with key ID 074A88D8E3190EC6",
     ""},
    {"DecryptedWithUncheckableSignatureSucceeds", qeJob::kDecrypt, 2, 7, R"([GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] DECRYPTION_KEY 7035CEDE355C2FD5055EF10B074A88D8E3190EC6 2F66F97ECE2493B25C2CAF341744194EB65247D1 -
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: encrypted with 255-bit ECDH key, ID 074A88D8E3190EC6, created 2026-12-22
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1797907505 
[GNUPG:] PLAINTEXT_LENGTH 7
[GNUPG:] NEWSIG alice@example.org
gpg: Signature made Tue Dec 22 02:45:05 2026 UTC
gpg:                using EDDSA key 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
gpg:                issuer "alice@example.org"
[GNUPG:] ERRSIG D2A139F35E6B633E 22 10 00 1797907505 9 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] NO_PUBKEY D2A139F35E6B633E
gpg: Can't check signature: No public key
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
)",
     0, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_UNKNOWN_KEY,
     "Signature by an unknown key, key ID D2A139F35E6B633E, made 2026-12-22 02:45:05 UTC",
     "Encrypted to key ID 074A88D8E3190EC6; decrypted with key ID 074A88D8E3190EC6",
     ""},
    {"UncheckableSignatureAndASecondPlaintextFails", qeJob::kDecrypt, 2, 12, R"([GNUPG:] ENC_TO E66D4E87CDD7EE7B 18 0
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] DECRYPTION_KEY 1CC6FF4A32E83E189987196DE66D4E87CDD7EE7B 94B927084A1E74487111B4F912BB904323E47EDE u
gpg: encrypted with 255-bit ECDH key, ID E66D4E87CDD7EE7B, created 2026-12-25
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1798187082 
[GNUPG:] PLAINTEXT_LENGTH 12
[GNUPG:] NEWSIG unknown@example.org
gpg: Signature made Fri Dec 25 08:24:42 2026 UTC
gpg:                using EDDSA key 8452FB5F82306F3D12EAA9B434E96D50E5878259
gpg:                issuer "unknown@example.org"
[GNUPG:] ERRSIG 34E96D50E5878259 22 10 00 1798187082 9 8452FB5F82306F3D12EAA9B434E96D50E5878259
[GNUPG:] NO_PUBKEY 34E96D50E5878259
gpg: Can't check signature: No public key
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
gpg: WARNING: multiple plaintexts seen
[GNUPG:] ERROR proc_pkt.plaintext 89_BAD_DATA
gpg: handle plaintext failed: Unexpected error
[GNUPG:] PLAINTEXT 62 1798187082 
)",
     2, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_UNKNOWN_KEY,
     "Signature by an unknown key, key ID 34E96D50E5878259, made 2026-12-25 08:24:42 UTC",
     "Encrypted to key ID E66D4E87CDD7EE7B; not decrypted", "The message holds more than one plaintext"},
    {"UncheckableSignatureAndAnErrorLineFails", qeJob::kDecrypt, 2, 12, R"([GNUPG:] ENC_TO E66D4E87CDD7EE7B 18 0
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] DECRYPTION_KEY 1CC6FF4A32E83E189987196DE66D4E87CDD7EE7B 94B927084A1E74487111B4F912BB904323E47EDE u
gpg: encrypted with 255-bit ECDH key, ID E66D4E87CDD7EE7B, created 2026-12-25
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1798187082 
[GNUPG:] PLAINTEXT_LENGTH 12
[GNUPG:] NEWSIG unknown@example.org
gpg: Signature made Fri Dec 25 08:24:42 2026 UTC
gpg:                using EDDSA key 8452FB5F82306F3D12EAA9B434E96D50E5878259
gpg:                issuer "unknown@example.org"
[GNUPG:] ERRSIG 34E96D50E5878259 22 10 00 1798187082 9 8452FB5F82306F3D12EAA9B434E96D50E5878259
[GNUPG:] NO_PUBKEY 34E96D50E5878259
gpg: Can't check signature: No public key
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
gpg: WARNING: multiple plaintexts seen
[GNUPG:] ERROR proc_pkt.plaintext 89_BAD_DATA
gpg: handle plaintext failed: Unexpected error
)",
     2, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_UNKNOWN_KEY,
     "Signature by an unknown key, key ID 34E96D50E5878259, made 2026-12-25 08:24:42 UTC",
     "Encrypted to key ID E66D4E87CDD7EE7B; not decrypted", "The OpenPGP program reported an error (proc_pkt.plaintext 89_BAD_DATA)"},
    {"UncheckableSignatureAndTrailingGarbageFails", qeJob::kDecrypt, 2, 12, R"([GNUPG:] ENC_TO E66D4E87CDD7EE7B 18 0
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] DECRYPTION_KEY 1CC6FF4A32E83E189987196DE66D4E87CDD7EE7B 94B927084A1E74487111B4F912BB904323E47EDE u
gpg: encrypted with 255-bit ECDH key, ID E66D4E87CDD7EE7B, created 2026-12-25
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1798187082 
[GNUPG:] PLAINTEXT_LENGTH 12
[GNUPG:] NEWSIG unknown@example.org
gpg: Signature made Fri Dec 25 08:24:42 2026 UTC
gpg:                using EDDSA key 8452FB5F82306F3D12EAA9B434E96D50E5878259
gpg:                issuer "unknown@example.org"
[GNUPG:] ERRSIG 34E96D50E5878259 22 10 00 1798187082 9 8452FB5F82306F3D12EAA9B434E96D50E5878259
[GNUPG:] NO_PUBKEY 34E96D50E5878259
gpg: Can't check signature: No public key
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
gpg: [don't know]: invalid packet (ctb=00)
[GNUPG:] NODATA 3
)",
     2, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_UNKNOWN_KEY | QP_STATUS_NO_DATA,
     "Signature by an unknown key, key ID 34E96D50E5878259, made 2026-12-25 08:24:42 UTC",
     "Encrypted to key ID E66D4E87CDD7EE7B; not decrypted", "The message holds data that is not OpenPGP after its encrypted part"},
    {"UncheckableSignatureOfAKilledProgramFails", qeJob::kDecrypt, 256, 12, R"([GNUPG:] ENC_TO E66D4E87CDD7EE7B 18 0
[GNUPG:] KEY_CONSIDERED 94B927084A1E74487111B4F912BB904323E47EDE 0
[GNUPG:] DECRYPTION_KEY 1CC6FF4A32E83E189987196DE66D4E87CDD7EE7B 94B927084A1E74487111B4F912BB904323E47EDE u
gpg: encrypted with 255-bit ECDH key, ID E66D4E87CDD7EE7B, created 2026-12-25
      "bob@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1798187082 
[GNUPG:] PLAINTEXT_LENGTH 12
[GNUPG:] NEWSIG unknown@example.org
gpg: Signature made Fri Dec 25 08:24:42 2026 UTC
gpg:                using EDDSA key 8452FB5F82306F3D12EAA9B434E96D50E5878259
gpg:                issuer "unknown@example.org"
[GNUPG:] ERRSIG 34E96D50E5878259 22 10 00 1798187082 9 8452FB5F82306F3D12EAA9B434E96D50E5878259
[GNUPG:] NO_PUBKEY 34E96D50E5878259
gpg: Can't check signature: No public key
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] GOODMDC
[GNUPG:] END_DECRYPTION
)",
     256, QP_STATUS_DECRYPTION_OKAY | QP_STATUS_UNKNOWN_KEY,
     "Signature by an unknown key, key ID 34E96D50E5878259, made 2026-12-25 08:24:42 UTC",
     "Encrypted to key ID E66D4E87CDD7EE7B; not decrypted", "needed to check the signature is not available"},
    {"NoSecretKey", qeJob::kDecrypt, 2, 0, R"([GNUPG:] ENC_TO 4743B64BCF67E7A0 18 0
[GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: encrypted with 255-bit ECDH key, ID 074A88D8E3190EC6, created 2026-12-22
      "bob@example.org"
[GNUPG:] NO_SECKEY 074A88D8E3190EC6
gpg: encrypted with ECDH key, ID 4743B64BCF67E7A0
[GNUPG:] NO_SECKEY 4743B64BCF67E7A0
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_FAILED
gpg: decryption failed: No secret key
[GNUPG:] END_DECRYPTION
)",
     2, QP_STATUS_DECRYPTION_FAILED | QP_STATUS_NO_SECRET_KEY,
     "",
     "Encrypted to key ID 4743B64BCF67E7A0, 074A88D8E3190EC6; not decrypted",
     "No secret key to decrypt the message; it is encrypted to key ID 074A88D8E3190EC6, 4743B64BCF67E7A0"},
    {"AlteredCiphertext", qeJob::kDecrypt, 2, 7, R"([GNUPG:] ENC_TO 4743B64BCF67E7A0 18 0
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
[GNUPG:] DECRYPTION_KEY F653EE17102BC8E7C3DAB5054743B64BCF67E7A0 1E0095081DA0DFA21B90B10ED2A139F35E6B633E u
[GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: encrypted with 255-bit ECDH key, ID 074A88D8E3190EC6, created 2026-12-22
      "bob@example.org"
[GNUPG:] NO_SECKEY 074A88D8E3190EC6
[GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 0
gpg: encrypted with 255-bit ECDH key, ID 4743B64BCF67E7A0, created 2026-12-22
      "alice@example.org"
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 2 9 0
[GNUPG:] PLAINTEXT 62 1797907505 
[GNUPG:] PLAINTEXT_LENGTH 7
gpg: WARNING: encrypted message has been manipulated!
[GNUPG:] BADMDC
[GNUPG:] DECRYPTION_FAILED
[GNUPG:] END_DECRYPTION
)",
     2, QP_STATUS_DECRYPTION_FAILED | QP_STATUS_INTEGRITY_FAILED,
     "",
     "Encrypted to key ID 4743B64BCF67E7A0, 074A88D8E3190EC6; not decrypted",
     "The encrypted message has been altered"},
    {"NoOpenPgpData", qeJob::kDecrypt, 2, 0, R"(gpg: no valid OpenPGP data found.
[GNUPG:] NODATA 1
[GNUPG:] NODATA 2
[GNUPG:] FAILURE decrypt 4294967295
gpg: decrypt_message failed: Unknown system error
)",
     2, QP_STATUS_NO_DATA,
     "",
     "",
     "No OpenPGP data was found in the input"},
    {"StoredNotEncryptedIsNoDecryption", qeJob::kDecrypt, 0, 49, R"([GNUPG:] PLAINTEXT 62 1798187082 
[GNUPG:] PLAINTEXT_LENGTH 49
)",
     1, 0, "", "", "The message is not encrypted: its text is only stored in OpenPGP form"},
    {"DecryptedWithoutIntegrityProtectionFails", qeJob::kDecrypt, 0, 7, R"([GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] DECRYPTION_KEY 7035CEDE355C2FD5055EF10B074A88D8E3190EC6 2F66F97ECE2493B25C2CAF341744194EB65247D1 u
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 0 3 0
gpg: WARNING: message was not integrity protected
[GNUPG:] PLAINTEXT 62 1797907547 
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] END_DECRYPTION
)",
     1, QP_STATUS_DECRYPTION_OKAY, "", "Encrypted to key ID 074A88D8E3190EC6; not decrypted",
     "The encrypted message has no integrity protection"},
    {"DecryptedInAnAuthenticatedMode", qeJob::kDecrypt, 0, 7, R"([GNUPG:] ENC_TO 074A88D8E3190EC6 18 0
[GNUPG:] DECRYPTION_KEY 7035CEDE355C2FD5055EF10B074A88D8E3190EC6 2F66F97ECE2493B25C2CAF341744194EB65247D1 u
[GNUPG:] BEGIN_DECRYPTION
[GNUPG:] DECRYPTION_INFO 0 9 2
[GNUPG:] PLAINTEXT 62 1797907547 
[GNUPG:] DECRYPTION_OKAY
[GNUPG:] END_DECRYPTION
)",
     0, QP_STATUS_DECRYPTION_OKAY, "", "Encrypted to key ID 074A88D8E3190EC6; decrypted with key ID 074A88D8E3190EC6",
     ""},
    {"Signed", qeJob::kSign, 0, 300, R"([GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2
[GNUPG:] BEGIN_SIGNING H8
[GNUPG:] SIG_CREATED D 22 8 01 1797907547 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
)",
     0, QP_STATUS_SIG_CREATED,
     "",
     "",
     ""},
    {"SignedButNoOutputReachedTheCaller", qeJob::kSign, 0, 0, R"([GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2
[GNUPG:] BEGIN_SIGNING H8
[GNUPG:] SIG_CREATED D 22 8 01 1797907547 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
)",
     1, QP_STATUS_SIG_CREATED,
     "",
     "",
     "The OpenPGP program gave no output"},
    {"UnknownSender", qeJob::kSign, 2, 0, R"(gpg: skipped "nobody@example.org": No secret key
[GNUPG:] INV_SGNR 9 nobody@example.org
[GNUPG:] FAILURE sign 17
gpg: signing failed: No secret key
)",
     2, QP_STATUS_INVALID_SENDER,
     "",
     "",
     "No usable secret key to sign as nobody@example.org (not a secret key)"},
    {"Encrypted", qeJob::kEncrypt, 0, 500, R"([GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] BEGIN_ENCRYPTION 2 9
[GNUPG:] END_ENCRYPTION
)",
     0, QP_STATUS_ENCRYPTED,
     "",
     "",
     ""},
    {"SignedAndEncrypted", qeJob::kSignEncrypt, 0, 600, R"([GNUPG:] KEY_CONSIDERED 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] BEGIN_SIGNING H10
[GNUPG:] SIG_CREATED S 22 10 00 1797907547 1E0095081DA0DFA21B90B10ED2A139F35E6B633E
[GNUPG:] BEGIN_ENCRYPTION 2 9
[GNUPG:] END_ENCRYPTION
)",
     0, QP_STATUS_SIG_CREATED | QP_STATUS_ENCRYPTED,
     "",
     "",
     ""},
    {"UnknownRecipient", qeJob::kEncrypt, 2, 0, R"(gpg: error retrieving 'nobody@example.org' via WKD: No data
gpg: nobody@example.org: skipped: No data
[GNUPG:] INV_RECP 0 nobody@example.org
[GNUPG:] FAILURE encrypt 167772218
gpg: [stdin]: encryption failed: No data
)",
     2, QP_STATUS_INVALID_RECIPIENT,
     "",
     "",
     "No usable public key for the recipient nobody@example.org (no specific reason given)"},
    {"UncertifiedRecipient", qeJob::kEncrypt, 2, 0, R"([GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
[GNUPG:] KEY_CONSIDERED 2F66F97ECE2493B25C2CAF341744194EB65247D1 0
gpg: 074A88D8E3190EC6: There is no assurance this key belongs to the named user
[GNUPG:] INV_RECP 10 bob@example.org
[GNUPG:] FAILURE encrypt 53
gpg: [stdin]: encryption failed: Unusable public key
)",
     2, QP_STATUS_INVALID_RECIPIENT,
     "",
     "",
     "No usable public key for the recipient bob@example.org (key not trusted)"},
    // The lines and the exit code disagree: success needs both.
    {"ExitZeroWithoutStatusIsNoSignature", qeJob::kSign, 0, 12, "", 1, 0, "", "",
     "The OpenPGP program made no signature"},
    {"ExitZeroWithoutStatusIsNoEncryption", qeJob::kSignEncrypt, 0, 12, "[GNUPG:] SIG_CREATED S 22 10 00 1 AB\n", 1,
     QP_STATUS_SIG_CREATED, "", "", "The OpenPGP program did not encrypt the message"},
    {"ExitZeroWithoutSignatureIsNoVerification", qeJob::kVerify, 0, 0, "gpg: nothing\n", 1, 0, "", "",
     "No signature was found"},
    {"KilledProgram", qeJob::kSign, 256, 0, "[GNUPG:] BEGIN_SIGNING H8\n", 256, 0, "", "",
     "The OpenPGP program was ended before it finished"},
    {"HelperRefusedTheText", qeJob::kVerify, 3, 0,
     "quilmime-verify-helper: not a signed text: no \"-----BEGIN PGP SIGNATURE\" line follows the signed text\n", 3,
     QP_STATUS_NO_DATA, "", "", "quilmime-verify-helper: not a signed text"},
    // CR LF line ends, a last line without one, and escapes in a user ID.
    {"CarriageReturnsAndEscapedUserId", qeJob::kVerify, 0, 0,
     "[GNUPG:] NEWSIG\r\n[GNUPG:] GOODSIG D2A139F35E6B633E J%C3%BCrgen %25 %0AX <j@example.org>\r\n"
     "[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-01-01 20260101T120000 0 4 0 22 8 01 X",
     0, QP_STATUS_GOOD_SIGNATURE,
     "Good signature from \"J\xC3\xBCrgen % ?X <j@example.org>\", key ID D2A139F35E6B633E, made 2026-01-01 12:00:00 UTC",
     "", ""},
    {"TwoSignaturesOneBad", qeJob::kVerify, 1, 0,
     "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 1111111111111111 a@example.org\n[GNUPG:] NEWSIG\n"
     "[GNUPG:] BADSIG 2222222222222222 b@example.org\n",
     1, QP_STATUS_GOOD_SIGNATURE | QP_STATUS_BAD_SIGNATURE,
     "Good signature from \"a@example.org\", key ID 1111111111111111; BAD signature from \"b@example.org\", key ID "
     "2222222222222222",
     "", "The signature does not match the signed data"},
};

// Adds no state or set-up: the parser and the interpreter are plain functions of their arguments,
// so the cases are independent and can run in any order or alone.
class StatusTest : public testing::TestWithParam<StatusCase> {};

// Takes one case through the two steps the engine uses: the text becomes a report, and the report
// together with the job, exit code and output length becomes a result. The checks are non-fatal,
// so one run of a broken case shows each part of the result that is wrong.
TEST_P(StatusTest, LinesGiveTheEnginesVerdict) {
  // A reference suffices, since GoogleTest keeps the parameter alive for the whole test.
  const StatusCase& c = GetParam();
  // Supplies the length for the parser, and outlives the report and the result made from it.
  std::string text(c.status);
  // The parser gets a pointer and a length and is told neither the job nor the exit code, so the
  // report holds only what the lines say. Text may end without a line feed: the VALIDSIG line of
  // CarriageReturnsAndEscapedUserId is the last one, has none, and must still supply the
  // signature's time.
  qeStatusReport report = qeParseStatus(text.data(), text.size());
  // Judgement happens here. Success needs the lines and the exit code to agree with the job, apart
  // from the tolerated uncheckable signature. For StoredNotEncryptedIsNoDecryption the inputs are
  // exit code 0 and 49 bytes of output, yet with no decryption reported the result is 1.
  qeResult result = qeInterpret(report, c.job, c.programExitCode, c.outputLength);
  // Compared with the engine's expected code, not with c.programExitCode, which is the field that
  // is easily mistaken for it in a table row.
  EXPECT_EQ(c.exitCode, result.exitCode);
  // Whole-value equality, so a stray extra bit fails as surely as a missing one. std::hex stays in
  // force for the rest of the message, so both numbers are printed in hexadecimal and can be
  // compared bit by bit.
  EXPECT_EQ(c.statusFlags, result.statusFlags) << std::hex << "expected 0x" << c.statusFlags << ", got 0x"
                                               << result.statusFlags;
  // Compared in full, time included, which also pins the conversion of the VALIDSIG or ERRSIG
  // timestamp. BADSIG comes without a time in these samples, so the text for a bad signature has
  // no "made" part.
  EXPECT_EQ(c.detail1, result.detail1);
  EXPECT_EQ(c.detail2, result.detail2);
  // The branch is needed because searching for an empty string succeeds at position 0 in any text.
  // Without it, a case that expects no error would accept every error message.
  if (*c.errorHas) {
    // Streams the complete message on failure, because the bare comparison would show only npos.
    EXPECT_NE(std::string::npos, result.errorMsg.find(c.errorHas)) << result.errorMsg;
  } else {
    // Runs with an empty errorHas must leave no message at all, even when the program wrote
    // warnings. ExpiredKeyIsGoodButFlagged contains "gpg: Note: This key has expired!" and
    // DecryptedWithUncheckableSignatureSucceeds has exit code 2, and neither may surface as an
    // error.
    EXPECT_EQ("", result.errorMsg);
  }
}

// Makes one test per table row, named like
// Gpg/StatusTest.LinesGiveTheEnginesVerdict/GoodSignature, so a single case can be picked with a
// filter. Duplicate names, or names with spaces or dashes, are rejected by GoogleTest when the
// tests are registered, not when they are compiled.
INSTANTIATE_TEST_SUITE_P(Gpg, StatusTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// Covers the optional last argument of qeInterpret, which the other tests leave out: a failure on
// the caller's side that neither the status lines nor the exit code can show.
TEST(StatusReport, AProblemAroundTheProgramFailsAGoodRunAndComesFirst) {
  // A valid signature with nothing wrong in it. The same three kinds of line with exit code 0 give
  // a good signature in CarriageReturnsAndEscapedUserId, so the failure expected below can come
  // only from the extra argument.
  const std::string text =
      "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 1111111111111111 a@example.org\n"
      "[GNUPG:] VALIDSIG AAAA 2026-01-01 1797907485 0 4 0 22 8 01 AAAA\n";
  // The problem is not known to the parser, so the report still describes a good signature; only
  // the interpretation changes.
  qeStatusReport report = qeParseStatus(text.data(), text.size());
  // Exit code 0 is passed on purpose: the program succeeded, and the text of the problem alone has
  // to overturn that.
  qeResult result = qeInterpret(report, qeJob::kVerify, 0, 0, "The job was finished too early");
  // With no failing code of the program to hand on, the engine supplies 1, as it does for the
  // table's cases where exit code 0 is not believed.
  EXPECT_EQ(1, result.exitCode);
  // Masks out the one bit that matters. A caller that looks only at the flags must not see a good
  // signature for a job that failed.
  EXPECT_EQ(0u, result.statusFlags & QP_STATUS_GOOD_SIGNATURE);
  // Position 0 makes this a prefix check: text found later, or not at all (npos), fails. The key
  // ID, the time and the closing remark are left to the table's unconfirmed cases, which compare
  // the whole sentence.
  EXPECT_EQ(0u, result.detail1.find("Unconfirmed signature from \"a@example.org\"")) << result.detail1;
  // Exact equality works because the input has no ordinary program messages that would be appended
  // after the problem.
  EXPECT_EQ("The job was finished too early", result.errorMsg);
}

// Follows the ordinary "gpg:" lines through both steps: the parser sets them apart from the status
// lines, and the interpreter appends them to its own sentence.
TEST(StatusReport, KeepsTheProgramsOwnWordsForTheErrorText) {
  // The two status lines sit between two ordinary ones, so the test also shows that messages
  // separated in the stream are brought together in their original order.
  const std::string text =
      "gpg: skipped \"nobody@example.org\": No secret key\n[GNUPG:] INV_SGNR 9 nobody@example.org\n"
      "[GNUPG:] FAILURE sign 17\ngpg: signing failed: No secret key\n";
  // The fields checked next are filled here, before any verdict exists, so a failure in them
  // points at the parser rather than at qeInterpret.
  qeStatusReport report = qeParseStatus(text.data(), text.size());
  // Of the four lines, only the two that start with "[GNUPG:] " count.
  EXPECT_EQ(2, report.statusLineCount);
  // Each kept line retains its line feed, including the last. The status lines leave no gap or
  // blank line behind.
  EXPECT_EQ("gpg: skipped \"nobody@example.org\": No secret key\ngpg: signing failed: No secret key\n",
            report.messages);
  // The failing code 2 and the INV_SGNR line agree, so the engine can name a specific reason
  // instead of the general "program failed" text.
  qeResult result = qeInterpret(report, qeJob::kSign, 2, 0);
  // The engine's explanation comes first, where a user reads first, then the program's messages.
  // Here the final line feed is gone, unlike in report.messages, so the text can be shown without
  // a trailing empty line. The reason in brackets is made from the code 9 of INV_SGNR.
  EXPECT_EQ(
      "No usable secret key to sign as nobody@example.org (not a secret key)\n"
      "gpg: skipped \"nobody@example.org\": No secret key\ngpg: signing failed: No secret key",
      result.errorMsg);
}

// Checks the parsed facts directly, since the table above sees them only after they have been
// turned into sentences, and those show neither fingerprint nor hash algorithm.
TEST(StatusReport, SignatureFactsNameBothKeys) {
  // A signing subkey's VALIDSIG names the subkey first and the primary key last; an old
  // program's line without the last field names the signing key as both.
  struct {
    // Only labels the case in failure output.
    const char* name;
    // Each text must describe exactly one signature. The first opens with NEWSIG and the others do
    // not, so both ways of starting a signature are covered, and GOODSIG followed by VALIDSIG must
    // be merged into one entry instead of making two.
    const char* lines;
    // Taken from the GOODSIG or ERRSIG line. In these samples it equals the last 16 digits of the
    // signing key's fingerprint: 1E0095081DA0DFA21B90B10E5E6B633E00000001 ends in
    // 5E6B633E00000001.
    const char* keyId;
    // The key that made the signature: the first field of VALIDSIG, or the last field of ERRSIG
    // when the key is not available.
    const char* fingerprint;
    // The key the signer is known by. It differs from fingerprint only in the subkey case. It is
    // empty for an unknown key, because an ERRSIG line names just the signing key and the primary
    // cannot be derived from it.
    const char* primary;
    // The number right after the public-key algorithm, at a different place in each line: in
    // VALIDSIG "... 0 4 0 22 10 00 ..." it is the 10 after 22, and in ERRSIG it is the third
    // field, again 10 after 22. The subkey and unknown-key cases use 10 and the others 8, so a
    // fixed value or a neighbouring field would be noticed.
    int hash;
  } cases[] = {
      {"signing subkey",
       "[GNUPG:] NEWSIG\n[GNUPG:] GOODSIG 5E6B633E00000001 a@example.org\n"
       "[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10E5E6B633E00000001 2026-12-22 1797907485 0 4 0 22 10 00 "
       "AAAA095081DA0DFA21B90B10ED2A139F35E6B633E\n",
       "5E6B633E00000001", "1E0095081DA0DFA21B90B10E5E6B633E00000001", "AAAA095081DA0DFA21B90B10ED2A139F35E6B633E", 10},
      {"primary key", "[GNUPG:] GOODSIG D2A139F35E6B633E a\n"
       "[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-12-22 1797907485 0 4 0 22 8 01 "
       "1E0095081DA0DFA21B90B10ED2A139F35E6B633E\n",
       "D2A139F35E6B633E", "1E0095081DA0DFA21B90B10ED2A139F35E6B633E", "1E0095081DA0DFA21B90B10ED2A139F35E6B633E", 8},
      {"no primary field", "[GNUPG:] GOODSIG D2A139F35E6B633E a\n"
       "[GNUPG:] VALIDSIG 1E0095081DA0DFA21B90B10ED2A139F35E6B633E 2026-12-22 1797907485 0 4 0 22 8 01\n",
       "D2A139F35E6B633E", "1E0095081DA0DFA21B90B10ED2A139F35E6B633E", "1E0095081DA0DFA21B90B10ED2A139F35E6B633E", 8},
      {"unknown key", "[GNUPG:] ERRSIG D2A139F35E6B633E 22 10 00 1797907505 9 1E0095081DA0DFA21B90B10ED2A139F35E6B633E\n",
       "D2A139F35E6B633E", "1E0095081DA0DFA21B90B10ED2A139F35E6B633E", "", 10},
  };
  // The struct has no name, so the loop variable has to be auto.
  for (const auto& c : cases) {
    // Needed because the checks below are the same for each case and would otherwise not tell
    // which one failed.
    SCOPED_TRACE(c.name);
    const std::string text = c.lines;
    qeStatusReport report = qeParseStatus(text.data(), text.size());
    // Fatal, unlike the checks after it: indexing an empty list would be undefined behaviour. A
    // failure here ends the whole test, so later cases are not tried.
    ASSERT_EQ(1u, report.signatures.size());
    // Comparing a const char* with a std::string compares the characters, not the addresses.
    EXPECT_EQ(c.keyId, report.signatures[0].keyId);
    // In the subkey case this must be the subkey and not the primary key; swapping the two fields
    // of VALIDSIG would fail here and in the next check.
    EXPECT_EQ(c.fingerprint, report.signatures[0].fingerprint);
    // In "no primary field" the VALIDSIG line stops after "01", and the signing key's fingerprint
    // has to be filled in, so a reader of the report need not handle old lines separately.
    EXPECT_EQ(c.primary, report.signatures[0].primaryFingerprint);
    // An integer, where the line holds text, so this also checks the conversion of "8" and "10".
    EXPECT_EQ(c.hash, report.signatures[0].hashAlgorithm);
  }
}

// Status lines give times either as seconds since 1970 or as an ISO form with a T. The results
// carry "UTC" and must not depend on the time zone of the machine that runs the test.
TEST(StatusTime, SecondsAndIsoFormsAreShownInUtc) {
  struct {
    // Worked example: 1797907485 is 20809 days of 86400 seconds plus 9885 seconds, and 9885 is 2 h
    // 44 min 45 s, hence 02:44:45 on 2026-12-22. "0" is treated as a real time, the start of 1970,
    // and not as a missing one.
    const char* input;
    // Input that is in neither form comes back as it was: a bare date gets no invented time of day
    // and no "UTC", and an empty string stays empty.
    const char* expected;
  } cases[] = {
      {"1797907485", "2026-12-22 02:44:45 UTC"},
      {"0", "1970-01-01 00:00:00 UTC"},
      {"20200101T010203", "2020-01-01 01:02:03 UTC"},
      {"2020-01-01", "2020-01-01"},
      {"", ""},
  };
  // The input is streamed as the label of the case, since there is no SCOPED_TRACE here; for the
  // empty input that label is blank.
  for (const auto& c : cases) EXPECT_EQ(c.expected, qeFormatStatusTime(c.input)) << c.input;
}

}  // namespace
