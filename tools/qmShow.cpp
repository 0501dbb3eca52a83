// quilmime show: the reading command. It walks the message's MIME tree and hands every
// OpenPGP part to the library where it sits: multipart/encrypted parts to the host's
// renderer and so to the library's decryptor, multipart/signed parts to the library's
// verifier, inline blocks in text/plain to the crypto engine. What a reader should see goes
// to standard output, a summary (or one JSON document) says what was protected and by
// whom. Main thread, with the platform started.
#include "tools/qmShow.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/qhMimeRenderer.h"
#include "engine/qeArgs.h"
#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "pgpmime/nsIQuilMimeService.h"
#include "pgpmime/nsIQuilMimeVerify.h"
#include "tools/qmCommands.h"
#include "tools/qmCompose.h"
#include "tools/qmEntity.h"
#include "tools/qmIncoming.h"
#include "tools/qmInput.h"

// ---- Who the message is from -------------------------------------------------------------

namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && isspace((unsigned char)text[begin])) ++begin;
  while (end > begin && isspace((unsigned char)text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::string Lower(std::string text) {
  for (char& c : text) c = (char)tolower((unsigned char)c);
  return text;
}

// text with (comments) and "quoted strings" blanked out, so that commas, angle brackets
// and at signs inside them are not taken for structure.
std::string Unquoted(const std::string& text) {
  std::string out = text;
  int comment = 0;
  bool quoted = false;
  for (size_t i = 0; i < out.size(); ++i) {
    char c = out[i];
    if (quoted) {
      if (c == '\\' && i + 1 < out.size()) out[i++] = ' ';
      else if (c == '"') quoted = false;
      out[i] = ' ';
    } else if (comment > 0) {
      if (c == '(') ++comment;
      else if (c == ')') --comment;
      out[i] = ' ';
    } else if (c == '"') {
      quoted = true;
      out[i] = ' ';
    } else if (c == '(') {
      comment = 1;
      out[i] = ' ';
    }
  }
  return out;
}

// True for a plain addr-spec: one '@', something on both sides, no space or bracket.
bool IsAddress(const std::string& text) {
  size_t at = text.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= text.size() || text.find('@', at + 1) != std::string::npos)
    return false;
  for (char c : text)
    if (isspace((unsigned char)c) || c == '<' || c == '>' || c == '"' || c == ',' || c == '(' || c == ')')
      return false;
  return true;
}

// The first address-like word of a display name ("" when none).
std::string AddressInName(const std::string& name) {
  std::string word;
  for (size_t i = 0; i <= name.size(); ++i) {
    char c = i < name.size() ? name[i] : ' ';
    if (isspace((unsigned char)c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' ||
        c == ',' || c == ';') {
      if (word.find('@') != std::string::npos) return word;
      word.clear();
    } else {
      word += c;
    }
  }
  return std::string();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool DecodeBase64(const std::string& text, std::string* out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const char* at = c ? strchr(kAlphabet, c) : nullptr;
    if (!at) return false;
    bits = (bits << 6) | (unsigned)(at - kAlphabet);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out->push_back((char)((bits >> count) & 0xff));
    }
  }
  return true;
}

// One encoded word's text ("=?charset?Q?text?=" without its frame), as UTF-8. Latin-1
// is converted; UTF-8, US-ASCII and any other charset are taken byte for byte, which
// keeps an address in them readable (the ASCII letters are the same in all of them).
bool DecodeWord(const std::string& charset, char encoding, const std::string& text, std::string* out) {
  std::string bytes;
  if (encoding == 'q' || encoding == 'Q') {
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '_') {
        bytes += ' ';
      } else if (text[i] == '=' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
        bytes += (char)(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
        i += 2;
      } else if (text[i] == '=') {
        return false;
      } else {
        bytes += text[i];
      }
    }
  } else if (encoding == 'b' || encoding == 'B') {
    if (!DecodeBase64(text, &bytes)) return false;
  } else {
    return false;
  }
  std::string name = Lower(charset.substr(0, charset.find('*')));  // RFC 2231 language suffix
  if (name == "iso-8859-1" || name == "latin1" || name == "iso_8859-1" || name == "windows-1252") {
    for (char c : bytes) {
      unsigned char b = (unsigned char)c;
      if (b < 0x80) {
        out->push_back(c);
      } else {
        out->push_back((char)(0xc0 | (b >> 6)));
        out->push_back((char)(0x80 | (b & 0x3f)));
      }
    }
  } else {
    out->append(bytes);
  }
  return true;
}

}  // namespace

std::string qmDecodeEncodedWords(const std::string& text, bool* decoded) {
  if (decoded) *decoded = false;
  std::string out;
  size_t pos = 0;
  bool lastWasWord = false;
  while (pos < text.size()) {
    size_t start = text.find("=?", pos);
    std::string charset, word;
    size_t end = std::string::npos;
    char encoding = 0;
    if (start != std::string::npos) {
      size_t q1 = text.find('?', start + 2);
      if (q1 != std::string::npos && q1 + 2 < text.size() && text[q1 + 2] == '?') {
        size_t close = text.find("?=", q1 + 3);
        if (close != std::string::npos) {
          charset = text.substr(start + 2, q1 - start - 2);
          encoding = text[q1 + 1];
          word = text.substr(q1 + 3, close - q1 - 3);
          end = close + 2;
        }
      }
    }
    std::string decodedWord;
    if (end == std::string::npos || charset.empty() || word.find_first_of(" \t\r\n") != std::string::npos ||
        !DecodeWord(charset, encoding, word, &decodedWord)) {
      if (start == std::string::npos) {
        out.append(text, pos, std::string::npos);
        break;
      }
      out.append(text, pos, start + 2 - pos);  // not a word: kept as written
      pos = start + 2;
      lastWasWord = false;
      continue;
    }
    // Blanks between two encoded words are not part of the text.
    std::string between = text.substr(pos, start - pos);
    if (!(lastWasWord && Trim(between).empty())) out += between;
    out += decodedWord;
    if (decoded) *decoded = true;
    lastWasWord = true;
    pos = end;
  }
  return out;
}

bool qmSameAddress(const std::string& a, const std::string& b) {
  size_t atA = a.rfind('@'), atB = b.rfind('@');
  if (atA == std::string::npos || atB == std::string::npos) return false;
  return a.compare(0, atA, b, 0, atB) == 0 && atA == atB && Lower(a.substr(atA)) == Lower(b.substr(atB));
}

std::string qmUserIdAddress(const std::string& userId) {
  std::string text = Trim(userId);
  if (IsAddress(text)) return text;
  if (text.empty() || text.back() != '>') return std::string();
  size_t open = text.rfind('<');
  if (open == std::string::npos) return std::string();
  std::string inside = text.substr(open + 1, text.size() - open - 2);
  return IsAddress(inside) ? inside : std::string();
}

