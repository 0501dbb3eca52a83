// What every subcommand shares: the one rule for option values, and the check that its
// output was written.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/qmCommands.h"

bool qmOptionValue(const qmArgs& args, size_t* i, const char* name, std::string* value, std::string* missing) {
  const std::string& word = args[*i];
  const size_t length = strlen(name);
  if (word.compare(0, length, name) != 0) return false;
  if (word.size() == length) {
    if (*i + 1 >= args.size()) {
      *missing = name;
      return true;
    }
    *value = args[++*i];
    return true;
  }
  if (word[length] != '=') return false;
  if (word.size() == length + 1)
    *missing = name;
  else
    *value = word.substr(length + 1);
  return true;
}

int qmMissingValue(const std::string& name) {
  fprintf(stderr, "quilmime: option %s needs a value\n", name.c_str());
  return 2;
}

bool qmFlushOutput() {
  static bool told = false;
  errno = 0;
  if (fflush(stdout) == 0 && !ferror(stdout)) return true;
  if (told) return false;
  told = true;
  // A write that failed earlier left its reason in errno only then; the stream keeps
  // only the fact.
  int reason = errno ? errno : EIO;
  fprintf(stderr, "quilmime: cannot write the output: %s\n", strerror(reason));
  return false;
}
