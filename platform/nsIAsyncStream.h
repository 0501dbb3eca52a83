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
// either end (or releasing its last reference) wakes the other. Available on a closed,
// empty pipe gives NS_BASE_STREAM_CLOSED (or the failure the writer closed with).
//
// Results a caller can act on: a read of 0 bytes with NS_OK is the end of the stream; a
// writer's CloseWithStatus(failure) reaches the reader as that failure once the data is
// read. A write after the reader's close gives NS_BASE_STREAM_CLOSED. Non-blocking ends
// give NS_BASE_STREAM_WOULD_BLOCK instead of waiting (a write that placed some bytes
// succeeds with the count). A blocking wait ends with NS_ERROR_ABORT when the waiting
// thread is interrupted (nsIThread::Interrupt); a blocking write that could not place
// every byte returns the reason with *written set to the bytes it placed.
//
// Callbacks run with no pipe lock held, and the callbacks of one end never overlap: a
// callback that registers again while the stream is still ready is called again by the
// loop that called it, not from inside its AsyncWait. AsyncWait's requestedCount is not
// used (any data makes the input ready, any room the output). One thread at a time may
// read, and one at a time may write.
nsresult NS_NewPipe2(nsIAsyncInputStream** pipeIn, nsIAsyncOutputStream** pipeOut, PRBool nonBlockingInput,
                     PRBool nonBlockingOutput, PRUint32 segmentSize, PRUint32 segmentCount);

// For a blocking reader of an NS_NewPipe2 pipe that takes everything to the end and has
// no use for bytes sooner: once it finds the pipe empty it sleeps until at least `bytes`
// are there (at most the pipe's capacity) or the writing end is closed, instead of waking
// for every write. NS_ERROR_INVALID_ARG for a stream that is not a pipe's reading end.
nsresult NS_SetPipeReadBatch(nsIInputStream* pipeIn, PRUint32 bytes);

#endif
