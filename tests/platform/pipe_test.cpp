// In-process pipes: blocking and non-blocking ends, closes that wake the other end,
// interrupts that end a wait, readiness callbacks (on the writer's thread, at once, posted
// to a queue, served by a loop when they register again), partial segment writers and
// readers, and large transfers between threads with every byte checked.
// test-labels: threaded
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "nsIAsyncStream.h"
#include "nsIThread.h"

namespace {

// Limit for waiting on a posted callback: one that never arrives makes the wait fail instead of
// hanging the test run.
const PRIntervalTime kLong = PR_SecondsToInterval(20);

// The function is moved into the runnable, but the lambdas the tests pass capture locals by
// reference, so a test has to Join the thread before those locals go away. Join is also what makes
// plain results such as rv and got readable afterwards without atomics. The check is an EXPECT
// because gtest's ASSERT macros need a function returning void.
template <class F>
nsCOMPtr<nsIThread> StartThread(F function) {
  nsCOMPtr<nsIThread> thread;
  EXPECT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), NS_NewRunnableFunction(std::move(function))));
  return thread;
}

// Owns one reference to each end. Setting a member to null lets that end go without a Close call,
// which several tests use as a second way of ending a pipe.
struct Pipe {
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
};

// The room of a pipe is segmentSize times segmentCount, so 5 and 3 give 15 bytes. Passing 0 for
// both selects the defaults, which the first test measures as 65536 bytes.
Pipe MakePipe(bool nonBlockingIn, bool nonBlockingOut, PRUint32 segmentSize = 0, PRUint32 segmentCount = 0) {
  Pipe p;
  EXPECT_EQ(NS_OK, NS_NewPipe2(getter_AddRefs(p.in), getter_AddRefs(p.out), nonBlockingIn, nonBlockingOut,
                               segmentSize, segmentCount));
  return p;
}

// Byte i of a test stream.
char Pattern(std::uint64_t i) { return char((i * 131 + (i >> 9)) & 0xff); }

// Makes a single Write call and hands back its count even when the call fails, since a blocked
// write that is cut short can have placed some bytes first. The count starts at 0, so a failure
// that leaves it alone reads as nothing written.
nsresult WriteString(nsIOutputStream* out, const std::string& text, PRUint32* written = nullptr) {
  PRUint32 count = 0;
  nsresult rv = out->Write(text.data(), PRUint32(text.size()), &count);
  if (written) *written = count;
  return rv;
}

// Makes a single Read call, so the result may be shorter than max. An empty string can mean a
// failure or the end of the stream; callers that care pass rv, which is NS_OK at the end of the
// stream and an error code otherwise.
std::string ReadUpTo(nsIInputStream* in, PRUint32 max, nsresult* rv = nullptr) {
  std::string buffer(max, '\0');
  PRUint32 read = 0;
  nsresult result = in->Read(&buffer[0], max, &read);
  if (rv) *rv = result;
  buffer.resize(NS_SUCCEEDED(result) ? read : 0);
  return buffer;
}

// The flag says that the thread has begun, not that it has reached its blocking call. Tests that
// need it asleep in the pipe follow this with SettleBriefly.
void WaitUntil(const std::atomic<bool>& flag) {
  while (!flag) PR_Sleep(PR_MillisecondsToInterval(1));
}

// Lets a test see that a thread is asleep in a pipe wait before it acts.
void SettleBriefly() { PR_Sleep(PR_MillisecondsToInterval(30)); }

// Counts readiness calls for either end and records the thread they came on, then hands over to an
// optional function. Reference counting is thread-safe because a callback registered without a
// target can run on another thread than the one that created it.
class Callback final : public nsIInputStreamCallback, public nsIOutputStreamCallback {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* stream) override {
    // The thread is stored before the count goes up, so whoever sees the new count also sees the
    // thread belonging to it.
    inputThread = PR_GetCurrentThread();
    ++inputCalls;
    return onInput ? onInput(stream) : NS_OK;
  }
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* stream) override {
    outputThread = PR_GetCurrentThread();
    ++outputCalls;
    return onOutput ? onOutput(stream) : NS_OK;
  }
  // Atomic because the test thread may read these while a writer thread is inside a callback.
  std::atomic<int> inputCalls{0}, outputCalls{0};
  std::atomic<PRThread*> inputThread{nullptr}, outputThread{nullptr};
  // Plain function pointers accept only lambdas without captures, so the handlers reach their
  // state through globals or statics. They are not atomic and have to be set before the callback
  // is registered.
  nsresult (*onInput)(nsIAsyncInputStream*) = nullptr;
  nsresult (*onOutput)(nsIAsyncOutputStream*) = nullptr;

 private:
  // Private, so the object can't live on the stack or be deleted directly; Release destroys it.
  ~Callback() = default;
};
// Both interfaces derive from nsISupports, which makes a direct cast to it ambiguous. The last
// entry settles it by going through nsIInputStreamCallback.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Callback, NS_QI_ENTRY(Callback, nsIInputStreamCallback),
                                   NS_QI_ENTRY(Callback, nsIOutputStreamCallback),
                                   NS_QI_ENTRY_VIA(Callback, nsISupports, nsIInputStreamCallback))

