// The MIME listener: one table of streams, each fed whole, one byte at a time and cut at
// every point, by Write and by OnDataAvailable; every way must give the same bytes
// downstream, the same parsed fields and the same downstream calls. Then the failure
// paths, the context rule and the caller's buffer.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mime/nsQuilMimeListener.h"
#include "qmfeed.h"
#include "qmlistener.h"
#include "qmsplit.h"

namespace {

using qmtest::Printable;
using qmtest::RecordingListener;

// The setters return the object itself, so a table row can build its settings in one expression,
// such as Config().Decode(), and the row then stores a copy. A plain Config() searches for
// headers, drops them from the output and passes the body on undecoded.
struct Config {
  PRUint32 maxHeaderBytes = 16000;
  bool skipHeaders = true;
  bool skipBody = false;
  bool decode = false;
  bool subPart = false;
  Config& Max(PRUint32 n) { maxHeaderBytes = n; return *this; }
  Config& KeepHeaders() { skipHeaders = false; return *this; }
  Config& SkipBody() { skipBody = true; return *this; }
  Config& Decode() { decode = true; return *this; }
  Config& SubPart() { subPart = true; return *this; }
};

// kWrite hands the bytes over directly; kDataAvailable wraps each piece in an input stream and
// passes its offset as well.
enum class Feed { kWrite, kDataAvailable };

// What one run leaves behind. None of it may depend on how the input was cut or which feed was
// used, so the table compares the whole of it for each plan.
struct Result {
  std::string output;
  std::string trace;
  std::map<std::string, std::string> fields;
  nsresult stopResult = NS_OK;
};

// The keys here must be the same as the defaults in ExpectedFields, because the table looks
// results up by those names. One string serves for the getters in turn, so its content is copied
// into the map before the next call overwrites it.
std::map<std::string, std::string> ReadFields(nsIQuilMimeListener* listener) {
  std::map<std::string, std::string> fields;
  nsCString value;
  listener->GetHeaders(value), fields["headers"] = value.Data();
  listener->GetLinebreak(value), fields["linebreak"] = value.Data();
  listener->GetContentType(value), fields["type"] = value.Data();
  listener->GetContentCharset(value), fields["charset"] = value.Data();
  listener->GetContentBoundary(value), fields["boundary"] = value.Data();
  listener->GetContentProtocol(value), fields["protocol"] = value.Data();
  listener->GetContentMicalg(value), fields["micalg"] = value.Data();
  listener->GetContentEncoding(value), fields["encoding"] = value.Data();
  listener->GetContentDisposition(value), fields["disposition"] = value.Data();
  // Starts at 0, not -1, so that a -1 in the result was really set by the getter.
  PRInt32 length = 0;
  listener->GetContentLength(&length);
  fields["length"] = std::to_string(length);
  return fields;
}

// The expected fields: every field empty (length -1) but those named in "key=value|..."
// (values may hold "=", not "|"; "\\r", "\\n" and "\\t" in the table stand for CR, LF
// and tab).
std::map<std::string, std::string> ExpectedFields(const std::string& spec) {
  // Starting from defaults means that a row also checks the fields it doesn't name: a charset
  // picked up by mistake fails a row that lists just the type.
  std::map<std::string, std::string> fields = {{"headers", ""}, {"linebreak", ""}, {"type", ""},
                                               {"charset", ""}, {"boundary", ""},  {"protocol", ""},
                                               {"micalg", ""},  {"encoding", ""},  {"disposition", ""},
                                               {"length", "-1"}};
  size_t start = 0;
  while (start < spec.size()) {
    size_t end = spec.find('|', start);
    if (end == std::string::npos) end = spec.size();
    std::string item = spec.substr(start, end - start);
    // The split is at the first "=", so boundary=----=_b1.x gives the key boundary and the value
    // ----=_b1.x.
    size_t eq = item.find('=');
    fields[item.substr(0, eq)] = item.substr(eq + 1);
    // After the last item this lies past the end of the text, which ends the loop. An empty spec
    // doesn't enter it and leaves the defaults.
    start = end + 1;
  }
  return fields;
}

// Builds a new listener and downstream for each run, so no header state carries over between
// plans. The pieces must add up to the input: their lengths are used to walk through it without a
// check against its size.
Result RunCase(const std::string& input, const Config& config, const std::vector<size_t>& pieces, Feed feed) {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<RecordingListener> downstream = new RecordingListener();
  nsCOMPtr<nsQuilMimeListener> listener = new nsQuilMimeListener();
  EXPECT_EQ(NS_OK, listener->SetSubPartTreatment(config.subPart));
  EXPECT_EQ(NS_OK, listener->Init(downstream, nullptr, config.maxHeaderBytes, config.skipHeaders, config.skipBody,
                                  config.decode));
  EXPECT_EQ(NS_OK, listener->OnStartRequest(request, context));
  size_t at = 0;
  for (size_t length : pieces) {
    if (feed == Feed::kWrite) {
      EXPECT_EQ(NS_OK, listener->Write(input.data() + at, (PRUint32)length, request, context));
    } else {
      nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, length);
      EXPECT_EQ(NS_OK, listener->OnDataAvailable(request, context, stream, (PRUint32)at, (PRUint32)length));
    }
    at += length;
  }
  Result result;
  // Output, trace and fields are read after the stop because the stop can still produce data: the
  // last base64 bytes, or a kept header block that ended in CR CR with nothing behind it. The
  // result is stored, not checked here, so that the caller can compare output and trace first.
  result.stopResult = listener->OnStopRequest(request, context, NS_OK);
  result.output = downstream->data;
  result.trace = qmtest::Trace(*downstream, request, context);
  result.fields = ReadFields(listener);
  return result;
}