qmSender qmFindSender(const std::vector<std::string>& fromValues) {
  qmSender sender;
  if (fromValues.empty()) {
    sender.problem = "the message has no From field";
    return sender;
  }
  if (fromValues.size() > 1) {
    sender.problem = "the message has " + std::to_string(fromValues.size()) + " From fields";
    return sender;
  }
  const std::string value = Trim(fromValues[0]);
  if (value.empty()) {
    sender.problem = "the message's From field is empty";
    return sender;
  }
  const std::string plain = Unquoted(value);
  if (plain.find(',') != std::string::npos || plain.find(';') != std::string::npos) {
    sender.problem = "the From field holds more than one address";
    return sender;
  }
  size_t open = plain.find('<');
  std::string address, name;
  if (open != std::string::npos) {
    size_t close = plain.find('>', open);
    if (close == std::string::npos || plain.find('<', open + 1) != std::string::npos ||
        Trim(plain.substr(close + 1)).size() > 0) {
      sender.problem = plain.find('<', open + 1) != std::string::npos ? "the From field holds more than one address"
                                                                      : "the From field is malformed";
      return sender;
    }
    address = Trim(value.substr(open + 1, close - open - 1));
    name = value.substr(0, open);
  } else {
    // A bare address, perhaps with a comment: the comment is the name.
    address = Trim(plain);
    name = value;
  }
  if (address.find('@') == std::string::npos) {
    sender.problem = "the From field holds only a name";
    return sender;
  }
  if (!IsAddress(address)) {
    sender.problem = Unquoted(address).find('@') != address.rfind('@') ? "the From field holds more than one address"
                                                                       : "the From field's address is malformed";
    return sender;
  }
  // A reader shows the display name decoded, so the check reads it so too.
  bool encoded = false;
  const std::string shownName =
      qmDecodeEncodedWords(open != std::string::npos ? name : Trim(name.substr(address.size())), &encoded);
  std::string named = AddressInName(shownName);
  if (!named.empty() && !qmSameAddress(named, address)) {
    sender.problem = "the From field's display name holds another address (" + named +
                     (encoded && AddressInName(open != std::string::npos ? name : name.substr(address.size())) != named
                          ? ", written in an encoded word"
                          : "") +
                     ") than its real one (" + address + ")";
    return sender;
  }
  sender.address = address;
  return sender;
}

// ---- Reading the message -----------------------------------------------------------------

namespace {

const char kUsage[] =
    "usage: quilmime show [--gnupghome DIR] [--json] [--verbose] MESSAGE|-\n"
    "Shows MESSAGE as a reader should see it: every encrypted part decrypted, every signed\n"
    "part verified and replaced by what it signed, protected header fields applied. Standard\n"
    "output: the message; standard error: one line for the message, one per OpenPGP part.\n"
    "  --gnupghome DIR   the GnuPG home with the keys (default: GNUPGHOME)\n"
    "  --json            one JSON document on standard output instead: the verdict, the\n"
    "                    OpenPGP parts, the repairs made, the header fields applied\n"
    "  --verbose         show the library's own trace lines too\n"
    "Exit status: 0 nothing is wrong (also for a message neither signed nor encrypted);\n"
    "1 something is (a signature that is bad, unknown or not the sender's, a message only\n"
    "partly signed or encrypted, a part not decrypted); 2 bad usage or an unreadable message.\n";

// How much of a content one kind of protection covers.
enum class Cover { kNone, kPartial, kFull };
const char* CoverName(Cover cover) {
  switch (cover) {
    case Cover::kNone:
      return "none";
    case Cover::kPartial:
      return "partial";
    case Cover::kFull:
      return "full";
  }
  return "none";
}
// The cover of a multipart's content from its parts': full only where one payload is the
// whole of it, so a part's protection makes the whole at most partial.
Cover Combine(Cover whole, Cover part) {
  if (whole == Cover::kNone && part == Cover::kNone) return Cover::kNone;
  return Cover::kPartial;
}

// One OpenPGP part as it was handled.
struct Part {
  std::string path;       // place in the MIME tree: "" the message's content, "1.2" and so on below
  std::string kind;       // "signed", "encrypted", "inline-signed", "inline-encrypted"
  std::string status;     // "good", "bad", "unknown-key", ..., "decrypted", "not-decrypted", "altered", "malformed"
  std::string detail;     // the engine's words
  std::string userId, keyId, fingerprint, signedAt, hash;
  std::string primaryFingerprint;  // the signer's primary key (its user IDs are on it)
  std::string senderUserId;        // the signer's user ID that names the sender ("" when none does)
  bool signature = false;  // a signature was checked (also inside an encrypted part)
  bool signatureGood = false;
  bool good = false;       // good signature, or decrypted
  bool senderMatch = false;
};

struct Shown {
  std::string text;  // the entity as a reader should see it
  Cover sig = Cover::kNone, enc = Cover::kNone;
};

std::string Narrow(const nsString& text) { return std::string(NS_ConvertUTF16toUTF8(text).get()); }

std::string PathName(const std::string& path) { return path.empty() ? "the message" : "part " + path; }
std::string ChildPath(const std::string& path, size_t index) {
  return (path.empty() ? std::string() : path + ".") + std::to_string(index + 1);
}

// The parts of a multipart body, cut only at "--" + its declared boundary.
struct Multipart {
  std::string preamble;                // up to and with the line end before the first delimiter line
  std::vector<std::string> delimiters;  // each delimiter line with its line end
  std::vector<std::string> parts;       // each part, without the line end that belongs to the next delimiter
  std::string closing;                  // the closing delimiter line and the epilogue ("" when it never came)
  bool closed = false;
};

bool IsDelimiterLine(const std::string& line, const std::string& delimiter, bool* closing) {
  if (line.compare(0, delimiter.size(), delimiter) != 0) return false;
  size_t at = delimiter.size();
  *closing = line.compare(at, 2, "--") == 0;
  if (*closing) at += 2;
  for (; at < line.size(); ++at)
    if (line[at] != ' ' && line[at] != '\t' && line[at] != '\r' && line[at] != '\n') return false;
  return true;
}

bool SplitMultipart(const std::string& body, const std::string& boundary, Multipart* out) {
  if (boundary.empty()) return false;
  const std::string delimiter = "--" + boundary;
  size_t pos = 0;
  int current = -1;  // the part being read, -1 for the preamble
  std::string* into = &out->preamble;
  while (pos < body.size()) {
    size_t end = body.find('\n', pos);
    end = end == std::string::npos ? body.size() : end + 1;
    std::string line = body.substr(pos, end - pos);
    bool closing = false;
    if (IsDelimiterLine(line, delimiter, &closing)) {
      // The line end before a delimiter line belongs to it.
      if (current >= 0) {
        std::string& part = out->parts[(size_t)current];
        if (part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0) part.resize(part.size() - 2);
        else if (!part.empty() && part.back() == '\n') part.pop_back();
      }
      if (closing) {
        out->closing = body.substr(pos);
        out->closed = true;
        return true;
      }
      out->delimiters.push_back(line);
      out->parts.emplace_back();
      current = (int)out->parts.size() - 1;
      into = &out->parts.back();
    } else {
      into->append(line);
    }
    pos = end;
  }
  return true;
}

std::string Rebuild(const Multipart& multipart, const std::vector<std::string>& parts) {
  std::string text = multipart.preamble;
  for (size_t i = 0; i < parts.size(); ++i) {
    text += multipart.delimiters[i] + parts[i];
    const std::string& next = i + 1 < parts.size() ? multipart.delimiters[i + 1] : multipart.closing;
    if (!next.empty()) text += "\r\n";
  }
  return text + multipart.closing;
}

// What the message's header says about a part's body, decoded.
std::string DecodedBody(const qmEntity& entity) {
  qmEntity copy = entity;
  qmPrepareInline(&copy);
  return copy.body;
}

// Runs the main queue until count results are in or nothing is left to run.
void RunUntilResults(qhCryptoResultSink* sink, size_t count) {
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(NS_GetCurrentEventQueue(getter_AddRefs(queue))) || !queue) return;
  while (sink->Results().size() < count) {
    PRBool processed = PR_FALSE;
    if (NS_FAILED(queue->ProcessNextEvent(0, &processed)) || !processed) return;
  }
}

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  if (size < 0 || (!buffer && size)) return -1;
  try {
    static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  } catch (...) {
    return -1;
  }
  return 0;
}

}  // namespace

