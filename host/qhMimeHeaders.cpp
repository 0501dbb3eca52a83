// Header blocks of the host MIME library.
#include "host/qhMimeHeaders.h"

#include <prmem.h>

#include <new>

#include "mime/HeaderParameter.h"

namespace {

// Splits a raw header block into an ordered list of name and value fields, then answers lookups on
// that list. Parsing keeps duplicates, so a lookup by name takes the first match while the repeat
// check can still see the second. The type and parameter helpers work on a value string alone, so
// a caller fetches the value first and then takes it apart.
bool IsWsp(char c) { return c == ' ' || c == '\t'; }

}  // namespace

MimeHeaders* qhMimeHeaders_Parse(const nsCString& block) {
  MimeHeaders* headers = new (std::nothrow) MimeHeaders();
  if (!headers) return nullptr;
  headers->raw = block;
  const std::string& text = block.Data();
  size_t pos = 0;
  while (pos < text.size()) {
    // A line ends at LF, CR LF or a CR alone.
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (end < text.size() && text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    // An empty line is skipped and does not end the block, so fields after it are still parsed.
    if (line.empty()) continue;
    if (IsWsp(line[0])) {
      // A continuation: unfolding removes only the line break.
      if (!headers->fields.empty()) headers->fields.back().value.Append(line.c_str(), (PRUint32)line.size());
      continue;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) continue;
    MimeHeaders::Field field;
    field.name.Assign(line.c_str(), (PRUint32)colon);
    field.name.Trim();
    field.value.Assign(line.c_str() + colon + 1, (PRUint32)(line.size() - colon - 1));
    headers->fields.push_back(field);
  }
  // Trimming waits until all continuations are joined; done earlier, it would eat spaces that
  // belong inside a folded value.
  for (MimeHeaders::Field& field : headers->fields) field.value.Trim();
  return headers;
}

nsCString qhMimeHeaders_Get(const MimeHeaders* headers, const char* name) {
  if (!headers || !name) return nsCString();
  for (const MimeHeaders::Field& field : headers->fields)
    if (field.name.EqualsIgnoreCase(name)) return field.value;
  return nsCString();
}

const char* qhMimeHeaders_Repeated(const MimeHeaders* headers) {
  static const char* const kOnceOnly[] = {"Content-Type", "MIME-Version", "Content-Transfer-Encoding"};
  if (!headers) return nullptr;
  for (const char* name : kOnceOnly) {
    int seen = 0;
    // The counter moves only on a name match. The name returned follows the order of kOnceOnly,
    // not the order in the block.
    for (const MimeHeaders::Field& field : headers->fields)
      if (field.name.EqualsIgnoreCase(name) && ++seen == 2) return name;
  }
  return nullptr;
}

// For example, " Text/HTML ; charset=x" gives "text/html".
nsCString qhMimeHeaders_BareType(const nsCString& contentTypeValue) {
  PRInt32 semicolon = contentTypeValue.FindChar(';');
  nsCString type = semicolon == nsCString::kNotFound ? contentTypeValue : contentTypeValue.Substring(0, semicolon);
  type.Trim();
  type.ToLowerCase();
  return type;
}

nsCString qhMimeHeaders_Param(const nsCString& value, const char* name, bool* found) {
  char* parameter = GetHeaderParameter(value.get(), name, nullptr, nullptr);
  if (found) *found = parameter != nullptr;
  nsCString text(parameter);
  PR_Free(parameter);
  return text;
}
