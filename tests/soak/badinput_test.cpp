// Bad input for every parser: command splitting, the transport's header search, the MIME
// listener, the filter listener, the transfer codecs, header parameters, the pipe
// channel's header block, the verifier on malformed multipart/signed messages, the
// decryptor on malformed multipart/encrypted ones and the host's MIME renderer. Each table feeds hostile inputs (huge
// header blocks, NUL bytes, unterminated quotes and boundaries, 1 MiB lines) and names
// the outcome: a clear result, and nothing lost of what was accepted.
// test-labels: threaded soak
#include <gtest/gtest.h>
#include <prmem.h>

#include <thread>

#include "host/qhHostComponents.h"
#include "host/qhMimeRenderer.h"
#include "ipc/interfaces/nsIPipeFilterListener.h"
#include "ipc/nsPipeChannel.h"
#include "ipc/nsPipeTransport.h"
#include "mime/HeaderParameter.h"
#include "mime/TransferCodec.h"
#include "mime/nsIQuilMimeListener.h"
#include "nsIIOService.h"
#include "nsIThread.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "pgpmime/nsIQuilMimeVerify.h"
#include "qmfeed.h"
#include "qmsoak.h"
#include "tests/pgpmime/qmtestengine.h"

namespace {

using qmsoak::Collector;
using qmtest::TheTestEngine;

// 1,048,576 bytes, far more than the slices used to feed the listeners below (65536, 4096 or 10000
// bytes), so a line of this length has to be carried across many calls.
const size_t kMiB = 1 << 20;

// Shows bytes briefly for a failure message: printable ones as they are, others escaped,
// long runs cut.
std::string Show(const std::string& bytes) {
  std::string out;
  // The limit is checked before a byte is added, so the text can overshoot it a little: at 199
  // characters an escaped byte still goes in and makes 203.
  for (size_t i = 0; i < bytes.size() && out.size() < 200; ++i) {
    // The cast keeps high bytes positive. As a negative char, 0xff would be widened and print as
    // ffffffff instead of ff.
    unsigned char c = (unsigned char)bytes[i];
    if (c >= 0x20 && c < 0x7f) {
      out += (char)c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  // The total size is part of the text, so two long strings compared through Show differ when
  // their lengths differ, even if the characters shown are the same.
  if (out.size() >= 200) out += "... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

// Shared fixture. The component and engine registration happens once for the suite, while each
// test starts from a reset engine and ends by waiting for the threads it caused to go away.
class BadInputTest : public qmsoak::SoakTest {
 protected:
  // This hides the base class's static function of the same name, so that one has to be called by
  // hand, and first.
  static void SetUpTestSuite() {
    qmsoak::SoakTest::SetUpTestSuite();
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    qmtest::RegisterTestEngine();
  }
  void SetUp() override {
    TheTestEngine()->Reset();
    // The engine's program is the test child in echo mode, so what a test feeds to it comes back
    // as its output. The tests that loop over rows set this again after each Reset.
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    qmsoak::SoakTest::SetUp();
    // Counted last, after the base SetUp, so that threads already running by then belong to the
    // baseline and are not waited for in TearDown.
    mBaselineThreads = NS_GetLiveThreadCount();
  }
  void TearDown() override {
    TheTestEngine()->Reset();
    // Threads end asynchronously and may need events from the main loop to do so, hence a loop
    // that runs events and not a plain sleep. The wait is bounded, and the base TearDown runs
    // whether or not the count came back.
    qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() == mBaselineThreads; }, 20000);
    qmsoak::SoakTest::TearDown();
  }
  PRInt32 mBaselineThreads = 0;
};

// ---------------------------------------------------------------------------------------
// Command splitting.

// A transport whose Init records the split instead of starting anything.
class SplitRecorder final : public nsPipeTransport {
 public:
  // The executable comes first, then its arguments in order. It stays empty when InitCommand
  // refuses the command before reaching Init.
  std::vector<std::string> words;
  // InitCommand passes its split on to this virtual method, so overriding it catches the words
  // without a process. The base Init is deliberately not called. The strings are copied because
  // the pointers are the caller's.
  NS_IMETHOD Init(const char* executable, const char** args, PRUint32 argCount, const char**, PRUint32, PRUint32,
                  const char*, PRBool, PRBool, nsIPipeListener*) override {
    words.push_back(executable);
    for (PRUint32 i = 0; i < argCount; ++i) words.push_back(args[i]);
    return NS_OK;
  }

 private:
  // Private because the object is reference counted: it has to live in an nsCOMPtr, and a stack
  // instance does not compile.
  ~SplitRecorder() override = default;
};

// Each row goes through the real InitCommand of the base class. A good row compares the recorded
// words, and a refused one must fail before Init is called at all.
TEST_F(BadInputTest, CommandSplitting) {
  struct Case {
    const char* name;
    std::string command;
    nsresult rv;
    std::vector<std::string> words;
  };
  // The text ends in a blank, and the expected list has exactly 100000 words, so a trailing blank
  // must not produce an empty word at the end.
  std::string manyWords;
  std::vector<std::string> many;
  for (int i = 0; i < 100000; ++i) {
    manyWords += "w ";
    many.push_back("w");
  }
  // InitCommand gets a C string, so the row with a NUL is cut to "prog a" and gives two words.
  // That literal needs its explicit length of 10, since a std::string made from a plain literal
  // would already stop at the NUL. A backslash keeps the next character from acting as a blank or
  // closing quote; with nothing after it, it is dropped, so "a\" gives "a".
  const Case cases[] = {
      {"a 1 MiB word", std::string(kMiB, 'a'), NS_OK, {std::string(kMiB, 'a')}},
      {"100000 words", manyWords, NS_OK, many},
      {"an unterminated double quote", "prog \"abc def", NS_ERROR_FAILURE, {}},
      {"an unterminated single quote around an escaped one", "prog 'it\\'s", NS_ERROR_FAILURE, {}},
      {"an unterminated quote 1 MiB long", "prog '" + std::string(kMiB, 'q'), NS_ERROR_FAILURE, {}},
      {"the other quote inside a quoted part", "prog \"a'b\" 'c\"d'", NS_OK, {"prog", "a'b", "c\"d"}},
      {"only blanks and line breaks", " \t\r\n \n", NS_ERROR_FAILURE, {}},
      {"empty", "", NS_ERROR_FAILURE, {}},
      {"a backslash at the very end", "prog a\\", NS_OK, {"prog", "a"}},
      {"an escaped blank at the end", "prog \\ ", NS_OK, {"prog", " "}},
      {"a NUL ends the command", std::string("prog a\0b c", 10), NS_OK, {"prog", "a"}},
      {"control and high bytes are word bytes", "\x01\x02 \x7f\xff\xfe", NS_OK, {"\x01\x02", "\x7f\xff\xfe"}},
      {"form feed and vertical tab are no blanks", "a\fb c\vd", NS_OK, {"a\fb", "c\vd"}},
      {"empty quoted words", "prog '' \"\"", NS_OK, {"prog", "", ""}},
      {"quotes glued to a word", "pre'fix'\"post\"", NS_OK, {"prefixpost"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh recorder for each row, because words only grows and would otherwise carry over the
    // previous row's split.
    nsCOMPtr<SplitRecorder> recorder = new SplitRecorder();
    EXPECT_EQ(c.rv, recorder->InitCommand(c.command.c_str(), nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
    if (c.rv == NS_OK) {
      // The counts are compared on their own for a readable message. The words use EXPECT_TRUE
      // because EXPECT_EQ would print both lists, up to 1 MiB or 100000 entries.
      EXPECT_EQ(c.words.size(), recorder->words.size());
      EXPECT_TRUE(c.words == recorder->words);
    } else {
      EXPECT_TRUE(recorder->words.empty()) << "a refused command starts nothing";
    }
  }
}

// Splits that do start: an argument longer than the system takes is a failure to start,
// with nothing left behind; very many arguments all arrive.
TEST_F(BadInputTest, CommandSplittingThroughARealStart) {
  {
    SCOPED_TRACE("a 1 MiB argument");
    nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
    std::string command = qmtest::ChildPath() + " args " + std::string(kMiB, 'x');
    // This error differs from the NS_ERROR_FAILURE of a command that cannot be split, so it shows
    // that the split worked and the start itself was refused.
    EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED,
              transport->InitCommand(command.c_str(), nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
  }
  {
    SCOPED_TRACE("20000 arguments");
    std::string command = qmtest::ChildPath() + " args";
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
      // The quotes keep the blank inside one argument. If they were lost, the child would print
      // "[a]" and "[b]" on separate lines instead of "[a b]".
      command += " 'a b'";
      expected += "[a b]\n";
    }
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    char* output = nullptr;
    PRUint32 length = 0;
    // Starts at -1 so that the 0 expected below can only come from ExecPipe having written the
    // exit status.
    PRInt32 status = -1;
    ASSERT_EQ(NS_OK, service->ExecPipe(command.c_str(), PR_FALSE, nullptr, nullptr, 0, nullptr, 0, &output, &length,
                                       nullptr, nullptr, &status));
    // Built with the length, so a NUL in the output would not cut the comparison short.
    EXPECT_EQ(expected, std::string(output, length));
    // The output buffer belongs to the caller and is released with the allocator of the interface.
    nsMemory::Free(output);
    EXPECT_EQ(0, status);
  }
}

// ---------------------------------------------------------------------------------------
// The transport's header search: whatever the child writes, the header processor gets a
// head of the output and the listener the rest, or, when the processor refuses, the
// listener gets every byte.

class HeaderProcessor final : public nsIPipeTransportHeaders {
 public:
  // Reference counting is the thread-safe kind because the transport may hold and call the
  // processor from a thread other than the test's.
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit HeaderProcessor(nsresult result) : mResult(result) {}
  // Records the bytes and answers with the result chosen in the constructor, which decides whether
  // the transport treats the head as taken. The calls are counted apart from the bytes because an
  // empty head adds nothing to mHeaders but is still a call. The content length is left untouched.
  NS_IMETHOD ParseMimeHeaders(const char* headers, PRUint32 count, PRInt32*) override {
    std::lock_guard<std::mutex> hold(mLock);
    mHeaders.append(headers, count);
    ++mCalls;
    return mResult;
  }
  // Returns a copy made under the lock, so the caller can use it after the lock is released.
  std::string Headers() {
    std::lock_guard<std::mutex> hold(mLock);
    return mHeaders;
  }
  int Calls() {
    std::lock_guard<std::mutex> hold(mLock);
    return mCalls;
  }

 private:
  ~HeaderProcessor() = default;
  // Needs no lock: it is set in the constructor and not changed afterwards. The lock covers
  // mHeaders and mCalls.
  nsresult mResult;
  std::mutex mLock;
  std::string mHeaders;
  int mCalls = 0;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(HeaderProcessor, nsIPipeTransportHeaders)

TEST_F(BadInputTest, TransportHeaderSearch) {
  struct Case {
    const char* name;
    std::string output;
    PRUint32 limit;
    size_t headerBytes;  // the head offered to the processor
  };
  // The head is 2046 + 1 + 1 = 2048 bytes. Its last newline must still be recognized as the end of
  // an empty line, though the newline before it was handled earlier.
  const std::string blockAtChunkEnd = std::string(2046, 'h') + "\n" + "\nbody";  // the empty line in the next read
  // The head runs through the empty line, or up to the limit if that comes first. "Content-Type:
  // text/plain" is 24 bytes and two CR LF make 28. In "A: b\n\nbody" with limit 5 the second
  // newline is byte 6, so the head is cut to 5. In the row with lone CRs the two CRs are plain
  // bytes, and the head reaches to the double newline: 4 + 2 + 4 + 2 = 12.
  const Case cases[] = {
      {"a header block", "Content-Type: text/plain\r\n\r\nbody", 4096, 28},
      {"a 1 MiB line and no empty line", std::string(kMiB, 'x'), 4096, 4096},
      {"a header block larger than the limit", std::string(10000, 'h') + "\n\nbody", 4096, 4096},
      {"the empty line just past the limit", "A: b\n\nbody", 5, 5},
      {"NUL bytes in the block and the body", std::string("A: \0b\n\n\0body", 12), 4096, 7},
      {"the empty line's second newline in the next read", blockAtChunkEnd, 4096, 2048},
      {"CR alone ends no line", "A: b\r\rbody\n\nrest", 4096, 12},
      {"an empty line first", "\r\nbody", 4096, 2},
      {"nothing at all", "", 4096, 0},
  };
  for (const Case& c : cases) {
    // Each output runs with both answers of the processor, since they lead to different data for
    // the listener from the same head.
    for (nsresult result : {NS_OK, NS_ERROR_FAILURE}) {
      SCOPED_TRACE(std::string(c.name) + (result == NS_OK ? ", accepted" : ", refused"));
      std::string escaped;
      for (char ch : c.output) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", (unsigned char)ch);
        escaped += hex;
      }
      // The output goes through a file: a 1 MiB argument is more than a child may get.
      std::string path = qmsoak::TempDir::Get().Path() + "/../output.bin";
      FILE* file = fopen(path.c_str(), "wb");
      ASSERT_TRUE(file);
      // Written by size and in binary mode, so NUL bytes and line ends reach the child unchanged.
      fwrite(c.output.data(), 1, c.output.size(), file);
      fclose(file);
      nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID);
      const char* args[] = {path.c_str()};
      ASSERT_EQ(NS_OK, transport->Init("/bin/cat", args, 1, nullptr, 0, 0, nullptr, PR_FALSE, PR_FALSE, nullptr));
      transport->CloseStdin();
      nsCOMPtr<HeaderProcessor> processor = new HeaderProcessor(result);
      // The processor and the limit are set before AsyncRead, which is what starts delivery. Set
      // later, they could miss the beginning of the output.
      transport->SetHeaderProcessor(processor);
      transport->SetHeadersMaxSize(c.limit);
      nsCOMPtr<Collector> collector = new Collector();
      nsCOMPtr<nsIRequest> request;
      ASSERT_EQ(NS_OK, transport->AsyncRead(collector, nullptr, 0, 0, 0, getter_AddRefs(request)));
      // The stop notification marks the end of the data, so the collector and the processor are
      // compared only after it.
      EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return collector->Stopped(); }));
      EXPECT_EQ(NS_OK, transport->Terminate());
      remove(path.c_str());
      // Exactly one call, also for the child that writes nothing: there the processor is offered
      // an empty head.
      EXPECT_EQ(1, processor->Calls());
      std::string headers = processor->Headers();
      EXPECT_EQ(c.headerBytes, headers.size()) << Show(headers);
      EXPECT_EQ(c.output.substr(0, headers.size()), headers);
      // For the first row an accepted head of 28 bytes leaves "body" for the listener. When it is
      // refused the same 28 bytes have to be given back, and the listener gets all 32.
      std::string expected = result == NS_OK ? c.output.substr(headers.size()) : c.output;
      EXPECT_TRUE(collector->Data() == expected) << qmsoak::FirstDifference(collector->Data(), expected);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The MIME listener.

struct MimeOutcome {
  // downstream holds the bytes passed on to the next listener. The others are what the listener's
  // getters report after the stop.
  std::string headers, downstream, type, boundary, encoding;
  nsresult stopRv;
};

// Plays a whole request through a new listener: start, data in slices of at most 65536 bytes,
// stop. An empty input gives a start and a stop with no data call. Failures inside are recorded as
// expectations, and the outcome is returned in any case.
MimeOutcome RunMimeListener(const std::string& input, PRUint32 maxHeaderBytes, bool skipHeaders, bool decode) {
  nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
  nsCOMPtr<qmtest::RecordingListener> downstream = new qmtest::RecordingListener();
  nsCOMPtr<nsIQuilMimeListener> listener = do_CreateInstance(NS_QUILMIMELISTENER_CONTRACTID);
  EXPECT_EQ(NS_OK, listener->Init(downstream, nullptr, maxHeaderBytes, skipHeaders, PR_FALSE, decode));
  listener->OnStartRequest(request, nullptr);
  for (size_t at = 0; at < input.size(); at += 65536) {
    size_t n = std::min<size_t>(65536, input.size() - at);
    nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(input.data() + at, n);
    // The offset is the number of bytes delivered before this slice, as the stream listener
    // interface expects.
    EXPECT_EQ(NS_OK, listener->OnDataAvailable(request, nullptr, stream, (PRUint32)at, (PRUint32)n));
  }
  MimeOutcome outcome;
  // The getters are read after the stop, because a header block that never ends can only be judged
  // once it is known that no more data comes.
  outcome.stopRv = listener->OnStopRequest(request, nullptr, NS_OK);
  nsCString value;
  listener->GetHeaders(value);
  outcome.headers = value.Data();
  listener->GetContentType(value);
  outcome.type = value.Data();
  listener->GetContentBoundary(value);
  outcome.boundary = value.Data();
  listener->GetContentEncoding(value);
  outcome.encoding = value.Data();
  outcome.downstream = downstream->data;
  return outcome;
}

TEST_F(BadInputTest, MimeListener) {
  // The block is 8 + 20000 + 4 = 20012 bytes, too long for a limit of 16000 and short enough for
  // 32000. The same input can therefore show both outcomes.
  const std::string hugeBlock = "X-Long: " + std::string(20000, 'v') + "\r\n\r\nbody";
  const std::string line = std::string(kMiB, 'L');
  struct Case {
    const char* name;
    std::string input;
    PRUint32 maxHeaderBytes;
    std::string headers, type, boundary;
  };
  // Where headers is empty the listener found no usable block, and the input counts as body from
  // its first byte. This holds for a block over the limit, for one without an empty line and for a
  // line without end. Otherwise headers includes the closing empty line. An unterminated quoted
  // boundary runs to the end of its line, and a field name without a colon yields a block but no
  // type.
  const Case cases[] = {
      {"a header block larger than the limit: all of it is data", hugeBlock, 16000, "", "", ""},
      {"the same block with room for it", hugeBlock, 32000, hugeBlock.substr(0, hugeBlock.size() - 4), "", ""},
      {"a 1 MiB header line without end", line, 16000, "", "", ""},
      {"a 1 MiB body line", "Content-Type: text/plain\n\n" + line, 16000, "Content-Type: text/plain\n\n",
       "text/plain", ""},
      {"NUL bytes in a header", std::string("Content-Type: text/pl\0ain\n\n\0body", 33), 16000,
       std::string("Content-Type: text/pl\0ain\n\n", 27), std::string("text/pl\0ain", 11), ""},
      {"an unterminated quoted boundary", "Content-Type: multipart/mixed; boundary=\"abc def\n\nbody", 16000,
       "Content-Type: multipart/mixed; boundary=\"abc def\n\n", "multipart/mixed", "abc def"},
      {"a header block that never ends", "Content-Type: text/plain\nX: y\n", 16000, "", "", ""},
      {"a name without a colon", "Content-Type text/plain\n\nbody", 16000, "Content-Type text/plain\n\n", "", ""},
  };
  for (const Case& c : cases) {
    for (bool skipHeaders : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (skipHeaders ? ", headers taken off" : ", headers kept"));
      MimeOutcome outcome = RunMimeListener(c.input, c.maxHeaderBytes, skipHeaders, false);
      EXPECT_EQ(NS_OK, outcome.stopRv);
      // Show makes NUL bytes visible in the message and keeps long blocks short. It compares the
      // first part of the text and the total length.
      EXPECT_EQ(Show(c.headers), Show(outcome.headers));
      EXPECT_EQ(Show(c.type), Show(outcome.type));
      EXPECT_EQ(c.boundary, outcome.boundary);
      // With the headers taken off only a block that was recognized disappears. The 20016 byte
      // input at limit 16000 has none, so it arrives whole in both modes; at 32000 just "body"
      // remains.
      std::string expected = skipHeaders ? c.input.substr(c.headers.size()) : c.input;
      EXPECT_TRUE(outcome.downstream == expected) << qmsoak::FirstDifference(outcome.downstream, expected);
    }
  }
}

TEST_F(BadInputTest, MimeListenerDecodingBadBodies) {
  std::string base64Line, abc;
  // 262144 groups of four characters are exactly 1 MiB of encoded text, which decodes to 786432
  // bytes.
  for (int i = 0; i < 262144; ++i) {
    base64Line += "QUJD";  // "ABC" each, no line breaks
    abc += "ABC";
  }
  struct Case {
    const char* name;
    std::string encoding, body, decoded;
  };
  // Base64 skips characters outside its alphabet, so "QU", NUL, "JD" is still the group "QUJD". In
  // "QUJDRA" the last two characters hold 12 bits, enough for one whole byte, "D", which must come
  // out at the stop. Quoted-printable passes on an escape it cannot read as it stands, and drops
  // an equal sign that ends a line or the text as a soft break.
  const Case cases[] = {
      {"base64: a 1 MiB line", "base64", base64Line, abc},
      {"base64: NUL bytes and garbage between the groups", "base64", std::string("QU\0JD!!\n*QUJD", 13), "ABCABC"},
      {"base64: cut off inside a group", "base64", "QUJDRA", "ABCD"},
      {"quoted-printable: broken escapes", "quoted-printable", std::string("a=ZZb=\0c=4", 10),
       std::string("a=ZZb=\0c=4", 10)},
      {"quoted-printable: an equal sign that ends the text", "quoted-printable", "a=", "a"},
      {"quoted-printable: a 1 MiB soft-broken line", "quoted-printable", std::string(kMiB, 'q') + "=\r\nend",
       std::string(kMiB, 'q') + "end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = "Content-Transfer-Encoding: " + c.encoding + "\r\n\r\n" + c.body;
    // Headers are taken off and decoding is on, so downstream holds the decoded body alone and can
    // be compared directly.
    MimeOutcome outcome = RunMimeListener(input, 16000, true, true);
    EXPECT_EQ(NS_OK, outcome.stopRv);
    EXPECT_EQ(c.encoding, outcome.encoding);
    EXPECT_TRUE(outcome.downstream == c.decoded) << qmsoak::FirstDifference(outcome.downstream, c.decoded) << " "
                                                 << Show(outcome.downstream);
  }
}

// ---------------------------------------------------------------------------------------
// The filter listener.

TEST_F(BadInputTest, FilterListener) {
  const std::string line = std::string(kMiB, 'L');
  struct Case {
    const char* name;
    std::string input, start, end;
    bool mime;
    std::string section, endLine;
    nsresult stopRv;
  };
  // The MIME rows leave start and end empty: the first line serves as the delimiter, and the same
  // line with "--" after it ends the section. The line break in front of the end delimiter belongs
  // to the end line, so "part" arrives without it and endLine begins with it. Without an end
  // delimiter the stop fails, yet "part\r\nmore" has still been passed on, including the text that
  // might have been the start of a delimiter.
  const Case cases[] = {
      {"an end delimiter that never comes", "--b\r\npart\r\nmore", "", "", true, "part\r\nmore", "",
       NS_ERROR_FAILURE},
      {"a 1 MiB line in the section", "-----BEGIN PGP X\n" + line + "\n-----END PGP X\n", "-----BEGIN PGP ",
       "-----END PGP ", false, line, "\n-----END PGP X\n", NS_OK},
      {"a 1 MiB delimiter line", "--" + line + "\r\npart\r\n--" + line + "--\r\n", "", "", true, "part",
       "\r\n--" + line + "--\r\n", NS_OK},
      {"NUL bytes in the section and the delimiter line", std::string("--b\0x\npa\0rt\n--b\0x--\n", 21), "", "", true,
       std::string("pa\0rt", 5), std::string("\n--b\0x--\n", 9), NS_OK},
      {"a start delimiter that never comes", "no delimiters at all\n", "-----BEGIN PGP ", "-----END PGP ", false,
       "", "", NS_ERROR_FAILURE},
      {"only the start line", "-----BEGIN PGP X\n", "-----BEGIN PGP ", "-----END PGP ", false, "", "",
       NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<qmtest::StubRequest> request = new qmtest::StubRequest();
    nsCOMPtr<qmtest::RecordingListener> section = new qmtest::RecordingListener();
    nsCOMPtr<nsIPipeFilterListener> filter = do_CreateInstance(NS_PIPEFILTERLISTENER_CONTRACTID);
    ASSERT_EQ(NS_OK, filter->Init(section, nullptr, nsCString(c.start.c_str()), nsCString(c.end.c_str()), 0,
                                  PR_FALSE, c.mime, nullptr));
    filter->OnStartRequest(request, nullptr);
    // Slices of 4096 bytes make the 1 MiB lines and delimiters arrive in pieces, so a delimiter
    // has to be matched across calls.
    for (size_t at = 0; at < c.input.size(); at += 4096)
      EXPECT_EQ(NS_OK, filter->Write(c.input.data() + at, (PRUint32)std::min<size_t>(4096, c.input.size() - at),
                                     request, nullptr));
    // The request itself ends with NS_OK, so a failure here comes from the filter's own finding
    // that a delimiter was missing.
    EXPECT_EQ(c.stopRv, filter->OnStopRequest(request, nullptr, NS_OK));
    EXPECT_TRUE(section->data == c.section) << qmsoak::FirstDifference(section->data, c.section) << " "
                                            << Show(section->data);
    nsCString endLine;
    filter->GetEndLine(endLine);
    EXPECT_TRUE(endLine.Data() == c.endLine) << Show(endLine.Data());
  }
}

// ---------------------------------------------------------------------------------------
// The transfer codecs.

PRInt32 AppendBytes(const char* bytes, PRInt32 length, void* closure) {
  // The bytes are appended by length, as they may contain NULs. Both codecs use this as their
  // sink, with the output string as closure.
  static_cast<std::string*>(closure)->append(bytes, (size_t)length);
  return 0;
}

// Encodes the input in a single Write. The output is complete only after Destroy: 1 MiB is 3 *
// 349525 + 1 bytes, and the encoder cannot know that the one left over is the last until then.
std::string Encode(bool base64, const std::string& input) {
  std::string out;
  TransferEncoder* encoder =
      base64 ? TransferEncoder_NewBase64(AppendBytes, &out) : TransferEncoder_NewQuotedPrintable(AppendBytes, &out);
  EXPECT_GE(TransferEncoder_Write(encoder, input.data(), (PRInt32)input.size()), 0);
  EXPECT_GE(TransferEncoder_Destroy(encoder, PR_FALSE), 0);
  return out;
}

// Takes its input by value because the decoder wants a pointer to writable bytes; the caller's
// text stays as it was whatever happens to the copy.
std::string Decode(bool base64, std::string input) {
  std::string out;
  TransferDecoder* decoder =
      base64 ? TransferDecoder_NewBase64(AppendBytes, &out) : TransferDecoder_NewQuotedPrintable(AppendBytes, &out);
  EXPECT_GE(TransferDecoder_Write(decoder, &input[0], (PRInt32)input.size()), 0);
  // Ends the decoding before out is returned, so bytes still held back from an incomplete group or
  // escape are in the result.
  EXPECT_GE(TransferDecoder_Destroy(decoder, PR_FALSE), 0);
  return out;
}

// Counts the bytes between newlines without the CRs, so "ab\r\nabc" gives 3. A lone CR does not
// end a line here. The maximum is updated at each byte, so a last line without a newline counts
// too.
size_t LongestLine(const std::string& text) {
  size_t longest = 0, column = 0;
  for (char c : text) {
    if (c == '\n') {
      column = 0;
    } else if (c != '\r') {
      longest = std::max(longest, ++column);
    }
  }
  return longest;
}

TEST_F(BadInputTest, TransferCodecs) {
  struct Case {
    const char* name;
    std::string input;
  };
  // Each input strains a different rule: blanks before a line break and equal signs must be
  // escaped in quoted-printable, NULs and random bytes have no plain form, and lone CRs are line
  // ends of their own.
  const Case cases[] = {
      {"a 1 MiB line", std::string(kMiB, 'x')},
      {"1 MiB of NUL bytes", std::string(kMiB, '\0')},
      {"1 MiB of random bytes", qmsoak::RandomBytes(kMiB)},
      {"1 MiB of blanks before a line break", std::string(kMiB, ' ') + "\r\n"},
      {"1 MiB of equal signs", std::string(kMiB, '=')},
      {"lone CRs", std::string(1000, '\r')},
  };
  for (const Case& c : cases) {
    for (bool base64 : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (base64 ? ", base64" : ", quoted-printable"));
      std::string encoded = Encode(base64, c.input);
      // 76 characters is the MIME limit for encoded lines, and it holds for both encodings.
      EXPECT_LE(LongestLine(encoded), 76u) << "an encoded line is too long";
      EXPECT_EQ(std::string::npos, encoded.find('\0'));
      std::string decoded = Decode(base64, encoded);
      if (base64) {
        EXPECT_TRUE(decoded == c.input) << qmsoak::FirstDifference(decoded, c.input);
      } else {
        // Quoted-printable text comes back with its line ends (CR LF, CR or LF) as CR LF.
        std::string canonical;
        // Builds what quoted-printable should give back. A CR with an LF after it counts as one
        // line end, so the extra step skips the LF; otherwise "\r\n" would become two. A thousand
        // lone CRs become a thousand CR LF, 2000 bytes.
        for (size_t i = 0; i < c.input.size(); ++i) {
          if (c.input[i] == '\r' || c.input[i] == '\n') {
            canonical += "\r\n";
            if (c.input[i] == '\r' && i + 1 < c.input.size() && c.input[i + 1] == '\n') ++i;
          } else {
            canonical += c.input[i];
          }
        }
        EXPECT_TRUE(decoded == canonical) << qmsoak::FirstDifference(decoded, canonical);
      }
    }
  }
  // Hostile encoded text: decoding gives a bounded result and keeps what it cannot read.
  struct Garbage {
    const char* name;
    std::string text;
  };
  const Garbage garbage[] = {
      {"NUL bytes", std::string(kMiB, '\0')},
      {"a 1 MiB line of escape starts", std::string(kMiB, '=')},
      {"random bytes", qmsoak::RandomBytes(kMiB)},
  };
  // Unlike the rows above, this text was never encoded, so there is no original to compare with
  // and only the size is bounded.
  for (const Garbage& g : garbage) {
    for (bool base64 : {true, false}) {
      SCOPED_TRACE(std::string(g.name) + (base64 ? ", base64" : ", quoted-printable"));
      std::string decoded = Decode(base64, g.text);
      // Decoding cannot grow the text: base64 turns four characters into at most three bytes, a
      // quoted-printable escape turns three into one, and kept bytes stay one for one.
      EXPECT_LE(decoded.size(), g.text.size());
    }
  }
}

// ---------------------------------------------------------------------------------------
// Header parameters.

std::string Parameter(const std::string& value, const char* name) {
  // The value is passed as a C string, so whatever follows a NUL in it is not seen by the parser.
  char* found = GetHeaderParameter(value.c_str(), name, nullptr, nullptr);
  std::string result = found ? found : "<none>";
  // The returned string is allocated for the caller, who has to free it.
  PR_FREEIF(found);
  return result;
}

TEST_F(BadInputTest, HeaderParameters) {
  std::string manyPieces = "a/b";
  std::string joined;
  for (int i = 0; i < 20000; ++i) {
    // Numbered pieces of one parameter, as in "t*0=p; t*1=p", which the parser has to join into a
    // single value of 20000 characters.
    manyPieces += "; t*" + std::to_string(i) + "=p";
    joined += "p";
  }
  std::string manyParameters = "a/b";
  // The wanted parameter comes after all of these, so the search must pass over 20000 others to
  // reach it.
  for (int i = 0; i < 20000; ++i) manyParameters += "; x" + std::to_string(i) + "=v";
  manyParameters += "; boundary=last";
  struct Case {
    const char* name;
    std::string value;
    const char* parameter;
    std::string expected;
  };
  // An unclosed quoted value runs to the end of the field. A piece number that does not fit in 32
  // bits still joins after piece 0, giving "ab". Percent escapes that are cut off or have a wrong
  // digit are kept as text: "a%G0b" comes back unchanged.
  const Case cases[] = {
      {"a 1 MiB value", "multipart/mixed; boundary=" + std::string(kMiB, 'b'), "boundary", std::string(kMiB, 'b')},
      {"a 1 MiB quoted value that never closes", "multipart/mixed; boundary=\"" + std::string(kMiB, 'b'),
       "boundary", std::string(kMiB, 'b')},
      {"a NUL ends the field", std::string("a/b; boundary=ab\0cd", 19), "boundary", "ab"},
      {"20000 pieces", manyPieces, "t", joined},
      {"20000 other parameters first", manyParameters, "boundary", "last"},
      {"a piece number past 32 bits", "a/b; t*0=a; t*99999999999=b", "t", "ab"},
      {"a percent escape cut off", "a/b; t*=utf-8''ab%", "t", "ab%"},
      {"a percent escape that is no escape", "a/b; t*=utf-8''a%G0b", "t", "a%G0b"},
      {"a name and nothing else", "a/b; boundary", "boundary", ""},
      {"only separators", ";;;;;;;", "boundary", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got = Parameter(c.value, c.parameter);
    // EXPECT_TRUE with Show keeps the message short; EXPECT_EQ would print values of up to 1 MiB
    // in full.
    EXPECT_TRUE(got == c.expected) << Show(got) << " != " << Show(c.expected);
  }
}

// ---------------------------------------------------------------------------------------
// The pipe channel's header block.

TEST_F(BadInputTest, PipeChannelHeaderBlock) {
  struct Case {
    const char* name;
    std::string block;
    nsresult rv;
    std::string type;  // GetContentType afterwards
    PRInt32 length;
  };
  // A refused block must leave the length at -1, even where a good Content-Type came before the
  // bad line. The type then falls back to what the bytes look like: text/plain for text,
  // application/octet-stream for binary. A length counts only if the whole field is a number that
  // fits, so "12abc" is not read as 12.
  const Case cases[] = {
      {"a header block", "Content-Type: text/html\r\nContent-Length: 12\r\n\r\n", NS_OK, "text/html", 12},
      {"a space before the parameters", "Content-Type: text/html ; charset=utf-8\n\n", NS_OK, "text/html", -1},
      {"a 1 MiB header line", "X-Long: " + std::string(kMiB, 'v') + "\nContent-Type: text/plain\n\n", NS_OK,
       "text/plain", -1},
      {"a 1 MiB line and no empty line", std::string(kMiB, 'v'), NS_ERROR_FAILURE, "text/plain", -1},
      {"a NUL in the type", std::string("Content-Type: a\0b\n\n", 19), NS_OK, std::string("a\0b", 3), -1},
      {"a length that is no number", "Content-Type: text/plain\nContent-Length: 12abc\n\n", NS_ERROR_FAILURE,
       "text/plain", -1},
      {"a length past 32 bits", "Content-Type: text/plain\nContent-Length: 99999999999\n\n", NS_ERROR_FAILURE,
       "text/plain", -1},
      {"no content type", "Content-Length: 5\n\n", NS_ERROR_FAILURE, "text/plain", -1},
      {"a line that is no header", "Content-Type: text/plain\nnonsense\n\n", NS_ERROR_FAILURE, "text/plain", -1},
      {"a status line and nothing else", "HTTP/1.1 200 OK\r\n", NS_ERROR_FAILURE, "text/plain", -1},
      {"binary bytes", "\x89PNG\r\n\x1a\n\n\n", NS_ERROR_FAILURE, "application/octet-stream", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channel is used without being initialized, since parsing a block needs no running
    // transport. A new one for each row keeps the type and length of the last row out.
    nsCOMPtr<nsPipeChannel> channel = new nsPipeChannel();
    PRInt32 contentLength = -1;
    EXPECT_EQ(c.rv, channel->ParseMimeHeaders(c.block.data(), (PRUint32)c.block.size(), &contentLength));
    nsCString type;
    channel->GetContentType(type);
    EXPECT_EQ(Show(c.type), Show(type.Data()));
    // Starts at 0, a value no row expects, so a getter that did not write its result would be
    // noticed.
    PRInt32 length = 0;
    channel->GetContentLength(&length);
    EXPECT_EQ(c.length, length);
  }
}

// ---------------------------------------------------------------------------------------
// The verifier on malformed multipart/signed messages.

const char kSignature[] =
    "-----BEGIN PGP SIGNATURE-----\r\n\r\niHUEARYKAB0WIQ\r\n=abcd\r\n-----END PGP SIGNATURE-----\r\n";

// Puts the parts together into a mail with a preamble, the signed part and the signature part. The
// line break written after part belongs to the boundary and not to the signed text. The defaults
// make a well-formed message, so that a row can spoil one thing at a time; extraHeaders go before
// the main Content-Type.
std::string SignedMessage(const std::string& contentType, const std::string& part,
                          const std::string& signature = kSignature, const std::string& closing = "--sig--\r\n",
                          const std::string& extraHeaders = "") {
  return "From: a@example.org\r\n" + extraHeaders + "Content-Type: " + contentType + "\r\n\r\npreamble\r\n--sig\r\n" +
         part + "\r\n--sig\r\nContent-Type: application/pgp-signature\r\n\r\n" + signature + "\r\n" + closing;
}

TEST_F(BadInputTest, VerifierOnMalformedSignedMessages) {
  const std::string type = "multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=sig";
  // Ends with a line break of its own, which is part of the signed text. SignedMessage adds
  // another for the boundary, and the verifier must remove only that one.
  const std::string part = "Content-Type: text/plain\r\n\r\nHello\r\n";
  const std::string longLine = std::string(kMiB, '-');
  // An array, so that sizeof gives its full length including the NUL in the middle. Through a
  // plain pointer the value would end at "si.
  static const char kNulBoundary[] =
      "multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=\"si\0g\"";
  struct Case {
    const char* name;
    std::string message;
    bool finishes;         // reaches the engine's finish and the header sink
    std::string signedPart;  // for one that finishes: the part as the program must get it
  };
  // A message finishes only if its structure is clear from start to end. Those with a missing or
  // different closing boundary, repeated header fields, or a line that merely begins like the
  // boundary must never reach the engine's finish. In the row of hyphens the line gets "- " in
  // front, the escape that cleartext signing uses for lines beginning with a hyphen.
  const Case cases[] = {
      {"a well-formed message", SignedMessage(type, part), true, part},
      {"a header block past 16000 bytes", SignedMessage(type, part, kSignature, "--sig--\r\n",
                                                         "X-Long: " + std::string(20000, 'h') + "\r\n"),
       false, ""},
      {"a 1 MiB line of hyphens in the signed part", SignedMessage(type, "Content-Type: text/plain\r\n\r\n" + longLine),
       true, "Content-Type: text/plain\r\n\r\n- " + longLine},
      {"NUL bytes in the signed part", SignedMessage(type, std::string("A: b\r\n\r\nx\0y\r\n", 13)), true,
       std::string("A: b\r\n\r\nx\0y\r\n", 13)},
      {"a NUL in the boundary parameter",
       SignedMessage(std::string(kNulBoundary, sizeof kNulBoundary - 1), part),
       false, ""},
      {"an unterminated boundary quote",
       SignedMessage("multipart/signed; micalg=pgp-sha256; protocol=\"application/pgp-signature\"; boundary=\"sig",
                     part),
       true, part},
      {"no closing boundary", SignedMessage(type, part, kSignature, ""), false, ""},
      {"a closing boundary of another name", SignedMessage(type, part, kSignature, "--other--\r\n"), false, ""},
      {"a 1 MiB signature line", SignedMessage(type, part, "-----BEGIN PGP SIGNATURE-----\r\n" +
                                                             std::string(kMiB, 's') + "\r\n-----END PGP SIGNATURE-----\r\n"),
       true, part},
      {"a signature armor that never ends",
       SignedMessage(type, part, "-----BEGIN PGP SIGNATURE-----\r\n\r\nabc\r\n"), false, ""},
      {"a line in the signed part that only begins with the boundary",
       SignedMessage(type, part + "--sig-x\r\nContent-Type: application/pgp-signature\r\n\r\ninjected\r\n"), false,
       ""},
      {"two Content-Type fields at the top",
       SignedMessage(type, part, kSignature, "--sig--\r\n", "Content-Type: multipart/mixed; boundary=sig\r\n"), false,
       ""},
      {"two Content-Type fields in the signed part",
       SignedMessage(type, "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nHello\r\n"), false, ""},
      {"two MIME-Version fields in the signed part, lines ended by a CR alone",
       SignedMessage(type, "MIME-Version: 1.0\rMIME-Version: 1.0\rContent-Type: text/plain\r\rHello\r"), false, ""},
      {"headers only", "Content-Type: " + type + "\r\n\r\n", false, ""},
      {"an empty file", "", false, ""},
      {"1 MiB without a line break", std::string(kMiB, 'x'), false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The engine counts finishes, so it is reset for each row. The reset comes before the program
    // is set for the row.
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    std::string path = qmsoak::TempDir::Get().Path() + "/../message.eml";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_TRUE(file);
    fwrite(c.message.data(), 1, c.message.size(), file);
    fclose(file);
    nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(path.c_str()), getter_AddRefs(uri)));
    qmtest::ResultWindow window;
    {
      // The only reference held here is dropped right after Init, before the main loop runs. The
      // verifier therefore has to be kept alive by the load it started until the check is over.
      nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID);
      ASSERT_TRUE(verifier);
      // Init succeeds for each row, also the malformed ones, because the message is read later. A
      // refusal shows as a finish that never happens.
      EXPECT_EQ(NS_OK, verifier->Init(uri, window.window, nsCString("msg"), PR_TRUE, PR_FALSE));
    }
    qmtest::RunUntilIdle();
    // Removed only once the loop is idle, since the verifier reads the file while the loop runs.
    remove(path.c_str());
    EXPECT_EQ(c.finishes ? 1 : 0, TheTestEngine()->got.finishes);
    EXPECT_EQ(c.finishes, !window.sink->Results().empty()) << "the header sink hears only a finished check";
    if (c.finishes) {
      // The program gets the signed part in the cleartext signature format. The hash line follows
      // from micalg=pgp-sha256, and the CR LF after the part separates it from the signature.
      std::string expected = "-----BEGIN PGP SIGNED MESSAGE-----\r\nHash: SHA256\r\n\r\n" + c.signedPart + "\r\n";
      std::string input = TheTestEngine()->ProgramInput();
      // Only the beginning is compared, because the signature follows in the program's input. A
      // shorter input fails the comparison too.
      EXPECT_TRUE(input.compare(0, expected.size(), expected) == 0)
          << qmsoak::FirstDifference(input.substr(0, expected.size()), expected);
    }
  }
}

// ---------------------------------------------------------------------------------------
// The decryptor on malformed multipart/encrypted parts.

int CollectOutput(const char* buffer, PRInt32 size, void* closure) {
  // Appended by size, so NUL bytes in the plaintext survive. The decryptor gets this function and
  // the row's output string in Init.
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// Builds the two parts, version and data, without the outer message headers. The closing text
// begins with the line break that belongs to the boundary, so data keeps its own final line break.
std::string EncryptedBody(const std::string& data, const std::string& closing = "\r\n--enc--\r\n",
                          const std::string& versionHeaders = "Content-Type: application/pgp-encrypted\r\n") {
  return "--enc\r\n" + versionHeaders + "\r\nVersion: 1\r\n\r\n--enc\r\nContent-Type: application/octet-stream\r\n\r\n" +
         data + closing;
}

TEST_F(BadInputTest, DecryptorOnMalformedEncryptedParts) {
  const std::string armored = "-----BEGIN PGP MESSAGE-----\r\n\r\nhQEMA\r\n-----END PGP MESSAGE-----\r\n";
  const std::string dataHeaders = "Content-Type: application/octet-stream\r\n\r\n";
  const std::string longLine = std::string(kMiB, 'M');
  struct Case {
    const char* name;
    std::string body;
    nsresult rv;
    std::string fed;  // what the program gets (it echoes it back as the plaintext)
  };
  // The boundary is not given to the decryptor but taken from the first line, which the row with a
  // 1 MiB boundary uses. The program gets the second part with its headers, so fed begins with
  // dataHeaders wherever that part has any. The content of the version part does not matter for
  // the result, even with a 1 MiB header in it.
  const Case cases[] = {
      {"a well-formed part", EncryptedBody(armored), NS_OK, dataHeaders + armored},
      {"no closing boundary", EncryptedBody(armored, ""), NS_ERROR_FAILURE, ""},
      {"only one boundary", "--enc\r\n" + armored, NS_ERROR_FAILURE, ""},
      {"no boundary at all", armored, NS_ERROR_FAILURE, ""},
      {"a 1 MiB line in the encrypted data", EncryptedBody(longLine), NS_OK, dataHeaders + longLine},
      {"NUL bytes in the encrypted data", EncryptedBody(std::string("a\0b\0", 4)), NS_OK,
       dataHeaders + std::string("a\0b\0", 4)},
      {"a version part with a 1 MiB header", EncryptedBody(armored, "\r\n--enc--\r\n", "X: " + longLine + "\r\n"), NS_OK,
       dataHeaders + armored},
      {"a 1 MiB boundary line", "--" + longLine + "\r\nv\r\n--" + longLine + "\r\ndata\r\n--" + longLine + "--\r\n",
       NS_OK, "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TheTestEngine()->Reset();
    TheTestEngine()->set.program = {qmtest::ChildPath(), "echo"};
    TheTestEngine()->set.statusFlags = QP_STATUS_DECRYPTION_OKAY;  // the decryptor passes on only a decryption
    std::string output;
    nsCOMPtr<nsIQuilMimeDecrypt> decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID);
    ASSERT_TRUE(decryptor);
    ASSERT_EQ(NS_OK, decryptor->Init(PR_FALSE, PR_TRUE, CollectOutput, &output));
    // 10000 bytes at a time, so long lines and boundaries are split between calls. Each Write must
    // succeed, also for malformed bodies, because the missing boundary is known only at the end.
    for (size_t at = 0; at < c.body.size(); at += 10000)
      EXPECT_EQ(NS_OK, decryptor->Write(c.body.data() + at, (PRUint32)std::min<size_t>(10000, c.body.size() - at)));
    EXPECT_EQ(c.rv, decryptor->Finish(nullptr, nullptr));
    // For the refused rows fed is empty, so this also checks that no output was handed out before
    // the failure.
    EXPECT_TRUE(output == c.fed) << qmsoak::FirstDifference(output, c.fed) << " " << Show(output);
    EXPECT_EQ(c.rv == NS_OK ? 1 : 0, TheTestEngine()->got.finishes);
  }
}

// ---------------------------------------------------------------------------------------
// The host's MIME renderer on hostile messages: each ends with a clear result, whatever
// the split of its bytes.

int CollectRendered(const char* buffer, PRInt32 size, void* closure) {
  // Appended by size for the same reason as in the decryptor's collector: one row expects a NUL in
  // the rendered text.
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// levels multipart/mixed bodies one inside the other around inner.
std::string Nested(int levels, const std::string& inner) {
  std::string head, tail;
  for (int level = 0; level < levels; ++level) {
    std::string boundary = "n" + std::to_string(level);
    head += "Content-Type: multipart/mixed; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
    // The new closing line goes in front of the earlier ones, so the innermost multipart is closed
    // first. With two levels the head opens n0 and then n1, and the tail closes n1 and then n0.
    tail = "\r\n--" + boundary + "--\r\n" + tail;
  }
  return head + inner + tail;
}

TEST_F(BadInputTest, HostMimeRenderer) {
  const std::string mixed = "Content-Type: multipart/mixed; boundary=b\r\n\r\n";
  std::string manyParts = mixed;
  // Each part has an empty header block and the body "x". The line break after it belongs to the
  // next boundary, so the rendered text is 20000 times x with nothing between.
  for (int i = 0; i < 20000; ++i) manyParts += "--b\r\n\r\nx\r\n";
  manyParts += "--b--\r\n";
  struct Case {
    const char* name;
    std::string message;
    nsresult result;
    std::string output;  // compared when shorter than 1 KiB, else its length only
  };
  // A line break before a boundary is part of the boundary. In "\r\ndeep\r\n" the first break is
  // the empty header block and the last stays in the body, since Nested adds another for the
  // boundary. In the row with CRs alone, the first CR ends the boundary line, the next is the
  // empty header block, and of the 100000 that follow the last goes to the closing boundary,
  // leaving 99999.
  const Case cases[] = {
      {"20000 nested multiparts", Nested(20000, "\r\ndeep\r\n"), QH_ERROR_MIME_NESTED_TOO_DEEP, ""},
      {"nested as deep as allowed", Nested(QH_MIME_MAX_NESTING - 1, "\r\ndeep\r\n"), NS_OK, "deep\r\n"},
      {"20000 parts side by side", manyParts, NS_OK, std::string(20000, 'x')},
      {"a 1 MiB line in a part", mixed + "--b\r\n\r\n" + std::string(kMiB, 'l') + "\r\n--b--\r\n", NS_OK,
       std::string(kMiB, 'l')},
      {"a 1 MiB line of hyphens", mixed + "--b\r\n\r\n" + std::string(kMiB, '-') + "\r\n--b--\r\n", NS_OK,
       std::string(kMiB, '-')},
      {"a 1 MiB boundary", "Content-Type: multipart/mixed; boundary=" + std::string(kMiB, 'B') + "\r\n\r\n--" +
                               std::string(kMiB, 'B') + "\r\n\r\nin\r\n--" + std::string(kMiB, 'B') + "--\r\n",
       NS_OK, "in"},
      {"NUL bytes in a boundary line", mixed + std::string("--b\0\r\n--b\r\n\r\nx\0y\r\n--b--\r\n", 24), NS_OK,
       std::string("x\0y", 3)},
      {"CRs alone and 100000 of them", mixed + "--b\r\r" + std::string(100000, '\r') + "--b--\r", NS_OK,
       std::string(99999, '\r')},
      {"a header block of 100000 fields", mixed + "--b\r\n" + [] {
         // Built in place by a function called at once, which keeps the 100000 repeated fields
         // inside the table row.
         std::string fields;
         for (int i = 0; i < 100000; ++i) fields += "X-F: v\r\n";
         return fields;
       }() + "\r\nbody\r\n--b--\r\n",
       NS_OK, "body"},
      {"two Content-Type fields deep inside", Nested(50, "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nx"),
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"an empty message", "", NS_OK, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same message is fed whole, in 4096 byte pieces and in pieces of 7, which cut through
    // boundaries and CR LF pairs. The result may not depend on it. The added 1 makes the first
    // size cover the message in one call and keeps it above zero for the empty one.
    for (PRUint32 piece : {(PRUint32)c.message.size() + 1, 4096u, 7u}) {
      SCOPED_TRACE(piece);
      std::string output;
      qhMimeRenderer renderer;
      ASSERT_EQ(NS_OK, renderer.Begin(MimeOutputDisplay, CollectRendered, &output, nsCString(), nullptr));
      nsresult rv = NS_OK;
      // Stops at the first failed Write, so a message that was refused is not fed any further.
      for (size_t at = 0; at < c.message.size() && NS_SUCCEEDED(rv); at += piece)
        rv = renderer.Write(c.message.data() + at, (PRUint32)std::min<size_t>(piece, c.message.size() - at));
      // End is called after a failed Write as well. The first error counts: End's result is used
      // only if the writes went well, so a refusal for nesting cannot be replaced by a later one.
      nsresult endRv = renderer.End();
      if (NS_SUCCEEDED(rv)) rv = endRv;
      EXPECT_EQ(c.result, rv);
      if (c.output.size() < 1024) {
        EXPECT_EQ(Show(c.output), Show(output));
      } else {
        // Long output is compared in length and then byte for byte, with just the first difference
        // printed.
        EXPECT_EQ(c.output.size(), output.size());
        EXPECT_TRUE(output == c.output) << qmsoak::FirstDifference(output, c.output);
      }
    }
  }
}

}  // namespace