TEST(PipeTest, EndsReportTheirModeAndTheDefaultsHold64KiB) {
  struct Case {
    const char* name;
    bool nonBlockingIn, nonBlockingOut;
  } cases[] = {{"both blocking", false, false},
               {"non-blocking input", true, false},
               {"non-blocking output", false, true},
               {"both non-blocking", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p = MakePipe(c.nonBlockingIn, c.nonBlockingOut);
    PRBool nb = PR_FALSE;
    EXPECT_EQ(NS_OK, p.in->IsNonBlocking(&nb));
    EXPECT_EQ(c.nonBlockingIn, bool(nb));
    EXPECT_EQ(NS_OK, p.out->IsNonBlocking(&nb));
    EXPECT_EQ(c.nonBlockingOut, bool(nb));
    // A blocking writer is left out here: 70000 bytes do not fit in 65536, and with nobody
    // reading, its Write would never return.
    if (c.nonBlockingOut) {
      // 16 segments of 4096 bytes: a non-blocking writer places exactly that much.
      std::string big(70000, 'x');
      PRUint32 written = 0;
      EXPECT_EQ(NS_OK, WriteString(p.out, big, &written));
      EXPECT_EQ(65536u, written);
      // A write that places some bytes succeeds with a short count. Would-block is kept for a
      // write that finds no room at all, and then the count is 0.
      EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, WriteString(p.out, "y", &written));
      EXPECT_EQ(0u, written);
      PRUint32 available = 0;
      EXPECT_EQ(NS_OK, p.in->Available(&available));
      EXPECT_EQ(65536u, available);
    }
  }
  nsCOMPtr<nsIAsyncInputStream> in;
  nsCOMPtr<nsIAsyncOutputStream> out;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, NS_NewPipe2(nullptr, getter_AddRefs(out), PR_FALSE, PR_FALSE, 0, 0));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, NS_NewPipe2(getter_AddRefs(in), nullptr, PR_FALSE, PR_FALSE, 0, 0));
}

TEST(PipeTest, BytesComeOutInOrderAcrossSegmentsAndTheRingWraps) {
  Pipe p = MakePipe(true, true, 5, 3);  // 15 bytes of room
  std::string got;
  for (int round = 0; round < 20; ++round) {
    std::string chunk;
    // Numbering runs on across rounds (round 2 starts at byte 22), so the 220 bytes collected can
    // be checked as one stream.
    for (int i = 0; i < 11; ++i) chunk += Pattern(round * 11 + i);
    PRUint32 written = 0;
    ASSERT_EQ(NS_OK, WriteString(p.out, chunk, &written));
    ASSERT_EQ(11u, written);
    PRUint32 available = 0;
    ASSERT_EQ(NS_OK, p.in->Available(&available));
    ASSERT_EQ(11u, available);
    // Eleven bytes touch three 5-byte segments wherever they start. Taking 4 first leaves 7, which
    // is more than one segment holds, so the second read has to cross a boundary within one call.
    // Each round ends with the pipe empty, which is why the next 11 bytes fit.
    got += ReadUpTo(p.in, 4);
    got += ReadUpTo(p.in, 100);
  }
  ASSERT_EQ(220u, got.size());
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(Pattern(i), got[i]) << i;
  nsresult rv = NS_OK;
  // An empty pipe whose writer is still open must answer would-block. NS_OK with no bytes would
  // tell the reader that the stream had ended.
  EXPECT_EQ("", ReadUpTo(p.in, 10, &rv));
  EXPECT_EQ(NS_BASE_STREAM_WOULD_BLOCK, rv);
}

