// The quoted-printable encoder on any input: however the input is cut, the text decodes
// to the input with its line ends as CR LF, and is the same text unless a cut fell inside
// a possible "From " at a line start (whose capital F is then escaped); no line is longer
// than 76 characters or ends in a blank.
#include "codec_runner.h"

namespace {

std::string CrLfLineEnds(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += "\r\n";
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (text[i] == '\n') {
      out += "\r\n";
    } else {
      out += text[i];
    }
  }
  return out;
}

void CheckLines(const std::string& encoded) {
  size_t start = 0;
  for (size_t end; (end = encoded.find("\r\n", start)) != std::string::npos; start = end + 2) {
    FUZZ_CHECK(end - start <= 76, "line length");
    FUZZ_CHECK(end == start || (encoded[end - 1] != ' ' && encoded[end - 1] != '\t'), "no trailing blank");
  }
  FUZZ_CHECK(encoded.size() - start <= 76, "last line length");
}

// Whether a plan cuts the input right after the start of "From " (F, Fr, Fro or From).
bool CutsAFrom(const std::string& input, const std::vector<size_t>& pieces) {
  size_t cut = 0;
  for (size_t i = 0; i + 1 < pieces.size(); ++i) {
    cut += pieces[i];
    for (size_t back = 1; back <= 4 && back <= cut; ++back) {
      if (std::string("From ").compare(0, back, input, cut - back, back) == 0) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string whole = fuzz::RunWhole(fuzz::Codec::kQPEncoder, input);
  const std::string expected = CrLfLineEnds(input);
  FUZZ_CHECK(fuzz::RunWhole(fuzz::Codec::kQPDecoder, whole) == expected, "round trip");
  CheckLines(whole);
  for (const auto& plan : fuzz::Plans(data, size)) {
    std::string cut = fuzz::RunCodec(fuzz::Codec::kQPEncoder, input, plan);
    if (!CutsAFrom(input, plan)) FUZZ_CHECK(cut == whole, "split invariance");
    FUZZ_CHECK(fuzz::RunWhole(fuzz::Codec::kQPDecoder, cut) == expected, "round trip of a cut input");
    CheckLines(cut);
  }
  return 0;
}
