// quilmime sign: a message signed as multipart/signed (RFC 3156), or inline with --inline.
#include <cctype>
#include <cstdio>

#include "tools/qmCommands.h"
#include "tools/qmCompose.h"

// Turns the words after "sign" into a compose job, then hands the job and the opened message to
// the composer, whose return value becomes the exit status. Arguments are judged in full before
// the message is opened or the crypto set up, so bad usage returns 2 without touching either.
int qmCommandSign(const qmArgs& args) {
  static const char kUsage[] =
      "usage: quilmime sign [--from ADDR] [--hash ALGO] [--inline] [--gnupghome DIR] [MESSAGE]\n"
      "Signs MESSAGE (a whole RFC 5322 message; standard input when absent or \"-\") and\n"
      "writes the signed message to standard output.\n"
      "\n"
      "  --from ADDR       the signing key's address (default: the message's From address)\n"
      "  --hash ALGO       the digest algorithm, such as sha256 (the default) or sha512;\n"
      "                    md5 is refused, as readers reject its signatures\n"
      "  --inline          a text/plain body is clear-signed in place rather than sent as\n"
      "                    multipart/signed\n"
      "  --gnupghome DIR   the GnuPG home directory (default: GNUPGHOME, or gpg's own)\n"
      "\n"
      "Exit status: 0 signed, 1 signing failed, 2 bad usage or a broken message.\n";
  if (qmWantsHelp(args, kUsage)) return 0;
  qmComposeJob job;
  job.sign = true;
  std::string gnupgHome, path;
  bool havePath = false;
  std::string missing;
  // The option helper gets &i so that it can step past a value given as the next word; a non-empty
  // missing ends the loop.
  for (size_t i = 0; i < args.size() && missing.empty(); ++i) {
    const std::string& a = args[i];
    if (qmOptionValue(args, &i, "--from", &job.from, &missing)) continue;
    if (qmOptionValue(args, &i, "--hash", &job.hash, &missing)) continue;
    if (qmOptionValue(args, &i, "--gnupghome", &gnupgHome, &missing)) continue;
    if (a == "--inline") job.inlineForm = true;
    else if ((a.empty() || a[0] != '-' || a == "-") && !havePath) {
      // A flag, not path.empty(), records that MESSAGE was given, since an empty word is accepted
      // too; a second message word falls through to the error below.
      path = a;
      havePath = true;
    } else {
      fprintf(stderr, "quilmime: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!missing.empty()) return qmMissingValue(missing);
  if (job.hash.empty()) {
    fprintf(stderr, "quilmime: --hash needs an algorithm\n");
    return 2;
  }
  // The word goes into the micalg parameter, which is written in lower case.
  for (char& c : job.hash) c = (char)tolower((unsigned char)c);
  // Compared after the lowering, so "--hash MD5" is refused as well.
  if (job.hash == "md5") {
    fprintf(stderr,
            "quilmime: --hash md5 is refused: MD5 is broken (colliding messages can be made), and OpenPGP "
            "readers reject MD5 signatures; use sha256 or sha512\n");
    return 2;
  }
  // The message is read as it is signed: it is never held whole.
  qmMessageSource message;
  // message must outlive the compose call below, which reads from it while signing.
  if (!qmOpenMessage(path, &message)) return 2;
  if (!qmSetUpCrypto(gnupgHome)) return 2;
  return qmComposeMessageFrom(message, job);
}