TEST(PipeTest, ClosesAreSeenByTheOtherEnd) {
  // The writer's close: what was written stays readable, then the end of stream.
  {
    Pipe p = MakePipe(false, false);
    ASSERT_EQ(NS_OK, WriteString(p.out, "tail"));
    ASSERT_EQ(NS_OK, p.out->Close());
    PRUint32 written = 1;
    EXPECT_EQ(NS_BASE_STREAM_CLOSED, WriteString(p.out, "more", &written));
    EXPECT_EQ(0u, written);
    PRUint32 available = 0;
    EXPECT_EQ(NS_OK, p.in->Available(&available));
    EXPECT_EQ(4u, available);
    EXPECT_EQ("tail", ReadUpTo(p.in, 100));
    nsresult rv = NS_ERROR_FAILURE;
    // The two calls tell the end differently: Read succeeds with 0 bytes, while Available fails
    // with NS_BASE_STREAM_CLOSED. Code that polls Available has to treat that failure as a normal
    // end.
    EXPECT_EQ("", ReadUpTo(p.in, 100, &rv));
    EXPECT_EQ(NS_OK, rv);
    EXPECT_EQ(NS_BASE_STREAM_CLOSED, p.in->Available(&available));
  }
  // A writer that closes with a failure: the reader gets it after the data.
  {
    Pipe p = MakePipe(false, false);
    ASSERT_EQ(NS_OK, WriteString(p.out, "ab"));
    ASSERT_EQ(NS_OK, p.out->CloseWithStatus(NS_ERROR_FILE_NOT_FOUND));
    EXPECT_EQ("ab", ReadUpTo(p.in, 100));
    nsresult rv = NS_OK;
    // With the two buffered bytes gone, the status given to CloseWithStatus replaces the usual
    // successful empty read, so a reader can tell a broken stream from a finished one.
    ReadUpTo(p.in, 100, &rv);
    EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, rv);
    PRUint32 available = 0;
    EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, p.in->Available(&available));
  }
  // The reader's close, and the reader's end let go: writes fail.
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "reader released" : "reader closed");
    Pipe p = MakePipe(false, false);
    ASSERT_EQ(NS_OK, WriteString(p.out, "unread"));
    if (drop)
      p.in = nullptr;
    else
      ASSERT_EQ(NS_OK, p.in->Close());
    PRUint32 written = 1;
    EXPECT_EQ(NS_BASE_STREAM_CLOSED, WriteString(p.out, "x", &written));
    EXPECT_EQ(0u, written);
    // These checks need the input pointer, which is null in the released case. Unlike a writer's
    // close, the reader's own close discards what was buffered: the 6 bytes of "unread" are no
    // longer counted or returned.
    if (!drop) {
      PRUint32 available = 0;
      EXPECT_EQ(NS_BASE_STREAM_CLOSED, p.in->Available(&available));
      nsresult rv = NS_ERROR_FAILURE;
      EXPECT_EQ("", ReadUpTo(p.in, 10, &rv));
      EXPECT_EQ(NS_OK, rv);
    }
  }
  // The writer's end let go: end of stream.
  {
    Pipe p = MakePipe(false, false);
    ASSERT_EQ(NS_OK, WriteString(p.out, "z"));
    p.out = nullptr;
    EXPECT_EQ("z", ReadUpTo(p.in, 10));
    nsresult rv = NS_ERROR_FAILURE;
    EXPECT_EQ("", ReadUpTo(p.in, 10, &rv));
    EXPECT_EQ(NS_OK, rv);
  }
}

TEST(PipeTest, BlockingReadWaitsForDataOrTheWritersClose) {
  for (bool closeInstead : {false, true}) {
    SCOPED_TRACE(closeInstead ? "close" : "data");
    Pipe p = MakePipe(false, false);
    std::atomic<bool> started{false};
    std::string got;
    nsresult rv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIThread> reader = StartThread([&] {
      started = true;
      // The request is for 100 bytes but 4 must be enough to end the wait: a blocking read waits
      // for something to arrive, not for a full buffer.
      got = ReadUpTo(p.in, 100, &rv);
    });
    WaitUntil(started);
    SettleBriefly();
    if (closeInstead)
      ASSERT_EQ(NS_OK, p.out->Close());
    else
      ASSERT_EQ(NS_OK, WriteString(p.out, "wake"));
    ASSERT_EQ(NS_OK, reader->Join());
    EXPECT_EQ(NS_OK, rv);
    EXPECT_EQ(closeInstead ? "" : "wake", got);
  }
}

TEST(PipeTest, BlockingWriteWaitsForRoomAndTakesEveryByte) {
  // Room for 32 bytes against a text of 1000, so the single Write has to sleep and resume many
  // times before it returns. Reads of 7 bytes do not line up with the 16-byte segments.
  Pipe p = MakePipe(false, false, 16, 2);
  std::string text;
  for (int i = 0; i < 1000; ++i) text += Pattern(i);
  std::atomic<bool> started{false};
  PRUint32 written = 0;
  nsresult rv = NS_ERROR_FAILURE;
  nsCOMPtr<nsIThread> writer = StartThread([&] {
    started = true;
    rv = WriteString(p.out, text, &written);
  });
  WaitUntil(started);
  std::string got;
  while (got.size() < text.size()) {
    nsresult readRv = NS_OK;
    got += ReadUpTo(p.in, 7, &readRv);
    ASSERT_EQ(NS_OK, readRv);
  }
  ASSERT_EQ(NS_OK, writer->Join());
  EXPECT_EQ(NS_OK, rv);
  // A blocking Write returns success only after placing the whole text, so one call reports all
  // 1000 bytes and not just the last portion.
  EXPECT_EQ(1000u, written);
  EXPECT_EQ(text, got);
}

TEST(PipeTest, ReadersCloseWakesABlockedWriter) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "reader released" : "reader closed");
    Pipe p = MakePipe(false, false, 8, 1);
    std::atomic<bool> started{false};
    PRUint32 written = 0;
    nsresult rv = NS_OK;
    // The writer thread works through this separate reference, so it does not touch p while p.in
    // is being cleared on the test thread.
    nsCOMPtr<nsIAsyncOutputStream> out = p.out;
    nsCOMPtr<nsIThread> writer = StartThread([&] {
      started = true;
      rv = WriteString(out, "0123456789abcdef", &written);
    });
    WaitUntil(started);
    SettleBriefly();
    if (drop)
      p.in = nullptr;
    else
      p.in->Close();
    ASSERT_EQ(NS_OK, writer->Join());
    EXPECT_EQ(NS_BASE_STREAM_CLOSED, rv);
    // The first 8 of the 16 bytes filled the pipe before the writer slept. The failure still
    // reports them, so a caller must look at the count even when the status is an error.
    EXPECT_EQ(8u, written);
  }
}

