// A mail reader's transfer decoding, written apart from the library's codecs so that tests
// can decode what the library encoded the way a receiving program does (RFC 2045), and the
// base64 and quoted-printable forms of fixture bodies. Plain functions; any thread.
#ifndef QUILMIME_TESTS_SUPPORT_QMTRANSFER_H
#define QUILMIME_TESTS_SUPPORT_QMTRANSFER_H

#include <string>

namespace qmtest {

// body decoded by its Content-Transfer-Encoding value (case and surrounding blanks
// ignored): "base64" skips every character outside the alphabet and stops at the
// padding; "quoted-printable" deletes the white space at the end of every line (a
// transport may have added it), removes soft line breaks, decodes "=XX" and gives every
// other line break as CR LF; any other encoding gives body unchanged.
std::string DecodeTransfer(const std::string& encoding, const std::string& body);

// bytes in base64, in lines of 76 characters, each ended by CR LF.
std::string EncodeBase64(const std::string& bytes);

// text (lines ended by LF or CR LF) in quoted-printable: every byte outside printable
// ASCII, "=", and a blank before a line end escaped; lines soft-broken before 76
// characters; line ends given as CR LF.
std::string EncodeQuotedPrintable(const std::string& text);

}  // namespace qmtest

#endif
