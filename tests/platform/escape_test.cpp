// nsUnescape: percent escapes decoded in place, anything else left as it is.
#include <gtest/gtest.h>

#include <string>

#include "nsEscape.h"

namespace {

// Checks that percent escapes are decoded in place and malformed ones are kept. In "%%41" the
// first percent sign has no two hexadecimal digits after it and stays, then %41 becomes A.
TEST(Unescape, Table) {
  struct Case {
    const char* name;
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"escape", "a%20b", "a b"},
      {"either case", "%2f%2F", "//"},
      {"high byte", "%E2%82%AC", "\xe2\x82\xac"},
      {"percent at the end", "ab%", "ab%"},
      {"one digit at the end", "ab%4", "ab%4"},
      {"not hexadecimal", "%zz%4g", "%zz%4g"},
      {"percent before an escape", "%%41", "%A"},
      {"no escapes", "plain", "plain"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    std::string buffer(c.input);
    EXPECT_STREQ(c.expected, nsUnescape(&buffer[0])) << c.name;
  }
  EXPECT_EQ(nullptr, nsUnescape(nullptr));
}

TEST(Unescape, CountKeepsEscapedNuls) {
  char text[] = "a%00b";
  EXPECT_EQ(3, nsUnescapeCount(text));
  // The length is given explicitly on both sides, since a comparison as C strings would stop at
  // the decoded NUL after "a".
  EXPECT_EQ(std::string("a\0b", 3), std::string(text, 3));
  EXPECT_EQ(0, nsUnescapeCount(nullptr));
}

}  // namespace
