// The quoted-printable decoder on any input: the same bytes however the input is cut,
// never longer than its input.
#include "codec_runner.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string whole = fuzz::RunWhole(fuzz::Codec::kQPDecoder, input);
  FUZZ_CHECK(whole.size() <= size, "output bound");
  for (const auto& plan : fuzz::Plans(data, size)) {
    FUZZ_CHECK(fuzz::RunCodec(fuzz::Codec::kQPDecoder, input, plan) == whole, "split invariance");
  }
  return 0;
}