std::string qmSignerUserId(const std::string& detail) {
  size_t open = detail.find(" from \"");
  if (open == std::string::npos) return std::string();
  open += 7;
  size_t close = std::string::npos;
  for (const char* tail : {"\", key ID ", "\" with an expired key", "\" with a revoked key"}) {
    size_t at = detail.rfind(tail);
    if (at != std::string::npos && at >= open && (close == std::string::npos || at > close)) close = at;
  }
  return close == std::string::npos ? std::string() : detail.substr(open, close - open);
}

bool qmSignatureIsSenders(const std::string& path, const std::vector<std::string>& userIds,
                          const std::string& namedUserId, std::string* why) {
  const std::string& userId = namedUserId;
  std::string text, error;
  qmEntity message;
  std::vector<std::string> froms;
  if (qmReadMessage(path, &text) && qmParseEntity(text, &message, &error))
    for (const qmHeaderField& field : message.fields)
      if (strcasecmp(field.name.c_str(), "From") == 0) froms.push_back(qmFieldValue(field));
  qmSender sender = qmFindSender(froms);
  if (!sender.address.empty()) {
    for (const std::string& candidate : userIds) {
      std::string signer = qmUserIdAddress(candidate);
      if (!signer.empty() && qmSameAddress(signer, sender.address)) return true;
    }
  }
  *why = "the signature is by " + (userId.empty() ? std::string("an unnamed key") : "\"" + userId + "\"") +
         (sender.address.empty() ? ", and the message names no sender to bind it to: " + sender.problem
                                 : ", but the message is from " + sender.address +
                                       (sender.problem.empty() ? "" : " (" + sender.problem + ")"));
  return false;
}

namespace {

std::string After(const std::string& detail, const char* label, const char* stops) {
  size_t at = detail.rfind(label);
  if (at == std::string::npos) return std::string();
  at += strlen(label);
  size_t end = detail.find_first_of(stops, at);
  return detail.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Runs program with args through the library's pipe transport, as the engine runs gpg,
// and gives its standard output; its standard error goes to a console of its own and is
// dropped. False when it cannot be run or does not exit with 0.
bool RunProgram(const std::string& program, const std::vector<std::string>& args, std::string* output) {
  nsresult rv;
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID, &rv);
  nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID, &rv);
  nsCOMPtr<nsIPipeTransport> pipe = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  if (!console || !buffer || !pipe) return false;
  if (NS_FAILED(console->Open(1000, 0, PR_TRUE))) return false;
  if (NS_FAILED(buffer->Open(16 * 1024 * 1024, PR_FALSE))) {
    console->Shutdown();
    return false;
  }
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  argv.push_back(nullptr);
  PRInt32 exitCode = -1;
  rv = pipe->Init(program.c_str(), argv.data(), (PRUint32)args.size(), nullptr, 0, 0, nullptr, PR_TRUE, PR_FALSE,
                  console);
  if (NS_SUCCEEDED(rv)) {
    nsCOMPtr<nsIRequest> request;
    rv = pipe->AsyncRead(buffer, nullptr, 0, PR_UINT32_MAX, 0, getter_AddRefs(request));
    if (NS_FAILED(rv)) pipe->Terminate();
    pipe->CloseStdin();
    if (NS_SUCCEEDED(rv)) rv = pipe->Join();
    console->Join();
    if (NS_FAILED(pipe->ExitCode(&exitCode))) {
      pipe->Terminate();
      pipe->ExitCode(&exitCode);
    }
  }
  PRUint32 total = 0;
  char* data = nullptr;
  if (NS_SUCCEEDED(rv) && NS_SUCCEEDED(buffer->GetTotalBytes(&total)) && NS_SUCCEEDED(buffer->GetData(&data)) &&
      data) {
    output->assign(data, strlen(data) < total ? strlen(data) : total);
    nsMemory::Free(data);
  }
  buffer->Shutdown();
  console->Shutdown();
  return NS_SUCCEEDED(rv) && exitCode == 0;
}

class Reader {
 public:
  // The message's content alone, when it is text/plain with an inline block.
  bool ReadInline(const std::string& text, qmInlineOutcome* outcome);

  // calls (may be null): the engine's calls as its front records them, from which the
  // signing key's fingerprint comes; gnupgHome: where its user IDs are looked up.
  Reader(qmResultWindow* window, const std::string& uriSpec, const qmEngineCalls* calls = nullptr,
         const std::string& gnupgHome = std::string())
      : mWindow(window), mUriSpec(uriSpec), mCalls(calls), mGnupgHome(gnupgHome) {}

  // The whole message: its content walked, its header block with protected fields applied.
  std::string ShowMessage(const std::string& text, Cover* sig, Cover* enc);

  std::vector<Part> parts;
  std::vector<std::pair<std::string, std::string>> repairs;  // path, what was repaired
  std::vector<qmHeaderField> applied;                         // header fields applied from protection
  std::vector<std::string> problems;                          // what is broken in the message's structure
  bool unreadable = false;                                    // the message itself cannot be taken apart
  qmSender sender;

 private:
  // candidate: the entity may be the root of the message's cryptographic payload; trusted:
  // the layers above it decrypted or verified.
  Shown Walk(const std::string& text, const std::string& path, unsigned depth, bool candidate, bool trusted);
  Shown Encrypted(const std::string& text, const std::string& path, unsigned depth, bool candidate);
  Shown Signed(const std::string& text, const qmEntity& entity, const std::string& path, unsigned depth,
               bool candidate);
  Shown Inline(const qmEntity& entity, const std::string& text, const std::string& path, bool ciphertextOnly);
  bool MixedUp(const qmEntity& entity, const Multipart& multipart, std::string* repaired);
  void RecordSignature(Part* part, PRInt32 exitCode, PRUint32 flags, const std::string& detail);
  void ApplyProtection(qmEntity* root);
  bool RunEngine(const std::string& input, bool signatureOnly, std::string* output, Part* part);
  // The engine's finish calls so far; after a job, what the status lines of the calls
  // made since finishes said about its signature goes into part.
  size_t Finishes() const { return mCalls ? mCalls->reports.size() : 0; }
  void TakeStatus(size_t finishes, Part* part);
  // Whether a good signature's key has a user ID naming the sender; the first such one
  // goes into part->senderUserId.
  bool Binds(Part* part);
  // The user IDs on the key with fingerprint, as gpg lists them (cached; empty when it
  // cannot be listed).
  const std::vector<std::string>& UserIdsOf(const std::string& fingerprint);

  qmResultWindow* mWindow;
  std::string mUriSpec;
  const qmEngineCalls* mCalls;
  std::string mGnupgHome;
  std::vector<std::pair<std::string, std::vector<std::string>>> mUserIds;  // fingerprint, its user IDs
  bool mRootSeen = false;
  bool mProtectionApplied = false;
  unsigned mForwarded = 0;  // how many message/rfc822 parts the walk is inside
};

