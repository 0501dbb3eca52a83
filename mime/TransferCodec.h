// Streaming base64 and quoted-printable encoders and decoders (RFC 2045). Plain records
// with free functions: each Write is one resumable step, and everything that spans a cut
// between two writes is held in the record, so input may be cut at any byte. A codec is
// used by one thread at a time; the functions share no state.
#ifndef QUILMIME_MIME_TRANSFERCODEC_H
#define QUILMIME_MIME_TRANSFERCODEC_H

#include "nscore.h"

// The output callback. A negative status is a failure: the codec stops at once and hands
// it back to its own caller.
typedef PRInt32 (*TransferWriteFunc)(const char* bytes, PRInt32 length, void* closure);

enum TransferKind { kTransferBase64, kTransferQuotedPrintable };

struct TransferEncoder {
  TransferKind kind;
  unsigned char pendingBytes[3];  // base64: input bytes short of a group of three
  PRInt32 pendingCount;           // 0 to 2
  PRInt32 column;                 // characters already on the current output line
  TransferWriteFunc writeFunc;
  void* closure;
  // Quoted-printable, carried from one Write to the next:
  PRBool lastWasCR;        // the last byte was a CR, already written as a line end; an LF
                           // that begins the next Write belongs to it
  unsigned char trailingBlank;  // a space or tab that ended the last Write, counted in
                                // column but not yet written: escaped if a line end or
                                // the end of the stream follows
};

struct TransferDecoder {
  TransferKind kind;
  char token[4];      // held encoded characters: up to 3 base64, up to 2 quoted-printable
  PRInt32 tokenCount;
  TransferWriteFunc writeFunc;
  void* closure;
};

// New encoders and decoders; null when memory is exhausted. The closure is not owned.
TransferEncoder* TransferEncoder_NewBase64(TransferWriteFunc writeFunc, void* closure);
TransferEncoder* TransferEncoder_NewQuotedPrintable(TransferWriteFunc writeFunc, void* closure);
TransferDecoder* TransferDecoder_NewBase64(TransferWriteFunc writeFunc, void* closure);
TransferDecoder* TransferDecoder_NewQuotedPrintable(TransferWriteFunc writeFunc, void* closure);

// Encodes length bytes. 0 on success, the callback's negative status on failure, -1 for a
// null encoder. Base64: a negative length gives -1. Quoted-printable: an empty or negative
// length does nothing and gives 0.
PRInt32 TransferEncoder_Write(TransferEncoder* encoder, const char* bytes, PRInt32 length);

// Unless abort is set, passes on what is still held (base64's last group with its
// padding; quoted-printable's held trailing blank, escaped, since it ends the last line);
// then frees the record. Returns that last callback's status, or 0 when there was none.
PRInt32 TransferEncoder_Destroy(TransferEncoder* encoder, PRBool abort);

// Decodes length bytes in place: the output is written over the already-read input and
// handed to the callback as pointers into the buffer, which must be writable and does not
// survive the call. Negative: the callback's failure (or -1 for a null decoder or a
// negative length). Anything else is success: the last callback's status, or 1 when
// nothing was passed on at the end of the call.
PRInt32 TransferDecoder_Write(TransferDecoder* decoder, char* bytes, PRInt32 length);

// Unless abort is set, passes on what is still held, then frees the record. A base64
// group short of four is completed with "=" (one that begins with "=" gives nothing). Of
// a quoted-printable escape cut off by the end of the stream, a lone "=" or "=" CR is a
// soft line break and gives nothing; "=" and one other character can no longer become an
// escape and are passed on unchanged. Returns that last callback's status, or 0.
PRInt32 TransferDecoder_Destroy(TransferDecoder* decoder, PRBool abort);

// Line breaks made canonical for text (RFC 2045's CR LF), the step in front of a signature
// or an encoding of text: every CR LF, lone CR and lone LF becomes one CR LF, as the MIME
// writer's conversion does. A CR is given as CR LF at once; an LF that begins the next
// call completes it and is dropped. Zero-filled is the start of a stream.
struct LineBreakCanonicalizer {
  PRBool lastWasCR;  // the last byte seen was a CR
};

// Converts length bytes into out, which has room for 2 × length bytes; returns the number
// of bytes written there. Canonical text comes out unchanged.
PRUint32 LineBreakCanonicalizer_Convert(LineBreakCanonicalizer* state, const char* in, PRUint32 length, char* out);

#endif
