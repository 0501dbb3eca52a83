// Taking apart the clear-signed text that the signed-message verifier rebuilds from a
// multipart/signed message: the signed bytes (the first body part) and the armored
// detached signature. No platform; one reader is used by one thread at a time.
//
// The verifier writes "-----BEGIN PGP SIGNED MESSAGE-----", a "Hash:" header line, an
// empty line, the first body part dash-escaped, the signature part's line break and the
// armored signature. The signature of a multipart/signed message covers the first part's
// exact bytes in canonical form, so these are given back with dash escaping undone and
// every line end made CR LF; trailing white space stays, and the "Hash:" line plays no
// part (a clear-signed verification would strip the one and check the other).
#ifndef QUILMIME_ENGINE_QECLEARSIGNED_H
#define QUILMIME_ENGINE_QECLEARSIGNED_H

#include <cstddef>
#include <string>

// Takes the text apart as it arrives, so that the signed bytes can be passed on while
// the rest of the text is still coming. Whatever way the text is cut into pieces, the
// signed bytes, the signature and the error come out the same.
class qeClearSignedReader {
 public:
  // Takes the next count bytes of the text. False once the text is known not to be of
  // the form (see Error); later pieces are then ignored.
  bool Feed(const char* data, size_t count);
  // The text has ended. False when it is not of the form: no begin line, no empty line
  // ending the header lines, or no signature armor line.
  bool End();

  // The canonical signed bytes decided so far and not yet taken; the caller may take
  // them (swap or clear the string) at any time.
  std::string* SignedData() { return &mSigned; }
  // From the "-----BEGIN PGP SIGNATURE" line to the end; complete once End succeeded.
  const std::string& Signature() const { return mSignature; }
  const std::string& Error() const { return mError; }

 private:
  enum class Phase { kBeginLine, kHeaderLines, kContent, kSignature, kFailed };

  // Each step takes what it can decide from [data, data + count) and returns how many
  // bytes it used; the rest waits for more text unless atEnd.
  size_t Step(const char* data, size_t count, bool atEnd);
  size_t StepBeginLine(const char* data, size_t count, bool atEnd);
  size_t StepHeaderLines(const char* data, size_t count, bool atEnd);
  size_t StepContent(const char* data, size_t count, bool atEnd);
  void Fail(const char* message);
  // Puts the held line break into the signed bytes: the line it ended was signed.
  void ReleaseLineBreak();

  Phase mPhase = Phase::kBeginLine;
  std::string mPending;  // bytes that need more text before they can be decided
  std::string mSigned;
  std::string mSignature;
  std::string mError;
  // Content state: the next byte begins a line; the line break before it, not yet in
  // mSigned (the one before the armor is the verifier's separator); the last byte put
  // into mSigned, or -1 for none.
  bool mLineStart = true;
  char mHeldBreak[2] = {0, 0};
  size_t mHeldLength = 0;
  int mLastSigned = -1;
};

struct qeClearSignedParts {
  std::string signedData;  // the first body part, canonical (CR LF line ends)
  std::string signature;   // from the "-----BEGIN PGP SIGNATURE" line to the end
};

// Splits a whole text. False, with a message in *error, when it is not of that form.
bool qeSplitClearSigned(const std::string& text, qeClearSignedParts* parts, std::string* error);

#endif