// A reader that waits for a batch still gets fewer bytes at the writer's close, and a
// batch beyond the pipe's room is cut to it, so a full pipe wakes the reader.
TEST(PipeTest, BatchReaderWakesForItsBatchOrTheClose) {
  EXPECT_EQ(NS_ERROR_INVALID_ARG, NS_SetPipeReadBatch(nullptr, 8));
  // With 16 bytes of room, a batch of 8 can be met as it stands, while 1000 could never be
  // buffered and relies on being cut to 16.
  for (PRUint32 batch : {8u, 1000u}) {
    for (bool closeInstead : {false, true}) {
      SCOPED_TRACE(std::to_string(batch) + (closeInstead ? " close" : " data"));
      Pipe p = MakePipe(false, false, 4, 4);
      ASSERT_EQ(NS_OK, NS_SetPipeReadBatch(p.in, batch));
      std::atomic<bool> started{false};
      std::string got;
      nsresult rv = NS_ERROR_FAILURE;
      nsCOMPtr<nsIThread> reader = StartThread([&] {
        started = true;
        got = ReadUpTo(p.in, 64, &rv);
      });
      WaitUntil(started);
      SettleBriefly();
      std::string sent = "abc";
      ASSERT_EQ(NS_OK, WriteString(p.out, sent));
      if (closeInstead) {
        ASSERT_EQ(NS_OK, p.out->Close());
      } else {
        // Together with "abc" this reaches the effective batch exactly: 3 + 5 = 8 for the small
        // batch and 3 + 13 = 16 for the large one.
        std::string rest(std::min<PRUint32>(batch, 16) - 3, 'x');
        ASSERT_EQ(NS_OK, WriteString(p.out, rest));
        sent += rest;
      }
      ASSERT_EQ(NS_OK, reader->Join());
      EXPECT_EQ(NS_OK, rv);
      if (closeInstead) {
        EXPECT_EQ(sent, got);
      } else {
        // How much the woken reader gets is left open; it has to be a non-empty beginning of what
        // was sent. Closing the writer before reading the remainder matters because the remainder
        // is smaller than a batch, or empty, and the read would otherwise wait for more.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(sent.substr(0, got.size()), got);
        ASSERT_EQ(NS_OK, p.out->Close());
        EXPECT_EQ(sent.substr(got.size()), ReadUpTo(p.in, 64));
      }
    }
  }
}

TEST(PipeTest, InterruptEndsABlockedReadOrWrite) {
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "write");
    Pipe p = MakePipe(false, false, 4, 1);
    std::atomic<bool> started{false};
    nsresult rv = NS_OK;
    // A value no call should produce, so the 0 expected from the interrupted read has to be stored
    // by Read itself.
    PRUint32 count = 99;
    nsCOMPtr<nsIThread> worker = StartThread([&] {
      started = true;
      if (reading) {
        char buffer[8];
        rv = p.in->Read(buffer, sizeof buffer, &count);
      } else {
        rv = WriteString(p.out, "0123456789", &count);
      }
    });
    WaitUntil(started);
    SettleBriefly();
    ASSERT_EQ(NS_OK, worker->Interrupt());
    ASSERT_EQ(NS_OK, worker->Join());
    EXPECT_EQ(NS_ERROR_ABORT, rv);
    // The read had nothing to report. The write had already filled the 4-byte pipe with the start
    // of its 10 bytes, and that part counts although the call ends in NS_ERROR_ABORT.
    EXPECT_EQ(reading ? 0u : 4u, count);
    // The pipe still works afterwards.
    if (reading) {
      // An interrupt ends one wait and does not close the pipe: new data still passes through, and
      // the 4 bytes placed by the interrupted write stay readable.
      ASSERT_EQ(NS_OK, WriteString(p.out, "ok"));
      EXPECT_EQ("ok", ReadUpTo(p.in, 8));
    } else {
      EXPECT_EQ("0123", ReadUpTo(p.in, 8));
    }
  }
}

