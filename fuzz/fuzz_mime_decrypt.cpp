// The decryptor's message path on any encrypted part, with an engine whose program is an
// in-process echo, so the "plaintext" is exactly what the decryptor fed the program. The
// first byte picks the settings (bit 0: RFC 2015 form, in which a filter cuts out the
// encrypted-data part; bit 1: signature only); the rest is the part's body. Written
// whole, one byte per write and cut in other ways, the part must give the same result
// and the same plaintext, which is what the program was fed, all of it; the spill of a
// large part leaves no file behind.
#include "fuzz_engine.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"

namespace {

struct Outcome {
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  int starts = 0, finishes = 0;
  std::string plaintext, programInput;
  bool operator==(const Outcome& o) const {
    return rv == o.rv && starts == o.starts && finishes == o.finishes && plaintext == o.plaintext &&
           programInput == o.programInput;
  }
};

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  FUZZ_CHECK(size > 0 && size <= 1024, "plaintext pieces of at most 1024 bytes");
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

Outcome Decrypt(const std::string& body, PRBool rfc2015, PRBool signatureOnly, const std::vector<size_t>& pieces) {
  fuzz::EchoEngine* engine = fuzz::TheEngine();
  engine->Reset();
  Outcome outcome;
  {
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    FUZZ_CHECK(decryptor, "decryptor");
    FUZZ_CHECK(decryptor->Init(signatureOnly, rfc2015, CollectOutput, &outcome.plaintext) == NS_OK, "init");
    size_t at = 0;
    for (size_t length : pieces) {
      FUZZ_CHECK(decryptor->Write(body.data() + at, (PRUint32)length) == NS_OK, "writes are taken");
      at += length;
    }
    outcome.rv = decryptor->Finish(nullptr, nullptr);
  }
  outcome.starts = engine->starts;
  outcome.finishes = engine->finishes;
  outcome.programInput = engine->ProgramInput();
  if (engine->transport) FUZZ_CHECK(engine->transport->inputClosed, "the program's input is ended");
  engine->Reset();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPlatform();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  PRBool rfc2015 = (data[0] & 1) ? PR_TRUE : PR_FALSE;
  PRBool signatureOnly = (data[0] & 2) ? PR_TRUE : PR_FALSE;
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  auto plans = fuzz::Plans(data + 1, size - 1);
  Outcome whole = Decrypt(body, rfc2015, signatureOnly, plans[0]);
  FUZZ_CHECK(fuzz::TempEntries().empty(), "the spill file is removed");
  FUZZ_CHECK(whole.starts <= 1 && whole.finishes <= whole.starts, "one program, finished at most once");
  if (NS_SUCCEEDED(whole.rv)) {
    FUZZ_CHECK(whole.finishes == 1, "a decrypted part was finished by the engine");
    FUZZ_CHECK(whole.plaintext == whole.programInput, "the plaintext is all the program gave");
    if (!rfc2015) FUZZ_CHECK(whole.programInput == body, "the whole body is fed to the program");
  }
  FUZZ_CHECK(whole.programInput.size() <= body.size(), "the program is fed no more than the body");
  for (size_t i = 1; i < plans.size(); ++i)
    FUZZ_CHECK(Decrypt(body, rfc2015, signatureOnly, plans[i]) == whole, "split invariance");
  FUZZ_CHECK(fuzz::TempEntries().empty(), "the spill file is removed");
  return 0;
}
