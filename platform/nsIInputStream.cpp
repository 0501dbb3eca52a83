// Stream helpers shared by every stream: the copying segment writer and the byte-array
// input stream (one reader at a time; it owns its buffer).
#include <cstring>

#include "nsIInputStream.h"
#include "nsMemory.h"

// A run lands at closure + toOffset, so the runs of one ReadSegments call end up back to back. The
// buffer behind closure must have room for the whole count asked of that call, since nothing here
// checks its size.
nsresult NS_CopySegmentToBuffer(nsIInputStream*, void* closure, const char* fromSegment, PRUint32 toOffset,
                                PRUint32 count, PRUint32* writeCount) {
  std::memcpy(static_cast<char*>(closure) + toOffset, fromSegment, count);
  *writeCount = count;
  return NS_OK;
}

namespace {

class nsByteArrayInputStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsByteArrayInputStream(char* buffer, PRUint32 size) : mBuffer(buffer), mSize(size) {}
  NS_IMETHOD Close() override {
    mClosed = true;
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* count) override {
    if (!count) return NS_ERROR_NULL_POINTER;
    if (mClosed) return NS_BASE_STREAM_CLOSED;
    *count = mSize - mOffset;
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    // The caller's buffer travels as the closure, so both ways of reading share one loop and one
    // offset.
    return ReadSegments(NS_CopySegmentToBuffer, buffer, count, read);
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override {
    if (!read || !writer) return NS_ERROR_NULL_POINTER;
    *read = 0;
    if (mClosed) return NS_OK;
    // mOffset never exceeds mSize, so this cannot wrap. With 10 bytes, mOffset 4 and count 8, want
    // is 6; a writer that takes 4 is called again with toOffset 4 and count 2.
    PRUint32 left = mSize - mOffset;
    PRUint32 want = count < left ? count : left;
    while (want > 0) {
      PRUint32 taken = 0;
      nsresult rv = writer(this, closure, mBuffer + mOffset, *read, want, &taken);
      // What a failing writer reports as taken is ignored, so those bytes stay unread for the next
      // call.
      if (NS_FAILED(rv) || taken == 0) break;
      // Without this cap, a writer that reports too much would push mOffset past mSize and wrap
      // want below zero.
      if (taken > want) taken = want;
      mOffset += taken;
      *read += taken;
      want -= taken;
    }
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  // Close only sets a flag; the bytes live until the last reference goes.
  ~nsByteArrayInputStream() { nsMemory::Free(mBuffer); }
  char* mBuffer;
  PRUint32 mSize;
  PRUint32 mOffset = 0;
  bool mClosed = false;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsByteArrayInputStream, nsIInputStream)

}  // namespace

nsresult NS_NewByteArrayInputStream(nsIInputStream** result, char* buffer, PRUint32 size) {
  // A null buffer with size 0 is accepted and makes an empty stream. On either error return the
  // buffer still belongs to the caller.
  if (!result || (!buffer && size)) return NS_ERROR_NULL_POINTER;
  nsByteArrayInputStream* stream = new (std::nothrow) nsByteArrayInputStream(buffer, size);
  if (!stream) return NS_ERROR_OUT_OF_MEMORY;
  stream->AddRef();
  *result = stream;
  return NS_OK;
}