// Input and output hold raw bytes, while fields is in the escaped form that Unescape and
// ExpectedFields read.
struct MimeCase {
  const char* name;
  std::string input;
  Config config;
  std::string output;
  std::string fields;
  std::string trace;
};

// Data is named once in these traces even when the body arrives byte by byte, so the same constant
// fits each plan.
const char kPass[] = "start req ctx / data req ctx / stop req ctx 0";
const char kNoData[] = "start req ctx / stop req ctx 0";
// Decoded bytes reach the downstream listener with a null request and context, whereas start and
// stop still carry the caller's.
const char kDecoded[] = "start req ctx / data null null / stop req ctx 0";

// Must run before the spec is split into fields, as ExpectedFields knows nothing of escapes. A
// backslash before another letter, or at the very end, is copied unchanged.
std::string Unescape(std::string text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n' || text[i + 1] == 't')) {
      out += text[i + 1] == 'r' ? '\r' : text[i + 1] == 'n' ? '\n' : '\t';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<MimeCase> Cases() {
  // 16001 bytes of header-like lines with no empty line among them.
  std::string noEmptyLine;
  while (noEmptyLine.size() < 16001) noEmptyLine += "X-Line: more text without an end\r\n";
  // One byte more than the default limit of 16000. The lines are 34 bytes long, so the loop stops
  // at 471 of them, 16014 bytes, and the cut falls inside the last line. The search therefore
  // meets the limit without having seen an empty line.
  noEmptyLine.resize(16001);
  // The parameter is ----=_b1.x, and the body line in the row that uses this header puts two more
  // hyphens in front of it, as multipart delimiters do.
  const std::string signedHeader =
      "Content-Type: multipart/signed; micalg=pgp-sha1;\r\n protocol=\"application/pgp-signature\";"
      " boundary=\"----=_b1.x\"\r\n\r\n";
  // The headers field includes the closing empty line even when the headers are dropped from the
  // output, and linebreak is the break of that empty line: LF CR LF reports CR LF. The encoding is
  // trimmed and lowercased, "  7BIT " becoming 7bit, while the type keeps its case, as in
  // Text/Enriched. In the base64 row TWFu gives Man; TWE is an unfinished group of three
  // characters, held until the stop, where it gives Ma. In the quoted-printable row the unfinished
  // =4 at the end comes through as it stands.
  return {
      {"CR LF header and empty line, headers skipped", "Content-Type: text/plain\r\n\r\nbody\r\n", Config(), "body\r\n",
       "headers=Content-Type: text/plain\\r\\n\\r\\n|linebreak=\\r\\n|type=text/plain", kPass},
      {"CR LF, headers kept", "Content-Type: text/plain\r\n\r\nbody\r\n", Config().KeepHeaders(),
       "Content-Type: text/plain\r\n\r\nbody\r\n",
       "headers=Content-Type: text/plain\\r\\n\\r\\n|linebreak=\\r\\n|type=text/plain", kPass},
      {"LF LF", "Content-Type: text/plain\n\nbody", Config(), "body",
       "headers=Content-Type: text/plain\\n\\n|linebreak=\\n|type=text/plain", kPass},
      {"CR CR and a body byte", "Content-Type: text/plain\r\rbody", Config(), "body",
       "headers=Content-Type: text/plain\\r\\r|linebreak=\\r|type=text/plain", kPass},
      {"LF CR LF ends the block too", "Content-Type: text/plain\n\r\nbody", Config(), "body",
       "headers=Content-Type: text/plain\\n\\r\\n|linebreak=\\r\\n|type=text/plain", kPass},
      {"stream ends right after CR CR", "Content-Type: text/plain\r\r", Config(), "",
       "headers=Content-Type: text/plain\\r\\r|linebreak=\\r|type=text/plain", kNoData},
      {"stream ends right after CR CR, headers kept", "Content-Type: text/plain\r\r", Config().KeepHeaders(),
       "Content-Type: text/plain\r\r", "headers=Content-Type: text/plain\\r\\r|linebreak=\\r|type=text/plain", kPass},
      {"first byte LF: an empty header block", "\nContent-Type: text/plain\n\nrest", Config(),
       "Content-Type: text/plain\n\nrest", "headers=\\n|linebreak=\\n", kPass},
      {"no empty line within maxHeaderBytes: all passed on as data", noEmptyLine, Config(), noEmptyLine, "", kPass},
      {"maxHeaderBytes 0: no search", "Content-Type: text/plain\r\n\r\nbody", Config().Max(0),
       "Content-Type: text/plain\r\n\r\nbody", "", kPass},
      {"multipart/signed parameters, quoted and unquoted", signedHeader + "------=_b1.x\r\n", Config(),
       "------=_b1.x\r\n",
       "headers=Content-Type: multipart/signed; micalg=pgp-sha1;\\r\\n protocol=\"application/pgp-signature\";"
       " boundary=\"----=_b1.x\"\\r\\n\\r\\n|linebreak=\\r\\n|type=multipart/signed|micalg=pgp-sha1|"
       "protocol=application/pgp-signature|boundary=----=_b1.x",
       kPass},
      {"folded with a tab", "Content-Type: multipart/mixed;\r\n\tboundary=b2; charset=utf-8\r\n\r\n", Config(), "",
       "headers=Content-Type: multipart/mixed;\\r\\n\\tboundary=b2; charset=utf-8\\r\\n\\r\\n|linebreak=\\r\\n|"
       "type=multipart/mixed|boundary=b2|charset=utf-8",
       kNoData},
      {"other fields; the later one wins; a blank before the colon matches nothing",
       "Content-Type: text/plain\r\nContent-Type : text/html\r\nContent-Disposition: attachment; "
       "filename=\"a.txt\"\r\nContent-Length: 42\r\nContent-Transfer-Encoding:  7BIT \r\n"
       "content-type: Text/Enriched\r\nnot a header\r\n\r\nx",
       Config(), "x",
       "headers=Content-Type: text/plain\\r\\nContent-Type : text/html\\r\\nContent-Disposition: attachment; "
       "filename=\"a.txt\"\\r\\nContent-Length: 42\\r\\nContent-Transfer-Encoding:  7BIT \\r\\n"
       "content-type: Text/Enriched\\r\\nnot a header\\r\\n\\r\\n|linebreak=\\r\\n|type=Text/Enriched|"
       "disposition=attachment; filename=\"a.txt\"|length=42|encoding=7bit",
       kPass},
      {"non-numeric Content-Length leaves -1", "Content-Length: 12abc\r\n\r\n", Config(), "",
       "headers=Content-Length: 12abc\\r\\n\\r\\n|linebreak=\\r\\n", kNoData},
      {"base64 body decoded; the last bytes come at the stop",
       "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: BASE64\r\n\r\nTWFu\r\nTWE\r\n",
       Config().Decode(), "ManMa",
       "headers=Content-Type: application/octet-stream\\r\\nContent-Transfer-Encoding: BASE64\\r\\n\\r\\n|"
       "linebreak=\\r\\n|type=application/octet-stream|encoding=base64",
       kDecoded},
      {"quoted-printable body decoded",
       "Content-Transfer-Encoding: quoted-printable\r\n\r\ncaf=C3=A9 =3D soft=\r\nbreak\r\n=4", Config().Decode(),
       "caf\xc3\xa9 = softbreak\r\n=4",
       "headers=Content-Transfer-Encoding: quoted-printable\\r\\n\\r\\n|linebreak=\\r\\n|encoding=quoted-printable",
       kDecoded},
      {"other encodings pass undecoded", "Content-Transfer-Encoding: 8bit\r\n\r\nTWFu", Config().Decode(), "TWFu",
       "headers=Content-Transfer-Encoding: 8bit\\r\\n\\r\\n|linebreak=\\r\\n|encoding=8bit", kPass},
      {"skipBody with skipHeaders: start and stop, no data", "Content-Type: text/plain\r\n\r\nbody\r\nmore",
       Config().SkipBody(), "", "headers=Content-Type: text/plain\\r\\n\\r\\n|linebreak=\\r\\n|type=text/plain",
       kNoData},
      {"sub-part treatment drops the text before the boundary line",
       "stray text\r\n\r\n--b3\r\nContent-Type: text/plain\r\n\r\npart body", Config().SubPart(), "part body",
       "headers=--b3\\r\\nContent-Type: text/plain\\r\\n\\r\\n|linebreak=\\r\\n|type=text/plain", kPass},
  };
}

TEST(MimeListener, TableUnderEveryCutAndBothFeeds) {
  for (const MimeCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    const std::map<std::string, std::string> expectedFields = ExpectedFields(Unescape(c.fields));
    // Trying each cut of the 16001-byte input would mean some 16000 runs per feed, so long inputs
    // get a sample. The positions 15999 and 16000 are given explicitly because they lie at the
    // default header limit, where an error of one would show.
    std::vector<qmtest::SplitPlan> plans =
        c.input.size() > 2000 ? qmtest::SampledPlans(c.input.size(), 997, {15999, 16000}) : qmtest::Plans(c.input.size());
    // Sub-part treatment looks at the first write only: it must hold the header block.
    size_t firstAtLeast = c.config.subPart ? c.input.find("\r\n\r\n", c.input.find("--")) + 4 : 0;
    // The search for the empty line starts at the "--", or it would stop at the one after the
    // stray text. In the sub-part row that text takes 14 bytes and the part header ends at byte
    // 48, so plans with a first piece under 48 bytes are left out. For other rows the minimum is
    // 0.
    for (Feed feed : {Feed::kWrite, Feed::kDataAvailable}) {
      for (const qmtest::SplitPlan& plan : plans) {
        if (plan.pieceLengths.empty() || plan.pieceLengths[0] < firstAtLeast) continue;
        SCOPED_TRACE(std::string(feed == Feed::kWrite ? "Write, " : "OnDataAvailable, ") + plan.name);
        Result result = RunCase(c.input, c.config, plan.pieceLengths, feed);
        // ASSERT ends the test at the first plan that differs. With EXPECT, one broken row would
        // report again for many of its cuts.
        ASSERT_EQ(Printable(c.output), Printable(result.output));
        ASSERT_EQ(c.trace, result.trace);
        for (const auto& field : expectedFields) {
          ASSERT_EQ(Printable(field.second), Printable(result.fields[field.first])) << field.first;
        }
        ASSERT_EQ(NS_OK, result.stopResult);
      }
    }
  }
}

// --- calls and failures ---------------------------------------------------------------

struct Fixture {
  // The listener is created but not initialised, so that each test can choose its own Init
  // arguments and set failures on the downstream listener first.
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::StubContext> context = new qmtest::StubContext();
  nsCOMPtr<RecordingListener> downstream = new RecordingListener();
  nsCOMPtr<nsQuilMimeListener> listener = new nsQuilMimeListener();
  // The request and context are passed in so that the trace can tell them from foreign objects:
  // these two print as req and ctx.
  std::string Trace() const { return qmtest::Trace(*downstream, request, context); }
};

TEST(MimeListener, RefusesUseBeforeInit) {
  Fixture f;
  // A refused Init must leave the listener unusable, which is why the calls below still expect the
  // not-initialised error after it.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, f.listener->Init(nullptr, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, f.listener->OnStartRequest(f.request, f.context));
  nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf("abc", 3);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, f.listener->OnDataAvailable(f.request, f.context, stream, 0, 3));
}

