// The file: channel: blocking Open (content, type, length, errors, descriptors) and
// asynchronous delivery on the calling thread's event queue (order, chunks, bounded
// streams, listener failures, cancel, suspend, a missing file, a worker thread's queue).
// test-labels: threaded
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsIThread.h"
#include "nsPlatformCID.h"
#include "qmlistener.h"
#include "qmscratch.h"

namespace {

using qmtest::RecordingListener;
using qmtest::ScratchDir;

// Limit for running events until a listener is done; it is reached only when a delivery hangs.
const PRIntervalTime kLong = PR_SecondsToInterval(20);

// The i / 251 term keeps the bytes from repeating every 256. Byte 0 is 0 but byte 256 is 1, and
// byte 8192, the first of a second chunk, is 32, so chunks that are swapped, repeated or shifted
// do not compare equal.
std::string Pattern(size_t size) {
  std::string content;
  for (size_t i = 0; i < size; ++i) content.push_back(char((i * 7 + i / 251) % 256));
  return content;
}

// Gives a null channel when either step fails, with the reason in rv if the caller passed one. The
// file need not exist: a missing one shows up only when the channel is opened.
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
    // A count of 0 with NS_OK marks the end. Starting from 0 each round also ends the loop when a
    // Read fails without setting the count.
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
  // Both getters must give the same object, not just equal URIs.
  EXPECT_EQ(uri.get(), original.get());

  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  PRBool nonBlocking = PR_TRUE;
  stream->IsNonBlocking(&nonBlocking);
  EXPECT_FALSE(nonBlocking);
  PRUint32 available = 0;
  EXPECT_EQ(NS_OK, stream->Available(&available));
  EXPECT_EQ(20000u, available);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 20000 bytes of binary data.
  EXPECT_TRUE(content == ReadAll(stream));
  PRInt32 length = 0;
  channel->GetContentLength(&length);
  EXPECT_EQ(20000, length);
  channel->GetContentType(value);
  EXPECT_STREQ("text/plain", value.get());
  // A type set by the caller replaces the one found from the file name.
  channel->SetContentType(nsCString("message/rfc822"));
  channel->GetContentType(value);
  EXPECT_STREQ("message/rfc822", value.get());

  nsCOMPtr<nsIInputStream> again;
  // A channel opens once; having read the first stream to its end does not make it usable again.
  EXPECT_EQ(NS_ERROR_ALREADY_OPENED, channel->Open(getter_AddRefs(again)));
  EXPECT_EQ(NS_OK, stream->Close());
  // A closed stream reports an error, so it cannot be mistaken for one that is merely at its end.
  EXPECT_EQ(NS_BASE_STREAM_CLOSED, stream->Available(&available));

  nsCOMPtr<nsIChannel> unknown = ChannelFor(dir.File("body.unknownext"));
  // Asked without opening the channel: an extension with no known type gets the general binary
  // type.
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
  // Same channel as the failed open above: a null result pointer still gets its own error.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, directory->Open(nullptr));
}

TEST(FileChannelOpen, ReadSegmentsResumesWhereTheWriterStopped) {
  ScratchDir dir;
  std::string content = Pattern(10000);
  dir.Write("f", content);
  nsCOMPtr<nsIInputStream> stream;
  // The channel is a temporary that the test lets go at the end of this statement, so the stream
  // has to keep working without the test holding its channel.
  ASSERT_EQ(NS_OK, ChannelFor(dir.File("f"))->Open(getter_AddRefs(stream)));
  // A writer that takes 7 bytes per ReadSegments call, then refuses more (a count of 0).
  struct Sink {
    std::string got;
    // Bytes the sink will still take during the current ReadSegments call; the loop below refills
    // it before each one.
    PRUint32 budget = 0;
    // Stops the stream by reporting a count smaller than offered, in the end 0, while still
    // returning NS_OK. The stream must then keep the bytes not taken for the next call.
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
    // Asks for 5000 but the sink limits each call to 7. The 10000 bytes take 1428 full calls and
    // one of 4, then a last call reads 0.
    ASSERT_EQ(NS_OK, stream->ReadSegments(Sink::Take, &sink, 5000, &read));
    // The sink has room at the start of each call, so 0 can only mean the end of the file.
    if (read == 0) break;
    EXPECT_LE(read, 7u);
  }
  EXPECT_TRUE(content == sink.got) << sink.got.size() << " bytes";
}