void Reader::RecordSignature(Part* part, PRInt32 exitCode, PRUint32 flags, const std::string& detail) {
  const PRUint32 anySignature = QP_STATUS_GOOD_SIGNATURE | QP_STATUS_BAD_SIGNATURE | QP_STATUS_UNKNOWN_KEY |
                                QP_STATUS_EXPIRED_SIGNATURE | QP_STATUS_EXPIRED_KEY | QP_STATUS_REVOKED_KEY;
  part->signature = (flags & anySignature) != 0;
  bool good = exitCode == 0 && (flags & QP_STATUS_GOOD_SIGNATURE) && !(flags & QP_STATUS_BAD_SIGNATURE) &&
              !(flags & (QP_STATUS_EXPIRED_SIGNATURE | QP_STATUS_EXPIRED_KEY | QP_STATUS_REVOKED_KEY));
  if (part->kind.find("signed") != std::string::npos) {
    if (flags & QP_STATUS_BAD_SIGNATURE) part->status = "bad";
    else if (flags & QP_STATUS_UNKNOWN_KEY) part->status = "unknown-key";
    else if (flags & QP_STATUS_REVOKED_KEY) part->status = "revoked-key";
    else if (flags & QP_STATUS_EXPIRED_KEY) part->status = "expired-key";
    else if (flags & QP_STATUS_EXPIRED_SIGNATURE) part->status = "expired-signature";
    else if (good) part->status = "good";
    else part->status = "error";
    part->good = good;
  }
  if (!part->signature) return;
  part->signatureGood = good;
  part->userId = qmSignerUserId(detail);
  part->keyId = After(detail, ", key ID ", ",; ");
  part->signedAt = After(detail, ", made ", ",;");
  std::string signer = qmUserIdAddress(part->userId);
  part->senderMatch = good && !sender.address.empty() && !signer.empty() && qmSameAddress(signer, sender.address);
}

// The micalg name of an OpenPGP hash algorithm number.
std::string HashName(int algorithm) {
  switch (algorithm) {
    case 1:
      return "pgp-md5";
    case 2:
      return "pgp-sha1";
    case 3:
      return "pgp-ripemd160";
    case 8:
      return "pgp-sha256";
    case 9:
      return "pgp-sha384";
    case 10:
      return "pgp-sha512";
    case 11:
      return "pgp-sha224";
    case 12:
      return "pgp-sha3-256";
    case 14:
      return "pgp-sha3-512";
  }
  return algorithm > 0 ? "pgp-hash-" + std::to_string(algorithm) : std::string();
}

bool IsFingerprint(const std::string& text) {
  if (text.size() < 32 || text.size() > 64) return false;
  for (char c : text)
    if (!isxdigit((unsigned char)c)) return false;
  return true;
}

void Reader::TakeStatus(size_t finishes, Part* part) {
  if (!mCalls || !part->signature) return;
  // The last job since then that checked a signature is this part's.
  for (size_t i = mCalls->reports.size(); i > finishes; --i) {
    for (const qeSignature& signature : mCalls->reports[i - 1].signatures) {
      if (signature.verdict == qeSignature::kNone) continue;
      part->fingerprint = signature.fingerprint;
      part->primaryFingerprint = signature.primaryFingerprint;
      if (!signature.keyId.empty()) part->keyId = signature.keyId;
      // The user ID as the status line gave it, not as it was read back from the words.
      if (!signature.userId.empty()) part->userId = signature.userId;
      // The signature names its hash; micalg only claims one.
      if (signature.hashAlgorithm > 0) part->hash = HashName(signature.hashAlgorithm);
      return;
    }
  }
}

bool Reader::Binds(Part* part) {
  part->senderUserId.clear();
  if (!part->signature || !part->signatureGood || sender.address.empty()) return false;
  std::vector<std::string> userIds;
  const std::string& key = part->primaryFingerprint.empty() ? part->fingerprint : part->primaryFingerprint;
  if (!key.empty()) userIds = UserIdsOf(key);
  // Without the key's list, the one user ID the engine named is all there is.
  if (userIds.empty() && !part->userId.empty()) userIds.push_back(part->userId);
  for (const std::string& userId : userIds) {
    std::string signer = qmUserIdAddress(userId);
    if (!signer.empty() && qmSameAddress(signer, sender.address)) {
      part->senderUserId = userId;
      return true;
    }
  }
  return false;
}

