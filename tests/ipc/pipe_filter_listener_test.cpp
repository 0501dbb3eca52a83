// The pipe filter listener: one table of streams, each fed whole, one byte at a time and
// cut at every point, by Write and by OnDataAvailable; every way must give the listener
// and the tail listener the same bytes and the same calls, and the same delimiter lines.
// Then the failure paths and the read limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ipc/nsPipeFilterListener.h"
#include "qmfeed.h"
#include "qmlistener.h"
#include "qmsplit.h"

namespace {

using qmtest::Printable;
using qmtest::RecordingListener;

// The Init arguments that vary between cases. A default Config skips nothing, drops the delimiter
// lines, is not in MIME mode and has no tail listener, so a helper sets just what its cases
// change.
struct Config {
  std::string start;
  std::string end;
  PRUint32 skipCount = 0;
  bool keep = false;
  bool mime = false;
  bool tail = false;
};

Config Delimiters(const char* start, const char* end, bool keep) {
  Config c;
  c.start = start;
  c.end = end;
  c.keep = keep;
  return c;
}

// MIME mode uses one boundary for both ends of a part, so the same string goes into start and end.
// keep stays false, which is why the expected output of MIME rows never holds the boundary lines.
Config Mime(PRUint32 skipCount, bool tail, const char* boundary = "") {
  Config c;
  c.skipCount = skipCount;
  c.mime = true;
  c.tail = tail;
  c.start = c.end = boundary;
  return c;
}

enum class Feed { kWrite, kDataAvailable };

// Copies taken once the stream has stopped, so they can be compared after the filter and its
// listeners are gone.
struct Result {
  std::string output, tailOutput, trace, tailTrace;
  std::string startLine, endLine, startDelimiter, endDelimiter;
  nsresult stopResult = NS_OK;
};

// Runs one stream through a fresh filter, from Init to OnStopRequest. The pieces are consecutive
// lengths and must not add up to more than the input, since nothing here checks the bound. Each
// piece must be accepted with NS_OK even in cases that end in an abort: a missing delimiter is
// known at the stop and not before.
Result RunCase(const std::string& input, const Config& config, const std::vector<size_t>& pieces, Feed feed) {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  // Without a tail listener Init gets null, and tailOutput and tailTrace stay empty, matching the
  // defaults of the table rows.
  nsCOMPtr<RecordingListener> tail = config.tail ? new RecordingListener() : nullptr;
  nsCOMPtr<nsPipeFilterListener> filter = new nsPipeFilterListener();
  EXPECT_EQ(NS_OK, filter->Init(listener, nullptr, nsCString(config.start.c_str()), nsCString(config.end.c_str()),
                                config.skipCount, config.keep, config.mime, tail));
  EXPECT_EQ(NS_OK, filter->OnStartRequest(request, context));
  size_t at = 0;
  for (size_t length : pieces) {
    if (feed == Feed::kWrite) {
      EXPECT_EQ(NS_OK, filter->Write(input.data() + at, (PRUint32)length, request, context));
    } else {
      // A new stream for each piece holds exactly the bytes offered, while the offset passed along
      // counts from the start of the whole input.
      nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, length);
      EXPECT_EQ(NS_OK, filter->OnDataAvailable(request, context, stream, (PRUint32)at, (PRUint32)length));
    }
    at += length;
  }
  Result result;
  // Stored rather than expected to be NS_OK, because the rows whose section never closes want a
  // failure here. The traces are taken after this call so that they include the stop.
  result.stopResult = filter->OnStopRequest(request, context, NS_OK);
  result.output = listener->data;
  result.trace = qmtest::Trace(*listener, request, context);
  if (tail) {
    result.tailOutput = tail->data;
    result.tailTrace = qmtest::Trace(*tail, request, context);
  }
  // One string serves all four getters, so each value is copied into the result before the next
  // getter overwrites it.
  nsCString value;
  filter->GetStartLine(value), result.startLine = value.Data();
  filter->GetEndLine(value), result.endLine = value.Data();
  filter->GetStartDelimiter(value), result.startDelimiter = value.Data();
  filter->GetEndDelimiter(value), result.endDelimiter = value.Data();
  return result;
}

