// Byte sinks: nsIOutputStream and its reader callback for WriteSegments.
#ifndef QUILMIME_PLATFORM_NSIOUTPUTSTREAM_H
#define QUILMIME_PLATFORM_NSIOUTPUTSTREAM_H

#include "nsIInputStream.h"

class nsIOutputStream;

// Called by WriteSegments with room to fill: write up to count bytes into toSegment
// (fromOffset bytes have gone before in this call) and store how many in *readCount.
typedef nsresult (*nsReadSegmentFun)(nsIOutputStream* out, void* closure, char* toSegment, PRUint32 fromOffset,
                                     PRUint32 count, PRUint32* readCount);

class nsIOutputStream : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x15413098, 0x3dd9, 0x4799, {0x9a, 0xea, 0x56, 0xdd, 0xf3, 0x0f, 0x67, 0xc0}})
  NS_IMETHOD Close() = 0;
  NS_IMETHOD Flush() = 0;
  // A blocking stream takes every byte before it returns (NS_BASE_STREAM_CLOSED once the
  // reading side is gone); a non-blocking one may take fewer, or give
  // NS_BASE_STREAM_WOULD_BLOCK.
  NS_IMETHOD Write(const char* buffer, PRUint32 count, PRUint32* written) = 0;
  NS_IMETHOD WriteFrom(nsIInputStream* from, PRUint32 count, PRUint32* written) = 0;
  NS_IMETHOD WriteSegments(nsReadSegmentFun reader, void* closure, PRUint32 count, PRUint32* written) = 0;
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) = 0;
};

#endif
