// GetHeaderParameter on any field value. The input is "name NUL field value" (without a
// NUL the name is "boundary"). The value found does not depend on the case of the name or
// on whether charset and language are asked for, and is never longer than the field.
#include <cctype>
#include <cstring>
#include <string>

#include <prmem.h>

#include "fuzz_support.h"
#include "mime/HeaderParameter.h"

namespace {

std::string Take(char* value) {
  std::string text = value ? "+" + std::string(value) : "-";
  PR_FREEIF(value);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string name = nul == std::string::npos ? "boundary" : input.substr(0, nul);
  std::string field = nul == std::string::npos ? input : input.substr(nul + 1);
  field = field.substr(0, field.find('\0'));

  char* charset = nullptr;
  char* language = nullptr;
  std::string plain = Take(GetHeaderParameter(field.c_str(), name.c_str(), nullptr, nullptr));
  std::string full = Take(GetHeaderParameter(field.c_str(), name.c_str(), &charset, &language));
  FUZZ_CHECK(plain == full, "optional outputs change nothing");
  FUZZ_CHECK(full.size() <= field.size() + 1, "value bound");
  if (charset) FUZZ_CHECK(std::strlen(charset) < field.size(), "charset bound");
  if (language) FUZZ_CHECK(std::strlen(language) < field.size(), "language bound");
  PR_FREEIF(charset);
  PR_FREEIF(language);

  std::string upper = name;
  for (char& c : upper) c = (char)std::toupper((unsigned char)c);
  std::string lower = name;
  for (char& c : lower) c = (char)std::tolower((unsigned char)c);
  FUZZ_CHECK(Take(GetHeaderParameter(field.c_str(), upper.c_str(), nullptr, nullptr)) ==
                 Take(GetHeaderParameter(field.c_str(), lower.c_str(), nullptr, nullptr)),
             "name case");
  return 0;
}