// The rows are brace lists in this field order, so a new field belongs at the end with a default,
// or every row has to change.
struct FilterCase {
  const char* name;
  std::string input;
  Config config;
  std::string output;
  std::string trace;
  std::string startLine;
  std::string endLine;
  // Rows without a tail listener leave these two out.
  std::string tailOutput = "";
  std::string tailTrace = "";
  std::string delimiter = "";  // MIME mode: the boundary both delimiters become
};

// The expected call sequences, with the status given to the stop at the end. A single data entry
// stands for the whole section, as the same string is compared whether the input came whole or
// byte by byte.
const char kEnded[] = "start req ctx / data req ctx / stop req ctx 0";
// An empty section still gets its start and stop, just no data call.
const char kEndedNoData[] = "start req ctx / stop req ctx 0";
const char kAborted[] = "start req ctx / data req ctx / stop req ctx 804b0002";
const char kAbortedNoData[] = "start req ctx / stop req ctx 804b0002";

// Delimiters match the beginning of a line, so this one opens a SIGNATURE as well as a MESSAGE
// block. The trailing blank counts: the row with "-----END PGP" directly followed by a line break
// keeps that line in the section.
const char kBegin[] = "-----BEGIN PGP ";
const char kEnd[] = "-----END PGP ";

// The line break before an end delimiter belongs to the end line, not to the section. For the
// armored text with keep off, the output is "Version: 1\r\n\r\niQE=" and the end line starts with
// "\r\n"; with keep on, the output is start line, section and end line joined. A line break at the
// end of the data therefore has to be held back until what follows is known, and is passed on at
// the stop if no delimiter came.
std::vector<FilterCase> Cases() {
  const std::string armored =
      "Hello\r\n-----BEGIN PGP SIGNATURE-----\r\nVersion: 1\r\n\r\niQE=\r\n-----END PGP SIGNATURE-----\r\ntrailer\r\n";
  // With skip count 0 the first part is the section, and the tail listener gets what follows the
  // second boundary line, including the closing "--b1--" line.
  const std::string signedBody =
      "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nsigned text\r\n--b1\r\n"
      "Content-Type: application/pgp-signature\r\n\r\nSIG\r\n--b1--\r\n";
  // Skip count 1 passes over the version part and selects the octet-stream part. Its end is the
  // closing "--b2--" line, which ends a section just as a plain boundary line does.
  const std::string encryptedBody =
      "--b2\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--b2\r\n"
      "Content-Type: application/octet-stream\r\n\r\n-----BEGIN PGP MESSAGE-----\r\nhQE=\r\n"
      "-----END PGP MESSAGE-----\r\n--b2--\r\n";
  return {
      {"armored block with its delimiter lines", armored, Delimiters(kBegin, kEnd, true),
       "-----BEGIN PGP SIGNATURE-----\r\nVersion: 1\r\n\r\niQE=\r\n-----END PGP SIGNATURE-----\r\n", kEnded,
       "-----BEGIN PGP SIGNATURE-----\r\n", "\r\n-----END PGP SIGNATURE-----\r\n"},
      {"armored block without its delimiter lines", armored, Delimiters(kBegin, kEnd, false), "Version: 1\r\n\r\niQE=",
       kEnded, "-----BEGIN PGP SIGNATURE-----\r\n", "\r\n-----END PGP SIGNATURE-----\r\n"},
      {"a delimiter inside a line is not one", "text -----BEGIN PGP X\r\nabc\r\n-----END PGP X\r\n",
       Delimiters(kBegin, kEnd, false), "", kAbortedNoData, "", ""},
      {"a delimiter at the very first byte is one", "-----BEGIN PGP X\r\nabc\r\n-----END PGP X\r\n",
       Delimiters(kBegin, kEnd, false), "abc", kEnded, "-----BEGIN PGP X\r\n", "\r\n-----END PGP X\r\n"},
      {"lines that begin like the end delimiter and differ",
       "-----BEGIN PGP \r\na\r\n-----ENDX\r\n-----END PG\r\n-----END PGP\r\nb\r\n-----END PGP \r\n",
       Delimiters(kBegin, kEnd, false), "a\r\n-----ENDX\r\n-----END PG\r\n-----END PGP\r\nb", kEnded,
       "-----BEGIN PGP \r\n", "\r\n-----END PGP \r\n"},
      {"stream ends in a partial end delimiter: passed on at the stop", "-----BEGIN PGP \r\nabc\r\n-----EN",
       Delimiters(kBegin, kEnd, true), "-----BEGIN PGP \r\nabc\r\n-----EN", kAborted, "-----BEGIN PGP \r\n", ""},
      {"stream ends after a line break: passed on at the stop", "-----BEGIN PGP \r\nabc\r\n",
       Delimiters(kBegin, kEnd, false), "abc\r\n", kAborted, "-----BEGIN PGP \r\n", ""},
      {"no start delimiter line at all", "just text\r\n", Delimiters(kBegin, kEnd, false), "", kAbortedNoData, "", ""},
      {"a delimiter line right after another is not recognized",
       "-----BEGIN PGP \r\n-----END PGP \r\nx\r\n-----END PGP \r\n", Delimiters(kBegin, kEnd, false),
       "-----END PGP \r\nx", kEnded, "-----BEGIN PGP \r\n", "\r\n-----END PGP \r\n"},
      {"LF line breaks", "-----BEGIN PGP \nA\n-----END PGP \n", Delimiters(kBegin, kEnd, false), "A", kEnded,
       "-----BEGIN PGP \n", "\n-----END PGP \n"},
      {"lone CR line breaks", "-----BEGIN PGP \ra\r-----END PGP \rtail", Delimiters(kBegin, kEnd, false), "a", kEnded,
       "-----BEGIN PGP \r", "\r-----END PGP \r"},
      {"a lone CR and a broken match before an LF stay in the section",
       "-----BEGIN PGP \r\nx\r-\n-----END PGP \r\n", Delimiters(kBegin, kEnd, false), "x\r-", kEnded,
       "-----BEGIN PGP \r\n", "\n-----END PGP \r\n"},
      {"skip count 1 with given delimiters", "BEGIN 1\r\nx\r\nBEGIN 2\r\ny\r\nEND\r\n",
       [] {
         Config c = Delimiters("BEGIN", "END", false);
         // The first BEGIN line and its "x" are passed over, so "BEGIN 2" becomes the start line
         // and "y" the section.
         c.skipCount = 1;
         return c;
       }(),
       "y", kEnded, "BEGIN 2\r\n", "\r\nEND\r\n"},
      {"no delimiters: everything passes", "anything\r\n--x\r\n", Delimiters("", "", false), "anything\r\n--x\r\n",
       kEnded, "", ""},
      {"no start delimiter: the section runs to the end delimiter", "part one\r\n--b4--\r\nepilogue",
       Delimiters("", "--b4", false), "part one", kEnded, "", "\r\n--b4--\r\n"},
      {"no start delimiter and the end delimiter first", "--b4\r\nx", Delimiters("", "--b4", false), "",
       kEndedNoData, "", "--b4\r\n"},
      {"MIME mode, skip count 0, with a tail listener", signedBody, Mime(0, true),
       "Content-Type: text/plain\r\n\r\nsigned text", kEnded, "--b1\r\n", "\r\n--b1\r\n",
       "Content-Type: application/pgp-signature\r\n\r\nSIG\r\n--b1--\r\n", kEnded, "--b1"},
      {"MIME mode, skip count 1: the second part", encryptedBody, Mime(1, false),
       "Content-Type: application/octet-stream\r\n\r\n-----BEGIN PGP MESSAGE-----\r\nhQE=\r\n"
       "-----END PGP MESSAGE-----",
       kEnded, "--b2\r\n", "\r\n--b2--\r\n", "", "", "--b2"},
      {"MIME mode: a boundary line with trailing blanks", "--b3 \t \r\npart\r\n--b3 \r\nrest", Mime(0, true), "part",
       kEnded, "--b3 \t \r\n", "\r\n--b3 \r\n", "rest", kEnded, "--b3"},
      // With the boundary given, only "--" + it opens a part: a preamble line that merely
      // begins with two hyphens, or with the delimiter, or is the closing one, is preamble.
      {"MIME mode, boundary given: preamble lines that look like it",
       "-- \r\nAlice\r\n--b6x\r\n--b6--\r\n--b6\r\npart\r\n--b6\r\nrest", Mime(0, true, "--b6"), "part", kEnded,
       "--b6\r\n", "\r\n--b6\r\n", "rest", kEnded, "--b6"},
      {"MIME mode, boundary given: no line is it", "--b7x\r\n--b7--\r\n", Mime(0, true, "--b7"), "",
       kAbortedNoData, "", "", "", kAbortedNoData, "--b7"},
      {"MIME mode: the closing boundary never comes", "--b5\r\npart\r\n", Mime(0, true), "part\r\n", kAborted,
       "--b5\r\n", "", "", kAbortedNoData, "--b5"},
  };
}