TEST(FileChannelOpen, DescriptorIsCloseOnExecAndGoesWithTheStream) {
  ScratchDir dir;
  dir.Write("f", "data");
  // Taken before the channel exists, so the comparison at the end covers everything that opening
  // it brought in.
  int before = qmtest::OpenDescriptorCount();
  {
    // The stream is never closed explicitly; leaving this scope drops the last reference, and that
    // alone must close the descriptor.
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_OK, ChannelFor(dir.File("f"))->Open(getter_AddRefs(stream)));
    int fd = qmtest::FindOpenDescriptor(dir.File("f"));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(qmtest::IsCloseOnExec(fd));
  }
  EXPECT_EQ(before, qmtest::OpenDescriptorCount());
}

// Runs the calling thread's events until the listener has heard OnStopRequest.
void RunUntilDone(RecordingListener* listener) {
  // ASSERT leaves only this helper, so after a timeout the calling test goes on and its own checks
  // see the incomplete calls.
  ASSERT_EQ(NS_OK, NS_ProcessEventsUntil([&] { return listener->Done(); }, kLong));
}

// The checks every asynchronous delivery must pass: start first, stop last and once, data
// offsets contiguous, each stream bounded to its count, every call on thread, with the
// channel as request and the given context.
void ExpectWellFormed(const RecordingListener& l, nsIChannel* channel, nsISupports* context, PRThread* thread) {
  // front and back below are undefined on an empty list, so this must stop the function.
  ASSERT_FALSE(l.calls.empty());
  EXPECT_EQ("start", l.calls.front().what);
  EXPECT_EQ("stop", l.calls.back().what);
  PRUint32 offset = 0;
  for (size_t i = 0; i < l.calls.size(); ++i) {
    const RecordingListener::Call& c = l.calls[i];
    SCOPED_TRACE("call " + std::to_string(i) + " " + c.what);
    EXPECT_EQ(thread, c.thread);
    // Cast to the interface the listener was given, so that pointers of the same type are
    // compared.
    EXPECT_EQ(static_cast<nsIRequest*>(channel), c.request);
    EXPECT_EQ(context, c.context);
    if (i > 0 && i + 1 < l.calls.size()) {
      EXPECT_EQ("data", c.what);
    }
    if (c.what == "data") {
      // offset adds up what the listener read, not what it was offered. A listener that takes 1000
      // bytes a call must see 0, 1000, 2000 and so on, with the unread rest offered again.
      EXPECT_EQ(offset, c.offset);
      EXPECT_GT(c.count, 0u);
      EXPECT_LE(c.count, 8192u);
      EXPECT_EQ(c.count, c.available);
      EXPECT_LE(c.read, c.count);
      EXPECT_TRUE(c.pending);
      offset += c.read;
    }
  }
  // IsPending has to be false already inside OnStopRequest, not just after it returns.
  EXPECT_FALSE(l.calls.back().pending) << "no longer pending when the stop comes";
}

TEST(FileChannelAsync, DeliversTheFileInOrderOnTheCallingThread) {
  ScratchDir dir;
  // 20000 bytes come as chunks of 8192, 8192 and 3616. At 1000 bytes a call the first two need 9
  // calls each (8 of 1000 and one of 192) and the last needs 4, so 22. If the channel topped up a
  // partly read chunk, it would be 20.
  struct Case {
    const char* name;
    size_t size;
    PRUint32 readLimit;
    int dataCalls;
  } cases[] = {
      {"empty file", 0, PR_UINT32_MAX, 0},
      {"one chunk", 100, PR_UINT32_MAX, 1},
      {"exactly one chunk", 8192, PR_UINT32_MAX, 1},
      {"three chunks", 20000, PR_UINT32_MAX, 3},
      {"listener reads 1000 bytes a call", 20000, 1000, 22},  // 9 + 9 + 4 per chunk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string content = Pattern(c.size);
    dir.Write("f.txt", content);
    // Counted after the file is written and before the channel is made, so it can be compared once
    // the inner scope has released both channel and listener.
    int descriptors = qmtest::OpenDescriptorCount();
    {
      nsCOMPtr<nsIChannel> channel = ChannelFor(dir.File("f.txt"));
      nsCOMPtr<RecordingListener> listener = new RecordingListener();
      listener->readLimit = c.readLimit;
      // The URI serves as context only because it is an object at hand; what matters is that the
      // same pointer comes back in each call.
      nsCOMPtr<nsIURI> context;
      channel->GetURI(getter_AddRefs(context));
      std::string typeAtStart;
      // The type must be known by the time OnStartRequest is called, so it is read there and not
      // after the run.
      listener->onStart = [&](RecordingListener&, nsIRequest*) {
        nsCString type;
        channel->GetContentType(type);
        typeAtStart = type.get();
      };
      ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, context));
      // AsyncOpen must not call the listener from within itself, so a caller can finish its own
      // setup after it returns.
      EXPECT_TRUE(listener->calls.empty()) << "nothing is delivered before the queue runs";
      PRBool pending = PR_FALSE;
      channel->IsPending(&pending);
      EXPECT_TRUE(pending);
      RunUntilDone(listener);
      ExpectWellFormed(*listener, channel, context, PR_GetCurrentThread());
      EXPECT_EQ(c.dataCalls, listener->DataCalls());
      EXPECT_EQ(NS_OK, listener->calls.back().status);
      EXPECT_TRUE(content == listener->data) << listener->data.size() << " bytes of " << content.size();
      EXPECT_EQ("text/plain", typeAtStart);
      nsresult status = NS_ERROR_FAILURE;
      channel->GetStatus(&status);
      EXPECT_EQ(NS_OK, status);
      // A finished channel cannot be opened again, whichever way it was opened first.
      EXPECT_EQ(NS_ERROR_ALREADY_OPENED, channel->AsyncOpen(listener, nullptr));
    }
    EXPECT_EQ(descriptors, qmtest::OpenDescriptorCount());
  }
}