TEST(MimeListener, ContextGivenAtInitReplacesTheCallers) {
  Fixture f;
  // The trace knows just the fixture's context, so this one prints as "other". Finding ctx in the
  // trace would mean that the caller's context had been passed through.
  nsCOMPtr<qmtest::StubContext> own = new qmtest::StubContext();
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, own, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
  std::string text = "A: b\r\n\r\nbody";
  // OnStartRequest isn't called here. The start in the expected trace comes from the listener
  // itself, sent before the first body bytes go down.
  ASSERT_EQ(NS_OK, f.listener->Write(text.data(), (PRUint32)text.size(), f.request, f.context));
  ASSERT_EQ(NS_OK, f.listener->OnStopRequest(f.request, f.context, NS_OK));
  EXPECT_EQ("start req other / data req other / stop req other 0", f.Trace());
}

TEST(MimeListener, FailingDownstreamStart) {
  Fixture f;
  f.downstream->failStart = NS_ERROR_ABORT;
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
  std::string text = "A: b\r\n\r\nbody";
  // The downstream error comes back from Write unchanged, and the body isn't delivered: the
  // expected trace has no data call.
  EXPECT_EQ(NS_ERROR_ABORT, f.listener->Write(text.data(), (PRUint32)text.size(), f.request, f.context));
  // Not started: the stop tries again, and the stop is reported as aborted.
  EXPECT_EQ(NS_ERROR_FAILURE, f.listener->OnStopRequest(f.request, f.context, NS_OK));
  // 804b0002 is NS_BINDING_ABORTED in hex. The downstream listener is told to abort although the
  // caller's status was NS_OK, and the caller gets NS_ERROR_FAILURE.
  EXPECT_EQ("start req ctx / start req ctx / stop req ctx " + std::string("804b0002"), f.Trace());
}