// Runs each row with both feeds and all split plans for its input length. The assertions are
// fatal, so the first mismatch ends the test instead of repeating itself for each further cut; the
// scoped traces name the row, the feed and the plan.
TEST(PipeFilterListener, TableUnderEveryCutAndBothFeeds) {
  for (const FilterCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    for (Feed feed : {Feed::kWrite, Feed::kDataAvailable}) {
      for (const qmtest::SplitPlan& plan : qmtest::Plans(c.input.size())) {
        SCOPED_TRACE(std::string(feed == Feed::kWrite ? "Write, " : "OnDataAvailable, ") + plan.name);
        Result r = RunCase(c.input, c.config, plan.pieceLengths, feed);
        // Printable is applied to both sides so that differences in line breaks can be read in the
        // failure message.
        ASSERT_EQ(Printable(c.output), Printable(r.output));
        ASSERT_EQ(c.trace, r.trace);
        ASSERT_EQ(Printable(c.tailOutput), Printable(r.tailOutput));
        ASSERT_EQ(c.tailTrace, r.tailTrace);
        ASSERT_EQ(Printable(c.startLine), Printable(r.startLine));
        ASSERT_EQ(Printable(c.endLine), Printable(r.endLine));
        // In MIME mode both delimiters end up as the boundary found in the stream without its
        // trailing blanks: the line "--b3 \t \r\n" gives "--b3". Otherwise they must read back as
        // they were given.
        if (c.config.mime) {
          ASSERT_EQ(c.delimiter, r.startDelimiter);
          ASSERT_EQ(c.delimiter, r.endDelimiter);
        } else {
          ASSERT_EQ(c.config.start, r.startDelimiter);
          ASSERT_EQ(c.config.end, r.endDelimiter);
        }
        // The expected stop result is derived from the row's trace: an aborted status told to the
        // listener goes with NS_ERROR_FAILURE returned to the caller.
        ASSERT_EQ(c.trace.find("804b0002") == std::string::npos ? NS_OK : NS_ERROR_FAILURE, r.stopResult);
      }
    }
  }
}

