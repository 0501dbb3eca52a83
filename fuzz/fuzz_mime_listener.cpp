// The MIME listener on any stream. The first byte picks the settings (bit 0 keeps the
// headers, bit 1 skips the body, bit 2 decodes, bit 3 turns on the sub-part treatment,
// bits 4-5 pick maxHeaderBytes 16000, 0, 8 or 64); the rest is the stream. Fed whole,
// one byte per write and cut in other ways, by Write and by OnDataAvailable, it must give
// the same bytes downstream, the same calls and the same parsed fields -- except that the
// sub-part treatment looks at the first write only, so there only the whole feeds agree.
#include <map>

#include "fuzz_support.h"
#include "mime/nsQuilMimeListener.h"
#include "tests/support/qmfeed.h"

namespace {

struct Settings {
  PRBool skipHeaders, skipBody, decode, subPart;
  PRUint32 maxHeaderBytes;
};

struct Outcome {
  std::string output, trace, fields;
  bool operator==(const Outcome& o) const { return output == o.output && trace == o.trace && fields == o.fields; }
};

Outcome Feed(const std::string& input, const Settings& s, const std::vector<size_t>& pieces, bool byWrite) {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<qmtest::RecordingListener> downstream = new qmtest::RecordingListener();
  nsCOMPtr<nsQuilMimeListener> listener = new nsQuilMimeListener();
  listener->SetSubPartTreatment(s.subPart);
  FUZZ_CHECK(listener->Init(downstream, nullptr, s.maxHeaderBytes, s.skipHeaders, s.skipBody,
                            s.decode) == NS_OK,
             "init");
  listener->OnStartRequest(request, context);
  size_t at = 0;
  for (size_t length : pieces) {
    nsresult rv;
    if (byWrite) {
      rv = listener->Write(input.data() + at, (PRUint32)length, request, context);
    } else {
      nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, length);
      rv = listener->OnDataAvailable(request, context, stream, (PRUint32)at, (PRUint32)length);
    }
    FUZZ_CHECK(rv == NS_OK, "write succeeds");
    at += length;
  }
  FUZZ_CHECK(listener->OnStopRequest(request, context, NS_OK) == NS_OK, "stop succeeds");
  Outcome outcome;
  outcome.output = downstream->data;
  outcome.trace = qmtest::Trace(*downstream, request, context);
  nsCString value;
  nsIQuilMimeListener* face = listener;
  for (auto getter : {&nsIQuilMimeListener::GetHeaders, &nsIQuilMimeListener::GetLinebreak,
                      &nsIQuilMimeListener::GetContentType, &nsIQuilMimeListener::GetContentCharset,
                      &nsIQuilMimeListener::GetContentBoundary, &nsIQuilMimeListener::GetContentProtocol,
                      &nsIQuilMimeListener::GetContentMicalg, &nsIQuilMimeListener::GetContentEncoding,
                      &nsIQuilMimeListener::GetContentDisposition}) {
    (face->*getter)(value);
    outcome.fields += value.Data() + std::string("\n--\n");
  }
  PRInt32 length = 0;
  face->GetContentLength(&length);
  outcome.fields += std::to_string(length);
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const PRUint32 kMax[] = {16000, 0, 8, 64};
  Settings s{(data[0] & 1) ? PR_FALSE : PR_TRUE, (data[0] & 2) ? PR_TRUE : PR_FALSE, (data[0] & 4) ? PR_TRUE : PR_FALSE,
             (data[0] & 8) ? PR_TRUE : PR_FALSE, kMax[(data[0] >> 4) & 3]};
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto plans = fuzz::Plans(data + 1, size - 1);
  Outcome whole = Feed(input, s, plans[0], true);
  FUZZ_CHECK(whole.output.size() <= input.size(), "output bound");
  FUZZ_CHECK(Feed(input, s, plans[0], false) == whole, "both feeds agree");
  for (size_t i = 1; i < plans.size(); ++i) {
    for (bool byWrite : {true, false}) {
      Outcome cut = Feed(input, s, plans[i], byWrite);
      if (!s.subPart) FUZZ_CHECK(cut == whole, "split invariance");
    }
  }
  return 0;
}
