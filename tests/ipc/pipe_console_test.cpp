// The pipe console: the line buffer (wrapping, dropping old lines, NUL bytes, unread
// text), its pipe and reader thread fed by real children, its stream-listener face, and
// writers on several threads at once.
// test-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsMemory.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmsplit.h"

namespace {

// Fixture for all the tests here. The leak check in the base class needs the reader threads gone,
// so a test that opens a joinable console ends by joining it, and one that opens an unjoinable
// console calls Shutdown. A new test has to do the same.
class PipeConsoleTest : public qmtest::LeakCheckedTest {
 protected:
  // gtest runs this once, before the first test of the suite. The registration has to come first
  // because MakeConsole creates the console by contract ID.
  static void SetUpTestSuite() { qmtest::RegisterLibraryModule(); }

  nsCOMPtr<nsIPipeConsole> MakeConsole(PRInt32 rows, PRInt32 cols, bool joinable) {
    nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
    // gtest's fatal ASSERT macros only compile in functions returning void, so this records a
    // failure and goes on. The caller can therefore receive a null console, or one whose Open
    // failed.
    EXPECT_TRUE(console);
    if (console) {
      EXPECT_EQ(NS_OK, console->Open(rows, cols, joinable));
    }
    return console;
  }
};

// Takes ownership of text: it is copied first and then freed, so the caller must not use the
// pointer again. The copy stops at the first NUL, so output that may hold NULs goes through
// ByteData instead. A null pointer becomes "<null>", which shows up as a plain mismatch.
std::string TakeString(char* text) {
  std::string s = text ? text : "<null>";
  nsMemory::Free(text);
  return s;
}

std::string Data(nsIPipeConsole* console) {
  char* text = nullptr;
  EXPECT_EQ(NS_OK, console->GetData(&text));
  return TakeString(text);
}

// Reading has a side effect: the text returned here counts as read, and a second call gives only
// what was written since.
std::string NewData(nsIPipeConsole* console) {
  char* text = nullptr;
  EXPECT_EQ(NS_OK, console->GetNewData(&text));
  return TakeString(text);
}

// Builds the string from the returned count, so embedded NULs survive. The buffer must also carry
// a terminator just past the counted bytes, and that check has to run before the buffer is freed.
std::string ByteData(nsIPipeConsole* console) {
  PRUint32 count = 0;
  char* bytes = nullptr;
  EXPECT_EQ(NS_OK, console->GetByteData(&count, &bytes));
  std::string s(bytes, count);
  EXPECT_EQ('\0', bytes[count]);
  nsMemory::Free(bytes);
  return s;
}

// Closes the console's own write end (joinable consoles) and waits for the reader, so
// the reader thread is gone before the leak check.
void Finish(nsIPipeConsole* console) { EXPECT_EQ(NS_OK, console->Join()); }

// One input with the buffer it must leave behind. rows limits the complete lines kept; an
// unfinished last line is kept in addition. cols is the wrapping width, with 0 for no wrapping.
// overflowed tells whether old lines were dropped, not whether a line was wrapped.
struct BufferCase {
  const char* name;
  PRInt32 rows;
  PRInt32 cols;
  std::string input;
  std::string expected;
  bool overflowed;
};

// Example with 2 rows and width 3: "abcdefghij" wraps into "abc", "def", "ghi" and the unfinished
// "j". That makes three complete lines, so "abc" is dropped and "def\nghi\nj" remains. Inputs
// holding a NUL pass an explicit length to std::string, since the literal alone would be cut at
// the NUL.
const BufferCase kBufferCases[] = {
    {"keeps the last rows", 3, 0, "a\nb\nc\nd\n", "b\nc\nd\n", true},
    {"incomplete line is kept beside the rows", 2, 0, "a\nb\nc\nde", "b\nc\nde", true},
    {"wraps at the width", 10, 3, "abcdefg", "abc\ndef\ng", false},
    {"width 1 counts as 3", 10, 1, "abcdefg", "abc\ndef\ng", false},
    {"width 2 counts as 3", 10, 2, "abcd", "abc\nd", false},
    {"a line of exactly the width is not wrapped", 10, 3, "abc\n", "abc\n", false},
    {"wrapped lines count as rows", 2, 3, "abcdefghij", "def\nghi\nj", true},
    {"carriage returns are ordinary bytes", 10, 3, "ab\rcd\n", "ab\r\ncd\n", false},
    {"no wrapping with width 0", 1, 0, std::string(200, 'x'), std::string(200, 'x'), false},
    {"NUL bytes are kept", 10, 0, std::string("a\0b\n", 4), std::string("a\0b\n", 4), false},
    {"one row", 1, 0, "1\n2\n3\n4\n5", "4\n5", true},
};

TEST_F(PipeConsoleTest, LineBufferAtEverySplit) {
  for (const BufferCase& c : kBufferCases) {
    // The result must not depend on how the input is cut up: a line, or a wrap position, may fall
    // across two WriteBuf calls. Each plan gets a fresh console because both the text and the
    // overflow flag carry over between writes.
    for (const qmtest::SplitPlan& plan : qmtest::Plans(c.input.size())) {
      SCOPED_TRACE(std::string(c.name) + ", " + plan.name);
      nsCOMPtr<nsIPipeConsole> console = MakeConsole(c.rows, c.cols, true);
      size_t at = 0;
      for (size_t length : plan.pieceLengths) {
        EXPECT_EQ(NS_OK, console->WriteBuf(c.input.data() + at, (PRUint32)length));
        at += length;
      }
      EXPECT_EQ(qmtest::Printable(c.expected), qmtest::Printable(ByteData(console)));
      PRBool overflowed = PR_FALSE;
      EXPECT_EQ(NS_OK, console->GetOverflowed(&overflowed));
      EXPECT_EQ(c.overflowed, (bool)overflowed);
      Finish(console);
    }
  }
}

TEST_F(PipeConsoleTest, UnreadTextIsHandedOutOnce) {
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(3, 0, true);
  // Starts as true so that the false expected below can only come from the getter.
  PRBool hasNew = PR_TRUE;
  EXPECT_EQ(NS_OK, console->GetHasNewData(&hasNew));
  EXPECT_FALSE(hasNew);
  EXPECT_EQ(NS_OK, console->Write("one\ntwo\n"));
  EXPECT_EQ(NS_OK, console->GetHasNewData(&hasNew));
  EXPECT_TRUE(hasNew);
  EXPECT_EQ("one\ntwo\n", NewData(console));
  EXPECT_EQ("", NewData(console));
  EXPECT_EQ(NS_OK, console->Write("three\n"));
  EXPECT_EQ("three\n", NewData(console));
  EXPECT_EQ("one\ntwo\nthree\n", Data(console));
  EXPECT_EQ("", NewData(console));
  // Dropping old lines caps the unread count to what is left: all of it is new.
  EXPECT_EQ(NS_OK, console->Write("four\nfive\nsix\nseven\n"));
  // Twenty unread bytes were added to text already read, making seven lines. Only three rows stay,
  // "five", "six" and "seven", which is 15 bytes, so the unread count must shrink from 20 to 15.
  EXPECT_EQ("five\nsix\nseven\n", NewData(console));
  // An empty text changes nothing.
  EXPECT_EQ(NS_OK, console->Write(""));
  EXPECT_EQ(NS_OK, console->GetHasNewData(&hasNew));
  EXPECT_FALSE(hasNew);
  Finish(console);
}

TEST_F(PipeConsoleTest, NulBytesShowAsZeroInTextButNotInBytes) {
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(10, 0, true);
  const char bytes[] = {'a', '\0', 'b', '\n', '\0'};
  // The array has no implicit terminator, so sizeof is exactly 5 and the last byte is a NUL that
  // belongs to the data.
  EXPECT_EQ(NS_OK, console->WriteBuf(bytes, sizeof bytes));
  EXPECT_EQ("a0b\n0", Data(console));
  EXPECT_EQ(std::string(bytes, sizeof bytes), ByteData(console));
  // GetByteData marks everything as read.
  EXPECT_EQ(NS_OK, console->Write("x"));
  // ByteData returns the whole buffer again, not only the new "x", yet it still uses up the unread
  // text, as the empty NewData after it shows.
  EXPECT_EQ(std::string(bytes, sizeof bytes) + "x", ByteData(console));
  EXPECT_EQ("", NewData(console));
  Finish(console);
}

TEST_F(PipeConsoleTest, NullArgumentsAndBadSizes) {
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID);
  ASSERT_TRUE(console);
  // A rejected size leaves the console unopened, which the checks at the end of this test rely on.
  EXPECT_EQ(NS_ERROR_FAILURE, console->Open(-1, 80, PR_TRUE));
  EXPECT_EQ(NS_ERROR_FAILURE, console->Open(5, -1, PR_TRUE));
  PRUint32 count;
  char* text;
  PRFileDesc* fd;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, console->GetNewData(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, console->GetData(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, console->GetByteData(nullptr, &text));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, console->GetByteData(&count, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, console->GetFileDesc(nullptr));
  // Before Open: nothing is stored and there is no pipe.
  EXPECT_EQ(NS_OK, console->Write("lost\n"));
  EXPECT_EQ("", Data(console));
  EXPECT_EQ(NS_ERROR_FAILURE, console->GetFileDesc(&fd));
}

TEST_F(PipeConsoleTest, ShutdownEmptiesTheConsoleAndClosesItsPipe) {
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(5, 0, false);
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(NS_OK, console->GetFileDesc(&fd));
  EXPECT_NE(nullptr, fd);
  EXPECT_EQ(NS_OK, console->Write("text\n"));
  EXPECT_EQ(NS_OK, console->Shutdown());
  EXPECT_EQ("", Data(console));
  // After Shutdown a write still reports success, but the text is discarded.
  EXPECT_EQ(NS_OK, console->Write("more\n"));
  EXPECT_EQ("", Data(console));
  EXPECT_EQ(NS_ERROR_FAILURE, console->GetFileDesc(&fd));
  // A repeated Shutdown is accepted.
  EXPECT_EQ(NS_OK, console->Shutdown());
  // The unjoinable reader ends on its own once its pipe has no writer; the leak check
  // waits for it.
}

TEST_F(PipeConsoleTest, JoinRules) {
  nsCOMPtr<nsIPipeConsole> unjoinable = MakeConsole(5, 0, false);
  PRBool joinable = PR_TRUE;
  EXPECT_EQ(NS_OK, unjoinable->GetJoinable(&joinable));
  EXPECT_FALSE(joinable);
  // Join is refused for an unjoinable console, so Finish can't be used on one; Shutdown is the way
  // to end it.
  EXPECT_EQ(NS_ERROR_FAILURE, unjoinable->Join());
  EXPECT_EQ(NS_OK, unjoinable->Shutdown());

  nsCOMPtr<nsIPipeConsole> console = MakeConsole(5, 0, true);
  EXPECT_EQ(NS_OK, console->GetJoinable(&joinable));
  EXPECT_TRUE(joinable);
  EXPECT_EQ(NS_OK, console->Write("kept\n"));
  EXPECT_EQ(NS_OK, console->Join());
  // Joining twice is allowed, so a test may join early and still call Finish.
  EXPECT_EQ(NS_OK, console->Join());
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, console->GetFileDesc(&fd));
  // The text stays readable after the join.
  EXPECT_EQ("kept\n", Data(console));
}

