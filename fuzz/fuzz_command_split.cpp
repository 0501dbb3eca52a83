// Command splitting (the transport's InitCommand) on any text, with Init caught before a
// process is started. Each split is checked against a plain model of the rules (blanks
// separate; single and double quotes group; a backslash takes the next character as it
// is; an unclosed quote or no word at all is an error), and the words it gives must come
// back the same when joined again in each of three quoted forms and split once more.
#include <cstring>

#include "fuzz_support.h"
#include "ipc/nsPipeTransport.h"
#include "nsXPCOM.h"

namespace {

struct Split {
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  std::vector<std::string> words;  // the program, then its arguments
  bool operator==(const Split& o) const { return rv == o.rv && words == o.words; }
};

// A transport whose Init only records what it was given.
class SplitRecorder final : public nsPipeTransport {
 public:
  Split got;
  NS_IMETHOD Init(const char* executable, const char** args, PRUint32 argCount, const char**, PRUint32, PRUint32,
                  const char*, PRBool, PRBool, nsIPipeListener*) override {
    FUZZ_CHECK(executable, "a program");
    got.words.push_back(executable);
    for (PRUint32 i = 0; i < argCount; ++i) got.words.push_back(args[i]);
    return NS_OK;
  }

 private:
  ~SplitRecorder() override = default;
};

Split Library(const std::string& command) {
  nsCOMPtr<SplitRecorder> recorder = new SplitRecorder();
  nsresult rv = recorder->InitCommand(command.c_str(), nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr);
  Split split = recorder->got;
  split.rv = rv;
  if (NS_FAILED(rv)) split.words.clear();
  return split;
}

Split Model(const std::string& command) {
  Split split;
  char quote = 0;
  bool escape = false, inWord = false;
  std::string word;
  for (char c : command) {
    bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!quote && !escape && blank) {
      if (inWord) split.words.push_back(word);
      word.clear();
      inWord = false;
      continue;
    }
    inWord = true;
    if (escape) {
      word += c;
      escape = false;
    } else if (c == '\\') {
      escape = true;
    } else if (quote == 0 && (c == '"' || c == '\'')) {
      quote = c;
    } else if (quote != 0 && c == quote) {
      quote = 0;
    } else {
      word += c;
    }
  }
  if (inWord) split.words.push_back(word);
  split.rv = (quote || split.words.empty()) ? NS_ERROR_FAILURE : NS_OK;
  if (NS_FAILED(split.rv)) split.words.clear();
  return split;
}

// The words joined again: every byte escaped, each word single-quoted, or double-quoted.
std::string Join(const std::vector<std::string>& words, int form) {
  std::string command;
  for (const std::string& w : words) {
    if (!command.empty()) command += (form == 1) ? "\t" : " ";
    if (form == 0) {
      if (w.empty()) command += "''";
      for (char c : w) command += std::string("\\") + c;
    } else {
      char q = form == 1 ? '\'' : '"';
      command += q;
      for (char c : w) {
        if (c == q || c == '\\') command += '\\';
        command += c;
      }
      command += q;
    }
  }
  return command;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(NS_SUCCEEDED(NS_InitXPCOM()), "platform start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A command is a C string: it ends at its first NUL.
  std::string command(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  Split split = Library(command);
  FUZZ_CHECK(split == Model(command), "the split follows the rules");
  if (NS_FAILED(split.rv)) return 0;
  size_t total = 0;
  for (const std::string& w : split.words) total += w.size();
  FUZZ_CHECK(total <= command.size(), "no word is longer than its text");
  for (int form = 0; form < 3; ++form)
    FUZZ_CHECK(Library(Join(split.words, form)) == split, "the words survive being quoted again");
  return 0;
}