TEST(PipeTest, InputCallbackRunsOnTheWritersThreadOrAtOnce) {
  // Registered on an empty pipe: called on the thread that writes, as it writes.
  {
    Pipe p = MakePipe(true, false);
    nsCOMPtr<Callback> callback = new Callback();
    // The last argument is the target queue; null asks for a direct call on whichever thread makes
    // the stream ready.
    ASSERT_EQ(NS_OK, p.in->AsyncWait(callback, 0, 0, nullptr));
    EXPECT_EQ(0, callback->inputCalls.load());
    PRThread* writerThread = nullptr;
    int callsSeenByWriter = -1;
    nsCOMPtr<nsIThread> writer = StartThread([&] {
      writerThread = PR_GetCurrentThread();
      WriteString(p.out, "data");
      // Read on the writer's thread straight after Write returns, so a count of 1 shows that the
      // callback ran inside the Write call and was not put off until later.
      callsSeenByWriter = callback->inputCalls;
    });
    ASSERT_EQ(NS_OK, writer->Join());
    EXPECT_EQ(1, callsSeenByWriter);
    EXPECT_EQ(writerThread, callback->inputThread.load());
    // One call per registration.
    ASSERT_EQ(NS_OK, WriteString(p.out, "more"));
    EXPECT_EQ(1, callback->inputCalls.load());
    // Ready already: at once, on the caller's thread.
    ASSERT_EQ(NS_OK, p.in->AsyncWait(callback, 0, 0, nullptr));
    // The 8 bytes of "data" and "more" are still unread, so the registration is answered before
    // AsyncWait returns.
    EXPECT_EQ(2, callback->inputCalls.load());
    EXPECT_EQ(PR_GetCurrentThread(), callback->inputThread.load());
  }
  // Closure only: data does not count, the writer's close does.
  {
    Pipe p = MakePipe(true, false);
    nsCOMPtr<Callback> callback = new Callback();
    ASSERT_EQ(NS_OK, p.in->AsyncWait(callback, nsIAsyncInputStream::WAIT_CLOSURE_ONLY, 0, nullptr));
    ASSERT_EQ(NS_OK, WriteString(p.out, "data"));
    EXPECT_EQ(0, callback->inputCalls.load());
    ASSERT_EQ(NS_OK, p.out->Close());
    EXPECT_EQ(1, callback->inputCalls.load());
  }
  // A null callback cancels; a new registration replaces the old one.
  {
    Pipe p = MakePipe(true, false);
    nsCOMPtr<Callback> first = new Callback(), second = new Callback();
    ASSERT_EQ(NS_OK, p.in->AsyncWait(first, 0, 0, nullptr));
    ASSERT_EQ(NS_OK, p.in->AsyncWait(second, 0, 0, nullptr));
    ASSERT_EQ(NS_OK, WriteString(p.out, "a"));
    EXPECT_EQ(0, first->inputCalls.load());
    EXPECT_EQ(1, second->inputCalls.load());
    // Empties the pipe first. With "a" still buffered, registering the first callback would call
    // it at once and there would be nothing left to cancel.
    ReadUpTo(p.in, 8);
    ASSERT_EQ(NS_OK, p.in->AsyncWait(first, 0, 0, nullptr));
    ASSERT_EQ(NS_OK, p.in->AsyncWait(nullptr, 0, 0, nullptr));
    ASSERT_EQ(NS_OK, WriteString(p.out, "b"));
    EXPECT_EQ(0, first->inputCalls.load());
  }
}

TEST(PipeTest, CallbackWithATargetIsPostedThere) {
  nsCOMPtr<nsIEventQueue> mainQueue;
  ASSERT_EQ(NS_OK, NS_GetMainEventQueue(getter_AddRefs(mainQueue)));
  Pipe p = MakePipe(true, false);
  nsCOMPtr<Callback> callback = new Callback();
  ASSERT_EQ(NS_OK, p.in->AsyncWait(callback, 0, 0, mainQueue));
  nsCOMPtr<nsIThread> writer = StartThread([&] { WriteString(p.out, "x"); });
  // Once the writer is joined, its Write has returned and the pipe has had its chance to call
  // back. A count still at 0 then shows that the call did not run on the writer's thread.
  ASSERT_EQ(NS_OK, writer->Join());
  EXPECT_EQ(0, callback->inputCalls.load());  // not run until the main thread runs its queue
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return callback->inputCalls == 1; }, kLong));
  EXPECT_EQ(PR_GetCurrentThread(), callback->inputThread.load());
}

TEST(PipeTest, OutputCallbackRunsWhenTheReaderMakesRoomOrCloses) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "close" : "read");
    // A single 4-byte segment, filled by "full", so the output is not ready at registration and
    // the callback has to wait for the reader's side.
    Pipe p = MakePipe(false, true, 4, 1);
    ASSERT_EQ(NS_OK, WriteString(p.out, "full"));
    nsCOMPtr<Callback> callback = new Callback();
    ASSERT_EQ(NS_OK, p.out->AsyncWait(callback, 0, 0, nullptr));
    EXPECT_EQ(0, callback->outputCalls.load());
    if (close)
      p.in->Close();
    else
      EXPECT_EQ("f", ReadUpTo(p.in, 1));
    // One byte read from the full segment is enough to report room. The call comes on the thread
    // that read or closed, here the test's own.
    EXPECT_EQ(1, callback->outputCalls.load());
    EXPECT_EQ(PR_GetCurrentThread(), callback->outputThread.load());
  }
}

