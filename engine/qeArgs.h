// Which program the crypto engine runs for a job and with which arguments: finding gpg
// and the verify helper, and the argument vector of each job. Every value from outside
// (addresses, the hash word, the home directory) is one argument of its own; nothing goes
// through a shell. Plain functions; any thread.
#ifndef QUILMIME_ENGINE_QEARGS_H
#define QUILMIME_ENGINE_QEARGS_H

#include <string>
#include <vector>

#include "engine/qeStatus.h"

// Finds a program: setting when not empty, else the environment variable envName when
// set, else defaultName on PATH. A setting or variable with a slash is a path; without,
// a name looked up on PATH. False with a message in *error when there is no executable
// file there.
bool qeFindProgram(const std::string& setting, const char* envName, const char* defaultName, std::string* path,
                   std::string* error);

// The verify helper: setting, else QUILMIME_VERIFY_HELPER, else "quilmime-verify-helper"
// in the bin/ folder beside the engine library's folder, in the library's own folder, or
// on PATH.
bool qeFindVerifyHelper(const std::string& setting, std::string* path, std::string* error);

// What every run starts with: "--batch --no-tty --status-fd 2", then "--homedir DIR"
// when homeDir is not empty (otherwise gpg honours GNUPGHOME itself).
std::vector<std::string> qeBaseArgs(const std::string& homeDir);

// The recipients of toAddresses (separated by commas, semicolons or white space; a
// "Name <address>" item counts by its address), each as qeKeySpec gives it.
std::vector<std::string> qeSplitRecipients(const std::string& toAddresses);

// How a key is named to gpg: an e-mail address as "<address>", so that only a user ID
// with exactly that address matches (a bare address would match any user ID containing
// it as a substring); anything else (key ID, fingerprint) unchanged. Surrounding white
// space is dropped.
std::string qeKeySpec(const std::string& name);

// gpg's name for a hash word ("sha256" -> "SHA256"), case ignored. False for a word that
// is not an OpenPGP hash.
bool qeDigestName(const std::string& hash, std::string* name);

// The arguments of a sign/encrypt job after the base arguments, and which job it is:
//   sign, OpenPGP/MIME form    --armor --detach-sign --textmode
//   sign, inline               --clearsign
//   encrypt (and sign)         --armor --encrypt [--sign] [--textmode (inline)]
//                              --recipient R... [--recipient FROM (QP_ENGINE_ENCRYPT_TO_SELF)]
// followed, when signing, by --local-user FROM (when given) and --digest-algo H (when
// given). QP_ENGINE_ALWAYS_TRUST adds --trust-model always. False with a message for
// neither sign nor encrypt, encryption without recipients, or an unknown hash word.
bool qeBuildSignEncryptArgs(PRUint32 engineFlags, const std::string& fromAddress, const std::string& toAddresses,
                            const std::string& hashAlgorithm, PRUint32 sendFlags, std::vector<std::string>* args,
                            qeJob* job, std::string* error);

#endif
