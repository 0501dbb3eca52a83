// The MIME type service's extension lookup.
#include <gtest/gtest.h>

#include "nsIComponentManager.h"
#include "nsIMIMEService.h"
#include "nsPlatformCID.h"

namespace {

// Asks the MIME service for one extension after another, each row giving the expected type or null
// for none. Case does not matter: HTML gives what html gives. An empty or unknown extension is
// answered with the not-available code.
TEST(MIMEService, TypesByExtension) {
  nsCOMPtr<nsIMIMEService> service = do_GetService(NS_MIMESERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  struct Case {
    const char* extension;
    const char* expected;  // null: unknown
  } cases[] = {
      {"html", "text/html"}, {"HTML", "text/html"}, {"txt", "text/plain"}, {"png", "image/png"},
      {"", nullptr},         {"no-such-extension", nullptr},
  };
  for (const Case& c : cases) {
    nsCString type;
    nsresult rv = service->GetTypeFromExtension(nsCString(c.extension), type);
    if (c.expected) {
      EXPECT_EQ(NS_OK, rv) << c.extension;
      EXPECT_STREQ(c.expected, type.get()) << c.extension;
    } else {
      EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, rv) << c.extension;
    }
  }
  nsCString type;
  // A null URI gets the not-available code as well, not a null-pointer error.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, service->GetTypeFromURI(nullptr, type));
}

}  // namespace
