// The MIME type service: content types by file extension, from /etc/mime.types when it
// exists and a small built-in table otherwise. The table is read once, on first use
// (again on the next use should memory run out while it is read), and is read-only once
// published, so lookups from any thread need no lock.
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "nsCOMPtr.h"
#include "nsIMIMEService.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "nsPlatformInternal.h"

namespace {

const char kMimeTypesFile[] = "/etc/mime.types";

const struct {
  const char* extension;
  const char* type;
} kBuiltinTypes[] = {
    {"txt", "text/plain"},          {"text", "text/plain"},        {"html", "text/html"},
    {"htm", "text/html"},           {"xml", "text/xml"},           {"css", "text/css"},
    {"js", "application/javascript"}, {"json", "application/json"}, {"png", "image/png"},
    {"gif", "image/gif"},           {"jpg", "image/jpeg"},         {"jpeg", "image/jpeg"},
    {"pdf", "application/pdf"},     {"zip", "application/zip"},    {"gz", "application/gzip"},
    {"eml", "message/rfc822"},      {"asc", "application/pgp-keys"}, {"pgp", "application/pgp-encrypted"},
    {"sig", "application/pgp-signature"},
};

typedef std::map<std::string, std::string> TypeTable;

std::atomic<TypeTable*> gTable{nullptr};  // published once, never freed
std::mutex gTableLock;                     // held by the thread that reads the file

std::string Lower(const std::string& text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return out;
}

// Each line of mime.types is a type followed by its extensions; '#' starts a comment.
bool ReadMimeTypes(const char* path, TypeTable* table) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "re"), std::fclose);
  if (!file) return false;
  char line[4096];
  while (std::fgets(line, sizeof line, file.get())) {
    std::string text(line);
    size_t hash = text.find('#');
    if (hash != std::string::npos) text.resize(hash);
    std::string type;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
      size_t start = i;
      while (i < text.size() && !(text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
      if (i == start) break;
      std::string word = text.substr(start, i - start);
      if (type.empty())
        type = word;
      else
        table->emplace(Lower(word), type);  // the first type listed for an extension wins
    }
  }
  return true;
}

// Throws std::bad_alloc when memory runs out; nothing is published then.
const TypeTable& Table() {
  const TypeTable* table = gTable.load(std::memory_order_acquire);
  if (table) return *table;
  std::lock_guard<std::mutex> guard(gTableLock);
  if (TypeTable* loaded = gTable.load(std::memory_order_acquire)) return *loaded;
  std::unique_ptr<TypeTable> made(new TypeTable());
  if (!ReadMimeTypes(kMimeTypesFile, made.get()))
    for (const auto& row : kBuiltinTypes) made->emplace(row.extension, row.type);
  gTable.store(made.get(), std::memory_order_release);
  return *made.release();
}

class nsMIMEService final : public nsIMIMEService {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD GetTypeFromURI(nsIURI* uri, nsACString& contentType) override {
    return NS_NoThrow([&]() -> nsresult {
      nsCOMPtr<nsIURL> url = do_QueryInterface(uri);
      if (!url) return NS_ERROR_NOT_AVAILABLE;
      nsCString extension;
      nsresult rv = url->GetFileExtension(extension);
      if (NS_FAILED(rv)) return rv;
      return GetTypeFromExtension(extension, contentType);
    });
  }
  NS_IMETHOD GetTypeFromExtension(const nsACString& extension, nsACString& contentType) override {
    return NS_NoThrow([&]() -> nsresult {
      if (extension.IsEmpty()) return NS_ERROR_NOT_AVAILABLE;
      const TypeTable& table = Table();
      auto found = table.find(Lower(extension.Data()));
      if (found == table.end()) return NS_ERROR_NOT_AVAILABLE;
      contentType.Assign(found->second.c_str());
      return NS_OK;
    });
  }

 private:
  ~nsMIMEService() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsMIMEService, nsIMIMEService)

const nsModuleComponentInfo kMIMEServiceInfo = {
    "MIME Type Service", {0x9d3a4b2e, 0x51c7, 0x4e8a, {0xb6, 0x0f, 0x2d, 0x93, 0x7e, 0x14, 0xc8, 0x55}},
    NS_MIMESERVICE_CONTRACTID, NS_GenericConstructor<nsMIMEService>, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, 0};
NS_PLATFORM_COMPONENT(kMIMEServiceInfo);

}  // namespace