// --- calls and failures ---------------------------------------------------------------

struct Fixture {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  nsCOMPtr<RecordingListener> tail = new RecordingListener();
  nsCOMPtr<nsPipeFilterListener> filter = new nsPipeFilterListener();
  // Returns void because ASSERT_EQ needs it; a failure here leaves this function but not the
  // calling test.
  void Init(bool keep, nsISupports* ownContext = nullptr, bool withTail = false) {
    ASSERT_EQ(NS_OK, filter->Init(listener, ownContext, nsCString(kBegin), nsCString(kEnd), 0, keep, PR_FALSE,
                                  withTail ? tail.get() : nullptr));
  }
  // The tests below write without calling OnStartRequest first. The listener's own start comes out
  // of the write that completes the start delimiter line.
  nsresult Write(const std::string& text) { return filter->Write(text.data(), (PRUint32)text.size(), request, context); }
};

TEST(PipeFilterListener, StartBeforeInitIsRefused) {
  Fixture f;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, f.filter->OnStartRequest(f.request, f.context));
}

TEST(PipeFilterListener, ContextGivenAtInitReplacesTheCallers) {
  Fixture f;
  nsCOMPtr<qmtest::StubContext> own = new qmtest::StubContext();
  f.Init(false, own);
  ASSERT_EQ(NS_OK, f.Write("-----BEGIN PGP \r\nx\r\n-----END PGP \r\n"));
  ASSERT_EQ(NS_OK, f.filter->OnStopRequest(f.request, f.context, NS_OK));
  // Trace is given the caller's context to compare with, so the one from Init shows as "other" in
  // all three calls.
  EXPECT_EQ("start req other / data req other / stop req other 0", qmtest::Trace(*f.listener, f.request, f.context));
}