// A reader that takes one byte per callback and registers again from inside it: every
// round is served by the writer's loop, so the stack stays where it was.
std::atomic<std::uintptr_t> gLowestFrame{UINTPTR_MAX}, gHighestFrame{0};
// Global, like the frame limits, because the handler is a plain function and can't carry state of
// its own.
std::atomic<int> gRounds{0};
// Not an owning pointer. The test holds the callback for the whole run, sets this before the first
// registration and clears it only after the writer thread has been joined.
nsIInputStreamCallback* gSelfCallback = nullptr;
// Uses the address of a local as a measure of stack depth and widens the recorded range with it.
// Compare and store are separate steps, which is enough because the calls all come on the writer's
// thread: the first registration is made on an empty pipe before that thread starts.
nsresult TakeOneAndRegisterAgain(nsIAsyncInputStream* stream) {
  volatile char marker = 0;
  std::uintptr_t frame = reinterpret_cast<std::uintptr_t>(&marker);
  if (frame < gLowestFrame) gLowestFrame = frame;
  if (frame > gHighestFrame) gHighestFrame = frame;
  char byte;
  PRUint32 read = 0;
  nsresult rv = stream->Read(&byte, 1, &read);
  if (NS_FAILED(rv) || read == 0) return NS_OK;  // closed: the chain ends
  ++gRounds;
  // Data is usually still buffered here, so the stream is ready again immediately. Calling back
  // from inside AsyncWait would nest one level per byte.
  return stream->AsyncWait(gSelfCallback, 0, 0, nullptr);
}

TEST(PipeTest, CallbackThatRegistersAgainIsServedByALoop) {
  const PRUint32 kRounds = 100000;
  // One segment holds all 100000 bytes, so the writer can place everything in one go and the
  // callback chain stays ready for the whole run.
  Pipe p = MakePipe(true, false, kRounds, 1);
  nsCOMPtr<Callback> callback = new Callback();
  callback->onInput = TakeOneAndRegisterAgain;
  gSelfCallback = callback;
  ASSERT_EQ(NS_OK, p.in->AsyncWait(callback, 0, 0, nullptr));
  std::string data(kRounds, 'r');
  nsCOMPtr<nsIThread> writer = StartThread([&] {
    WriteString(p.out, data);
    p.out->Close();
  });
  ASSERT_EQ(NS_OK, writer->Join());
  gSelfCallback = nullptr;
  EXPECT_EQ(int(kRounds), gRounds.load());
  EXPECT_EQ(int(kRounds) + 1, callback->inputCalls.load());  // the last one sees the close
  // If rounds nested, even 16 bytes of stack per round would spread the frames over about 1.6 MB.
  // Staying under 4096 bytes shows that they run one after another.
  EXPECT_LT(gHighestFrame - gLowestFrame, 4096u);
}

// Segment writers that take part of what they are offered: the pipe consumes exactly
// what they took, offers the rest again, and stops at a writer that takes nothing or fails.
struct SegmentCase {
  const char* name;
  PRUint32 takeAtMost;  // per offer
  int failAfterOffers;  // -1: never
  PRUint32 expectRead;
  // A failure is passed on only when nothing was taken before it. After two offers of 3 bytes the
  // call reports success with 6, and the error of the third offer is not seen by the caller.
  nsresult expectRv;
};

// The closure of PartialWriter: the case to act out, the bytes taken so far, and the count of
// offers whose offset did not match them.
struct SegmentSink {
  const SegmentCase* c;
  std::string taken;
  int offers = 0;
  int wrongOffsets = 0;
};

nsresult PartialWriter(nsIInputStream*, void* closure, const char* from, PRUint32 toOffset, PRUint32 count,
                       PRUint32* writeCount) {
  SegmentSink* sink = static_cast<SegmentSink*>(closure);
  *writeCount = 0;
  // The test uses the count before it goes up, so a limit of 2 lets offers 0 and 1 through and
  // fails the third. When the limit is -1 the left side is false and offers is not counted at all.
  if (sink->c->failAfterOffers >= 0 && sink->offers++ >= sink->c->failAfterOffers) return NS_ERROR_FAILURE;
  if (toOffset != sink->taken.size()) ++sink->wrongOffsets;  // counts what went before
  // Taking 0 with a success status is the way to stop without an error; ReadSegments then returns
  // NS_OK for what was taken before.
  PRUint32 take = count < sink->c->takeAtMost ? count : sink->c->takeAtMost;
  sink->taken.append(from, take);
  *writeCount = take;
  return NS_OK;
}

