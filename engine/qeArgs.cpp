// Programs and argument vectors of the crypto engine's jobs (see qeArgs.h).
#include "engine/qeArgs.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kVerifyHelperName[] = "quilmime-verify-helper";

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // The regular-file test matters because a searchable directory also passes access with X_OK.
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// name on PATH; empty PATH entries (the current directory) are not searched.
std::string SearchPath(const std::string& name) {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t pos = 0;
  // After the last entry pos becomes size + 1, which ends the loop. With "/a:/b" (size 5) the
  // entries start at 0 and 3, then pos is 6.
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(pos, colon - pos);
    pos = colon + 1;
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

std::string Trim(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r\n");
  // Past this check at least one other character exists, so the search from the end cannot fail.
  if (start == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(start, end - start + 1);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  // A file directly under the root gives an empty string, so appending "/bin/" still yields an
  // absolute path.
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

// Settles on one wanted name first, then looks for it once. A setting or variable that names
// something unusable is an error, with no fallback to the default; source remembers where the name
// came from so the message can say so.
bool qeFindProgram(const std::string& setting, const char* envName, const char* defaultName, std::string* path,
                   std::string* error) {
  std::string wanted = setting;
  std::string source = "the setting";
  if (wanted.empty() && envName) {
    const char* env = getenv(envName);
    if (env) {
      wanted = env;
      source = envName;
    }
  }
  // Also reached when the variable is set but empty, which counts as not set.
  if (wanted.empty()) {
    wanted = defaultName;
    source.clear();
  }
  std::string found =
      wanted.find('/') != std::string::npos ? (IsExecutableFile(wanted) ? wanted : std::string()) : SearchPath(wanted);
  if (found.empty()) {
    *error = source.empty() ? "The program " + wanted + " was not found on PATH"
                            : "The program " + wanted + " (from " + source + ") is not an executable file";
    return false;
  }
  *path = found;
  return true;
}

bool qeFindVerifyHelper(const std::string& setting, std::string* path, std::string* error) {
  // An explicit choice skips the search beside the library. A variable that is set but empty also
  // comes this way, and qeFindProgram then looks for the default name on PATH.
  if (!setting.empty() || getenv("QUILMIME_VERIFY_HELPER")) {
    return qeFindProgram(setting, "QUILMIME_VERIFY_HELPER", kVerifyHelperName, path, error);
  }
  // Built programs live in bin/ beside the lib/ folder of the engine library.
  Dl_info info;
  // Looking up this function's own address gives the path of the binary that contains it, so the
  // helper is found relative to where the library was loaded from.
  if (dladdr(reinterpret_cast<void*>(&qeFindVerifyHelper), &info) && info.dli_fname && *info.dli_fname) {
    std::string libDir = DirectoryOf(info.dli_fname);
    // For /opt/q/lib/libx.so the candidates are /opt/q/bin/ and then /opt/q/lib/, each followed by
    // the helper's name.
    for (const std::string& candidate :
         {DirectoryOf(libDir) + "/bin/" + kVerifyHelperName, libDir + "/" + kVerifyHelperName}) {
      if (IsExecutableFile(candidate)) {
        *path = candidate;
        return true;
      }
    }
  }
  // The null envName leaves the environment out; only PATH is left to try.
  return qeFindProgram(std::string(), nullptr, kVerifyHelperName, path, error);
}

std::vector<std::string> qeBaseArgs(const std::string& homeDir) {
  std::vector<std::string> args = {"--batch", "--no-tty", "--status-fd", "2"};
  if (!homeDir.empty()) {
    args.push_back("--homedir");
    args.push_back(homeDir);
  }
  return args;
}

std::string qeKeySpec(const std::string& name) {
  std::string spec = Trim(name);
  size_t open = spec.find('<');
  size_t close = open == std::string::npos ? std::string::npos : spec.find('>', open);
  if (close != std::string::npos) return spec.substr(open, close - open + 1);
  if (spec.find('@') != std::string::npos) return "<" + spec + ">";
  return spec;
}

std::vector<std::string> qeSplitRecipients(const std::string& toAddresses) {
  std::vector<std::string> specs;
  size_t pos = 0;
  while (pos <= toAddresses.size()) {
    size_t sep = toAddresses.find_first_of(",;", pos);
    if (sep == std::string::npos) sep = toAddresses.size();
    std::string item = Trim(toAddresses.substr(pos, sep - pos));
    pos = sep + 1;
    if (item.empty()) continue;
    // A bracketed item stays whole, because the white space in its display name would otherwise
    // turn each word into a recipient.
    if (item.find('<') != std::string::npos && item.find('>') != std::string::npos) {
      specs.push_back(qeKeySpec(item));
      continue;
    }
    size_t at = 0;
    while (at < item.size()) {
      size_t start = item.find_first_not_of(" \t\r\n", at);
      if (start == std::string::npos) break;
      size_t end = item.find_first_of(" \t\r\n", start);
      if (end == std::string::npos) end = item.size();
      specs.push_back(qeKeySpec(item.substr(start, end - start)));
      at = end;
    }
  }
  return specs;
}

bool qeDigestName(const std::string& hash, std::string* name) {
  static const char* const kNames[] = {"MD5", "SHA1", "RIPEMD160", "SHA224", "SHA256", "SHA384", "SHA512"};
  std::string upper;
  // Only ASCII letters are changed, so the result does not depend on the locale as toupper would.
  for (char c : hash) upper += (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
  for (const char* known : kNames) {
    if (upper == known) {
      *name = known;
      return true;
    }
  }
  return false;
}

// Arguments are collected in a local vector and appended to args at the end, so a failure leaves
// args and job untouched. The caller's existing entries stay in front, which lets the base
// arguments come first.
bool qeBuildSignEncryptArgs(PRUint32 engineFlags, const std::string& fromAddress, const std::string& toAddresses,
                            const std::string& hashAlgorithm, PRUint32 sendFlags, std::vector<std::string>* args,
                            qeJob* job, std::string* error) {
  const bool sign = sendFlags & QP_SEND_SIGNED;
  const bool encrypt = sendFlags & QP_SEND_ENCRYPTED;
  const bool pgpMime = sendFlags & QP_SEND_PGP_MIME;
  if (!sign && !encrypt) {
    *error = "Neither signing nor encryption was asked for";
    return false;
  }
  std::string digest;
  // The hash word matters only for signing; an unknown one does not stop a job that just encrypts.
  if (sign && !hashAlgorithm.empty() && !qeDigestName(hashAlgorithm, &digest)) {
    *error = "Unknown hash algorithm \"" + hashAlgorithm + "\"";
    return false;
  }
  const std::string sender = qeKeySpec(fromAddress);
  std::vector<std::string> out;
  if (engineFlags & QP_ENGINE_ALWAYS_TRUST) {
    out.push_back("--trust-model");
    out.push_back("always");
  }
  if (encrypt) {
    std::vector<std::string> recipients = qeSplitRecipients(toAddresses);
    // Checked before the sender is added, so encrypting to oneself never makes up for a missing
    // recipient list.
    if (recipients.empty()) {
      *error = "No recipients were given for encryption";
      return false;
    }
    if ((engineFlags & QP_ENGINE_ENCRYPT_TO_SELF) && !sender.empty()) recipients.push_back(sender);
    out.push_back("--armor");
    out.push_back("--encrypt");
    if (sign) out.push_back("--sign");
    // Text mode is requested here for the inline form only; the detached signature below asks for
    // it itself.
    if (!pgpMime) out.push_back("--textmode");
    for (const std::string& recipient : recipients) {
      out.push_back("--recipient");
      out.push_back(recipient);
    }
  } else if (pgpMime) {
    out.push_back("--armor");
    out.push_back("--detach-sign");
    out.push_back("--textmode");
  } else {
    out.push_back("--clearsign");
  }
  // Without a sender no key is named, and gpg signs with its default key.
  if (sign && !sender.empty()) {
    out.push_back("--local-user");
    out.push_back(sender);
  }
  if (sign && !digest.empty()) {
    out.push_back("--digest-algo");
    out.push_back(digest);
  }
  args->insert(args->end(), out.begin(), out.end());
  *job = encrypt ? (sign ? qeJob::kSignEncrypt : qeJob::kEncrypt) : qeJob::kSign;
  return true;
}