// A user ID field of gpg's colon listing: "\xNN" escapes undone.
std::string ColonField(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && HexValue(text[i + 2]) >= 0 &&
        HexValue(text[i + 3]) >= 0) {
      out += (char)(HexValue(text[i + 2]) * 16 + HexValue(text[i + 3]));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> KeyUserIds(const std::string& gnupgHome, const std::string& fingerprint) {
  std::vector<std::string> userIds;
  std::string gpg, error, listing;
  // Only a fingerprint from the status lines is looked up, never text from the message.
  if (!IsFingerprint(fingerprint) || !qeFindProgram(std::string(), "QUILMIME_GPG", "gpg", &gpg, &error))
    return userIds;
  std::vector<std::string> args = {"--batch", "--no-tty"};
  if (!gnupgHome.empty()) args.insert(args.end(), {"--homedir", gnupgHome});
  args.insert(args.end(), {"--with-colons", "--fixed-list-mode", "--list-keys", "--", fingerprint});
  if (!RunProgram(gpg, args, &listing)) return userIds;
  // A key block runs from its pub line to the next; its user IDs count when one of its
  // fingerprint lines (the primary key's or a subkey's) is the one looked up.
  std::vector<std::string> blockIds;
  bool matched = false;
  auto endBlock = [&]() {
    if (matched) userIds.insert(userIds.end(), blockIds.begin(), blockIds.end());
    blockIds.clear();
    matched = false;
  };
  for (size_t at = 0; at < listing.size();) {
    size_t end = listing.find('\n', at);
    if (end == std::string::npos) end = listing.size();
    const std::string line = listing.substr(at, end - at);
    at = end + 1;
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      size_t colon = line.find(':', from);
      fields.push_back(line.substr(from, colon == std::string::npos ? std::string::npos : colon - from));
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
    if (fields[0] == "pub") endBlock();
    if (fields[0] == "fpr" && fields.size() > 9 && strcasecmp(fields[9].c_str(), fingerprint.c_str()) == 0)
      matched = true;
    // A revoked user ID names nobody any more.
    if (fields[0] == "uid" && fields.size() > 9 && fields[1] != "r") blockIds.push_back(ColonField(fields[9]));
  }
  endBlock();
  return userIds;
}

const std::vector<std::string>& Reader::UserIdsOf(const std::string& fingerprint) {
  for (const auto& known : mUserIds)
    if (known.first == fingerprint) return known.second;
  mUserIds.emplace_back(fingerprint, KeyUserIds(mGnupgHome, fingerprint));
  return mUserIds.back().second;
}


std::string Reader::ShowMessage(const std::string& text, Cover* sig, Cover* enc) {
  qmEntity message;
  std::string error;
  if (!qmParseEntity(text, &message, &error)) {
    problems.push_back("the message's header block is malformed: " + error);
    unreadable = true;
    return text;
  }
  std::vector<std::string> froms;
  for (const qmHeaderField& field : message.fields)
    if (strcasecmp(field.name.c_str(), "From") == 0) froms.push_back(qmFieldValue(field));
  sender = qmFindSender(froms);
  Shown shown = Walk(text, "", 0, true, true);
  // Protected header fields applied on the way may have named another sender: every
  // signature is bound to the sender the reader is shown.
  for (Part& part : parts) part.senderMatch = Binds(&part);
  *sig = shown.sig;
  *enc = shown.enc;
  // The outer header block, less the content fields (the shown entity brings its own) and
  // less every field a protected one replaces.
  std::string out;
  for (const qmHeaderField& field : message.fields) {
    if (strncasecmp(field.name.c_str(), "Content-", 8) == 0) continue;
    bool replaced = false;
    for (const qmHeaderField& protectedField : applied)
      if (strcasecmp(protectedField.name.c_str(), field.name.c_str()) == 0) replaced = true;
    if (!replaced) out += field.text + "\r\n";
  }
  for (const qmHeaderField& field : applied) out += field.text + "\r\n";
  qmEntity content;
  if (qmParseEntity(shown.text, &content, &error)) {
    for (const qmHeaderField& field : content.fields)
      if (strncasecmp(field.name.c_str(), "Content-", 8) == 0) out += field.text + "\r\n";
    out += "\r\n" + content.body;
  } else {
    out += "\r\n" + shown.text;
  }
  return out;
}

void Reader::ApplyProtection(qmEntity* root) {
  std::vector<qmHeaderField> kept;
  for (const qmHeaderField& field : root->fields) {
    const std::string& name = field.name;
    if (strncasecmp(name.c_str(), "Content-", 8) == 0 || strcasecmp(name.c_str(), "MIME-Version") == 0 ||
        strcasecmp(name.c_str(), "HP-Outer") == 0) {
      kept.push_back(field);
    } else {
      applied.push_back(field);
    }
  }
  root->fields = kept;
  mProtectionApplied = true;
  // The protected From is the one the signature must match.
  std::vector<std::string> froms;
  for (const qmHeaderField& field : applied)
    if (strcasecmp(field.name.c_str(), "From") == 0) froms.push_back(qmFieldValue(field));
  if (!froms.empty()) sender = qmFindSender(froms);
}

Shown Reader::Walk(const std::string& text, const std::string& path, unsigned depth, bool candidate, bool trusted) {
  Shown shown;
  shown.text = text;
  if (depth > QH_MIME_MAX_NESTING) {
    problems.push_back(PathName(path) + " lies more than " + std::to_string(QH_MIME_MAX_NESTING) + " parts deep");
    return shown;
  }
  qmEntity entity;
  std::string error;
  if (!qmParseEntity(text, &entity, &error)) {
    problems.push_back(PathName(path) + " has a malformed header block: " + error);
    return shown;
  }
  const std::string type = entity.MediaType();
  if (type == "multipart/encrypted") return Encrypted(text, path, depth, candidate);
  if (type == "multipart/signed") return Signed(text, entity, path, depth, candidate);

  // Here is the payload's root, when the message's content is a payload at all.
  bool root = candidate && !mRootSeen;
  if (candidate) mRootSeen = true;
  bool protectedRoot = root && trusted && depth > 0 &&
                       (!entity.TypeParameter("hp").empty() || !entity.TypeParameter("protected-headers").empty());
  if (protectedRoot) ApplyProtection(&entity);

  if (type.compare(0, 10, "multipart/") == 0) {
    Multipart multipart;
    if (!SplitMultipart(entity.body, entity.TypeParameter("boundary"), &multipart)) {
      problems.push_back(PathName(path) + " is a multipart without a boundary");
      return shown;
    }
    if (!multipart.closed) problems.push_back(PathName(path) + " never ends: its closing boundary is missing");
    std::string repaired;
    if (type == "multipart/mixed" && MixedUp(entity, multipart, &repaired)) {
      repairs.emplace_back(path, "a multipart/mixed rearranged from multipart/encrypted was read as multipart/encrypted");
      mRootSeen = !root;  // the repaired part is still the payload's place
      return Encrypted(repaired, path, depth, root);
    }
    std::vector<std::string> shownParts;
    size_t first = 0;
    // The older convention's legacy display part goes once its headers are applied.
    if (protectedRoot && !multipart.parts.empty()) {
      qmEntity legacy;
      if (qmParseEntity(multipart.parts[0], &legacy, &error) && legacy.MediaType() == "text/rfc822-headers")
        first = 1;
    }
    for (size_t i = 0; i < multipart.parts.size(); ++i) {
      if (i < first) continue;
      Shown child = Walk(multipart.parts[i], ChildPath(path, i), depth + 1, false, false);
      shown.sig = Combine(shown.sig, child.sig);
      shown.enc = Combine(shown.enc, child.enc);
      shownParts.push_back(child.text);
    }
    Multipart kept = multipart;
    kept.delimiters.erase(kept.delimiters.begin(), kept.delimiters.begin() + (long)first);
    entity.body = Rebuild(kept, shownParts);
    shown.text = entity.Serialize();
    return shown;
  }
  if (type == "message/rfc822") {
    // A forwarded message: its parts are shown as such, never as the message's own.
    ++mForwarded;
    Shown inner = Walk(entity.body, ChildPath(path, 0), depth + 1, false, false);
    --mForwarded;
    shown.sig = inner.sig == Cover::kNone ? Cover::kNone : Cover::kPartial;
    shown.enc = inner.enc == Cover::kNone ? Cover::kNone : Cover::kPartial;
    entity.body = inner.text;
    shown.text = entity.Serialize();
    return shown;
  }
  // Inline blocks: in text, and the armored ciphertext of an attachment (what is left of
  // an encrypted message that was rearranged in another way than the known one).
  if (type == "text/plain" || type == "application/octet-stream") {
    Shown inlined = Inline(entity, text, path, type != "text/plain");
    if (inlined.sig != Cover::kNone || inlined.enc != Cover::kNone) return inlined;
  }
  // RFC 9788's legacy display element: the protected fields repeated at the top of the
  // main text, dropped once they are applied.
  bool legacyDisplay = mProtectionApplied && !mForwarded && type == "text/plain" &&
                       !entity.TypeParameter("hp-legacy-display").empty();
  if (protectedRoot || legacyDisplay) {
    if (legacyDisplay) {
      entity.body = DecodedBody(entity);
      entity.Set("Content-Transfer-Encoding", "8bit");
      size_t at = 0;
      while (at < entity.body.size()) {
        size_t end = entity.body.find('\n', at);
        std::string line = entity.body.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end == std::string::npos ? entity.body.size() : end + 1;
        if (line.empty()) break;
      }
      entity.body.erase(0, at);
    }
    shown.text = entity.Serialize();
  }
  return shown;
}

// The decrypted-and-verified status words of an encrypted part.
void DescribeDecryption(Part* part, PRInt32 exitCode, PRUint32 flags, bool rendered) {
  part->good = rendered && exitCode == 0 && (flags & QP_STATUS_DECRYPTION_OKAY) && !(flags & QP_STATUS_INTEGRITY_FAILED);
  if (flags & QP_STATUS_INTEGRITY_FAILED) part->status = "altered";
  else if (part->good) part->status = "decrypted";
  else if (flags & QP_STATUS_NO_SECRET_KEY) part->status = "no-secret-key";
  else part->status = "not-decrypted";
}

Shown Reader::Encrypted(const std::string& text, const std::string& path, unsigned depth, bool candidate) {
  Shown shown;
  shown.text = text;
  shown.enc = Cover::kFull;
  Part part;
  part.path = path;
  part.kind = "encrypted";
  const size_t before = mWindow->sink->Results().size();
  std::string plaintext;
  const size_t finishes = Finishes();
  nsresult rv = qhMimeRenderer::Render(MimeOutputDecrypt, text.data(), (PRUint32)text.size(), CollectOutput,
                                       &plaintext, nsCString(mUriSpec.c_str()), mWindow->window);
  if (mWindow->sink->Results().size() == before) {
    part.status = "malformed";
    part.detail = rv == QH_ERROR_MIME_NESTED_TOO_DEEP ? "its parts are nested too deep"
                  : rv == QH_ERROR_MIME_REPEATED_HEADER
                      ? "a header block in it holds a once-only field twice"
                      : "it is not a complete OpenPGP/MIME encrypted part; nothing was decrypted";
    parts.push_back(part);
    return shown;
  }
  const qhCryptoResultSink::Result& result = mWindow->sink->Results()[before];
  part.detail = qmJoinTexts({&result.resultDetail2, &result.resultDetail1});
  DescribeDecryption(&part, result.exitCode, result.statusFlags, NS_SUCCEEDED(rv));
  RecordSignature(&part, result.exitCode, result.statusFlags, Narrow(result.resultDetail1));
  TakeStatus(finishes, &part);
  if (!part.good && !result.errorMsg.IsEmpty() && part.detail.empty()) part.detail = qmJoinTexts({&result.errorMsg});
  size_t index = parts.size();
  parts.push_back(part);
  if (!part.good) return shown;  // nothing of an altered or undecrypted text is shown
  Shown inner = Walk(plaintext, path, depth + 1, candidate, true);
  shown.text = inner.text;
  shown.sig = parts[index].signature ? Cover::kFull : inner.sig;
  return shown;
}

Shown Reader::Signed(const std::string& text, const qmEntity& entity, const std::string& path, unsigned depth,
                     bool candidate) {
  Shown shown;
  shown.text = text;
  shown.sig = Cover::kFull;
  Part part;
  part.path = path;
  part.kind = "signed";
  part.hash = entity.TypeParameter("micalg");
  Multipart multipart;
  SplitMultipart(entity.body, entity.TypeParameter("boundary"), &multipart);

  // The verifier reads through a file: channel; the part is handed to it in a file that
  // has no name.
  const size_t before = mWindow->sink->Results().size();
  const size_t finishes = Finishes();
  nsCString refusal;
  const char* tmp = getenv("TMPDIR");
  int fd = open(tmp && *tmp ? tmp : "/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  bool written = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
  if (written) {
    std::string spec = "file:///proc/self/fd/" + std::to_string(fd);
    nsresult rv;
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
    nsCOMPtr<nsIURI> uri;
    if (io) io->NewURI(nsCString(spec.c_str()), nullptr, nullptr, getter_AddRefs(uri));
    nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID, &rv);
    if (uri && verifier &&
        NS_SUCCEEDED(verifier->Init(uri, mWindow->window, nsCString(mUriSpec.c_str()), PR_TRUE, PR_FALSE))) {
      RunUntilResults(mWindow->sink, before + 1);
      verifier->GetRefusal(refusal);
    }
  }
  if (fd >= 0) close(fd);

  bool good = false;
  if (mWindow->sink->Results().size() > before) {
    const qhCryptoResultSink::Result& result = mWindow->sink->Results()[before];
    part.detail = qmJoinTexts({&result.resultDetail1});
    RecordSignature(&part, result.exitCode, result.statusFlags, part.detail);
    TakeStatus(finishes, &part);
    if (part.detail.empty()) part.detail = qmJoinTexts({&result.errorMsg});
    good = part.good;
  } else {
    part.status = "malformed";
    part.detail = !written ? "the signed part could not be handed to the verifier"
                  : refusal.IsEmpty()
                      ? "it is not a complete OpenPGP/MIME signed part (protocol, micalg, boundaries, armor); nothing was verified"
                      : std::string("it is refused: ") + refusal.get();
  }
  parts.push_back(part);
  if (multipart.parts.empty()) return shown;
  Shown inner = Walk(multipart.parts[0], ChildPath(path, 0), depth + 1, candidate, good);
  shown.text = inner.text;
  shown.enc = inner.enc;
  return shown;
}

bool Reader::RunEngine(const std::string& input, bool signatureOnly, std::string* output, Part* part) {
  nsresult rv;
  nsCOMPtr<nsIQuilpost> engine = do_GetService(NS_QUILPOST_CONTRACTID, &rv);
  nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID, &rv);
  if (!engine || !buffer || NS_FAILED(buffer->Open(64 * 1024 * 1024, PR_FALSE))) return false;
  nsCOMPtr<nsIPrompt> prompter;
  if (mWindow->window) mWindow->window->GetPrompter(getter_AddRefs(prompter));
  PRUnichar* errorMsg = nullptr;
  nsCOMPtr<nsIPipeTransport> transport;
  const size_t finishes = Finishes();
  rv = engine->StartDecryptVerify(nullptr, prompter, signatureOnly ? PR_TRUE : PR_FALSE,
                                  signatureOnly ? PR_TRUE : PR_FALSE, buffer, PR_TRUE, &errorMsg,
                                  getter_AddRefs(transport));
  if (errorMsg) {
    part->detail = Narrow(nsString(errorMsg));
    nsMemory::Free(errorMsg);
    errorMsg = nullptr;
  }
  if (NS_FAILED(rv) || !transport) return false;
  rv = transport->WriteSync(input.data(), (PRUint32)input.size());
  if (NS_SUCCEEDED(rv)) rv = transport->CloseStdin();
  nsresult joined = transport->Join();
  PRUint32 total = 0;
  buffer->GetTotalBytes(&total);
  char* data = nullptr;
  if (!signatureOnly && NS_SUCCEEDED(buffer->GetData(&data)) && data) {
    output->assign(data, strlen(data) < total ? strlen(data) : total);
    nsMemory::Free(data);
  }
  buffer->Shutdown();
  if (NS_FAILED(rv) || NS_FAILED(joined)) return false;
  PRUint32 flags = 0;
  PRInt32 exitCode = -1;
  PRUnichar *detail1 = nullptr, *detail2 = nullptr;
  rv = engine->FinishDecryptVerify(0, (PRInt32)total, transport, signatureOnly ? PR_TRUE : PR_FALSE,
                                   signatureOnly ? PR_TRUE : PR_FALSE, &flags, &detail1, &detail2, &errorMsg,
                                   &exitCode);
  nsString text1, text2, error;
  if (detail1) text1.Assign(detail1);
  if (detail2) text2.Assign(detail2);
  if (errorMsg) error.Assign(errorMsg);
  nsMemory::Free(detail1);
  nsMemory::Free(detail2);
  nsMemory::Free(errorMsg);
  if (NS_FAILED(rv)) return false;
  part->detail = signatureOnly ? qmJoinTexts({&text1}) : qmJoinTexts({&text2, &text1});
  if (part->detail.empty()) part->detail = qmJoinTexts({&error});
  if (!signatureOnly) DescribeDecryption(part, exitCode, flags, true);
  RecordSignature(part, exitCode, flags, Narrow(text1));
  TakeStatus(finishes, part);
  if (!signatureOnly && !part->good) output->clear();
  return true;
}

