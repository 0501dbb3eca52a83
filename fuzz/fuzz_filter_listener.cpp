// The pipe filter listener on any stream. The first byte picks the settings: bits 0-2 the
// delimiters (armor lines, the MIME boundary with skip count 0 and a tail listener or
// skip count 1, an end delimiter only, "A" and "B", none), bit 3 keeps the delimiter
// lines; the rest is the stream. Fed whole, one byte per write and cut in other ways, by
// Write and by OnDataAvailable, it must give the listener and the tail listener the same
// bytes and calls, and find the same delimiter lines.
#include "fuzz_support.h"
#include "ipc/nsPipeFilterListener.h"
#include "tests/support/qmfeed.h"

namespace {

struct Settings {
  const char* start;
  const char* end;
  PRUint32 skipCount;
  PRBool mime;
  bool tail;
  PRBool keep;
};

struct Outcome {
  std::string output, trace, tailOutput, tailTrace, lines;
  bool operator==(const Outcome& o) const {
    return output == o.output && trace == o.trace && tailOutput == o.tailOutput && tailTrace == o.tailTrace &&
           lines == o.lines;
  }
};

Outcome Feed(const std::string& input, const Settings& s, const std::vector<size_t>& pieces, bool byWrite) {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<qmtest::RecordingListener> listener = new qmtest::RecordingListener();
  nsCOMPtr<qmtest::RecordingListener> tail = s.tail ? new qmtest::RecordingListener() : nullptr;
  nsCOMPtr<nsPipeFilterListener> filter = new nsPipeFilterListener();
  filter->Init(listener, nullptr, nsCString(s.start), nsCString(s.end), s.skipCount, s.keep, s.mime, tail);
  filter->OnStartRequest(request, context);
  size_t at = 0;
  for (size_t length : pieces) {
    nsresult rv;
    if (byWrite) {
      rv = filter->Write(input.data() + at, (PRUint32)length, request, context);
    } else {
      nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, length);
      rv = filter->OnDataAvailable(request, context, stream, (PRUint32)at, (PRUint32)length);
    }
    FUZZ_CHECK(rv == NS_OK, "write succeeds");
    at += length;
  }
  filter->OnStopRequest(request, context, NS_OK);
  Outcome outcome;
  outcome.output = listener->data;
  outcome.trace = qmtest::Trace(*listener, request, context);
  if (tail) {
    outcome.tailOutput = tail->data;
    outcome.tailTrace = qmtest::Trace(*tail, request, context);
  }
  nsCString value;
  filter->GetStartLine(value), outcome.lines += value.Data() + std::string("\n--\n");
  filter->GetEndLine(value), outcome.lines += value.Data() + std::string("\n--\n");
  filter->GetStartDelimiter(value), outcome.lines += value.Data() + std::string("\n--\n");
  filter->GetEndDelimiter(value), outcome.lines += value.Data();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const Settings kSettings[] = {
      {"-----BEGIN PGP ", "-----END PGP ", 0, PR_FALSE, false, PR_FALSE},
      {"", "", 0, PR_TRUE, true, PR_FALSE},
      {"", "", 1, PR_TRUE, false, PR_FALSE},
      {"", "--b", 0, PR_FALSE, true, PR_FALSE},
      {"A", "B", 1, PR_FALSE, true, PR_FALSE},
      {"", "", 0, PR_FALSE, false, PR_FALSE},
      {"AA", "AB", 0, PR_FALSE, true, PR_FALSE},
      {"-", "-", 2, PR_FALSE, true, PR_FALSE},
  };
  Settings s = kSettings[data[0] & 7];
  s.keep = (data[0] & 8) ? PR_TRUE : PR_FALSE;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto plans = fuzz::Plans(data + 1, size - 1);
  Outcome whole = Feed(input, s, plans[0], true);
  // The section and the tail are cut from the stream; the delimiter lines come along only
  // when kept.
  FUZZ_CHECK(whole.output.size() + whole.tailOutput.size() <= input.size(), "output bound");
  for (size_t i = 0; i < plans.size(); ++i) {
    for (bool byWrite : {true, false}) {
      if (i == 0 && byWrite) continue;
      FUZZ_CHECK(Feed(input, s, plans[i], byWrite) == whole, "split invariance");
    }
  }
  return 0;
}
