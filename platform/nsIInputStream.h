// Byte streams: nsIInputStream and its writer callback for ReadSegments.
#ifndef QUILMIME_PLATFORM_NSIINPUTSTREAM_H
#define QUILMIME_PLATFORM_NSIINPUTSTREAM_H

#include "nsISupports.h"

class nsIInputStream;

// Called by ReadSegments with each run of bytes: consume up to count bytes of
// fromSegment (toOffset bytes have gone before in this ReadSegments call) and store how
// many in *writeCount. A failure (or a count of 0) ends ReadSegments without an error
// for the caller of ReadSegments, unless nothing was read yet.
typedef nsresult (*nsWriteSegmentFun)(nsIInputStream* in, void* closure, const char* fromSegment, PRUint32 toOffset,
                                      PRUint32 count, PRUint32* writeCount);

class nsIInputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xf94f7921, 0x077a, 0x430b, {0x89, 0x9c, 0x9b, 0x27, 0x46, 0x22, 0x71, 0x43}})
  NS_IMETHOD Close() = 0;
  // Bytes that can be read now without blocking. NS_BASE_STREAM_CLOSED on a closed,
  // empty stream.
  NS_IMETHOD Available(PRUint32* count) = 0;
  // Reads up to count bytes; *read 0 means end of stream. A non-blocking stream with no
  // data gives NS_BASE_STREAM_WOULD_BLOCK.
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) = 0;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) = 0;
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) = 0;
};

// A writer for ReadSegments that copies into the char buffer given as closure.
nsresult NS_CopySegmentToBuffer(nsIInputStream* in, void* closure, const char* fromSegment, PRUint32 toOffset,
                                PRUint32 count, PRUint32* writeCount);

// A stream over buffer (size bytes) that takes ownership of it (freed with nsMemory::Free
// when the stream goes). NS_ERROR_NULL_POINTER for a null result or a null buffer with a
// size.
nsresult NS_NewByteArrayInputStream(nsIInputStream** result, char* buffer, PRUint32 size);

#endif