// Starts the test child with its standard error on fd and reaps it.
void RunChildWithStderr(PRFileDesc* fd, std::vector<std::string> modes) {
  // modes was passed by value, so putting the program path in front as argv[0] leaves the caller's
  // list alone.
  modes.insert(modes.begin(), qmtest::ChildPath());
  qmtest::CStrings argv(modes);
  IPCProcess* process = IPC_CreateProcess(nullptr, argv.Get(), nullptr, nullptr, nullptr, nullptr, fd);
  // A fatal failure here leaves only this helper; the calling test carries on.
  ASSERT_NE(nullptr, process);
  PRInt32 exitCode = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(process, &exitCode));
  EXPECT_EQ(0, exitCode);
}

TEST_F(PipeConsoleTest, ChildrenWriteThroughThePipe) {
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(500, 80, true);
  PRFileDesc* fd = nullptr;
  ASSERT_EQ(NS_OK, console->GetFileDesc(&fd));
  // The child receives a backslash and an n as two characters, and the expected text below has a
  // real newline in their place.
  RunChildWithStderr(fd, {"stderr", "first line\\n"});
  RunChildWithStderr(fd, {"stderr", std::string(5000, 'x'), "--", "stderr", "\\nlast\\n"});
  // Join closes the console's own end and waits until the reader has everything.
  EXPECT_EQ(NS_OK, console->Join());
  std::string expected = "first line\n";
  // 5000 / 80 gives 62 full lines, and the remaining 40 characters share their line with the
  // newline that starts "\nlast\n". This is about 65 lines in all, well under the 500 rows, so
  // nothing is dropped.
  for (int i = 0; i < 5000 / 80; ++i) expected += std::string(80, 'x') + "\n";
  expected += std::string(5000 % 80, 'x') + "\nlast\n";
  EXPECT_EQ(expected, Data(console));
}

