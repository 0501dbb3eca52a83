// The lent input-stream face (its three ReadSegments forms, and as a channel offers it)
// and the piece reader that the listeners share.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsListenerStreams.h"
#include "nsPlatformCID.h"
#include "qmfeed.h"

namespace {

// Reads memory that is only lent, first through the face itself and then as the listener of a
// channel, and last checks the loop that cuts a stream into pieces. A LendScope puts a buffer
// behind a Face for the length of a block; reads move through it, Consumed counts them, and the
// end of the scope closes the face. Writer sits at the receiving end of ReadSegments and logs each
// offset and count, which is what tells the forms apart. ClosingListener does its reading inside
// the channel's callbacks, while the test runs the event queue.
class Face final : public nsLentInputStream {
 public:
  explicit Face(SegmentCalls calls) : nsLentInputStream(calls) {}
  NS_IMETHOD QueryInterface(REFNSIID, void** result) override {
    *result = nullptr;
    // Refuses each interface asked for, with the result nulled as COM wants it on failure.
    return NS_ERROR_NO_INTERFACE;
  }
  // Fixed counts: a Face lives on the test's stack, so letting go of a reference must never delete
  // it.
  NS_IMETHOD_(nsrefcnt) AddRef() override { return 2; }
  NS_IMETHOD_(nsrefcnt) Release() override { return 1; }
};

// A ReadSegments writer that takes up to `take` bytes a call (or fails) and logs calls.
struct Writer {
  // Less than the tests offer at first, so that one call cannot take everything and the loops have
  // to come round again.
  PRUint32 take = 2;
  nsresult result = NS_OK;
  std::string got;
  std::vector<std::string> calls;  // "offset:count"
  static nsresult Call(nsIInputStream*, void* closure, const char* from, PRUint32 toOffset, PRUint32 count,
                       PRUint32* written) {
    // closure is the &writer given to ReadSegments, the only way for a static function to reach
    // its state.
    Writer* w = static_cast<Writer*>(closure);
    // Logged ahead of the failure check, so that a refused call leaves its trace as well.
    w->calls.push_back(std::to_string(toOffset) + ":" + std::to_string(count));
    *written = 0;
    if (NS_FAILED(w->result)) return w->result;
    *written = count < w->take ? count : w->take;
    w->got.append(from, *written);
    return w->result;
  }
};

TEST(LentInputStream, ReadAvailableAndClose) {
  Face face(nsLentInputStream::kOneWriterCall);
  // A marker: the 0 below must have been stored by Available, which may be called with nothing
  // lent.
  PRUint32 n = 7;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, face.Available(nullptr));
  EXPECT_EQ(NS_OK, face.Available(&n));
  EXPECT_EQ(0u, n);
  const std::string data = "abcdef";
  char buffer[8];
  {
    // data is declared outside the block and so outlives the loan.
    nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
    // A refused null argument uses up nothing: the read of 4 after these two still begins at a.
    EXPECT_EQ(NS_ERROR_NULL_POINTER, face.Read(nullptr, 3, &n));
    EXPECT_EQ(NS_ERROR_NULL_POINTER, face.Read(buffer, 3, nullptr));
    EXPECT_EQ(NS_OK, face.Read(buffer, 4, &n));
    EXPECT_EQ("abcd", std::string(buffer, n));
    EXPECT_EQ(NS_OK, face.Available(&n));
    EXPECT_EQ(2u, n);
    // Asks for 8 with 2 left. A short read is a success, and only the first n bytes of buffer are
    // new; the rest is left from the read before.
    EXPECT_EQ(NS_OK, face.Read(buffer, 8, &n));
    EXPECT_EQ("ef", std::string(buffer, n));
    // Everything read: the face has closed itself; reading on gives nothing.
    EXPECT_EQ(NS_OK, face.Read(buffer, 8, &n));
    EXPECT_EQ(0u, n);
    PRBool nonBlocking = PR_FALSE;
    // The face is closed by now and still answers this.
    EXPECT_EQ(NS_OK, face.IsNonBlocking(&nonBlocking));
    EXPECT_TRUE(nonBlocking);
  }
  {
    // Lent and given back without a read, so that the check after the block is about the end of
    // the scope alone.
    nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  }
  // Closed when the scope ends, read or not.
  EXPECT_EQ(NS_OK, face.Available(&n));
  EXPECT_EQ(0u, n);
}

TEST(LentInputStream, OneWriterCall) {
  Face face(nsLentInputStream::kOneWriterCall);
  const std::string data = "abcdef";
  nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  Writer writer;
  PRUint32 read = 9;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, face.ReadSegments(Writer::Call, &writer, 5, nullptr));
  // The writer is called once, whatever it leaves. It is offered 5 of the 6 bytes and takes 2; the
  // next call offers the 4 that remain, as fewer than 5 are left.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(2u, read);
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  // In this form the offset is the position in the lent data: the second call starts at 2, not at
  // 0.
  EXPECT_EQ((std::vector<std::string>{"0:5", "2:4"}), writer.calls);
  EXPECT_EQ("abcd", writer.got);
  writer.result = NS_ERROR_ABORT;
  // The writer's failure is handed on to the caller.
  EXPECT_EQ(NS_ERROR_ABORT, face.ReadSegments(Writer::Call, &writer, 5, &read));
}