// Where a line beginning with marker starts in text at or after from (npos: none).
size_t FindLine(const std::string& text, const char* marker, size_t from) {
  for (size_t at = text.find(marker, from); at != std::string::npos; at = text.find(marker, at + 1))
    if (at == 0 || text[at - 1] == '\n') return at;
  return std::string::npos;
}
size_t LineEnd(const std::string& text, size_t at) {
  size_t end = text.find('\n', at);
  return end == std::string::npos ? text.size() : end + 1;
}
bool Blank(const std::string& text) {
  for (char c : text)
    if (!isspace((unsigned char)c)) return false;
  return true;
}

// The text a clear-signed block signs: after its armor header lines, dash-escapes undone.
std::string ClearSignedText(const std::string& block) {
  size_t at = LineEnd(block, 0);
  while (at < block.size()) {  // the Hash: lines, up to the empty line
    size_t end = LineEnd(block, at);
    std::string line = block.substr(at, end - at);
    at = end;
    if (Blank(line)) break;
  }
  size_t signature = FindLine(block, "-----BEGIN PGP SIGNATURE-----", at);
  std::string text;
  while (at < signature) {
    size_t end = LineEnd(block, at);
    std::string line = block.substr(at, end - at);
    if (line.compare(0, 2, "- ") == 0) line.erase(0, 2);
    text += line;
    at = end;
  }
  return text;
}