// A stream listener's input: more than one read's worth, in one call.
class StringStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit StringStream(std::string data, nsresult failWith = NS_OK) : mData(std::move(data)), mFail(failWith) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* count) override {
    *count = (PRUint32)(mData.size() - mAt);
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    // Any value other than NS_OK, which is zero, fails every read before the buffer or *read is
    // touched.
    if (mFail) return mFail;
    *read = std::min<PRUint32>(count, (PRUint32)(mData.size() - mAt));
    memcpy(buffer, mData.data() + mAt, *read);
    mAt += *read;
    // Records the size asked for, not the size delivered, so the test can check the console's read
    // size even when the last piece is shorter.
    maxRead = std::max(maxRead, count);
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }
  PRUint32 maxRead = 0;

 private:
  // Private, so an instance can't live on the stack: it is deleted by its last Release, and the
  // tests hold it in an nsCOMPtr.
  ~StringStream() = default;
  std::string mData;
  size_t mAt = 0;
  nsresult mFail;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(StringStream, nsIInputStream)

class RecordingObserver final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* context) override {
    starts++;
    lastContext = context;
    return NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* context, nsresult status) override {
    stops++;
    lastContext = context;
    lastStatus = status;
    return NS_OK;
  }
  int starts = 0, stops = 0;
  // Holds no reference. It is for comparing identity only and must not be dereferenced.
  nsISupports* lastContext = nullptr;
  nsresult lastStatus = NS_OK;

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingObserver, nsIRequestObserver)