TEST(PipeTest, ReadSegmentsHonoursWhatTheWriterTakes) {
  const SegmentCase cases[] = {
      {"takes all", 1000, -1, 20, NS_OK},
      {"takes three per offer", 3, -1, 20, NS_OK},
      {"takes nothing", 0, -1, 0, NS_OK},
      {"fails at once", 1000, 0, 0, NS_ERROR_FAILURE},
      {"fails after two offers", 3, 2, 6, NS_OK},
  };
  for (const SegmentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Room for 32 bytes in 8-byte segments, so the 20 bytes of text fit but can't lie in one
    // segment.
    Pipe p = MakePipe(true, true, 8, 4);
    std::string text;
    for (int i = 0; i < 20; ++i) text += Pattern(i);
    ASSERT_EQ(NS_OK, WriteString(p.out, text));
    SegmentSink sink{&c, "", 0, 0};
    PRUint32 read = 99;
    EXPECT_EQ(c.expectRv, p.in->ReadSegments(PartialWriter, &sink, 1000, &read));
    EXPECT_EQ(c.expectRead, read);
    EXPECT_EQ(text.substr(0, c.expectRead), sink.taken);
    EXPECT_EQ(0, sink.wrongOffsets);
    // The rest is still there, in order.
    EXPECT_EQ(text.substr(c.expectRead), ReadUpTo(p.in, 1000));
  }
  // A count smaller than what is buffered.
  Pipe p = MakePipe(true, true, 8, 4);
  ASSERT_EQ(NS_OK, WriteString(p.out, "abcdefghijkl"));
  char buffer[16];
  PRUint32 read = 0;
  // Ten bytes reach past the first 8-byte segment, so the copy has to join two pieces and then
  // stop with "kl" left in the pipe.
  EXPECT_EQ(NS_OK, p.in->ReadSegments(NS_CopySegmentToBuffer, buffer, 10, &read));
  EXPECT_EQ(10u, read);
  EXPECT_EQ("abcdefghij", std::string(buffer, read));
}

// Supplies at most 5 bytes per request, so the pipe has to ask again to fill its segments.
// fromOffset counts what this WriteSegments call has already received and serves as the position
// in the source.
nsresult PartialReader(nsIOutputStream*, void* closure, char* to, PRUint32 fromOffset, PRUint32 count,
                       PRUint32* readCount) {
  const std::string* source = static_cast<const std::string*>(closure);
  PRUint32 take = count < 5 ? count : 5;
  // Keeps the copy inside the source: at offset 18 of a 20-byte string, a request for 5 gives 2,
  // and at offset 20 it gives 0.
  if (fromOffset + take > source->size()) take = PRUint32(source->size() - fromOffset);
  std::memcpy(to, source->data() + fromOffset, take);
  *readCount = take;
  return NS_OK;
}

TEST(PipeTest, WriteSegmentsAndWriteFromPlaceWhatTheSourceGives) {
  Pipe p = MakePipe(true, true, 8, 4);
  std::string source = "0123456789abcdefghij";
  PRUint32 written = 0;
  // The count limits the transfer, not the source: 12 of the 20 bytes go in although the pipe has
  // room for 32.
  ASSERT_EQ(NS_OK, p.out->WriteSegments(PartialReader, &source, 12, &written));
  EXPECT_EQ(12u, written);
  EXPECT_EQ("0123456789ab", ReadUpTo(p.in, 100));

  Pipe q = MakePipe(false, false);
  ASSERT_EQ(NS_OK, WriteString(q.out, "from another stream"));
  // WriteFrom asks for 100 bytes and q is a blocking pipe holding 19. Closing its writer first
  // gives the transfer an end of stream to stop at, where it could otherwise wait for more data.
  ASSERT_EQ(NS_OK, q.out->Close());
  ASSERT_EQ(NS_OK, p.out->WriteFrom(q.in, 100, &written));
  EXPECT_EQ(19u, written);
  EXPECT_EQ("from another stream", ReadUpTo(p.in, 100));
}

// A callback may close and drop the stream it is told about (a consumer that finishes).
TEST(PipeTest, CallbackMayCloseAndReleaseItsStream) {
  Pipe p = MakePipe(true, false);
  nsCOMPtr<Callback> callback = new Callback();
  // Static so that the lambda, which can't capture, can reach it. forget() moves the reference out
  // of p.in without releasing it, leaving this raw pointer responsible for it.
  static nsIAsyncInputStream* sHeld;
  sHeld = p.in.forget();
  callback->onInput = [](nsIAsyncInputStream* stream) -> nsresult {
    stream->Close();
    // NS_RELEASE also sets the pointer to null, which the test checks afterwards. The handler does
    // not touch the stream again after this.
    NS_RELEASE(sHeld);  // the last reference the test had
    return NS_OK;
  };
  ASSERT_EQ(NS_OK, sHeld->AsyncWait(callback, 0, 0, nullptr));
  // The reader goes away while this Write is still running, yet the write succeeds because its
  // byte was already accepted. The next one reports the closed pipe.
  ASSERT_EQ(NS_OK, WriteString(p.out, "x"));
  EXPECT_EQ(1, callback->inputCalls.load());
  EXPECT_EQ(nullptr, sHeld);
  PRUint32 written = 0;
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, WriteString(p.out, "y", &written));
}

