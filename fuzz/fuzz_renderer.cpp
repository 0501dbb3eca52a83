// The host's renderer with its own MIME classes only (no content-type handler hooked in).
// See renderer_runner.h for what must hold.
#include "renderer_runner.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartRenderer(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return fuzz::RenderOneInput(data, size); }
