// The flag words that travel between the library, the crypto engine and the header sink:
// the send flags of an outgoing message, the engine's own flag word, the flags of a
// decrypt-or-verify finish call, and the status flags the engine reports. Defined here
// once; the library, the engine and the commands all use these names. Plain constants.
#ifndef QUILMIME_PGPMIME_ENGINE_NSQUILPOSTFLAGS_H
#define QUILMIME_PGPMIME_ENGINE_NSQUILPOSTFLAGS_H

#include "nscore.h"

// ---- Send flags: the sendFlags word of an outgoing message ----------------------------
// The compose hook reads the three bits below and passes the whole word on to the engine.
constexpr PRUint32 QP_SEND_SIGNED = 0x01;     // sign the message
constexpr PRUint32 QP_SEND_ENCRYPTED = 0x02;  // encrypt the message
// OpenPGP/MIME form (multipart/signed, multipart/encrypted) rather than inline. The compose
// hook adds it itself for any entity that is not text/plain.
constexpr PRUint32 QP_SEND_PGP_MIME = 0x80;

// ---- Engine flags: the engineFlags word ------------------------------------------------
// Stored by the compose fields and passed through by the library unread; only the engine
// gives the bits a meaning.
// Encrypt to recipient keys whatever their validity (no trust check by the program).
constexpr PRUint32 QP_ENGINE_ALWAYS_TRUST = 0x01;
// Add the sender's own key to the recipients, so the sender can read what was sent.
constexpr PRUint32 QP_ENGINE_ENCRYPT_TO_SELF = 0x02;

// ---- Decrypt-and-verify flags: the first argument of FinishDecryptVerify ---------------
// The data came from an OpenPGP/MIME part (multipart/signed or multipart/encrypted). The
// verifier and the decryptor always pass exactly this value.
constexpr PRUint32 QP_DECRYPT_PGP_MIME = 0x08;

// ---- Status flags: what the engine found, reported by the finish calls ----------------
// and handed unchanged to the header sink. Several bits may be set at once (a message
// that was decrypted and carried a good signature sets DECRYPTION_OKAY and
// GOOD_SIGNATURE). 0 means the engine found nothing to report.
// Signatures:
constexpr PRUint32 QP_STATUS_GOOD_SIGNATURE = 0x00000001;     // a signature matched its data
constexpr PRUint32 QP_STATUS_BAD_SIGNATURE = 0x00000002;      // a signature did not match
constexpr PRUint32 QP_STATUS_UNKNOWN_KEY = 0x00000004;        // no public key to check it with
constexpr PRUint32 QP_STATUS_EXPIRED_SIGNATURE = 0x00000008;  // the signature has expired
constexpr PRUint32 QP_STATUS_EXPIRED_KEY = 0x00000010;        // the signing key has expired
constexpr PRUint32 QP_STATUS_REVOKED_KEY = 0x00000020;        // the signing key was revoked
constexpr PRUint32 QP_STATUS_UNTRUSTED_KEY = 0x00000040;      // good, but the key is not certified
// Decryption:
constexpr PRUint32 QP_STATUS_DECRYPTION_OKAY = 0x00000100;    // the data was decrypted
constexpr PRUint32 QP_STATUS_DECRYPTION_FAILED = 0x00000200;  // it could not be decrypted
constexpr PRUint32 QP_STATUS_NO_SECRET_KEY = 0x00000400;      // none of the keys it is for is here
constexpr PRUint32 QP_STATUS_BAD_PASSPHRASE = 0x00000800;     // the secret key stayed locked
constexpr PRUint32 QP_STATUS_INTEGRITY_FAILED = 0x00001000;   // the ciphertext was altered
// Input:
constexpr PRUint32 QP_STATUS_NO_DATA = 0x00002000;            // no OpenPGP data in the input
// Signing and encryption (the send side):
constexpr PRUint32 QP_STATUS_SIG_CREATED = 0x00010000;        // a signature was made
constexpr PRUint32 QP_STATUS_ENCRYPTED = 0x00020000;          // the data was encrypted
constexpr PRUint32 QP_STATUS_INVALID_RECIPIENT = 0x00040000;  // a recipient key is missing or unusable
constexpr PRUint32 QP_STATUS_INVALID_SENDER = 0x00080000;     // no usable signing key for the sender

#endif