TEST(MimeListener, FailureDuringTheStopAbortsIt) {
  // The decoder's last bytes reach the listener during the stop, and it fails them.
  Fixture f;
  // The count starts at zero. The first delivery, Man, succeeds during Write; the second, Ma, is
  // the one that fails.
  f.downstream->failDataCall = 1;
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_TRUE));
  std::string text = "Content-Transfer-Encoding: base64\r\n\r\nTWFuTWE";
  ASSERT_EQ(NS_OK, f.listener->Write(text.data(), (PRUint32)text.size(), f.request, f.context));
  EXPECT_EQ(NS_ERROR_FAILURE, f.listener->OnStopRequest(f.request, f.context, NS_OK));
  // The recording listener keeps the bytes of the failing call too, which proves that the delivery
  // was attempted.
  EXPECT_EQ("ManMa", f.downstream->data);
  ASSERT_EQ("stop", f.downstream->calls.back().what);
  EXPECT_EQ(NS_BINDING_ABORTED, f.downstream->calls.back().status);
}

// An aborted status alone turns into a failure result. NS_ERROR_FAILURE as the status still
// returns NS_OK, since reporting a failed load downstream is itself a success. The status reaches
// the downstream listener unchanged in the three cases, even though no data was ever fed.
TEST(MimeListener, StopResultFollowsTheStatus) {
  for (nsresult status : {NS_OK, NS_BINDING_ABORTED, NS_ERROR_FAILURE}) {
    Fixture f;
    ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
    EXPECT_EQ(status == NS_BINDING_ABORTED ? NS_ERROR_FAILURE : NS_OK,
              f.listener->OnStopRequest(f.request, f.context, status));
    EXPECT_EQ(status, f.downstream->calls.back().status);
  }
}

