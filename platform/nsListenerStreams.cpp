// The lent input-stream face. Its bytes belong to the face's owner (a listener's caller,
// a decoder's output in the caller's buffer, or a channel's chunk); the face only moves a
// read position over them.
#include "nsListenerStreams.h"

#include <cstring>

NS_IMETHODIMP nsLentInputStream::Close() {
  mStreamData = nullptr;
  mStreamDataOffset = 0;
  mStreamDataLength = 0;
  return NS_OK;
}

NS_IMETHODIMP nsLentInputStream::Available(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = Remaining();
  return NS_OK;
}

void nsLentInputStream::Advance(PRUint32 count) {
  mStreamDataOffset += count;
  mConsumed += count;
  if (Remaining() == 0) Close();
}

NS_IMETHODIMP nsLentInputStream::Read(char* buffer, PRUint32 count, PRUint32* read) {
  if (!buffer || !read) return NS_ERROR_NULL_POINTER;
  PRUint32 n = Remaining() < count ? Remaining() : count;
  if (n > 0) std::memcpy(buffer, mStreamData + mStreamDataOffset, n);
  *read = n;
  if (n > 0) Advance(n);
  return NS_OK;
}

NS_IMETHODIMP nsLentInputStream::ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count,
                                              PRUint32* read) {
  if (!read) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (!writer) return NS_ERROR_NULL_POINTER;
  switch (mSegmentCalls) {
    case kOneWriterCall: {
      PRUint32 n = Remaining() < count ? Remaining() : count;
      if (n == 0) return NS_OK;
      PRUint32 taken = 0;
      nsresult rv = writer(this, closure, mStreamData + mStreamDataOffset, mStreamDataOffset, n, &taken);
      if (NS_FAILED(rv)) return rv;
      if (taken > n) taken = n;  // a writer that claims more than it was given
      *read = taken;
      Advance(taken);
      return NS_OK;
    }
    case kWriterLoop:
    case kStreamWriterLoop:
      return WriterLoop(writer, closure, count, read);
  }
  return NS_OK;
}

nsresult nsLentInputStream::WriterLoop(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) {
  const bool asStreams = mSegmentCalls == kStreamWriterLoop;
  while (count > 0 && Remaining() > 0) {
    PRUint32 n = Remaining() < count ? Remaining() : count;
    PRUint32 taken = 0;
    nsresult rv =
        writer(this, closure, mStreamData + mStreamDataOffset, asStreams ? *read : mStreamDataOffset, n, &taken);
    if (NS_FAILED(rv)) return asStreams ? NS_OK : rv;
    if (taken == 0) return rv;
    if (taken > n) taken = n;  // a writer that claims more than it was given
    *read += taken;
    count -= taken;
    Advance(taken);
  }
  return NS_OK;
}

NS_IMETHODIMP nsLentInputStream::IsNonBlocking(PRBool* nonBlocking) {
  if (!nonBlocking) return NS_ERROR_NULL_POINTER;
  *nonBlocking = PR_TRUE;
  return NS_OK;
}