TEST_F(PipeConsoleTest, StreamListenerFace) {
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(100, 0, true);
  // With no observer registered, both notifications simply succeed.
  EXPECT_EQ(NS_OK, console->OnStartRequest(nullptr, nullptr));
  EXPECT_EQ(NS_OK, console->OnStopRequest(nullptr, nullptr, NS_OK));

  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  nsCOMPtr<nsISupports> context = new RecordingObserver();
  EXPECT_EQ(NS_OK, console->Observe(observer, context));
  // A different object from context, so the pointer checks prove that the observer gets the
  // context given to Observe and not the one passed with the request.
  nsCOMPtr<nsISupports> callerContext = new RecordingObserver();
  EXPECT_EQ(NS_OK, console->OnStartRequest(nullptr, callerContext));
  EXPECT_EQ(1, observer->starts);
  EXPECT_EQ(context.get(), observer->lastContext);

  std::string data;
  for (int i = 0; i < 300; ++i) data += "line " + std::to_string(i) + "\n";
  nsCOMPtr<StringStream> stream = new StringStream(data);
  EXPECT_EQ(NS_OK, console->OnDataAvailable(nullptr, callerContext, stream, 0, (PRUint32)data.size()));
  EXPECT_EQ(1024u, stream->maxRead);
  EXPECT_EQ(0, observer->stops);
  std::string expected;
  for (int i = 200; i < 300; ++i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(expected, Data(console));

  nsCOMPtr<StringStream> failing = new StringStream("x", NS_ERROR_NOT_AVAILABLE);
  // The stream's own error code must come back unchanged.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, console->OnDataAvailable(nullptr, callerContext, failing, 0, 1));

  EXPECT_EQ(NS_OK, console->OnStopRequest(nullptr, callerContext, NS_BINDING_ABORTED));
  EXPECT_EQ(1, observer->stops);
  EXPECT_EQ(context.get(), observer->lastContext);
  EXPECT_EQ(NS_BINDING_ABORTED, observer->lastStatus);
  // A null observer ends the forwarding, so the start count stays at 1 below.
  EXPECT_EQ(NS_OK, console->Observe(nullptr, nullptr));
  EXPECT_EQ(NS_OK, console->OnStartRequest(nullptr, callerContext));
  EXPECT_EQ(1, observer->starts);
  Finish(console);
}

TEST_F(PipeConsoleTest, WritersOnSeveralThreadsAtOnce) {
  const int kThreads = 4, kLines = 500;
  // Room for all 2000 lines plus ten spare. With fewer rows, old lines could be dropped before
  // they are read and the count at the end would fail.
  nsCOMPtr<nsIPipeConsole> console = MakeConsole(kThreads * kLines + 10, 0, true);
  PRFileDesc* fd = nullptr;
  ASSERT_EQ(NS_OK, console->GetFileDesc(&fd));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it. console can be captured by reference
    // because the threads are joined before it goes out of scope.
    threads.emplace_back([&console, fd, t] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "t" + std::to_string(t) + " " + std::to_string(i) + "\n";
        // Odd lines go straight into the buffer while even ones travel through the pipe and the
        // reader thread, so both routes compete for the same buffer.
        if (i % 2) {
          console->WriteBuf(line.data(), (PRUint32)line.size());
        } else {
          IPC_Write(fd, line.data(), (PRInt32)line.size());
        }
      }
    });
  }
  // Meanwhile the main thread reads.
  std::string seen;
  // Each call hands out only unread text, so the pieces joined in order give everything exactly
  // once.
  for (int i = 0; i < 100; ++i) seen += NewData(console);
  // The writers must finish before the console's Join, which closes the write end they use through
  // fd. Only after that Join has the reader delivered everything, so the last NewData comes after
  // both.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(NS_OK, console->Join());
  seen += NewData(console);
  int lines = 0;
  // Counting newlines works even if text from the two routes is mixed within a line.
  for (char c : seen) lines += c == '\n';
  EXPECT_EQ(kThreads * kLines, lines);
  // Starting at 1 and stepping by 98 keeps i odd (1, 99, 197, up to 491), so only lines sent by
  // WriteBuf are searched for as a whole.
  for (int t = 0; t < kThreads; ++t)
    for (int i = 1; i < kLines; i += 98)  // lines written whole by WriteBuf
      EXPECT_NE(std::string::npos, seen.find("t" + std::to_string(t) + " " + std::to_string(i) + "\n"));
}

}  // namespace
