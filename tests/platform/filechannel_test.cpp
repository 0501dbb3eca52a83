// The file: channel: blocking Open (content, type, length, errors, descriptors) and
// asynchronous delivery on the calling thread's event queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"
#include "qmscratch.h"

namespace {

using qmtest::ScratchDir;

std::string Pattern(size_t size) {
  std::string content;
  for (size_t i = 0; i < size; ++i) content.push_back(char((i * 7 + i / 251) % 256));
  return content;
}

nsCOMPtr<nsIChannel> ChannelFor(const std::string& path, nsresult* rv = nullptr) {
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIURI> uri;
  nsCOMPtr<nsIChannel> channel;
  nsresult result = io->NewFileURI(nsCString(path.c_str()), getter_AddRefs(uri));
  if (NS_SUCCEEDED(result)) result = io->NewChannelFromURI(uri, getter_AddRefs(channel));
  if (rv) *rv = result;
  return channel;
}

std::string ReadAll(nsIInputStream* stream, PRUint32 piece = 1000) {
  std::string out;
  std::vector<char> buffer(piece);
  for (;;) {
    PRUint32 n = 0;
    EXPECT_EQ(NS_OK, stream->Read(buffer.data(), piece, &n));
    if (n == 0) break;
    out.append(buffer.data(), n);
  }
  return out;
}

TEST(FileChannelOpen, ContentTypeAndLength) {
  ScratchDir dir;
  std::string content = Pattern(20000);
  dir.Write("body.txt", content);
  dir.Write("body.unknownext", "x");
  nsCOMPtr<nsIChannel> channel = ChannelFor(dir.File("body.txt"));
  ASSERT_TRUE(channel);

  nsCString value;
  channel->GetName(value);
  EXPECT_EQ("file://" + dir.File("body.txt"), value.get());
  nsCOMPtr<nsIURI> uri, original;
  channel->GetURI(getter_AddRefs(uri));
  channel->GetOriginalURI(getter_AddRefs(original));
  EXPECT_EQ(uri.get(), original.get());

  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  PRBool nonBlocking = PR_TRUE;
  stream->IsNonBlocking(&nonBlocking);
  EXPECT_FALSE(nonBlocking);
  PRUint32 available = 0;
  EXPECT_EQ(NS_OK, stream->Available(&available));
  EXPECT_EQ(20000u, available);
  EXPECT_TRUE(content == ReadAll(stream));
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  EXPECT_EQ(20000, length);
  channel->GetContentType(value);
  EXPECT_STREQ("text/plain", value.get());
  channel->SetContentType(nsCString("message/rfc822"));
  channel->GetContentType(value);
  EXPECT_STREQ("message/rfc822", value.get());

  nsCOMPtr<nsIInputStream> again;
  EXPECT_EQ(NS_ERROR_ALREADY_OPENED, channel->Open(getter_AddRefs(again)));
  EXPECT_EQ(NS_OK, stream->Close());
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, stream->Available(&available));

  nsCOMPtr<nsIChannel> unknown = ChannelFor(dir.File("body.unknownext"));
  unknown->GetContentType(value);
  EXPECT_STREQ("application/octet-stream", value.get());
}

TEST(FileChannelOpen, Errors) {
  ScratchDir dir;
  nsCOMPtr<nsIChannel> missing = ChannelFor(dir.File("missing.txt"));
  ASSERT_TRUE(missing) << "the file is looked for when the channel opens";
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_FILE_NOT_FOUND, missing->Open(getter_AddRefs(stream)));
  EXPECT_FALSE(stream);
  nsCOMPtr<nsIChannel> directory = ChannelFor(dir.Path());
  EXPECT_EQ(NS_ERROR_FILE_IS_DIRECTORY, directory->Open(getter_AddRefs(stream)));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, directory->Open(nullptr));
}

TEST(FileChannelOpen, ReadSegmentsResumesWhereTheWriterStopped) {
  ScratchDir dir;
  std::string content = Pattern(10000);
  dir.Write("f", content);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, ChannelFor(dir.File("f"))->Open(getter_AddRefs(stream)));
  // A writer that takes 7 bytes per ReadSegments call, then refuses more (a count of 0).
  struct Sink {
    std::string got;
    PRUint32 budget = 0;
    static nsresult Take(nsIInputStream*, void* closure, const char* from, PRUint32, PRUint32 count,
                         PRUint32* written) {
      Sink* sink = static_cast<Sink*>(closure);
      *written = count < sink->budget ? count : sink->budget;
      sink->budget -= *written;
      sink->got.append(from, *written);
      return NS_OK;
    }
  } sink;
  for (;;) {
    sink.budget = 7;
    PRUint32 read = 0;
    ASSERT_EQ(NS_OK, stream->ReadSegments(Sink::Take, &sink, 5000, &read));
    if (read == 0) break;
    EXPECT_LE(read, 7u);
  }
  EXPECT_TRUE(content == sink.got) << sink.got.size() << " bytes";
}

TEST(FileChannelOpen, DescriptorIsCloseOnExecAndGoesWithTheStream) {
  ScratchDir dir;
  dir.Write("f", "data");
  int before = qmtest::OpenDescriptorCount();
  {
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_OK, ChannelFor(dir.File("f"))->Open(getter_AddRefs(stream)));
    int fd = qmtest::FindOpenDescriptor(dir.File("f"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qmtest::IsCloseOnExec(fd));
  }
  EXPECT_EQ(before, qmtest::OpenDescriptorCount());
}

}  // namespace
