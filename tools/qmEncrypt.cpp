// quilmime encrypt: a message encrypted as multipart/encrypted (RFC 3156), signed inside
// with --sign, or encrypted inline with --inline.
#include <cstdio>

#include "tools/qmCommands.h"
#include "tools/qmCompose.h"

// Turns the arguments into a compose job and hands it, with the opened message, to the composer,
// whose result becomes the return value. Bad usage is rejected before the message is opened or the
// crypto set up, and each of those failures returns 2.
int qmCommandEncrypt(const qmArgs& args) {
  static const char kUsage[] =
      "usage: quilmime encrypt --to ADDR[,ADDR...] [--sign [--from ADDR]] [--inline]\n"
      "                        [--gnupghome DIR] [MESSAGE]\n"
      "Encrypts MESSAGE (a whole RFC 5322 message; standard input when absent or \"-\") to\n"
      "the given recipients and writes the encrypted message to standard output.\n"
      "\n"
      "  --to ADDR,...     the recipients' addresses (the option may be repeated)\n"
      "  --sign            sign the message too, inside the encryption\n"
      "  --from ADDR       the signing key's address (default: the message's From address)\n"
      "  --inline          a text/plain body is encrypted in place rather than sent as\n"
      "                    multipart/encrypted\n"
      "  --gnupghome DIR   the GnuPG home directory (default: GNUPGHOME, or gpg's own)\n"
      "\n"
      "Exit status: 0 encrypted, 1 encryption failed, 2 bad usage or a broken message.\n";
  if (qmWantsHelp(args, kUsage)) return 0;
  qmComposeJob job;
  job.encrypt = true;
  std::string gnupgHome, path;
  bool havePath = false, haveFrom = false;
  std::string missing, to;
  // Stops at the first option whose value is missing, so that the error after the loop names that
  // one.
  for (size_t i = 0; i < args.size() && missing.empty(); ++i) {
    const std::string& a = args[i];
    if (qmOptionValue(args, &i, "--to", &to, &missing)) {
      // Repeated options add up: "--to a --to b,c" gives "a,b,c".
      if (missing.empty()) job.to += (job.to.empty() ? "" : ",") + to;
    } else if (qmOptionValue(args, &i, "--from", &job.from, &missing)) {
      haveFrom = true;
    } else if (qmOptionValue(args, &i, "--gnupghome", &gnupgHome, &missing)) {
    } else if (a == "--sign") {
      job.sign = true;
    } else if (a == "--inline") {
      job.inlineForm = true;
    } else if ((a.empty() || a[0] != '-' || a == "-") && !havePath) {
      // A lone "-" counts as a path despite its dash; a second path falls through to the usage
      // error.
      path = a;
      havePath = true;
    } else {
      fprintf(stderr, "quilmime: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (!missing.empty()) return qmMissingValue(missing);
  // Also catches a list of nothing but separators, such as "," or " , ".
  if (job.to.find_first_not_of(", ") == std::string::npos) {
    fprintf(stderr, "quilmime: --to needs at least one recipient\n%s", kUsage);
    return 2;
  }
  // Checked only after the loop, so --from may stand before --sign.
  if (haveFrom && !job.sign) {
    fprintf(stderr, "quilmime: --from is for --sign\n");
    return 2;
  }
  // The message is read as it is encrypted: it is never held whole.
  qmMessageSource message;
  if (!qmOpenMessage(path, &message)) return 2;
  if (!qmSetUpCrypto(gnupgHome)) return 2;
  return qmComposeMessageFrom(message, job);
}
