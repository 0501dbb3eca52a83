// A test-side MIME split, independent of the library's listeners and filters: takes an
// RFC 5322 message or MIME entity apart into its header block and body, finds header
// fields and their parameters, and cuts a multipart body at its boundary into the exact
// bytes of each part, so that tests can check OpenPGP/MIME output with gpg directly
// (`gpg --verify SIGNATURE FIRST-PART`, `gpg --decrypt CIPHERTEXT`). Line ends may be
// CR LF or LF. Plain functions; any thread.
#ifndef QUILMIME_TESTS_SUPPORT_QMMIMESPLIT_H
#define QUILMIME_TESTS_SUPPORT_QMMIMESPLIT_H

#include <string>
#include <vector>

namespace qmtest {

// Splits at the first empty line: *headers gets the header lines (with their line
// breaks, without the empty line), *body everything after the empty line. False when
// there is no empty line.
bool SplitHeaderBody(const std::string& entity, std::string* headers, std::string* body);

// The value of the first field called name (case ignored) in a header block, unfolded
// (continuation line breaks removed) and trimmed; "" when there is none.
std::string HeaderValue(const std::string& headers, const std::string& name);

// The value of parameter name (case ignored) in a structured field value such as
// `multipart/signed; micalg=pgp-sha256; boundary="b"`, quotes removed; "" when absent.
std::string HeaderParameter(const std::string& value, const std::string& name);

// text with every line end made CR LF: the canonical form a multipart/signed signature
// covers (a message stored with LF line ends must be given back that form to gpg).
std::string CanonicalLineEnds(const std::string& text);

// The media type of a field value ("multipart/signed"), lower case.
std::string MediaType(const std::string& value);

struct MultipartBody {
  std::string preamble;            // before the first boundary line
  std::vector<std::string> parts;  // each part's bytes between its boundary lines; the
                                   // line break before a boundary line belongs to it
  bool closed = false;             // a "--boundary--" line was found
  std::string epilogue;            // after the closing boundary line
};

// Cuts body at the lines "--" boundary (and "--" boundary "--"). False, with *error, when
// no boundary line is found.
bool SplitMultipart(const std::string& body, const std::string& boundary, MultipartBody* out, std::string* error);

struct SignedParts {
  std::string micalg, protocol, boundary;
  std::string signedPart;     // the first part's bytes as they are in the message
  std::string canonicalPart;  // the same in canonical form (CR LF): what was signed
  std::string signatureHeaders;
  std::string signature;  // the second part's body (the armored signature)
};

// Takes a multipart/signed message (or entity) apart. False, with *error, when it is not
// a closed multipart/signed with two parts.
bool SplitSignedMessage(const std::string& message, SignedParts* out, std::string* error);

struct EncryptedParts {
  std::string protocol, boundary;
  std::string versionHeaders, version;  // the application/pgp-encrypted part
  std::string dataHeaders, ciphertext;  // the application/octet-stream part
};

// Takes a multipart/encrypted message (or entity) apart. False, with *error, when it is
// not a closed multipart/encrypted with two parts.
bool SplitEncryptedMessage(const std::string& message, EncryptedParts* out, std::string* error);

}  // namespace qmtest

#endif