Shown Reader::Inline(const qmEntity& entity, const std::string& text, const std::string& path,
                     bool ciphertextOnly) {
  Shown shown;
  shown.text = text;
  const std::string body = DecodedBody(entity);
  size_t signedAt = ciphertextOnly ? std::string::npos : FindLine(body, "-----BEGIN PGP SIGNED MESSAGE-----", 0);
  size_t encryptedAt = FindLine(body, "-----BEGIN PGP MESSAGE-----", 0);
  if (ciphertextOnly && (encryptedAt == std::string::npos || !Blank(body.substr(0, encryptedAt)))) return shown;
  if (signedAt == std::string::npos && encryptedAt == std::string::npos) return shown;
  bool isSigned = signedAt != std::string::npos && (encryptedAt == std::string::npos || signedAt < encryptedAt);
  size_t begin = isSigned ? signedAt : encryptedAt;
  Part part;
  part.path = path;
  part.kind = isSigned ? "inline-signed" : "inline-encrypted";
  size_t endMarker = isSigned ? FindLine(body, "-----END PGP SIGNATURE-----", begin)
                              : FindLine(body, "-----END PGP MESSAGE-----", begin);
  if (isSigned && FindLine(body, "-----BEGIN PGP SIGNATURE-----", begin) == std::string::npos)
    endMarker = std::string::npos;
  (isSigned ? shown.sig : shown.enc) = Cover::kPartial;
  if (endMarker == std::string::npos) {
    part.status = "malformed";
    part.detail = isSigned ? "the clear-signed block has no end" : "the armored block has no end";
    parts.push_back(part);
    return shown;
  }
  size_t end = LineEnd(body, endMarker);
  const std::string block = body.substr(begin, end - begin);
  const std::string before = body.substr(0, begin), after = body.substr(end);
  const bool whole = Blank(before) && Blank(after);
  std::string plaintext;
  if (!RunEngine(block, isSigned, &plaintext, &part)) {
    part.status = isSigned ? "error" : "not-decrypted";
    if (part.detail.empty()) part.detail = "the OpenPGP program could not be run";
  }
  if (!whole)
    part.detail += std::string(part.detail.empty() ? "" : "; ") + "text before or after the block is not " +
                   (isSigned ? "signed" : "encrypted");
  size_t index = parts.size();
  parts.push_back(part);
  if (isSigned) {
    shown.sig = whole ? Cover::kFull : Cover::kPartial;
    plaintext = ClearSignedText(block);
  } else {
    shown.enc = whole ? Cover::kFull : Cover::kPartial;
    if (parts[index].signature) shown.sig = whole ? Cover::kFull : Cover::kPartial;
    if (!parts[index].good) return shown;
  }
  qmEntity out = entity;
  out.body = before + plaintext + after;
  qmCanonicalizeLineEnds(&out.body);
  out.Set("Content-Transfer-Encoding", "8bit");
  shown.text = out.Serialize();
  return shown;
}

bool Reader::MixedUp(const qmEntity&, const Multipart& multipart, std::string* repaired) {
  if (multipart.parts.size() != 3) return false;
  qmEntity parts[3];
  std::string error;
  for (int i = 0; i < 3; ++i)
    if (!qmParseEntity(multipart.parts[(size_t)i], &parts[i], &error)) return false;
  if (parts[0].MediaType() != "text/plain" || !Blank(DecodedBody(parts[0]))) return false;
  if (parts[1].MediaType() != "application/pgp-encrypted" || Trim(DecodedBody(parts[1])) != "Version: 1") return false;
  if (parts[2].MediaType() != "application/octet-stream") return false;
  const std::string armor = DecodedBody(parts[2]);
  size_t begin = FindLine(armor, "-----BEGIN PGP MESSAGE-----", 0);
  if (begin == std::string::npos || !Blank(armor.substr(0, begin))) return false;
  const std::string boundary = "qm-repaired-" + std::to_string(multipart.parts[2].size());
  *repaired = "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"" + boundary +
              "\"\r\n\r\n--" + boundary + "\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--" +
              boundary + "\r\nContent-Type: application/octet-stream\r\n\r\n" + qmCanonicalLineEnds(armor) +
              "\r\n--" + boundary + "--\r\n";
  return true;
}

// Makes the MIME service and has the host show it the dummy part once, so that the
// content handler is registered for multipart/encrypted.
bool HookIntoRenderer() {
  nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
  PRBool initialized = PR_FALSE;
  if (service && NS_SUCCEEDED(QH_RenderDummyMessage(QUILPOST_DUMMY_CONTENT_TYPE))) service->GetInitialized(&initialized);
  return initialized;
}

}  // namespace

namespace {

struct Verdict {
  Cover sig = Cover::kNone, enc = Cover::kNone;
  bool allDecrypted = true;
  std::vector<std::string> reasons;  // what is wrong; none: nothing is
};

Verdict Judge(const Reader& reader, Cover sig, Cover enc) {
  Verdict verdict;
  verdict.sig = sig;
  verdict.enc = enc;
  for (const Part& part : reader.parts) {
    const std::string where = PathName(part.path) + ": ";
    bool encrypted = part.kind.find("encrypted") != std::string::npos;
    if (part.status == "malformed") {
      verdict.reasons.push_back(where + part.detail);
      if (encrypted) verdict.allDecrypted = false;
      continue;
    }
    if (encrypted && !part.good) {
      verdict.allDecrypted = false;
      verdict.reasons.push_back(where + (part.status == "altered" ? "the message was altered: nothing of it is shown"
                                                                  : "not decrypted"));
    }
    bool signatureChecked = part.signature || !encrypted;
    if (!signatureChecked) continue;
    bool good = encrypted ? part.senderMatch || part.status == "decrypted" : part.good;
    if (!encrypted && !good) {
      verdict.reasons.push_back(where + "the signature is not good (" + part.status + ")");
    } else if (part.signature && !part.senderMatch) {
      std::string signer = part.userId.empty() ? "an unnamed key" : "\"" + part.userId + "\"";
      verdict.reasons.push_back(where + "the signature (" + part.status + ") by " + signer +
                                (reader.sender.address.empty() ? " is bound to no sender"
                                                               : " is not the sender's, " + reader.sender.address));
    }
  }
  if (sig == Cover::kPartial) verdict.reasons.push_back("only part of the message is signed");
  if (enc == Cover::kPartial) verdict.reasons.push_back("only part of the message is encrypted");
  for (const std::string& problem : reader.problems) verdict.reasons.push_back(problem);
  return verdict;
}

std::string MessageLine(const Reader& reader, const Verdict& verdict) {
  std::string line = "message: ";
  if (verdict.sig == Cover::kNone && verdict.enc == Cover::kNone && reader.parts.empty()) {
    line += "neither signed nor encrypted";
  } else {
    line += std::string("encryption ") + CoverName(verdict.enc);
    if (verdict.enc != Cover::kNone) line += verdict.allDecrypted ? " (decrypted)" : " (not all decrypted)";
    line += std::string(", signature ") + CoverName(verdict.sig);
  }
  if (!reader.sender.address.empty()) line += ", from " + reader.sender.address;
  if (verdict.reasons.empty()) return line + ": nothing is wrong";
  line += ": WRONG: ";
  for (size_t i = 0; i < verdict.reasons.size(); ++i) line += (i ? "; " : "") + verdict.reasons[i];
  return line;
}

std::string PartLine(const Part& part) {
  std::string line = PathName(part.path) + ": " + part.kind + ", " + part.status;
  if (!part.detail.empty()) line += ": " + part.detail;
  if (!part.fingerprint.empty()) line += ", fingerprint " + part.fingerprint;
  if (!part.primaryFingerprint.empty() && part.primaryFingerprint != part.fingerprint)
    line += " (a subkey of " + part.primaryFingerprint + ")";
  if (part.signature && part.senderMatch)
    line += part.senderUserId == part.userId ? " (the signer is the sender)"
                                             : " (the signer is the sender: the key's user ID \"" + part.senderUserId + "\")";
  else if (part.signature)
    line += " (the signer is not the sender)";
  return line;
}

// One line of text without line breaks, for the summary.
std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

void PrintJson(const Reader& reader, const Verdict& verdict) {
  auto orNull = [](const std::string& text) {
    return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
  };
  nlohmann::ordered_json doc;
  nlohmann::ordered_json& top = doc["verdict"];
  top["encryption"] = CoverName(verdict.enc);
  top["decrypted"] = verdict.allDecrypted;
  top["signature"] = CoverName(verdict.sig);
  top["sender"] = orNull(reader.sender.address);
  top["senderProblem"] = orNull(reader.sender.problem);
  top["ok"] = verdict.reasons.empty();
  top["reasons"] = verdict.reasons;
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const Part& part : reader.parts) {
    parts.push_back({{"path", part.path},
                     {"kind", part.kind},
                     {"status", part.status},
                     {"detail", part.detail},
                     {"signed", part.signature || part.kind.find("signed") != std::string::npos},
                     {"userId", orNull(part.userId)},
                     {"fingerprint", orNull(part.fingerprint)},
                     {"primaryFingerprint", orNull(part.primaryFingerprint)},
                     {"keyId", orNull(part.keyId)},
                     {"signatureTime", orNull(part.signedAt)},
                     {"hash", orNull(part.hash)},
                     {"senderMatch", part.senderMatch},
                     {"senderUserId", orNull(part.senderUserId)}});
  }
  doc["parts"] = parts;
  nlohmann::ordered_json repairs = nlohmann::ordered_json::array();
  for (const auto& repair : reader.repairs) repairs.push_back({{"path", repair.first}, {"repair", repair.second}});
  doc["repairs"] = repairs;
  nlohmann::ordered_json applied = nlohmann::ordered_json::array();
  for (const qmHeaderField& field : reader.applied) applied.push_back({{"name", field.name}, {"value", qmFieldValue(field)}});
  doc["protectedHeaders"] = applied;
  // Text from mail may be anything: bytes that are not UTF-8 are replaced, not refused.
  printf("%s\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
}

}  // namespace

