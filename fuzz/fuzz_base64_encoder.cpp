// The base64 encoder on any input: the same text however the input is cut, lines of 72
// characters, and decoding gives the input back.
#include "codec_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string whole = fuzz::RunWhole(fuzz::Codec::kBase64Encoder, input);
  for (const auto& plan : fuzz::Plans(data, size)) {
    FUZZ_CHECK(fuzz::RunCodec(fuzz::Codec::kBase64Encoder, input, plan) == whole, "split invariance");
  }
  size_t start = 0;
  for (size_t end; (end = whole.find("\r\n", start)) != std::string::npos; start = end + 2) {
    FUZZ_CHECK(end - start == 72, "line length");
  }
  FUZZ_CHECK(whole.size() - start <= 72, "last line length");
  FUZZ_CHECK(fuzz::RunWhole(fuzz::Codec::kBase64Decoder, whole) == input, "round trip");
  return 0;
}
