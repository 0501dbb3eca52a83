// Taking apart the clear-signed text that the signed-message verifier rebuilds from a
// multipart/signed message: the signed bytes (the first body part) and the armored
// detached signature. Plain functions over byte strings; no platform, any thread.
//
// The verifier writes "-----BEGIN PGP SIGNED MESSAGE-----", a "Hash:" header line, an
// empty line, the first body part dash-escaped, the signature part's line break and the
// armored signature. The signature of a multipart/signed message covers the first part's
// exact bytes in canonical form, so these are given back with dash escaping undone and
// every line end made CR LF; trailing white space stays, and the "Hash:" line plays no
// part (a clear-signed verification would strip the one and check the other).
#ifndef QUILMIME_ENGINE_QECLEARSIGNED_H
#define QUILMIME_ENGINE_QECLEARSIGNED_H

#include <string>

struct qeClearSignedParts {
  std::string signedData;  // the first body part, canonical (CR LF line ends)
  std::string signature;   // from the "-----BEGIN PGP SIGNATURE" line to the end
};

// Splits text. False, with a message in *error, when it is not of that form: no begin
// line, no empty line ending the header lines, or no signature armor line.
bool qeSplitClearSigned(const std::string& text, qeClearSignedParts* parts, std::string* error);

#endif