// A producer stream whose reads fail.
class FailingStream final : public nsIInputStream {
 public:
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(FailingStream, nsIInputStream),
                                          NS_QI_ENTRY_VIA(FailingStream, nsISupports, nsIInputStream), {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      // Holds the count above zero while the destructor runs, so that a paired AddRef and Release
      // in there can't start a second delete.
      mRefCnt = 1;
      delete this;
    }
    return count;
  }
  NS_IMETHOD Close() override { return NS_OK; }
  // Promises the same ten bytes the test offers, so the failure can come from the read alone and
  // not from a stream that looks empty.
  NS_IMETHOD Available(PRUint32* count) override {
    *count = 10;
    return NS_OK;
  }
  NS_IMETHOD Read(char*, PRUint32, PRUint32* read) override {
    *read = 0;
    return NS_BASE_STREAM_OSERROR;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_BASE_STREAM_OSERROR; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  // Private so that the object can't live on the stack or be deleted directly; Release is the one
  // way to end it.
  ~FailingStream() = default;
  nsrefcnt mRefCnt = 0;
};

TEST(MimeListener, ReadFailureIsReturned) {
  Fixture f;
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
  nsCOMPtr<nsIInputStream> failing = new FailingStream();
  // The stream's own error code must come back, not a general failure, so that the producer can
  // tell what went wrong.
  EXPECT_EQ(NS_BASE_STREAM_OSERROR, f.listener->OnDataAvailable(f.request, f.context, failing, 0, 10));
}

