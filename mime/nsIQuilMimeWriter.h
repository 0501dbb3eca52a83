// nsIQuilMimeWriter: puts bytes, given directly or as a stream listener, into one of the
// host's output file streams, optionally with every line break made CR LF, and counts
// what reached the stream.
#ifndef QUILMIME_MIME_NSIQUILMIMEWRITER_H
#define QUILMIME_MIME_NSIQUILMIMEWRITER_H

#include "nsIRequest.h"

class nsOutputFileStream;

class nsIQuilMimeWriter : public nsIStreamListener {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x17d413eb, 0x3c2b, 0x44a3, {0xb0, 0x9e, 0xe9, 0x41, 0xd7, 0x69, 0xad, 0xcc}})

  // OnStartRequest, OnStopRequest: NS_OK. OnDataAvailable: NS_ERROR_NOT_INITIALIZED
  // without a stream (before Init, after Close); a read failure or a Write failure is
  // returned.

  // stream is not owned and never closed by the writer. NS_ERROR_NULL_POINTER for a null
  // stream.
  NS_IMETHOD Init(nsOutputFileStream* stream, PRBool forceCRLF) = 0;
  // NS_ERROR_NOT_INITIALIZED without a stream; NS_ERROR_FAILURE when the stream takes no
  // bytes. Bytes written before a failure stay written.
  NS_IMETHOD Write(const char* bytes, PRUint32 count) = 0;
  // Bytes accepted by the stream so far, after line-break conversion.
  // NS_ERROR_INVALID_ARG for a null out.
  NS_IMETHOD GetBytesWritten(PRUint32* bytesWritten) = 0;
  // Completes a CR at the very end with its LF and detaches from the stream (the stream
  // stays open). A second Close does nothing. A failing write is returned and leaves the
  // writer open.
  NS_IMETHOD Close() = 0;
};

#endif