TEST(FileChannelAsync, FailuresAndCancelEndWithTheirStatus) {
  ScratchDir dir;
  dir.Write("f", Pattern(30000));
  // The 30000 bytes would take four data calls if nothing went wrong, so each shorter sequence
  // shows that delivery stopped early. An empty setUp means the listener is left as it is.
  struct Case {
    const char* name;
    const char* file;
    std::function<void(RecordingListener&, nsIChannel*)> setUp;
    const char* sequence;
    nsresult status;
  } cases[] = {
      {"missing file", "missing", nullptr, "start stop", NS_ERROR_FILE_NOT_FOUND},
      {"directory", "", nullptr, "start stop", NS_ERROR_FILE_IS_DIRECTORY},
      {"start fails", "f", [](RecordingListener& l, nsIChannel*) { l.failStart = NS_ERROR_ABORT; }, "start stop",
       NS_ERROR_ABORT},
      {"second data call fails", "f",
       [](RecordingListener& l, nsIChannel*) {
         // The index counts from 0, so this is the second data call. It is still recorded, and no
         // third one follows.
         l.failDataCall = 1;
         l.failDataWith = NS_ERROR_OUT_OF_MEMORY;
       },
       "start data data stop", NS_ERROR_OUT_OF_MEMORY},
      {"cancel in the first data call", "f",
       [](RecordingListener& l, nsIChannel* channel) {
         // Holds a plain pointer; the test keeps its reference to the channel until the run is
         // over.
         l.onData = [channel](RecordingListener&, nsIRequest*) { channel->Cancel(NS_BINDING_ABORTED); };
       },
       "start data stop", NS_BINDING_ABORTED},
      {"cancel before the queue runs", "f",
       [](RecordingListener&, nsIChannel* channel) { channel->Cancel(NS_BINDING_ABORTED); }, "start stop",
       NS_BINDING_ABORTED},
      {"listener reads nothing", "f", [](RecordingListener& l, nsIChannel*) { l.readLimit = 0; }, "start data stop",
       NS_ERROR_UNEXPECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty file name selects the scratch directory itself.
    nsCOMPtr<nsIChannel> channel = ChannelFor(*c.file ? dir.File(c.file) : dir.Path());
    nsCOMPtr<RecordingListener> listener = new RecordingListener();
    // Succeeds even for the missing file and the directory: those errors reach the listener as a
    // start and a stop with the status.
    ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
    // Done after AsyncOpen, so the cancel case acts on an open channel, and still early enough
    // because no call comes before the queue runs.
    if (c.setUp) c.setUp(*listener, channel);
    RunUntilDone(listener);
    ExpectWellFormed(*listener, channel, nullptr, PR_GetCurrentThread());
    EXPECT_EQ(c.sequence, listener->Sequence());
    // A listener that reads nothing ends here too: it gets an error instead of being offered the
    // same bytes forever.
    EXPECT_EQ(c.status, listener->calls.back().status);
    nsresult status = NS_OK;
    channel->GetStatus(&status);
    EXPECT_EQ(c.status, status);
  }
}

TEST(FileChannelAsync, SuspendHoldsDeliveryUntilResume) {
  ScratchDir dir;
  std::string content = Pattern(20000);
  dir.Write("f", content);
  nsCOMPtr<nsIChannel> channel = ChannelFor(dir.File("f"));
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  listener->onStart = [&](RecordingListener&, nsIRequest* request) { EXPECT_EQ(NS_OK, request->Suspend()); };
  // Before the channel is opened there is nothing to suspend.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, channel->Suspend());
  ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
  nsCOMPtr<nsIEventQueue> queue;
  ASSERT_EQ(NS_OK, NS_GetCurrentEventQueue(getter_AddRefs(queue)));
  ASSERT_EQ(NS_OK, queue->ProcessPendingEvents());
  // A second pass, to catch a delivery that the first one only put off.
  ASSERT_EQ(NS_OK, queue->ProcessPendingEvents());
  EXPECT_EQ("start", listener->Sequence());
  PRBool pendingEvents = PR_TRUE;
  queue->PendingEvents(&pendingEvents);
  // A suspended channel must leave the queue empty. If it kept posting an event to look again, the
  // thread would never come to rest.
  EXPECT_FALSE(pendingEvents);
  EXPECT_EQ(NS_OK, channel->Resume());
  // The one Suspend has been matched already, so another Resume is an error and not a credit
  // against a later Suspend.
  EXPECT_EQ(NS_ERROR_UNEXPECTED, channel->Resume());
  RunUntilDone(listener);
  EXPECT_EQ("start data data data stop", listener->Sequence());
  EXPECT_TRUE(content == listener->data);
}

TEST(FileChannelAsync, OpenErrors) {
  ScratchDir dir;
  dir.Write("f", "x");
  nsCOMPtr<nsIChannel> channel = ChannelFor(dir.File("f"));
  // Refused without using up the channel: the next AsyncOpen on it succeeds.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, channel->AsyncOpen(nullptr, nullptr));
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
  nsCOMPtr<RecordingListener> second = new RecordingListener();
  // While a load runs the answer is NS_ERROR_IN_PROGRESS; the already opened error belongs to a
  // channel that has finished.
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->AsyncOpen(second, nullptr));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_IN_PROGRESS, channel->Open(getter_AddRefs(stream)));
  // Cancel needs a failure code, since NS_OK could not be told from a normal end. The refused call
  // leaves the load running.
  EXPECT_EQ(NS_ERROR_INVALID_ARG, channel->Cancel(NS_OK));
  RunUntilDone(listener);
  EXPECT_TRUE(second->calls.empty());
}

