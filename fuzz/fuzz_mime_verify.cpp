// The verifier's message path on any message, read from a file through the library's real
// channel and listeners, with an engine whose program is an in-process echo. The first
// byte picks the sub-part treatment (bit 0); the rest is the message. The same message
// must give the same outcome twice; a program is started at most once, and always
// ended; what it is fed is the clear-signed form ("-----BEGIN PGP SIGNED MESSAGE-----",
// a known "Hash:" line, an empty line) of a bounded size; and the engine's finish call is
// reached only for a message that holds a closing boundary and an armor tail.
#include <cstdio>
#include <cstring>

#include "fuzz_engine.h"
#include "nsIIOService.h"
#include "pgpmime/nsIQuilMimeVerify.h"

namespace {

struct Outcome {
  nsresult initRv = NS_ERROR_NOT_INITIALIZED;
  int starts = 0, finishes = 0;
  std::string programInput;
  bool programEnded = true;
  bool operator==(const Outcome& o) const {
    return initRv == o.initRv && starts == o.starts && finishes == o.finishes && programInput == o.programInput;
  }
};

std::string MessagePath() { return fuzz::TempDir() + "/message.eml"; }

Outcome Verify(const std::string& message, PRBool subPart) {
  fuzz::EchoEngine* engine = fuzz::TheEngine();
  engine->Reset();
  FILE* file = fopen(MessagePath().c_str(), "wb");
  FUZZ_CHECK(file, "message file");
  FUZZ_CHECK(fwrite(message.data(), 1, message.size(), file) == message.size(), "message written");
  fclose(file);
  Outcome outcome;
  {
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    FUZZ_CHECK(io, "I/O service");
    nsCOMPtr<nsIURI> uri;
    FUZZ_CHECK(NS_SUCCEEDED(io->NewFileURI(nsCString(MessagePath().c_str()), getter_AddRefs(uri))), "file URI");
    nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID);
    FUZZ_CHECK(verifier, "verifier");
    outcome.initRv = verifier->Init(uri, nullptr, nsCString("msg"), PR_TRUE, subPart);
  }
  fuzz::RunUntilIdle();
  outcome.starts = engine->starts;
  outcome.finishes = engine->finishes;
  outcome.programInput = engine->ProgramInput();
  if (engine->transport) outcome.programEnded = engine->transport->terminated || engine->transport->joined;
  engine->Reset();
  remove(MessagePath().c_str());
  return outcome;
}

// The clear-signed form's head: the start line, a "Hash:" line with a known name (or, for a
// message without micalg, every known name), and an empty line, all ended by the same line
// break (the one the message's header uses).
bool StartsWithHeader(const std::string& text) {
  static const char* const kHashes[] = {"MD5", "SHA1", "RIPEMD160", "SHA224", "SHA256", "SHA384", "SHA512"};
  const std::string start = "-----BEGIN PGP SIGNED MESSAGE-----";
  if (text.compare(0, start.size(), start) != 0) return false;
  size_t hash = text.find("Hash: ", start.size());
  if (hash == std::string::npos || hash == start.size()) return false;
  std::string lb = text.substr(start.size(), hash - start.size());
  if (lb.find_first_not_of("\r\n") != std::string::npos) return false;
  std::string every;
  for (const char* name : kHashes) {
    std::string line = "Hash: " + std::string(name) + lb + lb;
    if (text.compare(hash, line.size(), line) == 0) return true;
    every += (every.empty() ? "" : ",") + std::string(name);
  }
  const std::string line = "Hash: " + every + lb + lb;
  return text.compare(hash, line.size(), line) == 0;
}

// A line "--...--" (blanks after it allowed), as a closing boundary line is. Lines end
// in CR, LF or CR LF, as the verifier reads them.
bool HasClosingLine(const std::string& text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.size() >= 4 && line.compare(0, 2, "--") == 0 && line.compare(line.size() - 2, 2, "--") == 0)
      return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PRBool subPart = (data[0] & 1) ? PR_TRUE : PR_FALSE;
  std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  Outcome outcome = Verify(message, subPart);
  FUZZ_CHECK(outcome.initRv == NS_OK, "a readable message starts");
  FUZZ_CHECK(outcome.starts <= 1 && outcome.finishes <= outcome.starts, "one program, finished at most once");
  FUZZ_CHECK(outcome.programEnded, "the program is always ended");
  if (outcome.starts == 1) {
    FUZZ_CHECK(StartsWithHeader(outcome.programInput), "the program is fed the clear-signed form");
    FUZZ_CHECK(outcome.programInput.size() <= 3 * message.size() + 100, "the program's input is bounded");
  }
  if (outcome.finishes == 1) {
    FUZZ_CHECK(message.find("-----END PGP ") != std::string::npos, "a finish without an armor tail");
    FUZZ_CHECK(HasClosingLine(message), "a finish without a closing boundary");
  }
  FUZZ_CHECK(Verify(message, subPart) == outcome, "the same message gives the same outcome");
  FUZZ_CHECK(fuzz::TempEntries().empty(), "nothing is left in the temporary directory");
  return 0;
}
