// What the command's composer does to a message before the compose hook sees it: split it
// into its top-level header lines and its body entity, and make the entity fit the form
// it is sent in (7-bit and free of trailing white space for a multipart/signed message;
// decoded text for an inline signed or encrypted one). Plain functions over byte strings,
// with the library's transfer codecs; any thread.
#ifndef QUILMIME_TOOLS_QMENTITY_H
#define QUILMIME_TOOLS_QMENTITY_H

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "nsHeldData.h"

// One header field as it stood: its name and its whole text (folded lines joined by
// CR LF, without the line end of the last one).
struct qmHeaderField {
  std::string name;
  std::string text;
};

// The unfolded value of a field, trimmed.
std::string qmFieldValue(const qmHeaderField& field);

// A MIME entity: header fields, and the body after the empty line.
struct qmEntity {
  std::vector<qmHeaderField> fields;
  std::string body;

  // The unfolded value of the first field of that name (case ignored), trimmed; empty
  // when there is none.
  std::string Value(const char* name) const;
  // Replaces the first field of that name (dropping any later ones) or adds one at the
  // end, as "Name: value".
  void Set(const char* name, const std::string& value);
  // The media type, lower case ("text/plain" when there is no Content-Type).
  std::string MediaType() const;
  // The Content-Transfer-Encoding, lower case ("7bit" when there is none).
  std::string TransferEncoding() const;
  // A parameter of Content-Type ("" when absent).
  std::string TypeParameter(const char* name) const;
  // Header fields, each with CR LF, and the empty line.
  std::string HeaderBlock() const;
  // The header block and the body.
  std::string Serialize() const;
};

// Splits text (an RFC 5322 message or a MIME part) at the first empty line. A line of the
// header section ends at CR LF, LF or a lone CR, the line ends that are written as CR LF;
// the body is kept as it is. False with a message for a header line that is neither a
// field nor a continuation.
bool qmParseEntity(const std::string& text, qmEntity* entity, std::string* error);

// A message taken apart as the composer sees it: the top-level header lines (everything
// but MIME-Version and the Content-* fields) and the body entity (the Content-* fields
// and the body). An entity without a Content-Type gets "text/plain" with a charset that
// fits its bytes (us-ascii, utf-8 or unknown-8bit).
//
// After qmSplitMessageInPlace the body stays inside the split text (a large message is
// not copied): entity.body is empty and Body() points into that text, which must outlive
// the message. The qmPrepareMessage* steps keep it there when the form leaves the body as
// it is, and otherwise copy it into entity.body first.
struct qmMessage {
  std::vector<qmHeaderField> topLevel;
  qmEntity entity;

  // The body's bytes, wherever they are.
  std::string_view Body() const { return mBodyInPlace ? mInPlaceBody : std::string_view(entity.body); }
  bool BodyInPlace() const { return mBodyInPlace; }
  // Copies a body that is still in place into entity.body.
  void TakeBody();
  // entity.body becomes body, and the body is no longer in place.
  void ReplaceBody(std::string body);

 private:
  friend bool qmSplitMessage(std::string, qmMessage*, std::string*);
  friend bool qmSplitMessageInPlace(std::string_view, qmMessage*, std::string*);
  std::string_view mInPlaceBody;
  bool mBodyInPlace = false;
};
bool qmSplitMessage(std::string text, qmMessage* message, std::string* error);
bool qmSplitMessageInPlace(std::string_view text, qmMessage* message, std::string* error);

// Every line end (CR LF, lone LF, lone CR) made CR LF; in place, or as a copy.
void qmCanonicalizeLineEnds(std::string* text);
std::string qmCanonicalLineEnds(std::string text);

// The address inside a From field value ("Name <a@b>" gives a@b; a bare address itself).
std::string qmAddressOf(const std::string& fieldValue);

// True when every line of a CR LF text may stand as it is in the signed part of a
// multipart/signed message (RFC 3156): 7-bit, no NUL, no lone CR or LF, no line longer
// than 998 bytes, none with trailing white space or beginning with "From ".
bool qmIsCleanForSigning(std::string_view text);

// Makes the entity safe to sign as the first part of a multipart/signed message
// (RFC 3156): every line of it 7-bit, at most 998 bytes and without trailing white space.
// A text body that is not so already, or that has a line beginning with "From ", is
// re-encoded with quoted-printable; another body that is not 7-bit clean with base64;
// multipart bodies part by part. message/* parts, bodies in an encoding it does not know
// and multipart bodies without delimiter lines are left as they are but for their line
// ends, made CR LF as the signed message is written.
void qmMakeSafeForSigning(qmEntity* entity);

// Prepares a text/plain entity for the inline forms: the body decoded from base64 or
// quoted-printable, its line ends CR LF, and Content-Transfer-Encoding 8bit (7bit when
// every byte is ASCII), so that the program's output, which follows the copied header
// block, is what that header says.
void qmPrepareInline(qmEntity* entity);

// The entity for the encrypted OpenPGP/MIME form: line ends made CR LF (but for a binary
// body), nothing else changed.
void qmPrepareEncrypted(qmEntity* entity);

// The same three steps over a message's entity, the body left in place where the step
// would not change it (qmMakeSafeForSigning: a body of one part that is clean already;
// qmPrepareInline: a text that is not encoded and has CR LF line ends; qmPrepareEncrypted:
// a binary body or one with CR LF line ends), and copied once, with its line ends made
// CR LF, where that is the only change. The header fields and the body come out byte for
// byte as the entity steps make them.
void qmPrepareMessageForSigning(qmMessage* message);
void qmPrepareMessageInline(qmMessage* message);
void qmPrepareMessageEncrypted(qmMessage* message);

