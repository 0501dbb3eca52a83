// The input-stream channel: attributes, the blocking Open of its content stream, and the
// asynchronous delivery of that stream.
#include <gtest/gtest.h>

#include <string>

#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"

namespace {

nsCOMPtr<nsIInputStream> TextStream(const char* text) {
  nsCOMPtr<nsISupports> supports;
  EXPECT_EQ(NS_OK, NS_NewCharInputStream(getter_AddRefs(supports), text));
  nsCOMPtr<nsIInputStream> stream = do_QueryInterface(supports.get());
  return stream;
}

TEST(InputStreamChannelOpen, AttributesAndContent) {
  nsresult rv;
  nsCOMPtr<nsIInputStreamChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID, &rv);
  ASSERT_EQ(NS_OK, rv);
  ASSERT_TRUE(channel);
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, channel->Open(getter_AddRefs(stream)));

  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("file:///page.html")));
  nsCOMPtr<nsIInputStream> content = TextStream("<p>hi</p>");
  EXPECT_EQ(NS_OK, channel->SetURI(uri));
  EXPECT_EQ(NS_OK, channel->SetContentStream(content));
  nsCString value;
  channel->GetContentType(value);
  EXPECT_STREQ("text/html", value.get()) << "guessed from the URI until one is set";
  EXPECT_EQ(NS_OK, channel->SetContentType(nsCString("text/plain")));
  EXPECT_EQ(NS_OK, channel->SetContentCharset(nsCString("utf-8")));
  channel->GetContentType(value);
  EXPECT_STREQ("text/plain", value.get());
  channel->GetContentCharset(value);
  EXPECT_STREQ("utf-8", value.get());
  channel->GetName(value);
  EXPECT_STREQ("file:///page.html", value.get());
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  EXPECT_EQ(-1, length);

  ASSERT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  EXPECT_EQ(content.get(), stream.get());
  nsCOMPtr<nsIInputStream> got;
  channel->GetContentStream(getter_AddRefs(got));
  EXPECT_EQ(content.get(), got.get());
  EXPECT_EQ(NS_ERROR_ALREADY_OPENED, channel->Open(getter_AddRefs(stream)));
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->SetContentStream(nullptr));
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->SetURI(nullptr));

  // Its faces.
  nsCOMPtr<nsIChannel> asChannel = do_QueryInterface(channel.get());
  nsCOMPtr<nsIRequest> asRequest = do_QueryInterface(channel.get());
  EXPECT_TRUE(asChannel && asRequest);
}

}  // namespace