TEST(FileChannelAsync, OnAWorkerThreadTheCallsComeOnThatThread) {
  ScratchDir dir;
  std::string content = Pattern(50000);
  dir.Write("f", content);
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  PRThread* workerThread = nullptr;
  nsresult openResult = NS_ERROR_FAILURE, runResult = NS_ERROR_FAILURE;
  std::string path = dir.File("f");
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker), NS_NewRunnableFunction([&] {
                                  workerThread = PR_GetCurrentThread();
                                  nsCOMPtr<nsIEventQueueService> queues = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
                                  queues->CreateThreadEventQueue();
                                  {
                                    // The inner scope releases the channel before this thread's
                                    // queue is destroyed.
                                    nsCOMPtr<nsIChannel> channel = ChannelFor(path);
                                    openResult = channel->AsyncOpen(listener, nullptr);
                                    // Without this check a failed open would wait the full limit
                                    // for a stop that never comes.
                                    if (NS_SUCCEEDED(openResult))
                                      runResult = NS_ProcessEventsUntil([&] { return listener->Done(); }, kLong);
                                  }
                                  queues->DestroyThreadEventQueue();
                                })));
  // The worker writes the results and the listener's calls without a lock, so they may be read
  // only after the join.
  ASSERT_EQ(NS_OK, worker->Join());
  ASSERT_EQ(NS_OK, openResult);
  ASSERT_EQ(NS_OK, runResult);
  ASSERT_FALSE(listener->calls.empty());
  for (const RecordingListener::Call& call : listener->calls) EXPECT_EQ(workerThread, call.thread) << call.what;
  EXPECT_EQ(NS_OK, listener->calls.back().status);
  EXPECT_TRUE(content == listener->data);
}

TEST(FileChannelAsync, AThreadWithoutAQueueCannotOpen) {
  ScratchDir dir;
  dir.Write("f", "x");
  nsCOMPtr<RecordingListener> listener = new RecordingListener();
  nsresult openResult = NS_OK;
  std::string path = dir.File("f");
  nsCOMPtr<nsIThread> worker;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(worker), NS_NewRunnableFunction([&] {
                                  // This thread never creates a queue, so there is nowhere to
                                  // deliver the calls. The error comes straight back and the
                                  // listener hears nothing.
                                  openResult = ChannelFor(path)->AsyncOpen(listener, nullptr);
                                })));
  ASSERT_EQ(NS_OK, worker->Join());
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, openResult);
  EXPECT_TRUE(listener->calls.empty());
}

}  // namespace
