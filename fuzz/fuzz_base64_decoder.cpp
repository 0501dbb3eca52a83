// The base64 decoder on any input: the same bytes however the input is cut, never more
// than three bytes for every four characters taken.
#include "codec_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string whole = fuzz::RunWhole(fuzz::Codec::kBase64Decoder, input);
  FUZZ_CHECK(whole.size() <= (size + 3) / 4 * 3, "output bound");
  for (const auto& plan : fuzz::Plans(data, size)) {
    FUZZ_CHECK(fuzz::RunCodec(fuzz::Codec::kBase64Decoder, input, plan) == whole, "split invariance");
  }
  return 0;
}
