// The pipe channel's header parser on any header block: a child's output may start with
// an "HTTP/" status line and a header block that names the content's type and length.
// The parse must give the same outcome (result, content type, content length) for the
// same block twice, with a status line put in front, and with every line break written
// as CR LF; an accepted block always names a type of its own.
#include <cstring>

#include "fuzz_support.h"
#include "ipc/nsPipeChannel.h"
#include "nsXPCOM.h"

namespace {

struct Outcome {
  nsresult rv;
  std::string type;
  PRInt32 length;
  bool operator==(const Outcome& o) const { return rv == o.rv && type == o.type && length == o.length; }
};

Outcome Parse(const std::string& block) {
  nsCOMPtr<nsPipeChannel> channel = new nsPipeChannel();
  Outcome outcome;
  PRInt32 contentLength = -1;
  outcome.rv = channel->ParseMimeHeaders(block.data(), (PRUint32)block.size(), &contentLength);
  nsCString type;
  FUZZ_CHECK(channel->GetContentType(type) == NS_OK, "content type");
  outcome.type = type.Data();
  FUZZ_CHECK(channel->GetContentLength(&outcome.length) == NS_OK, "content length");
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(NS_SUCCEEDED(NS_InitXPCOM()), "platform start");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string block(reinterpret_cast<const char*>(data), size);
  Outcome outcome = Parse(block);
  FUZZ_CHECK(Parse(block) == outcome, "the same block parses the same way");
  FUZZ_CHECK(!outcome.type.empty(), "a type is always known");
  if (NS_SUCCEEDED(outcome.rv)) {
    FUZZ_CHECK(outcome.type != "application/x-unknown-content-type", "an accepted block names its type");
    FUZZ_CHECK(outcome.type.find_first_of("\n;") == std::string::npos, "the type is one value");
    FUZZ_CHECK(outcome.type.front() != ' ' && outcome.type.back() != ' ', "the type is trimmed");
  }
  if (block.compare(0, 5, "HTTP/") != 0)
    FUZZ_CHECK(Parse("HTTP/1.0 200 OK\r\n" + block) == outcome, "the status line does not count");
  if (block.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : block) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    FUZZ_CHECK(Parse(crlf) == outcome, "CR LF line breaks count as LF ones");
  }
  return 0;
}
