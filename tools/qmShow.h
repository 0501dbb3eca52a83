// The reading command's judgement of who a message is from: the single address of its
// single From field, and whether a signer's user ID names that address. Plain functions
// over header values; any thread.
#ifndef QUILMIME_TOOLS_QMSHOW_H
#define QUILMIME_TOOLS_QMSHOW_H

#include <string>
#include <vector>

// The sender as a signature may be bound to it.
struct qmSender {
  std::string address;  // the one address of the one From field; empty when there is none to bind to
  std::string problem;  // why there is none, or what is suspect ("" when nothing is)
};

// fromValues: the unfolded values of every From field of the message's header block.
qmSender qmFindSender(const std::vector<std::string>& fromValues);

// text with its RFC 2047 encoded words ("=?utf-8?q?...?=", "=?iso-8859-1?b?...?=") decoded
// to UTF-8; a word that cannot be decoded stays as written. *decoded (may be null): a word was.
std::string qmDecodeEncodedWords(const std::string& text, bool* decoded);

// The address a user ID names: "Name <a@b>" or a bare "a@b"; empty when it names none.
std::string qmUserIdAddress(const std::string& userId);

// Whether two addresses are the same mailbox: the local part exact, the domain in any case.
bool qmSameAddress(const std::string& a, const std::string& b);

// The signer's user ID from the engine's line on a signature ('Good signature from "USER
// ID", key ID ...'); empty when the line names none.
std::string qmSignerUserId(const std::string& detail);

// Whether a good signature counts for the message in path: true when an address of one
// of userIds (the signer's) is the single address of its single From; false with the
// reason in *why (who signed, namedUserId being the user ID the engine named, and who the
// message is from).
bool qmSignatureIsSenders(const std::string& path, const std::vector<std::string>& userIds,
                          const std::string& namedUserId, std::string* why);

// The user IDs, revoked ones left out, of the key whose fingerprint is given, as gpg lists
// them in gnupgHome (its default home when empty); none when the key cannot be listed or
// fingerprint is not a fingerprint.
std::vector<std::string> qmKeyUserIds(const std::string& gnupgHome, const std::string& fingerprint);

// The user IDs to bind the last good signature of the engine's jobs by: every user ID of
// its key, or namedUserId alone when the key cannot be listed.
struct qmEngineCalls;
std::vector<std::string> qmSignerUserIds(const qmEngineCalls& calls, const std::string& gnupgHome,
                                         const std::string& namedUserId);

// An inline OpenPGP block in a message whose content is text/plain, read for verify and
// decrypt (main thread, with the crypto set up and the renderer hooked).
struct qmResultWindow;
struct qmInlineOutcome {
  bool found = false;     // the content is text/plain with a clear-signed or armored block
  bool isSigned = false;  // clear-signed (else armored ciphertext)
  bool good = false;      // a good signature, or decrypted
  bool whole = false;     // nothing but blank text around the block
  bool signature = false; // a signature was checked (for ciphertext: one inside it)
  bool signatureGood = false;
  bool senderMatch = false;
  std::string status, detail;
  std::string entity;     // the content with the block replaced by what it holds (good only)
  std::string userId;
};
bool qmReadInline(const std::string& messageText, qmResultWindow* window, const std::string& uriSpec,
                  qmInlineOutcome* outcome);

#endif
