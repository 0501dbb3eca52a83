// The input-stream channel: attributes, the blocking Open of its content stream, and the
// asynchronous delivery of that stream.
#include <gtest/gtest.h>

#include <string>

#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"
#include "qmlistener.h"

namespace {

// Sends text through an input-stream channel twice over: once by the blocking open, once by way of
// the event queue. TextStream wraps a literal as the content stream and NewChannel makes a bare
// channel. The asynchronous cases give a RecordingListener to AsyncOpen and then run the thread's
// events until the listener is done. Both opens are refused on a bare channel, so content has to
// be set first; after the blocking open it can no longer be changed.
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
  // Nothing is set yet, so the open is refused. The same channel opens further down, so the
  // refusal leaves it usable.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, channel->Open(getter_AddRefs(stream)));

  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("file:///page.html")));
  nsCOMPtr<nsIInputStream> content = TextStream("<p>hi</p>");
  EXPECT_EQ(NS_OK, channel->SetURI(uri));
  EXPECT_EQ(NS_OK, channel->SetContentStream(content));
  nsCString value;
  channel->GetContentType(value);
  EXPECT_STREQ("text/html", value.get()) << "guessed from the URI until one is set";
  // An explicit type wins over the one guessed from the .html ending.
  EXPECT_EQ(NS_OK, channel->SetContentType(nsCString("text/plain")));
  EXPECT_EQ(NS_OK, channel->SetContentCharset(nsCString("utf-8")));
  channel->GetContentType(value);
  EXPECT_STREQ("text/plain", value.get());
  channel->GetContentCharset(value);
  EXPECT_STREQ("utf-8", value.get());
  // No name was ever set: the channel answers with its URI's spec.
  channel->GetName(value);
  EXPECT_STREQ("file:///page.html", value.get());
  // Starts at 0 so that -1, the answer for an unknown length, must have come from the call.
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  EXPECT_EQ(-1, length);

  ASSERT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  // Pointers are compared, not bytes: Open hands back the very stream that was set, with no
  // wrapper around it.
  EXPECT_EQ(content.get(), stream.get());
  nsCOMPtr<nsIInputStream> got;
  channel->GetContentStream(getter_AddRefs(got));
  EXPECT_EQ(content.get(), got.get());
  EXPECT_EQ(NS_ERROR_ALREADY_OPENED, channel->Open(getter_AddRefs(stream)));
  // An opened channel turns down new content and a new URI, and answers with the in-progress code
  // rather than a null-pointer one.
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->SetContentStream(nullptr));
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->SetURI(nullptr));

  // Its faces.
  nsCOMPtr<nsIChannel> asChannel = do_QueryInterface(channel.get());
  nsCOMPtr<nsIRequest> asRequest = do_QueryInterface(channel.get());
  EXPECT_TRUE(asChannel && asRequest);
}

nsCOMPtr<nsIInputStreamChannel> NewChannel() {
  nsCOMPtr<nsIInputStreamChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID);
  // EXPECT, because a gtest ASSERT returns without a value and cannot stand in a function that
  // returns a pointer. After a failure the null still reaches the caller.
  EXPECT_TRUE(channel);
  return channel;
}

TEST(InputStreamChannelAsync, DeliversItsStreamAfterTheSourceTextIsGone) {
  std::string text(20000, 'x');
  // A running alphabet lets a lost or swapped block show in the final comparison, where one
  // repeated letter could hide it: index 25 gives z, 26 gives a again.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
  const std::string expected = text;
  nsCOMPtr<nsIInputStreamChannel> channel = NewChannel();
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("file:///out.txt")));
  channel->SetURI(uri);
  channel->SetContentStream(TextStream(text.c_str()));
  channel->SetContentType(nsCString("text/plain"));
  // Overwrites the source while the channel still holds the stream made from it. A stream that
  // only pointed at the text would deliver '#'.
  text.assign(text.size(), '#');

  nsCOMPtr<qmtest::RecordingListener> listener = new qmtest::RecordingListener();
  ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, uri));
  // AsyncOpen only starts the work: no callback may come before it has returned.
  EXPECT_TRUE(listener->calls.empty());
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return listener->Done(); }, PR_SecondsToInterval(20)));
  EXPECT_EQ("start data data data stop", listener->Sequence());
  for (const auto& call : listener->calls) {
    EXPECT_EQ(PR_GetCurrentThread(), call.thread);
    // The URI went in as the context and must come back with each callback.
    EXPECT_EQ(static_cast<nsISupports*>(uri.get()), call.context);
  }
  EXPECT_EQ(NS_OK, listener->calls.back().status);
  EXPECT_TRUE(expected == listener->data) << listener->data.size() << " bytes";
}

TEST(InputStreamChannelAsync, ErrorsAndFailures) {
  nsCOMPtr<qmtest::RecordingListener> listener = new qmtest::RecordingListener();
  // Without a content stream the open itself fails, and the listener hears nothing, not even a
  // stop.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, NewChannel()->AsyncOpen(listener, nullptr));
  EXPECT_TRUE(listener->calls.empty());

  nsCOMPtr<nsIInputStreamChannel> channel = NewChannel();
  channel->SetContentStream(TextStream("some text"));
  // A listener that refuses the start gets no data but still gets its stop, with its own error as
  // the status.
  listener->failStart = NS_ERROR_ABORT;
  // Neither a URI nor a context is needed for an asynchronous open.
  ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return listener->Done(); }, PR_SecondsToInterval(20)));
  EXPECT_EQ("start stop", listener->Sequence());
  EXPECT_EQ(NS_ERROR_ABORT, listener->calls.back().status);
}

}  // namespace
