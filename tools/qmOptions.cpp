// The options' one rule for values, shared by every subcommand.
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
