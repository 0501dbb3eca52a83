// The two stream pieces shared by everything that hands bytes on to a stream listener:
// the input-stream face over a borrowed buffer, lent to a downstream listener for one
// OnDataAvailable call (by the MIME listener, the pipe filter listener and the platform's
// channels), and the reader that takes a producer's stream in pieces of 1024 bytes (the
// listeners and the MIME writer). Each object is used by one thread at a time (the
// thread that delivers the stream).
#ifndef QUILMIME_PLATFORM_NSLISTENERSTREAMS_H
#define QUILMIME_PLATFORM_NSLISTENERSTREAMS_H

#include "nsIInputStream.h"
#include "qmLog.h"

// An nsIInputStream face over bytes its owner does not own. The owner points it at the
// bytes for the length of one downstream OnDataAvailable call (LendScope) and closes it
// afterwards, whatever the downstream listener read, so the face never outlives the
// bytes. The class deriving from it supplies nsISupports.
class nsLentInputStream : public nsIInputStream {
 public:
  // How ReadSegments calls its writer:
  // - kOneWriterCall: once (the MIME listener);
  // - kWriterLoop: until the count or the data is used up or the writer takes nothing,
  //   with the read position as the writer's offset; a failing writer's result is
  //   returned as it came (the pipe filter listener);
  // - kStreamWriterLoop: the same loop as the platform's own streams run it (a channel's
  //   data): the writer's offset counts the bytes read in this call, and a failing writer
  //   only ends the loop, NS_OK with what was read.
  enum SegmentCalls { kOneWriterCall, kWriterLoop, kStreamWriterLoop };

  // NS_OK always: the face forgets the bytes.
  NS_IMETHOD Close() override;
  // NS_ERROR_NULL_POINTER for a null count; otherwise the bytes not yet read (0 when
  // closed).
  NS_IMETHOD Available(PRUint32* count) override;
  // NS_ERROR_NULL_POINTER for a null buffer or read count. Copies up to count bytes; at
  // the end it gives 0 bytes and NS_OK. The face closes itself once everything is read.
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override;
  // NS_ERROR_NULL_POINTER for a null read count or writer. A failing writer's result is
  // returned as it came, except in kStreamWriterLoop.
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override;
  // PR_TRUE: the bytes are all there.
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override;

  // The bytes read from the face since it was last lent, through Read or ReadSegments;
  // closing the face (by itself at the end, or by the reader) does not forget them.
  PRUint32 Consumed() const { return mConsumed; }

  // Points the face at bytes for as long as it lives, then closes the face.
  class LendScope {
   public:
    LendScope(nsLentInputStream& face, const char* bytes, PRUint32 length) : mFace(face) {
      mFace.mStreamData = bytes;
      mFace.mStreamDataOffset = 0;
      mFace.mStreamDataLength = length;
      mFace.mConsumed = 0;
    }
    ~LendScope() { mFace.Close(); }
    LendScope(const LendScope&) = delete;
    LendScope& operator=(const LendScope&) = delete;

   private:
    nsLentInputStream& mFace;
  };

 protected:
  explicit nsLentInputStream(SegmentCalls segmentCalls) : mSegmentCalls(segmentCalls) {}
  ~nsLentInputStream() = default;

 private:
  PRUint32 Remaining() const { return mStreamDataOffset < mStreamDataLength ? mStreamDataLength - mStreamDataOffset : 0; }
  void Advance(PRUint32 count);
  nsresult WriterLoop(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read);

  const SegmentCalls mSegmentCalls;
  const char* mStreamData = nullptr;  // borrowed, valid only inside a LendScope
  PRUint32 mStreamDataOffset = 0;
  PRUint32 mStreamDataLength = 0;
  PRUint32 mConsumed = 0;
};

// Producers' streams are read in pieces of this size.
const PRUint32 kStreamPieceSize = 1024;

// Reads up to count bytes of stream in pieces of at most kStreamPieceSize bytes into a
// writable buffer on the stack and hands each to consume(char* piece, PRUint32 length),
// which may change the piece (a decoder works in place) and returns an nsresult. Before
// each piece keepReading() is asked whether to go on. Never reads past count; count is
// left holding what was not read. Stops at a read of 0 bytes (*exhausted set, when
// given). A failing read is logged at error level as
// "<Class>::<method>: Error in reading from input stream, %x\n" and returned; a failing
// consume is returned.
template <class KeepReading, class Consume>
nsresult QM_ReadStreamInPieces(nsIInputStream* stream, PRUint32& count, const qmLog& log, const char* method,
                               KeepReading keepReading, Consume consume, bool* exhausted = nullptr) {
  char piece[kStreamPieceSize];
  if (exhausted) *exhausted = false;
  while (count > 0 && keepReading()) {
    PRUint32 want = count < kStreamPieceSize ? count : kStreamPieceSize;
    PRUint32 read = 0;
    nsresult rv = stream->Read(piece, want, &read);
    if (NS_FAILED(rv)) {
      QM_ERROR(log, method, "Error in reading from input stream, %x\n", rv);
      return rv;
    }
    if (read == 0) {
      if (exhausted) *exhausted = true;
      break;
    }
    if (read > want) read = want;  // a stream that claims more than it was asked for
    count -= read;
    rv = consume(piece, read);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}

#endif
