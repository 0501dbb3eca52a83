// The mail URL stand-in: which specs it takes, how it takes them apart, and that a clone
// keeps the window.
#include <gtest/gtest.h>

#include "host/qhHostComponents.h"
#include "host/qhMsgWindow.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMsgMailNewsUrl.h"
#include "nsIMsgWindow.h"

namespace {

TEST(MailNewsUrlTest, TakesSpecsApartAsFarAsSchemeHostAndPath) {
  ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
  struct Case {
    const char* spec;
    nsresult result;
    const char* scheme;
    const char* host;
    const char* path;
  };
  const Case cases[] = {
      {"mailbox:///folder/Inbox?number=7", NS_OK, "mailbox", "", "/folder/Inbox?number=7"},
      {"imap://user@server:143/fetch>UID>/INBOX>12", NS_OK, "imap", "user@server:143", "/fetch>UID>/INBOX>12"},
      {"news://host?x#y", NS_OK, "news", "host", "?x#y"},
      {"File:/tmp/m.eml", NS_OK, "file", "", "/tmp/m.eml"},
      {"x-msg+1.0:opaque", NS_OK, "x-msg+1.0", "", "opaque"},
      {"no scheme", NS_ERROR_MALFORMED_URI, "", "", ""},
      {"1abc:rest", NS_ERROR_MALFORMED_URI, "", "", ""},
      {":rest", NS_ERROR_MALFORMED_URI, "", "", ""},
      {"", NS_ERROR_MALFORMED_URI, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    // A new object for each row keeps the pieces of the spec before it out of this row's getters.
    nsCOMPtr<nsIMsgMailNewsUrl> url = do_CreateInstance(NS_MSGMAILNEWSURL_CONTRACTID);
    ASSERT_TRUE(url);
    EXPECT_EQ(c.result, url->SetSpec(nsCString(c.spec)));
    nsCString spec, scheme, host, path;
    url->GetSpec(spec);
    url->GetScheme(scheme);
    url->GetHost(host);
    url->GetPath(path);
    // An accepted spec comes back as it was written: "File:/tmp/m.eml" keeps its capital here,
    // while the scheme read from it is "file".
    EXPECT_STREQ(c.result == NS_OK ? c.spec : "", spec.get());
    EXPECT_STREQ(c.scheme, scheme.get());
    EXPECT_STREQ(c.host, host.get());
    EXPECT_STREQ(c.path, path.get());
  }
}

TEST(MailNewsUrlTest, CloneKeepsSpecAndWindow) {
  nsCOMPtr<nsIMsgMailNewsUrl> url = do_CreateInstance(NS_MSGMAILNEWSURL_CONTRACTID);
  ASSERT_TRUE(url);
  ASSERT_EQ(NS_OK, url->SetSpec(nsCString("mailbox:///a")));
  nsCOMPtr<nsIMsgWindow> window = new qhMsgWindow();
  url->SetMsgWindow(window);
  PRBool is = PR_FALSE;
  // The spec was set with a lower-case scheme, so asking in capitals checks that the comparison
  // ignores case.
  EXPECT_EQ(NS_OK, url->SchemeIs("MAILBOX", &is));
  EXPECT_EQ(PR_TRUE, is);
  nsCOMPtr<nsIURI> copy;
  ASSERT_EQ(NS_OK, url->Clone(getter_AddRefs(copy)));
  PRBool equal = PR_FALSE;
  EXPECT_EQ(NS_OK, url->Equals(copy, &equal));
  EXPECT_EQ(PR_TRUE, equal);
  // Clone hands out a plain nsIURI, so the mail URL interface has to be queried before the window
  // can be read.
  nsCOMPtr<nsIMsgMailNewsUrl> copyUrl = do_QueryInterface(copy.get());
  ASSERT_TRUE(copyUrl);
  nsCOMPtr<nsIMsgWindow> copyWindow;
  copyUrl->GetMsgWindow(getter_AddRefs(copyWindow));
  // Comparing the pointers shows that the clone refers to the same window object, not to an equal
  // one.
  EXPECT_EQ(window.get(), copyWindow.get());
}

}  // namespace
