// The I/O service: URIs from specs and local paths, the local path of a file: URL, which
// URIs get a channel, and the char input stream.
#include <gtest/gtest.h>

#include <string>

#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"

namespace {

// Follows a spec or a local path into a URI, and the URI back into a path or on into a channel. IO
// fetches the service by contract ID for these cases. One table sends each path there and back,
// the other expects the path lookup and both ways of making a channel to give one and the same
// result. The stream case needs no service: it makes a stream from text and drains it with
// ReadAll.
nsCOMPtr<nsIIOService> IO() {
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  EXPECT_TRUE(io);
  return io;
}

TEST(IOService, NewURIWithAndWithoutBase) {
  nsCOMPtr<nsIIOService> io = IO();
  nsCOMPtr<nsIURI> base, uri;
  ASSERT_EQ(NS_OK, io->NewURI(nsCString("file:///msgs/a.eml"), nullptr, nullptr, getter_AddRefs(base)));
  // A relative spec replaces the last segment of the base's path: /msgs/a.eml and b.eml give
  // /msgs/b.eml.
  ASSERT_EQ(NS_OK, io->NewURI(nsCString("b.eml"), nullptr, base, getter_AddRefs(uri)));
  nsCString spec;
  uri->GetSpec(spec);
  EXPECT_STREQ("file:///msgs/b.eml", spec.get());
  // An absolute spec ignores the base.
  ASSERT_EQ(NS_OK, io->NewURI(nsCString("about:blank"), nullptr, base, getter_AddRefs(uri)));
  uri->GetSpec(spec);
  EXPECT_STREQ("about:blank", spec.get());
  // uri held about:blank until this call, so the check after it also shows that a failure leaves
  // no old pointer behind.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, io->NewURI(nsCString("b.eml"), nullptr, nullptr, getter_AddRefs(uri)));
  EXPECT_FALSE(uri);
  nsCOMPtr<nsIURI> simple;
  ASSERT_EQ(NS_OK, io->NewURI(nsCString("mailto:x@y"), nullptr, nullptr, getter_AddRefs(simple)));
  // A mailto: URI has no path segments, so nothing relative can be resolved against it.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, io->NewURI(nsCString("rel"), nullptr, simple, getter_AddRefs(uri)));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, io->NewURI(nsCString("about:blank"), nullptr, nullptr, nullptr));
}

TEST(IOService, FileURIsRoundTrip) {
  nsCOMPtr<nsIIOService> io = IO();
  struct Case {
    const char* path;
    const char* spec;
  } cases[] = {
      {"/tmp/plain.txt", "file:///tmp/plain.txt"},
      {"/tmp/a b%#?.txt", "file:///tmp/a%20b%25%23%3F.txt"},
      {"/tmp/%41", "file:///tmp/%2541"},
      {"/tmp/\xc3\xa9\x01", "file:///tmp/%C3%A9%01"},
      {"/", "file:///"},
  };
  // The way back must give the original bytes. That is why the percent sign is escaped as well:
  // /tmp/%41 becomes %2541, as a bare %41 would come back as the letter A.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    nsCOMPtr<nsIURI> uri;
    ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(c.path), getter_AddRefs(uri)));
    nsCString spec, path;
    uri->GetSpec(spec);
    EXPECT_STREQ(c.spec, spec.get());
    EXPECT_EQ(NS_OK, NS_GetFilePathFromURI(uri, path));
    EXPECT_STREQ(c.path, path.get());
  }
  nsCOMPtr<nsIURI> uri;
  EXPECT_EQ(NS_ERROR_INVALID_ARG, io->NewFileURI(nsCString("relative/x"), getter_AddRefs(uri)));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, io->NewFileURI(nsCString(""), getter_AddRefs(uri)));
  // The explicit length of 4 takes in the embedded null. Measured as a C string this would be /a,
  // a valid path.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, io->NewFileURI(nsCString("/a\0b", 4), getter_AddRefs(uri)));
}

