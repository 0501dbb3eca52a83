// Asynchronous streams (the two ends of an in-process pipe) and their readiness
// callbacks.
#ifndef QUILMIME_PLATFORM_NSIASYNCSTREAM_H
#define QUILMIME_PLATFORM_NSIASYNCSTREAM_H

#include "nsIEventQueue.h"
#include "nsIOutputStream.h"

class nsIAsyncInputStream;
class nsIAsyncOutputStream;

class nsIInputStreamCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xd0c80f47, 0xcfa5, 0x4090, {0xaa, 0x7e, 0x07, 0xff, 0xcd, 0x17, 0x90, 0x0f}})
  NS_IMETHOD OnInputStreamReady(nsIAsyncInputStream* stream) = 0;
};

class nsIOutputStreamCallback : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xcd6bebf9, 0x2a8f, 0x4e2c, {0x9a, 0x1c, 0x0f, 0xc2, 0x73, 0x95, 0xc9, 0x0e}})
  NS_IMETHOD OnOutputStreamReady(nsIAsyncOutputStream* stream) = 0;
};

class nsIAsyncInputStream : public nsIInputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x18a310ee, 0xd11f, 0x443d, {0xac, 0x4b, 0x65, 0xb3, 0x02, 0x0c, 0x71, 0x10}})
  enum { WAIT_CLOSURE_ONLY = 1 };
  NS_IMETHOD CloseWithStatus(nsresult status) = 0;
  // Calls callback once when the stream is readable or closed (at once when it already
  // is). With no target the call comes on the thread that makes the stream ready (the
  // writer, as it writes or closes); with a target it is posted there. A new AsyncWait
  // replaces an earlier one; a null callback cancels it.
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* callback, PRUint32 flags, PRUint32 requestedCount,
                       nsIEventTarget* target) = 0;
};

class nsIAsyncOutputStream : public nsIOutputStream {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x9ebf30c5, 0x00e6, 0x45de, {0x84, 0x6a, 0x98, 0xd8, 0x59, 0x99, 0xa7, 0x65}})
  enum { WAIT_CLOSURE_ONLY = 1 };
  NS_IMETHOD CloseWithStatus(nsresult status) = 0;
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* callback, PRUint32 flags, PRUint32 requestedCount,
                       nsIEventTarget* target) = 0;
};

// An in-process pipe: a byte queue of segmentCount segments of segmentSize bytes (0 for
// either: the defaults, 4096 bytes and 16 segments). Each end blocks unless asked to be
// non-blocking: a blocking read waits for data or the writer's close, a blocking write
// waits for room or the reader's close, and takes every byte before it returns. Closing
// either end wakes the other. Available on a closed, empty pipe gives
// NS_BASE_STREAM_CLOSED. Waits end early when the waiting thread is interrupted
// (nsIThread::Interrupt). Callbacks run with no pipe lock held.
nsresult NS_NewPipe2(nsIAsyncInputStream** pipeIn, nsIAsyncOutputStream** pipeOut, PRBool nonBlockingInput,
                     PRBool nonBlockingOutput, PRUint32 segmentSize, PRUint32 segmentCount);

#endif
