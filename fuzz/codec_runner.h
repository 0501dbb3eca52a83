// Runs one transfer codec over an input cut into pieces, for the codec fuzz targets. Each
// piece is written from a heap buffer of its own exact size, so a decoder that reads or
// writes past its piece is caught by AddressSanitizer.
#ifndef QUILMIME_FUZZ_CODEC_RUNNER_H
#define QUILMIME_FUZZ_CODEC_RUNNER_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mime/TransferCodec.h"

namespace fuzz {

enum class Codec { kBase64Encoder, kQPEncoder, kBase64Decoder, kQPDecoder };

inline PRInt32 Append(const char* bytes, PRInt32 length, void* closure) {
  FUZZ_CHECK(length >= 0, "callback length");
  static_cast<std::string*>(closure)->append(bytes, (size_t)length);
  return 0;
}

inline std::string RunCodec(Codec codec, const std::string& input, const std::vector<size_t>& pieces) {
  std::string out;
  TransferEncoder* encoder = nullptr;
  TransferDecoder* decoder = nullptr;
  switch (codec) {
    case Codec::kBase64Encoder: encoder = TransferEncoder_NewBase64(Append, &out); break;
    case Codec::kQPEncoder: encoder = TransferEncoder_NewQuotedPrintable(Append, &out); break;
    case Codec::kBase64Decoder: decoder = TransferDecoder_NewBase64(Append, &out); break;
    case Codec::kQPDecoder: decoder = TransferDecoder_NewQuotedPrintable(Append, &out); break;
  }
  FUZZ_CHECK(encoder || decoder, "codec created");
  size_t at = 0;
  for (size_t length : pieces) {
    std::unique_ptr<char[]> piece(new char[length]);
    std::memcpy(piece.get(), input.data() + at, length);
    at += length;
    PRInt32 result = encoder ? TransferEncoder_Write(encoder, piece.get(), (PRInt32)length)
                             : TransferDecoder_Write(decoder, piece.get(), (PRInt32)length);
    FUZZ_CHECK(result >= 0, "write succeeds");
  }
  PRInt32 result = encoder ? TransferEncoder_Destroy(encoder, PR_FALSE) : TransferDecoder_Destroy(decoder, PR_FALSE);
  FUZZ_CHECK(result == 0, "destroy succeeds");
  return out;
}

inline std::string RunWhole(Codec codec, const std::string& input) {
  return RunCodec(codec, input, input.empty() ? std::vector<size_t>{} : std::vector<size_t>{input.size()});
}

}  // namespace fuzz

#endif