// A message's header section read from the front of a stream: the top-level lines and the
// body entity's fields as qmSplitMessage shares them out (the body is not read; a missing
// Content-Type is declared by qmBodyPreparer, which sees the body). *headerSize is where
// the body begins. False with a message for a header line that is neither a field nor a
// continuation; false with *complete false when text holds no end of the header section
// yet (a header section without an empty line ends at the end of the text: call again
// with atEnd true).
bool qmSplitHeaderSection(std::string_view text, bool atEnd, qmMessage* message, size_t* headerSize, bool* complete,
                          std::string* error);

// Prepares a message's body for the form it is sent in as the body is read, piece by
// piece, into held data (nsHeldData: memory up to a few MiB, then an unnamed temporary
// file), so that a body of any size is never whole in memory. What comes out, with the
// entity's fields as Finish leaves them, is byte for byte what qmMakeSafeForSigning,
// qmPrepareInline and qmPrepareEncrypted make of the whole entity. For the signed form a
// part that is clean for signing as it stands (7-bit text, 7-bit data, a base64
// attachment) streams through unchanged, checked line by line; only a part that must be
// re-encoded is collected in memory (a part, not the message). The inline form decodes
// its text in memory. One thread.
class qmBodyPreparer {
 public:
  enum Form { kSigned, kInline, kEncrypted };
  static const PRUint32 kMemoryLimit = 4 * 1024 * 1024;

  // message: split by qmSplitHeaderSection; its entity's fields are changed by Finish.
  qmBodyPreparer(qmMessage* message, Form form);
  ~qmBodyPreparer();
  qmBodyPreparer(const qmBodyPreparer&) = delete;
  qmBodyPreparer& operator=(const qmBodyPreparer&) = delete;

  // The next bytes of the body as read. A failure (no memory; the temporary directory
  // missing or full, as file result codes) is kept: later calls and Finish return it.
  nsresult Write(const char* data, size_t count);
  nsresult Finish();
  // Room for a body of about that many bytes (a hint; NS_ERROR_OUT_OF_MEMORY).
  nsresult Reserve(PRUint64 bytes) { return mOut.Reserve(bytes); }
  // True when the entity's header fields are, before the body is read, what Finish will
  // most likely leave them: they change only if the body turns out not to be clean for
  // signing. A composer may hand them on early, and start again if they did change.
  bool HeaderLikelyKept() const;
  // The lowest length the prepared body has been cut back to since the start (a part
  // that had to be re-encoded after all), or UINT64_MAX: bytes below it are final.
  PRUint64 LowestCut() const;
  // The prepared body, once Finish succeeded (and, before that, as far as it is made).
  const nsHeldData& Body() const { return mOut; }
  // True when every byte of the body went through as it was read (line ends aside).
  bool PassedThrough() const { return mPassedThrough; }

  struct State;

 private:
  nsresult Canonical(const char* data, size_t count);
  nsresult Lines(const char* data, size_t count);
  nsresult FinishSigned();

  qmMessage* mMessage;
  Form mForm;
  nsHeldData mOut;
  nsresult mError = NS_OK;
  bool mCanonicalize = true;  // line ends made CR LF on the way in
  bool mPendingCR = false;    // the last byte read was a CR
  bool mDeclare = false;      // no Content-Type: one is declared from the bytes
  bool mCollectRaw = false;   // the signed form: the whole body re-encoded at the end
  bool mAscii = true;
  int mUtf8Need = 0;  // continuation bytes still expected; -1 once not UTF-8
  std::string mCarry;  // the signed form: the line begun and not yet ended
  std::string mRaw;    // the inline form, mCollectRaw: the body, prepared at the end
  bool mPassedThrough = true;
  State* mState = nullptr;
};

// A new message as the composer collects it before printing it: the bytes given to Append,
// in order, where a run that repeats the next bytes of the body it was made with (the clear
// copy of a signed entity) is kept as a reference to that body instead of a second copy.
// The body must outlive the buffer. One thread at a time.
class qmMessageBuffer {
 public:
  explicit qmMessageBuffer(std::string_view body, size_t reserve = 0);
  void Append(const char* bytes, size_t count);
  size_t Size() const { return mSize; }
  // Bytes held as copies (the rest refers to the body).
  size_t CopiedBytes() const { return mCopies.size(); }
  // Writes the message to file; false when a write fails.
  bool WriteTo(FILE* file) const;
  std::string ToString() const;

 private:
  struct Piece {
    bool inBody;  // offset into the body, else into mCopies
    size_t offset, length;
  };
  std::string_view Bytes(const Piece& piece) const;

  const std::string_view mBody;
  size_t mBodyAt = 0;  // where the next repeat of the body must begin
  size_t mSize = 0;
  std::string mCopies;
  std::vector<Piece> mPieces;
};

// A message as read, the command's own copy: a regular file is read into memory made
// ready at once for its size; standard input and other files are read into a buffer.
class qmMessageText {
 public:
  qmMessageText() = default;
  ~qmMessageText();
  qmMessageText(const qmMessageText&) = delete;
  qmMessageText& operator=(const qmMessageText&) = delete;

  // Reads MESSAGE as qmReadMessage does; false with a message printed.
  bool Read(const std::string& path);
  std::string_view View() const;

 private:
  void* mMapped = nullptr;  // the memory read into, mMappedSize bytes, mLength of them used
  size_t mMappedSize = 0;
  size_t mLength = 0;
  std::string mBuffer;
};

#endif