TEST(LentInputStream, WriterLoop) {
  Face face(nsLentInputStream::kWriterLoop);
  const std::string data = "abcdefg";
  nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  Writer writer;
  PRUint32 read = 0;
  // Goes on until the 5 bytes asked for are taken, as 2 + 2 + 1, with the offer shrinking from 5
  // to 3 to 1.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(5u, read);
  EXPECT_EQ((std::vector<std::string>{"0:5", "2:3", "4:1"}), writer.calls);
  // Five of the seven bytes are gone, so the 100 asked for come down to 2.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 100, &read));
  EXPECT_EQ(2u, read);
  EXPECT_EQ("abcdefg", writer.got);
  // All read: closed, nothing more to give.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 100, &read));
  EXPECT_EQ(0u, read);
}

TEST(LentInputStream, WriterLoopStopsOnFailureOrNothingTaken) {
  Face face(nsLentInputStream::kWriterLoop);
  const std::string data = "abcdefg";
  nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  Writer writer;
  // A writer that takes nothing and still reports success would keep the loop going for ever. The
  // single logged call shows that it stops.
  writer.take = 0;
  PRUint32 read = 9;
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(1u, writer.calls.size());
  writer.result = NS_ERROR_ABORT;
  EXPECT_EQ(NS_ERROR_ABORT, face.ReadSegments(Writer::Call, &writer, 5, &read));
}

TEST(LentInputStream, StreamWriterLoop) {
  Face face(nsLentInputStream::kStreamWriterLoop);
  const std::string data = "abcdefg";
  nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  Writer writer;
  PRUint32 read = 0;
  // The writer's offset counts what this call has read, as the platform's streams give it.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(5u, read);
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 100, &read));
  EXPECT_EQ(2u, read);
  // The last entry belongs to the second ReadSegments call and starts at 0 again; a position in
  // the lent data would have given 5:2.
  EXPECT_EQ((std::vector<std::string>{"0:5", "2:3", "4:1", "0:2"}), writer.calls);
  EXPECT_EQ("abcdefg", writer.got);
  EXPECT_EQ(7u, face.Consumed());
}

TEST(LentInputStream, StreamWriterLoopEndsQuietlyOnAFailingWriter) {
  Face face(nsLentInputStream::kStreamWriterLoop);
  const std::string data = "abcdefg";
  nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
  Writer writer;
  PRUint32 read = 9;
  writer.take = 0;
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(0u, read);
  writer.result = NS_ERROR_ABORT;
  // This form swallows the writer's error: the caller sees success with 0 bytes and has to go by
  // the count.
  EXPECT_EQ(NS_OK, face.ReadSegments(Writer::Call, &writer, 5, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(0u, face.Consumed());
  PRUint32 left = 0;
  // What the writer did not take stays in the face and can be offered again.
  EXPECT_EQ(NS_OK, face.Available(&left));
  EXPECT_EQ(7u, left);
}

// What was read stays counted when the face closes, by itself at the end or by its
// reader, and a new lend starts the count again.
TEST(LentInputStream, ConsumedOutlivesClose) {
  Face face(nsLentInputStream::kStreamWriterLoop);
  const std::string data = "abcdef";
  char buffer[8];
  PRUint32 n = 0;
  {
    nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
    EXPECT_EQ(NS_OK, face.Read(buffer, 2, &n));
    // Closed by the reader with 4 of 6 bytes unread. They are out of reach for this loan, so the
    // next read gives 0, while the count stays at the 2 taken.
    EXPECT_EQ(NS_OK, face.Close());
    EXPECT_EQ(2u, face.Consumed());
    EXPECT_EQ(NS_OK, face.Read(buffer, 8, &n));
    EXPECT_EQ(0u, n);
  }
  // Asked again after the scope's end has closed the face a second time.
  EXPECT_EQ(2u, face.Consumed());
  {
    nsLentInputStream::LendScope lend(face, data.data(), (PRUint32)data.size());
    EXPECT_EQ(0u, face.Consumed());
    EXPECT_EQ(NS_OK, face.Read(buffer, 8, &n));
    EXPECT_EQ(6u, face.Consumed());
  }
}

// A channel listener that reads up to `limit` bytes of each offer and then closes the
// stream it was given.
class ClosingListener final : public nsIStreamListener {
 public:
  NS_DECL_ISUPPORTS
  explicit ClosingListener(PRUint32 limit) : mLimit(limit) {}
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    // The smaller of the offer and the limit, so that Read never asks for more than was offered.
    std::string piece(count < mLimit ? count : mLimit, '\0');
    PRUint32 read = 0;
    nsresult rv = stream->Read(&piece[0], (PRUint32)piece.size(), &read);
    // Takes only what was read; piece may be longer and is padded with nulls.
    data.append(piece, 0, read);
    // May leave bytes unread. The channel has to go by what was consumed up to here, not by what a
    // closed stream still has to give.
    stream->Close();
    return rv;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult status) override {
    stopped = true;
    stopStatus = status;
    return NS_OK;
  }
  std::string data;
  bool stopped = false;
  // Starts as a failure, so that the NS_OK checked later must have come from OnStopRequest.
  nsresult stopStatus = NS_ERROR_UNEXPECTED;

 private:
  // Private, so that a listener dies only through its reference count.
  ~ClosingListener() = default;
  const PRUint32 mLimit;
};
// The base interface is listed as well, because QueryInterface answers only for what is named
// here.
NS_IMPL_THREADSAFE_ISUPPORTS2(ClosingListener, nsIStreamListener, nsIRequestObserver)

// A listener that closes the stream after reading has taken those bytes: the channel goes
// on after them and does not take the close for a listener that read nothing.
TEST(LentInputStream, AChannelCountsWhatAListenerReadBeforeClosingTheStream) {
  std::string text(20000, 'x');
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  // The first limit takes each offer whole, so the face is at its end before Close is called. The
  // second leaves the rest of a larger offer behind, and the channel must offer it again: 20000
  // bytes at 1000 a call take at least 20 calls.
  const PRUint32 limits[] = {PR_UINT32_MAX, 1000};
  for (PRUint32 limit : limits) {
    SCOPED_TRACE(limit);
    nsCOMPtr<nsIInputStreamChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID);
    ASSERT_TRUE(channel);
    nsCOMPtr<nsISupports> supports;
    ASSERT_EQ(NS_OK, NS_NewCharInputStream(getter_AddRefs(supports), text.c_str()));
    nsCOMPtr<nsIInputStream> content = do_QueryInterface(supports.get());
    ASSERT_EQ(NS_OK, channel->SetContentStream(content));
    nsCOMPtr<ClosingListener> listener = new ClosingListener(limit);
    ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
    ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return listener->stopped; }, PR_SecondsToInterval(20)));
    EXPECT_EQ(NS_OK, listener->stopStatus);
    EXPECT_TRUE(text == listener->data) << listener->data.size() << " bytes";
  }
}

