// GetHeaderParameter over real header field values: quoting, case, RFC 2231 single,
// continued and encoded values, and the values that hold no such parameter.
#include <gtest/gtest.h>

#include <prmem.h>

#include <string>

#include "mime/HeaderParameter.h"

namespace {

// Rows whose expected value is null have null for charset and language too, so a failed lookup
// must clear both outputs and not just return null.
struct Case {
  const char* name;
  const char* fieldValue;
  const char* parameter;
  const char* expected;  // null: not found
  const char* charset;   // null: none handed out
  const char* language;
};

// Keeps a null pointer and an empty string apart in the comparison: null shows as the bare word,
// an empty value as two quote marks. The row "a/b; x=; y=2" depends on this, because x is found
// there and is empty.
std::string Show(const char* text) { return text ? "\"" + std::string(text) + "\"" : "null"; }

TEST(GetHeaderParameter, Table) {
  const char* kSigned =
      "multipart/signed; micalg=pgp-sha1;\r\n protocol=\"application/pgp-signature\";\r\n"
      "\tboundary=\"----=_Part_7_1234.5678\"";
  // Charset and language come from the text before the two apostrophes. In
  // utf-8''%E2%82%AC%20rates.txt the charset is utf-8, the language is empty and so handed out as
  // null, and the four escapes become the three bytes of the euro sign and a blank. A row with ''y
  // hands out null for both. Removing a line break inside a quoted plain value takes the CR LF but
  // leaves the blank after it, so "abc\r\n def" gives "abc def". Backslashes stay in the value as
  // they were written.
  const Case cases[] = {
      {"unquoted", kSigned, "micalg", "pgp-sha1", nullptr, nullptr},
      {"quoted on a folded line", kSigned, "protocol", "application/pgp-signature", nullptr, nullptr},
      {"quoted with = and . inside", kSigned, "boundary", "----=_Part_7_1234.5678", nullptr, nullptr},
      {"name in another case", kSigned, "BOUNDARY", "----=_Part_7_1234.5678", nullptr, nullptr},
      {"attribute in another case", "text/plain; CharSet=ISO-8859-1", "charset", "ISO-8859-1", nullptr, nullptr},
      {"missing parameter", "text/plain; charset=us-ascii", "boundary", nullptr, nullptr, nullptr},
      {"media type only", "multipart/mixed", "boundary", nullptr, nullptr, nullptr},
      {"the media type is not a parameter", "boundary=x", "boundary", nullptr, nullptr, nullptr},
      {"a longer attribute does not match", "text/plain; charsetx=1; charset=2", "charset", "2", nullptr, nullptr},
      {"the first match wins", "text/plain; charset=1; charset=2", "charset", "1", nullptr, nullptr},
      {"blanks around =", "text/plain; charset = \"utf-8\" ;format=flowed", "format", "flowed", nullptr, nullptr},
      {"a comma starts the list too", "text/plain, charset=koi8-r", "charset", "koi8-r", nullptr, nullptr},
      {"backslash keeps a quote in the value", "a/b; x=\"say \\\"hi\\\"\"; y=1", "x", "say \\\"hi\\\"", nullptr,
       nullptr},
      {"quote that never closes runs to the end", "a/b; boundary=\"abc def", "boundary", "abc def", nullptr, nullptr},
      {"line break inside quotes is removed", "a/b; boundary=\"abc\r\n def\"", "boundary", "abc def", nullptr,
       nullptr},
      {"empty value", "a/b; x=; y=2", "x", "", nullptr, nullptr},
      {"RFC 2231 single encoded value", "message/external-body; access-type=URL;\r\n URL*=us-ascii'en-us'http%3A%2F%2Fx.org%2F",
       "URL", "http://x.org/", "us-ascii", "en-us"},
      {"RFC 2231 value with empty language", "attachment; filename*=utf-8''%E2%82%AC%20rates.txt", "filename",
       "\xe2\x82\xac rates.txt", "utf-8", nullptr},
      {"RFC 2231 value without apostrophes is ignored", "attachment; filename*=abc", "filename", nullptr, nullptr,
       nullptr},
      {"RFC 2231 value with empty text is ignored", "attachment; filename*=utf-8'en'; filename=b", "filename", "b",
       nullptr, nullptr},
      {"RFC 2231 plain pieces", "message/external-body; URL*0=\"ftp://\"; URL*1=\"x.org/pub\"", "url",
       "ftp://x.org/pub", nullptr, nullptr},
      {"RFC 2231 encoded and plain pieces",
       "application/x-stuff; title*0*=us-ascii'en'This%20is%20even%20more%20;\r\n title*1*=%2A%2A%2Afun%2A%2A%2A%20;"
       " title*2=\"isn't it!\"",
       "title", "This is even more ***fun*** isn't it!", "us-ascii", "en"},
      {"pieces join in the order they stand; a piece before piece 0 is ignored",
       "a/b; t*1=b; t*0=a; t*2=c", "t", "ac", nullptr, nullptr},
      {"a first encoded piece starts the value anew", "a/b; t*0=x; t*0*=''y", "t", "y", nullptr, nullptr},
      {"collected pieces keep their line breaks", "a/b; t*0=\"a\r\n\"; t*1=b", "t", "a\r\nb", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The outputs start as a non-null junk address so that a path which forgets to set them can't
    // pass for one that sets null. Show would then read address 1 and the test would crash.
    char* charset = reinterpret_cast<char*>(0x1);
    char* language = reinterpret_cast<char*>(0x1);
    char* value = GetHeaderParameter(c.fieldValue, c.parameter, &charset, &language);
    EXPECT_EQ(Show(c.expected), Show(value));
    EXPECT_EQ(Show(c.charset), Show(charset));
    EXPECT_EQ(Show(c.language), Show(language));
    // Value, charset and language are separate NSPR allocations that the caller owns. PR_FREEIF
    // skips null, so rows without a match need no case of their own.
    PR_FREEIF(value);
    PR_FREEIF(charset);
    PR_FREEIF(language);
    // The outputs are optional: the same value without them.
    value = GetHeaderParameter(c.fieldValue, c.parameter, nullptr, nullptr);
    EXPECT_EQ(Show(c.expected), Show(value));
    PR_FREEIF(value);
  }
}

// A null or empty field and a null or empty parameter name count as not found, so the result is
// null and there is nothing to free. The last two calls use a field that does hold a parameter,
// which leaves the name as the sole reason for the null.
TEST(GetHeaderParameter, NullAndEmptyArguments) {
  EXPECT_EQ(nullptr, GetHeaderParameter(nullptr, "charset", nullptr, nullptr));
  EXPECT_EQ(nullptr, GetHeaderParameter("", "charset", nullptr, nullptr));
  EXPECT_EQ(nullptr, GetHeaderParameter("text/plain; charset=a", nullptr, nullptr, nullptr));
  EXPECT_EQ(nullptr, GetHeaderParameter("text/plain; charset=a", "", nullptr, nullptr));
}

}  // namespace