// Reads everything it is told about, registering again with its queue as the target.
class QueueReader final : public nsIInputStreamCallback {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* stream) override {
    for (;;) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(buffer->data(), PRUint32(buffer->size()), &read);
      // Registers only once the pipe is found empty. Data that arrives between the read and this
      // call is not lost, because a stream that is already ready answers a new registration
      // straight away by posting to the queue.
      if (rv == NS_BASE_STREAM_WOULD_BLOCK) return stream->AsyncWait(this, 0, 0, queue);
      if (NS_FAILED(rv) || read == 0) {
        // Set for a failure as well as for the end of the stream, so the test's event loop stops
        // in both cases; the received total then shows whether the stream was cut short.
        done = true;
        return NS_OK;
      }
      // UINT64_MAX stands for no mismatch so far. Checking stops at the first bad byte, whose
      // position is counted from the start of the stream, which is why received is advanced only
      // after the loop.
      for (PRUint32 i = 0; i < read && *firstBad == UINT64_MAX; ++i)
        if ((*buffer)[i] != Pattern(*received + i)) *firstBad = *received + i;
      *received += read;
    }
  }
  // The pointers here are borrowed: they refer to locals of the test, which stay alive until the
  // event loop has seen done.
  std::vector<char>* buffer = nullptr;
  std::uint64_t* received = nullptr;
  std::uint64_t* firstBad = nullptr;
  nsIEventQueue* queue = nullptr;
  bool done = false;

 private:
  ~QueueReader() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(QueueReader, nsIInputStreamCallback)

// Large transfers between two threads, with pipes of several shapes and writes and reads
// of sizes that do not line up with the segments.
TEST(PipeTest, LargeTransfersBetweenThreadsKeepEveryByte) {
  struct Case {
    const char* name;
    PRUint32 segmentSize, segmentCount, writeSize, readSize;
    bool nonBlockingRead;
    std::uint64_t total;
  } cases[] = {
      {"defaults, 2048-byte writes", 0, 0, 2048, 4096, false, 16u << 20},
      {"2048 x 4, odd sizes", 2048, 4, 3001, 1777, false, 8u << 20},
      {"one byte of room", 1, 1, 7, 5, false, 1u << 16},
      {"non-blocking reader with callbacks", 4096, 2, 5000, 3000, true, 4u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe p = MakePipe(c.nonBlockingRead, false, c.segmentSize, c.segmentCount);
    nsCOMPtr<nsIAsyncOutputStream> out = p.out;
    // Leaves the local as the test's only reference to the output end, so the writer thread can
    // let the end go itself when it has finished.
    p.out = nullptr;
    nsresult writeRv = NS_ERROR_FAILURE;
    nsCOMPtr<nsIThread> writer = StartThread([&] {
      std::vector<char> chunk(c.writeSize);
      std::uint64_t sent = 0;
      writeRv = NS_OK;
      while (sent < c.total && NS_SUCCEEDED(writeRv)) {
        // Shortens the last chunk to land exactly on the total: 8 MiB in writes of 3001 bytes ends
        // with one of 813.
        PRUint32 n = PRUint32(std::min<std::uint64_t>(c.writeSize, c.total - sent));
        for (PRUint32 i = 0; i < n; ++i) chunk[i] = Pattern(sent + i);
        PRUint32 written = 0;
        writeRv = out->Write(chunk.data(), n, &written);
        // The output end is blocking, so a successful write has to take the whole chunk. A short
        // one is turned into a failure, which ends the loop and shows up in writeRv.
        if (NS_SUCCEEDED(writeRv) && written != n) writeRv = NS_ERROR_UNEXPECTED;
        sent += written;
      }
      // Reached after a failed write too, so the reader gets its end of stream and the test can
      // finish and report the error.
      out->Close();
      out = nullptr;
    });
    std::uint64_t received = 0;
    std::uint64_t firstBad = UINT64_MAX;
    std::vector<char> buffer(c.readSize);
    if (!c.nonBlockingRead) {
      for (;;) {
        PRUint32 read = 0;
        nsresult rv = p.in->Read(buffer.data(), c.readSize, &read);
        ASSERT_EQ(NS_OK, rv);
        if (read == 0) break;
        // The i * 131 part of Pattern repeats every 256 bytes, and the i >> 9 part is there to
        // tell those repeats apart. A segment delivered 4096 bytes out of place differs by 8 in
        // each byte and is caught.
        for (PRUint32 i = 0; i < read && firstBad == UINT64_MAX; ++i)
          if (buffer[i] != Pattern(received + i)) firstBad = received + i;
        received += read;
      }
    } else {
      // The main thread sleeps on its queue; each callback is posted to it.
      nsCOMPtr<nsIEventQueue> mainQueue;
      ASSERT_EQ(NS_OK, NS_GetMainEventQueue(getter_AddRefs(mainQueue)));
      nsCOMPtr<QueueReader> reader = new QueueReader();
      reader->buffer = &buffer;
      reader->received = &received;
      reader->firstBad = &firstBad;
      reader->queue = mainQueue;
      ASSERT_EQ(NS_OK, p.in->AsyncWait(reader, 0, 0, mainQueue));
      ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return reader->done; }, PR_SecondsToInterval(120)));
    }
    ASSERT_EQ(NS_OK, writer->Join());
    EXPECT_EQ(NS_OK, writeRv);
    // Comparing bytes can't notice a missing tail, since whatever did arrive would still match;
    // the total covers that case.
    EXPECT_EQ(c.total, received);
    EXPECT_EQ(UINT64_MAX, firstBad);
  }
}

}  // namespace