TEST(ReadStreamInPieces, PiecesOfAtMost1024AndNeverPastTheCount) {
  std::string text(5000, 'x');
  nsCOMPtr<nsIInputStream> stream = qmtest::StreamOf(text.data(), text.size());
  static const qmLog log("ListenerStreamsTest");
  std::vector<PRUint32> pieces;
  // Goes in and comes out: the helper takes off what it has read.
  PRUint32 count = 3000;
  bool exhausted = true;
  EXPECT_EQ(NS_OK, QM_ReadStreamInPieces(
                       stream, count, log, "Test", [] { return true; },
                       [&](char*, PRUint32 n) {
                         pieces.push_back(n);
                         return NS_OK;
                       },
                       &exhausted));
  // 1024 + 1024 + 952 = 3000. The last piece is cut to the count, although the stream still has
  // 2000 bytes.
  EXPECT_EQ((std::vector<PRUint32>{1024, 1024, 952}), pieces);
  EXPECT_EQ(0u, count);
  // The count ran out before the stream did. The flag began as true, so the helper must have
  // cleared it.
  EXPECT_FALSE(exhausted);

  // keepReading is asked before each piece; what is left stays in count.
  pieces.clear();
  count = 2000;
  EXPECT_EQ(NS_OK, QM_ReadStreamInPieces(
                       stream, count, log, "Test", [&] { return pieces.empty(); },
                       [&](char*, PRUint32 n) {
                         pieces.push_back(n);
                         return NS_OK;
                       }));
  // One piece was allowed: 2000 - 1024 = 976. The stream had 2000 bytes left too, so it now holds
  // the same number.
  EXPECT_EQ(976u, count);

  // 976 bytes are left in the stream: the read after them gives 0.
  count = 5000;
  EXPECT_EQ(NS_OK, QM_ReadStreamInPieces(
                       stream, count, log, "Test", [] { return true; }, [](char*, PRUint32) { return NS_OK; },
                       &exhausted));
  EXPECT_TRUE(exhausted);
  // A stream that ends early is no error: only the flag and the 4024 bytes still in count tell of
  // it.
  EXPECT_EQ(5000u - 976, count);

  // A failing consumer ends it with its result.
  nsCOMPtr<nsIInputStream> again = qmtest::StreamOf(text.data(), text.size());
  count = 5000;
  EXPECT_EQ(NS_ERROR_ABORT, QM_ReadStreamInPieces(
                                again, count, log, "Test", [] { return true; },
                                [](char*, PRUint32) { return NS_ERROR_ABORT; }));
}

}  // namespace