TEST(PipeFilterListener, FailingDownstreamStartIsReturned) {
  Fixture f;
  f.listener->failStart = NS_ERROR_ABORT;
  f.Init(false);
  // The listener is started from inside Write, so its refusal comes back as the result of that
  // Write.
  EXPECT_EQ(NS_ERROR_ABORT, f.Write("-----BEGIN PGP \r\nx"));
}

TEST(PipeFilterListener, FailingDownstreamDataIsReturned) {
  Fixture f;
  // Counted from 0: the first data call fails.
  f.listener->failDataCall = 0;
  f.Init(false);
  EXPECT_EQ(NS_ERROR_FAILURE, f.Write("-----BEGIN PGP \r\nsome text"));
}

// The end delimiter line reaches the listener during the stop; when it fails, the tail
// listener and the listener hear NS_BINDING_ABORTED and the stop fails.
TEST(PipeFilterListener, FailureDuringTheStopAbortsTheRest) {
  Fixture f;
  f.listener->failDataCall = 2;  // start line, section, end line
  f.Init(true, nullptr, true);
  // The write succeeds although it already holds the whole end line, because that line is
  // delivered at the stop.
  ASSERT_EQ(NS_OK, f.Write("-----BEGIN PGP \r\nx\r\n-----END PGP \r\ntail"));
  EXPECT_EQ(NS_ERROR_FAILURE, f.filter->OnStopRequest(f.request, f.context, NS_OK));
  EXPECT_EQ(NS_BINDING_ABORTED, f.tail->calls.back().status);
  EXPECT_EQ(NS_BINDING_ABORTED, f.listener->calls.back().status);
  // The failure does not cost the tail listener the bytes that followed the end line.
  EXPECT_EQ("tail", f.tail->data);
}

// It reads what it is offered and not a byte more: the rest belongs to later calls.
TEST(PipeFilterListener, ReadsOnlyTheOfferedCount) {
  Fixture f;
  f.Init(false);
  std::string text = "-----BEGIN PGP \r\n" + std::string(3000, 'x');
  nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(text.data(), text.size());
  // Of the 3017 bytes, 2000 are offered, so 1017 must stay in the stream.
  ASSERT_EQ(NS_OK, f.filter->OnDataAvailable(f.request, f.context, stream, 0, 2000));
  PRUint32 left = 0;
  stream->Available(&left);
  EXPECT_EQ(text.size() - 2000, left);
  // The start line takes 17 of the 2000 bytes. The other 1983 are all 'x', which cannot begin an
  // end delimiter, so they arrive without waiting for the stop.
  EXPECT_EQ(2000u - 17, f.listener->data.size());
}

}  // namespace
