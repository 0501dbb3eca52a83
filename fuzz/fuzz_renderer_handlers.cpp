// The host's renderer with the library's content-type handlers hooked in, as a host runs
// it: multipart/encrypted parts are decrypted (by the echo engine) and their entity
// rendered. See renderer_runner.h for what must hold.
#include "renderer_runner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartRenderer(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RenderOneInput(data, size); }