// While it searches the headers the listener reads what it is offered, not more.
TEST(MimeListener, ReadsOnlyTheOfferedCount) {
  Fixture f;
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE));
  // No line break and well below 16000 bytes, so the listener is still searching for the end of
  // the headers when the call returns. Of the 3000 bytes 2500 are offered, and 500 must remain in
  // the stream.
  std::string text(3000, 'x');
  nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(text.data(), text.size());
  ASSERT_EQ(NS_OK, f.listener->OnDataAvailable(f.request, f.context, stream, 0, 2500));
  PRUint32 left = 0;
  stream->Available(&left);
  EXPECT_EQ(500u, left);
}

// Decoding works over a copy: the bytes given to Write are left as they were.
TEST(MimeListener, WriteLeavesTheCallersBytesAlone) {
  Fixture f;
  ASSERT_EQ(NS_OK, f.listener->Init(f.downstream, nullptr, 16000, PR_TRUE, PR_FALSE, PR_TRUE));
  // Written in a call of its own, so that the second Write holds nothing but body and goes
  // straight to the decoder.
  const std::string header = "Content-Transfer-Encoding: base64\r\n\r\n";
  const std::string body = "TWFu TWFu";
  // A separate, writable string: if the decoder worked in place, its output would overwrite these
  // bytes and the comparison with body would fail. The blank between the two groups is skipped in
  // decoding.
  std::string copy = body;
  ASSERT_EQ(NS_OK, f.listener->Write(header.data(), (PRUint32)header.size(), f.request, f.context));
  ASSERT_EQ(NS_OK, f.listener->Write(copy.data(), (PRUint32)copy.size(), f.request, f.context));
  EXPECT_EQ(body, copy);
  ASSERT_EQ(NS_OK, f.listener->OnStopRequest(f.request, f.context, NS_OK));
  EXPECT_EQ("ManMan", f.downstream->data);
}

TEST(MimeListener, AnswersForTheLentStreamFace) {
  Fixture f;
  nsCOMPtr<nsIInputStream> face;
  // The listener itself answers for the stream interface, and asking that stream for the listener
  // interface must lead back to the same object. Outside a delivery it has nothing to lend and
  // reports 0 bytes.
  ASSERT_EQ(NS_OK, f.listener->QueryInterface(NS_GET_IID(nsIInputStream), getter_AddRefs(face)));
  nsCOMPtr<nsIQuilMimeListener> primary;
  ASSERT_EQ(NS_OK, face->QueryInterface(NS_GET_IID(nsIQuilMimeListener), getter_AddRefs(primary)));
  EXPECT_EQ(static_cast<nsIQuilMimeListener*>(f.listener.get()), primary.get());
  PRUint32 available = 1;
  EXPECT_EQ(NS_OK, face->Available(&available));
  EXPECT_EQ(0u, available);
}

}  // namespace