namespace {

bool Reader::ReadInline(const std::string& text, qmInlineOutcome* outcome) {
  qmEntity message;
  std::string error;
  if (!qmParseEntity(text, &message, &error) || message.MediaType() != "text/plain") return false;
  std::vector<std::string> froms;
  for (const qmHeaderField& field : message.fields)
    if (strcasecmp(field.name.c_str(), "From") == 0) froms.push_back(qmFieldValue(field));
  sender = qmFindSender(froms);
  Shown shown = Inline(message, text, "", false);
  if (parts.empty()) return false;
  const Part& part = parts.front();
  outcome->found = true;
  outcome->isSigned = part.kind == "inline-signed";
  outcome->good = part.good;
  outcome->whole = (outcome->isSigned ? shown.sig : shown.enc) == Cover::kFull;
  outcome->signature = part.signature;
  outcome->signatureGood = part.signatureGood;
  outcome->senderMatch = part.senderMatch;
  outcome->status = part.status;
  outcome->detail = part.detail.substr(0, part.detail.find("; text before or after the block"));
  outcome->userId = part.userId;
  qmEntity content;
  if (part.good && qmParseEntity(shown.text, &content, &error)) {
    std::vector<qmHeaderField> kept;
    for (const qmHeaderField& field : content.fields)
      if (strncasecmp(field.name.c_str(), "Content-", 8) == 0) kept.push_back(field);
    content.fields = kept;
    outcome->entity = content.Serialize();
  }
  return true;
}

}  // namespace

bool qmReadInline(const std::string& messageText, qmResultWindow* window, const std::string& uriSpec,
                  qmInlineOutcome* outcome) {
  Reader reader(window, uriSpec);
  return reader.ReadInline(messageText, outcome);
}

int qmCommandShow(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  std::string gnupgHome, path, spec;
  bool verbose = false, json = false;
  qmIncomingFlags flags;
  flags.verbose = &verbose;
  flags.json = &json;
  if (!qmParseIncomingArgs(args, kUsage, &gnupgHome, &path, flags)) return 2;
  qmMessageInput input;
  if (!input.Open(path)) return 2;
  std::string text;
  if (!qmReadMessage(input.Path(), &text)) return 2;
  if (!qmSetUpCrypto(gnupgHome) || !qmFileUriSpec(input.Path(), &spec)) return 2;
  qmEngineCalls calls;
  qmResultWindow window;
  if (!qmWatchEngine(&calls) || !qmMakeResultWindow(&window)) return 2;

  Reader reader(&window, spec, &calls, gnupgHome);
  Cover sig = Cover::kNone, enc = Cover::kNone;
  std::string shown;
  bool hooked = false;
  {
    // The library's classes trace every hook to standard error: kept from the user
    // unless asked for.
    qmQuietStderr quiet(!verbose);
    hooked = HookIntoRenderer();
    if (hooked) shown = reader.ShowMessage(text, &sig, &enc);
  }
  if (!hooked) {
    fprintf(stderr, "quilmime: the decryptor could not be hooked into the MIME renderer\n");
    return 2;
  }
  Verdict verdict = Judge(reader, sig, enc);
  if (reader.unreadable) {
    fprintf(stderr, "quilmime: %s cannot be read as a message: %s\n", input.Name().c_str(),
            reader.problems.front().c_str());
    return 2;
  }
  if (json) {
    PrintJson(reader, verdict);
  } else {
    fwrite(shown.data(), 1, shown.size(), stdout);
  }
  if (!qmFlushOutput()) return 1;
  fprintf(stderr, "%s\n", OneLine(MessageLine(reader, verdict)).c_str());
  if (!reader.sender.problem.empty()) fprintf(stderr, "sender: %s\n", OneLine(reader.sender.problem).c_str());
  for (const Part& part : reader.parts) fprintf(stderr, "%s\n", OneLine(PartLine(part)).c_str());
  for (const auto& repair : reader.repairs)
    fprintf(stderr, "repaired %s: %s\n", PathName(repair.first).c_str(), repair.second.c_str());
  if (!reader.applied.empty()) {
    std::string names;
    for (const qmHeaderField& field : reader.applied) names += (names.empty() ? "" : ", ") + field.name;
    fprintf(stderr, "protected header fields applied: %s\n", names.c_str());
  }
  return verdict.reasons.empty() ? 0 : 1;
}

std::vector<std::string> qmKeyUserIds(const std::string& gnupgHome, const std::string& fingerprint) {
  return KeyUserIds(gnupgHome, fingerprint);
}

std::vector<std::string> qmSignerUserIds(const qmEngineCalls& calls, const std::string& gnupgHome,
                                         const std::string& namedUserId) {
  // The last good signature of the jobs is the one the command reports.
  const qeSignature* good = nullptr;
  for (size_t i = calls.reports.size(); i > 0 && !good; --i)
    for (const qeSignature& signature : calls.reports[i - 1].signatures)
      if (signature.verdict == qeSignature::kGood) good = &signature;
  if (good) {
    const std::string& key = good->primaryFingerprint.empty() ? good->fingerprint : good->primaryFingerprint;
    std::vector<std::string> userIds = KeyUserIds(gnupgHome, key);
    if (!userIds.empty()) return userIds;
  }
  return namedUserId.empty() ? std::vector<std::string>() : std::vector<std::string>{namedUserId};
}