TEST(IOService, FilePathAndChannelErrors) {
  nsCOMPtr<nsIIOService> io = IO();
  struct Case {
    const char* spec;
    // Expected from three calls: the path lookup, the channel made from the URI and the channel
    // made from the spec.
    nsresult pathResult;
    const char* path;
  } cases[] = {
      {"file:///a%20b", NS_OK, "/a b"},
      {"file://localhost/x", NS_OK, "/x"},
      {"file:///x?query#frag", NS_OK, "/x"},
      {"file://elsewhere/x", NS_ERROR_MALFORMED_URI, ""},
      {"file:///a%00b", NS_ERROR_MALFORMED_URI, ""},
      {"http://example.org/x", NS_ERROR_UNKNOWN_PROTOCOL, ""},
      {"about:blank", NS_ERROR_UNKNOWN_PROTOCOL, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec);
    nsCOMPtr<nsIURI> uri;
    // Each row has to parse, even one that names no local path; the refusal comes only from the
    // calls below.
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString(c.spec)));
    nsCString path;
    EXPECT_EQ(c.pathResult, NS_GetFilePathFromURI(uri, path));
    // In the failing rows the path must stay empty: /a%00b may not come out cut off as /a.
    EXPECT_STREQ(c.path, path.get());
    // A channel is made exactly for the URLs that name a local path.
    nsCOMPtr<nsIChannel> channel;
    EXPECT_EQ(c.pathResult, io->NewChannelFromURI(uri, getter_AddRefs(channel)));
    EXPECT_EQ(NS_SUCCEEDED(c.pathResult), (bool)channel);
    nsCOMPtr<nsIChannel> bySpec;
    EXPECT_EQ(c.pathResult, io->NewChannel(nsCString(c.spec), nullptr, nullptr, getter_AddRefs(bySpec)));
  }
  nsCString path;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, NS_GetFilePathFromURI(nullptr, path));
  nsCOMPtr<nsIChannel> channel;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, io->NewChannelFromURI(nullptr, getter_AddRefs(channel)));
  // With no base, x is not a complete spec, so this fails as malformed and not as an unknown
  // protocol.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, io->NewChannel(nsCString("x"), nullptr, nullptr, getter_AddRefs(channel)));
}

std::string ReadAll(nsIInputStream* stream) {
  std::string out;
  // Smaller than the text, so that draining takes several reads: 12 bytes need at least four, and
  // one more that gives 0.
  char piece[3];
  for (;;) {
    PRUint32 n = 0;
    EXPECT_EQ(NS_OK, stream->Read(piece, sizeof(piece), &n));
    // The end of the stream is NS_OK with a count of 0. As n is reset each round, a failing Read
    // that stores nothing ends the loop too.
    if (n == 0) break;
    out.append(piece, n);
  }
  return out;
}

TEST(CharInputStream, OwnsACopyOfTheText) {
  nsCOMPtr<nsISupports> supports;
  {
    // 19 bytes: 12 of text, the null and 6 hidden ones. Only a plain pointer is passed on, so the
    // stream ends before the null and has 12.
    std::string source("Hello, world\0hidden", 19);
    ASSERT_EQ(NS_OK, NS_NewCharInputStream(getter_AddRefs(supports), source.c_str()));
    source.assign(source.size(), 'X');  // the caller's text changes and goes
  }
  nsCOMPtr<nsIInputStream> stream = do_QueryInterface(supports.get());
  ASSERT_TRUE(stream);
  PRUint32 available = 0;
  EXPECT_EQ(NS_OK, stream->Available(&available));
  EXPECT_EQ(12u, available);
  EXPECT_EQ("Hello, world", ReadAll(stream));

  // Empty text is valid and gives a stream that is at its end at once; only null is refused.
  ASSERT_EQ(NS_OK, NS_NewCharInputStream(getter_AddRefs(supports), ""));
  stream = do_QueryInterface(supports.get());
  ASSERT_TRUE(stream);
  EXPECT_EQ("", ReadAll(stream));

  EXPECT_EQ(NS_ERROR_NULL_POINTER, NS_NewCharInputStream(getter_AddRefs(supports), nullptr));
  // The empty stream from the step above must not survive in supports when the call fails.
  EXPECT_FALSE(supports);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, NS_NewCharInputStream(nullptr, "x"));
}

}  // namespace
