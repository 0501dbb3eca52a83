// The pipe channel: its header block parsing and content sniffing on their own, then real
// commands read through the channel -- what the listener receives and on which thread,
// the content type and length that come out, the load group and progress sink, Cancel,
// and the end of a read whose load group refuses the removal.
// test-labels: threaded
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIPipeChannel.h"
#include "ipc/interfaces/nsIPipeTransportHeaders.h"
#include "module/nsQuilContractIDs.h"
#include "nsIIOService.h"
#include "nsIMIMEService.h"
#include "nsIProxyObjectManager.h"
#include "nsIThread.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmlistener.h"

namespace {

using qmtest::CStrings;
using qmtest::RecordingListener;

const char kUnknown[] = "application/x-unknown-content-type";

// Registers the module before asking for the contract ID, because the plain TEST cases have no
// fixture to do it for them. A failed creation comes back as a null pointer, so callers assert on
// the result before they use it.
nsCOMPtr<nsIPipeChannel> NewChannel() {
  qmtest::RegisterLibraryModule();
  nsCOMPtr<nsIPipeChannel> channel = do_CreateInstance(NS_PIPECHANNEL_CONTRACTID);
  return channel;
}

nsCOMPtr<nsIURI> NewURI(const char* spec) {
  nsCOMPtr<nsIURI> uri;
  NS_NewURI(getter_AddRefs(uri), nsCString(spec));
  return uri;
}

// Reads through the getter, so a test sees the type the channel reports, not the one it stores. A
// type that is empty or still unknown therefore shows as "text/plain" here.
std::string ContentType(nsIChannel* channel) {
  nsCString type;
  channel->GetContentType(type);
  return type.get();
}

PRInt32 ContentLength(nsIChannel* channel) {
  // Starts at -2 because the tests expect -1 when no length is known. A getter that returned
  // without writing its result would then not pass for a channel of unknown length.
  PRInt32 length = -2;
  channel->GetContentLength(&length);
  return length;
}

// The test child's default output of `write N`: byte i is i % 251.
std::string Pattern(size_t count) {
  std::string s(count, '\0');
  // The period of 251 does not divide the usual power-of-two block sizes, so a lost, doubled or
  // swapped block shifts the values. Byte 250 is 250 and byte 251 is 0 again; byte 4096 is 80,
  // since 16 * 251 = 4016, so a block that starts there cannot be taken for the first one.
  for (size_t i = 0; i < count; ++i) s[i] = (char)(i % 251);
  return s;
}

// ---------------------------------------------------------------------------------------
// The header block and sniffing, given straight to the header face of a fresh channel.

struct HeaderCase {
  const char* name;
  // A std::string rather than a char pointer, because the test passes data() and size() on. The
  // "NUL byte" row depends on this: it is built with an explicit length of 5, so the bytes after
  // the NUL still reach the parser.
  std::string text;
  const char* presetType;  // SetContentType before the block; null leaves it unknown
  // Set on the channel before every block, with -1 for an unknown length. The row that uses 9
  // shows that a block without a Content-Length leaves an earlier length alone.
  PRInt32 presetLength;
  // NS_ERROR_FAILURE means the block was not taken as headers. The type may still change in that
  // case, since a refused block is sniffed when no type was set before.
  nsresult expectedResult;
  const char* expectedType;  // GetContentType afterwards
  PRInt32 expectedLength;
};

// Accepted rows come first, refused ones after. A refusal is all or nothing: in "Content-Length
// not a number" the valid text/html line above the bad one is not kept, and the type comes from
// sniffing as text/plain with the length still -1. Bytes after the closing empty line also cause a
// refusal, as in "binary after a header block". Literals are split after a hex escape when the
// next character is a hex digit, as in "abc\x80" "def", because the escape would otherwise swallow
// it.
const HeaderCase kHeaderCases[] = {
    {"status line, type and length", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 42\r\n\r\n",
     nullptr, -1, NS_OK, "text/html", 42},
    {"no status line, parameters dropped", "Content-Type: text/xml; charset=utf-8\n\n", nullptr, -1, NS_OK,
     "text/xml", -1},
    {"type kept in its case, comment dropped", "Content-Type: Text/HTML (generated)  \n\n", nullptr, -1, NS_OK,
     "Text/HTML", -1},
    {"folded value", "X-Note: a\nContent-Type:\n text/csv\n\n", nullptr, -1, NS_OK, "text/csv", -1},
    {"space and tab as separators", "Content-Type text/html\nContent-Length\t7\n\n", nullptr, -1, NS_OK,
     "text/html", 7},
    {"names in any case", "CONTENT-TYPE: image/png\ncontent-LENGTH: 3\n\n", nullptr, -1, NS_OK, "image/png", 3},
    {"length kept without a Content-Length", "Content-Type: a/b\n\n", nullptr, 9, NS_OK, "a/b", 9},
    {"header type replaces a type set before", "Content-Type: image/gif\n\n", "text/x-set", -1, NS_OK,
     "image/gif", -1},
    {"leading blanks before the headers", " \tContent-Type: a/b\n\n", nullptr, -1, NS_OK, "a/b", -1},
    // Rejected blocks: the bytes become data; sniffing still names a type.
    {"no Content-Type", "X-Other: 1\n\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"Content-Length not a number", "Content-Type: text/html\nContent-Length: 12x\n\n", nullptr, -1,
     NS_ERROR_FAILURE, "text/plain", -1},
    {"line with no separator", "Content-Type: text/html\nbogus\n\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"separator first", ": x\nContent-Type: a/b\n\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"begins with an empty line", "\nContent-Type: a/b\n\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"status line alone", "HTTP/1.1 204 No Content\r\n\r\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"html in upper case", "<HTML><BODY>hi</BODY></HTML>\n", nullptr, -1, NS_ERROR_FAILURE, "text/html", -1},
    {"html after blank lines", "\n\n  <Html>x", nullptr, -1, NS_ERROR_FAILURE, "text/html", -1},
    {"html inside a header block", "<html>: x\n\n", nullptr, -1, NS_ERROR_FAILURE, "text/html", -1},
    {"plain text", "hello world\nsecond line\n", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"every allowed control byte", std::string("a\tb\nc\vd\fe\rf"), nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
    {"byte of 0x80", "abc\x80" "def", nullptr, -1, NS_ERROR_FAILURE, "application/octet-stream", -1},
    {"NUL byte", std::string("ab\0cd", 5), nullptr, -1, NS_ERROR_FAILURE, "application/octet-stream", -1},
    {"escape byte", "ab\x1b[0m", nullptr, -1, NS_ERROR_FAILURE, "application/octet-stream", -1},
    {"binary after a header block", "Content-Type: a/b\n\n\x01", nullptr, -1, NS_ERROR_FAILURE,
     "application/octet-stream", -1},
    {"a type set before is not sniffed", "<html>\x80", "text/x-set", -1, NS_ERROR_FAILURE, "text/x-set", -1},
    {"one byte is too short to sniff", "\x80", nullptr, -1, NS_ERROR_FAILURE, "text/plain", -1},
};

TEST(PipeChannelHeaders, Table) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.name);
    // A new channel for every row, since a parsed block changes the stored type and length and
    // would decide the outcome of the next row.
    nsCOMPtr<nsIPipeChannel> channel = NewChannel();
    ASSERT_TRUE(channel);
    // Must come before the parse. A type set here switches sniffing off for a refused block, while
    // an accepted block still replaces it; the rows that start with "text/x-set" cover both
    // outcomes.
    if (c.presetType) channel->SetContentType(nsCString(c.presetType));
    channel->SetContentLength(c.presetLength);
    nsCOMPtr<nsIPipeTransportHeaders> headers = do_QueryInterface(channel.get());
    ASSERT_TRUE(headers);
    // No row expects 1234 as a length, so if the parser wrote to this variable the check at the
    // end of the loop would notice.
    PRInt32 outLength = 1234;
    EXPECT_EQ(c.expectedResult, headers->ParseMimeHeaders(c.text.data(), (PRUint32)c.text.size(), &outLength));
    EXPECT_EQ(c.expectedType, ContentType(channel));
    EXPECT_EQ(c.expectedLength, ContentLength(channel));
    EXPECT_EQ(1234, outLength);  // the length goes to the channel, not the caller
  }
}

TEST(PipeChannelHeaders, NullArguments) {
  nsCOMPtr<nsIPipeChannel> channel = NewChannel();
  nsCOMPtr<nsIPipeTransportHeaders> headers = do_QueryInterface(channel.get());
  PRInt32 length = -1;
  // Both pointers are required. The first call pairs a null block with a count of 3; the second
  // passes a well-formed count but no place for the length, which is refused even though a
  // successful parse would leave that variable untouched.
  EXPECT_EQ(NS_ERROR_NULL_POINTER, headers->ParseMimeHeaders(nullptr, 3, &length));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, headers->ParseMimeHeaders("a\n\n", 3, nullptr));
  EXPECT_EQ("text/plain", ContentType(channel));
}

struct ContentTypeCase {
  const char* name;
  const char* input;
  const char* expectedType;     // the stored type, before GetContentType's default
  const char* expectedCharset;  // charset afterwards; the channel starts with "old"
};

// SetContentType lowers the case of the type, unlike the header parser, which keeps "Text/HTML" as
// written. Blanks after the equals sign are dropped and quotes are kept, but a blank before it
// means the parameter is not recognised and the old charset stays. "charset=" with nothing after
// it counts as given and stores an empty charset.
const ContentTypeCase kContentTypeCases[] = {
    {"mixed case with charset", "Text/HTML; CharSet=ISO-8859-1", "text/html", "ISO-8859-1"},
    {"white space everywhere", " Text / Plain ;\tcharset= \"UTF-8\" ", "text/plain", "\"UTF-8\""},
    {"blanks before the equals sign", "text/plain; charset = utf-8", "text/plain", "old"},
    {"charset after another parameter", "text/plain; format=flowed; charset=koi8-r", "text/plain", "koi8-r"},
    {"parameter without a charset", "text/plain; format=flowed", "text/plain", "old"},
    {"no parameters", "IMAGE/PNG", "image/png", "old"},
    {"empty charset", "text/plain;charset=", "text/plain", ""},
};

TEST(PipeChannelHeaders, SetContentTypeSplitsTheCharset) {
  for (const ContentTypeCase& c : kContentTypeCases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIPipeChannel> channel = NewChannel();
    // The starting value separates "left alone" from "set to empty": "text/plain; format=flowed"
    // must still give "old", while "text/plain;charset=" must give an empty string.
    channel->SetContentCharset(nsCString("old"));
    EXPECT_EQ(NS_OK, channel->SetContentType(nsCString(c.input)));
    EXPECT_EQ(c.expectedType, ContentType(channel));
    nsCString charset;
    channel->GetContentCharset(charset);
    // The std::string makes the comparison one of text. EXPECT_EQ on two char pointers would
    // compare their addresses.
    EXPECT_EQ(c.expectedCharset, std::string(charset.get()));
  }
  // An empty type reads as text/plain, like an unknown one.
  nsCOMPtr<nsIPipeChannel> channel = NewChannel();
  channel->SetContentType(nsCString(""));
  EXPECT_EQ("text/plain", ContentType(channel));
}

// ---------------------------------------------------------------------------------------
// The channel before and without a command.

TEST(PipeChannelBasics, FacesAndRefusalsBeforeInit) {
  nsCOMPtr<nsIPipeChannel> channel = NewChannel();
  ASSERT_TRUE(channel);
  nsCOMPtr<nsIChannel> asChannel = do_QueryInterface(channel.get());
  nsCOMPtr<nsIRequest> asRequest = do_QueryInterface(channel.get());
  nsCOMPtr<nsIStreamListener> asListener = do_QueryInterface(channel.get());
  nsCOMPtr<nsIPipeTransportHeaders> asHeaders = do_QueryInterface(channel.get());
  // The channel must answer with the very pointer that a static cast gives. Later tests recognise
  // the channel in recorded calls by comparing nsIRequest addresses, which works only while these
  // faces share one address.
  EXPECT_EQ(static_cast<nsIChannel*>(channel.get()), asChannel.get());
  EXPECT_EQ(static_cast<nsIRequest*>(channel.get()), asRequest.get());
  EXPECT_TRUE(asListener);
  EXPECT_TRUE(asHeaders);
  // nsIStreamListener derives from nsIRequestObserver, yet a query for the base interface finds
  // nothing, because QueryInterface answers for the interfaces a class lists and not for whatever
  // it inherits.
  nsCOMPtr<nsIRequestObserver> asObserver = do_QueryInterface(channel.get());
  EXPECT_FALSE(asObserver);

  nsCString name;
  EXPECT_EQ(NS_ERROR_FAILURE, channel->GetName(name));
  // Starts as the opposite of the expected answer, so a getter that succeeds without writing its
  // result is caught. The other out parameters in these tests are preset for the same reason.
  PRBool pending = PR_TRUE;
  EXPECT_EQ(NS_OK, channel->IsPending(&pending));
  EXPECT_FALSE(pending);
  // With no command to end, Cancel is refused, and the status read next shows that the refused
  // call left no trace on the channel.
  EXPECT_EQ(NS_ERROR_FAILURE, channel->Cancel(NS_OK));
  nsresult status = NS_ERROR_FAILURE;
  channel->GetStatus(&status);
  EXPECT_EQ(NS_OK, status);
  EXPECT_EQ(NS_OK, channel->Suspend());
  EXPECT_EQ(NS_OK, channel->Resume());
  nsCOMPtr<nsISupports> security = asChannel.get();
  EXPECT_EQ(NS_OK, channel->GetSecurityInfo(getter_AddRefs(security)));
  EXPECT_FALSE(security);

  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, channel->Open(getter_AddRefs(stream)));
  RecordingListener* listener = new RecordingListener;
  // A new XPCOM object starts without a reference. Without this owner, the first AddRef and
  // Release pair inside AsyncOpen would delete the listener while the raw pointer is still in use.
  nsCOMPtr<nsIStreamListener> hold = listener;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, channel->AsyncOpen(listener, nullptr));
  // Data before Init is refused.
  EXPECT_EQ(NS_ERROR_FAILURE, asListener->OnDataAvailable(asRequest, nullptr, nullptr, 0, 0));
}

// ---------------------------------------------------------------------------------------
// Real commands through the channel.

// A progress sink reached through notification callbacks; records its calls (posted to
// the main thread by the channel's proxy, which takes references on the reader thread).
class ProgressRecorder final : public nsIInterfaceRequestor, public nsIProgressEventSink {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // One object plays both parts: the channel gets it as its notification callbacks and asks it
  // here for the progress sink. Any other interface is answered with null and
  // NS_ERROR_NO_INTERFACE, even one that QueryInterface would find.
  NS_IMETHOD GetInterface(REFNSIID iid, void** result) override {
    if (!iid.Equals(NS_GET_IID(nsIProgressEventSink))) {
      *result = nullptr;
      return NS_ERROR_NO_INTERFACE;
    }
    // QueryInterface adds the reference that the caller of GetInterface has to release.
    return QueryInterface(iid, result);
  }
  NS_IMETHOD OnProgress(nsIRequest* request, nsISupports*, PRUint32 progress, PRUint32 progressMax) override {
    calls.push_back({"progress", PR_GetCurrentThread(), request, progress, progressMax, NS_OK, ""});
    return NS_OK;
  }
  NS_IMETHOD OnStatus(nsIRequest* request, nsISupports*, nsresult status, const PRUnichar* text) override {
    // The text is converted and copied at once, because the pointer is the caller's and the
    // converted temporary is gone at the end of the statement. A null text is recorded as "(null)"
    // so that it can be told from an empty one.
    calls.push_back({"status", PR_GetCurrentThread(), request, 0, 0, status,
                     text ? NS_LossyConvertUTF16toASCII(nsString(text)).get() : "(null)"});
    return NS_OK;
  }
  // One record serves both kinds of call, so their order relative to each other is kept. Progress
  // calls carry NS_OK and no text; status calls carry zeros for both numbers. The request is a
  // bare pointer without a reference, good for comparing addresses but not for calling.
  struct Call {
    std::string what;
    PRThread* thread;
    nsIRequest* request;
    PRUint32 progress, progressMax;
    nsresult status;
    std::string text;
  };
  // There is no lock. This relies on the proxy delivering the calls on the main thread, where the
  // test also reads the vector; the recorded thread is checked for that reason.
  std::vector<Call> calls;

 private:
  // Private, so that an instance ends through Release and cannot be put on the stack or deleted
  // directly.
  ~ProgressRecorder() = default;
};
// Both base interfaces derive from nsISupports, so a direct cast to it would be ambiguous. The VIA
// entry names the base to go through, and that also gives the object a single nsISupports
// identity.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(ProgressRecorder, NS_QI_ENTRY(ProgressRecorder, nsIInterfaceRequestor),
                                   NS_QI_ENTRY(ProgressRecorder, nsIProgressEventSink),
                                   NS_QI_ENTRY_VIA(ProgressRecorder, nsISupports, nsIInterfaceRequestor))

// A load group that takes requests in but refuses to let them go.
class RefusingLoadGroup final : public nsILoadGroup {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Differs from the NS_OK that the reads in these tests end with, so when OnStopRequest returns
  // this value it can be traced to the load group.
  static constexpr nsresult kRefusal = NS_ERROR_UNEXPECTED;
  NS_IMETHOD GetName(nsACString&) override { return NS_OK; }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = PR_FALSE;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  NS_IMETHOD Cancel(nsresult) override { return NS_OK; }
  NS_IMETHOD Suspend() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  NS_IMETHOD GetLoadGroup(nsILoadGroup**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetLoadGroup(nsILoadGroup*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLoadFlags(nsLoadFlags*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetLoadFlags(nsLoadFlags) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetGroupObserver(nsIRequestObserver**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetGroupObserver(nsIRequestObserver*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetDefaultLoadRequest(nsIRequest**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetDefaultLoadRequest(nsIRequest*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AddRequest(nsIRequest*, nsISupports*) override {
    ++added;
    return NS_OK;
  }
  // Records the call before refusing it. The status kept here is the one the channel reports for
  // its read, which lets a test check that the read ended with NS_OK although the removal itself
  // fails.
  NS_IMETHOD RemoveRequest(nsIRequest*, nsISupports*, nsresult status) override {
    ++removed;
    removeStatus = status;
    return kRefusal;
  }
  NS_IMETHOD GetActiveCount(PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNotificationCallbacks(nsIInterfaceRequestor**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD SetNotificationCallbacks(nsIInterfaceRequestor*) override { return NS_ERROR_NOT_IMPLEMENTED; }

  // Each test makes its own group, so the counts start at zero and an expected 1 means exactly one
  // call for that channel.
  int added = 0, removed = 0;
  nsresult removeStatus = NS_OK;

 private:
  ~RefusingLoadGroup() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(RefusingLoadGroup, NS_QI_ENTRY(RefusingLoadGroup, nsILoadGroup),
                                   NS_QI_ENTRY_VIA(RefusingLoadGroup, nsIRequest, nsILoadGroup),
                                   NS_QI_ENTRY_VIA(RefusingLoadGroup, nsISupports, nsILoadGroup))

struct ChannelOptions {
  // The order of the members matters: ChannelOptions{"pipe:progress"} fills the first one by
  // position and leaves the two flags at their defaults.
  const char* uri = "pipe:test";
  bool noMimeHeaders = false;
  bool keepOriginalURI = false;
};

class PipeChannelTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
#ifndef _WIN32
    // An ignored signal stays ignored across fork and exec. If whatever started the tests ignores
    // SIGPIPE, children would inherit that and get a write error on a closed pipe instead of being
    // ended by the signal.
    signal(SIGPIPE, SIG_DFL);
#endif
    // Threads of the process that are not platform threads (the main thread, a
    // sanitizer's own): what is left once every ended platform thread has really gone.
    sOtherThreads = qmtest::ResourceSnapshot::Take().osThreads - NS_GetLiveThreadCount();
  }

  // What lives for the process: the IPC service and its console (the children's standard
  // error goes there), the proxy manager, the MIME type service, and what a first command
  // read to its end leaves behind.
  void WarmUp() override {
    nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
    ASSERT_TRUE(service);
    nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID);
    ASSERT_TRUE(proxies);
    nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
    ASSERT_TRUE(mime);
    // Taken once the services run but before the first command starts. The services' threads
    // belong to the baseline, while the command's reader does not, so SettleThreads below waits
    // until that reader has left.
    sBaselineThreads = NS_GetLiveThreadCount();
    nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "warm"});
    ASSERT_TRUE(channel);
    RecordingListener* listener = Listen(channel);
    ASSERT_TRUE(listener);
    // The listener is called on this thread through its event queue, so the loop has to run; a
    // plain wait here would hold up the very calls it waits for.
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return listener->Done(); }));
    SettleThreads();
    WaitForEndedThreadsToGo();
    mainThread = PR_GetCurrentThread();
  }

  // A platform thread leaves the live count just before its operating-system thread ends;
  // the baseline must not count one of the previous test's threads on its way out.
  static void WaitForEndedThreadsToGo() {
    // Compares the surplus of operating-system threads over live platform threads with the value
    // taken at suite start. While an ended thread is still on its way out, the surplus is one too
    // high. Polls 500 times at 10 ms, about 5 seconds, and then records a failure without stopping
    // the test.
    for (int i = 0; i < 500; ++i) {
      if (qmtest::ResourceSnapshot::Take().osThreads - NS_GetLiveThreadCount() == sOtherThreads) return;
      PR_Sleep(PR_MillisecondsToInterval(10));
    }
    ADD_FAILURE() << "threads that ended did not go";
  }

  void SetUp() override {
    qmtest::LeakCheckedTest::SetUp();
    // Taken after the base class's SetUp, so that threads started there count as belonging to the
    // process. SettleThreads waits for exactly this number, and a baseline taken too early could
    // then not be reached again.
    sBaselineThreads = NS_GetLiveThreadCount();
  }

  // Readers may still wait for proxied calls on this thread: run its loop until they end.
  void TearDown() override {
    // The order matters. Readers must end first, since their queued calls may still go to the
    // listeners in mHeld. The listeners must be released next, because the leak check in the base
    // class would otherwise count objects that the fixture itself still holds.
    SettleThreads();
    mHeld.clear();
    qmtest::LeakCheckedTest::TearDown();
  }

  static void SettleThreads() {
    // Waits at most 10 seconds for the live count to return to the baseline. The queue is emptied
    // once more afterwards, because a thread can post its last event just before it leaves the
    // count, and the loop may stop before that event has run.
    qmtest::RunMainLoopUntil([] { return NS_GetLiveThreadCount() == sBaselineThreads; }, 10000);
    nsCOMPtr<nsIEventQueue> queue = qmtest::MainQueue();
    if (queue) queue->ProcessPendingEvents();
  }

  // Creates a channel and runs Init, which starts the command; reading begins later, with
  // AsyncOpen or Open, so a test can still set a type, load group or callbacks in between. A
  // failure gives back null. If the caller passed result, the code goes there and the test is not
  // marked as failed; without it, the failure is recorded here.
  nsCOMPtr<nsIPipeChannel> Start(std::vector<std::string> childArgs, const ChannelOptions& options = {},
                                 nsresult* result = nullptr, const char* program = nullptr) {
    nsCOMPtr<nsIPipeChannel> channel = NewChannel();
    if (!channel) return nullptr;
    // args and executable are locals that live past the Init call, so the bare pointers taken from
    // them stay valid while Init uses them.
    CStrings args(std::move(childArgs));
    std::string executable = program ? program : qmtest::ChildPath();
    nsresult rv = channel->Init(NewURI(options.uri), executable.c_str(), args.Get(), args.Count(), nullptr, 0, 0,
                                nullptr, options.noMimeHeaders, PR_FALSE, options.keepOriginalURI, nullptr);
    if (result) *result = rv;
    if (NS_FAILED(rv)) {
      if (!result) ADD_FAILURE() << "Init failed: " << std::hex << rv;
      return nullptr;
    }
    return channel;
  }

  // Opens channel with a new recording listener (kept until the test ends).
  RecordingListener* Listen(nsIPipeChannel* channel, nsISupports* context = nullptr) {
    RecordingListener* listener = new RecordingListener;
    // The fixture takes its reference before AsyncOpen, so the raw pointer returned below stays
    // valid until TearDown, even after the channel has dropped the listener at the end of the
    // read. This is also why tests may look at the recorded calls once the channel is done.
    mHeld.push_back(nsCOMPtr<nsIStreamListener>(listener));
    nsresult rv = channel->AsyncOpen(listener, context);
    if (NS_FAILED(rv)) {
      ADD_FAILURE() << "AsyncOpen failed: " << std::hex << rv;
      return nullptr;
    }
    return listener;
  }

  bool RunUntilStopped(RecordingListener* listener, int timeoutMs = 20000) {
    return qmtest::RunMainLoopUntil([&] { return listener->Done(); }, timeoutMs);
  }

  // Every call on the main thread, for this channel, in the order start, data..., stop.
  void ExpectOrderlyCalls(RecordingListener* listener, nsIPipeChannel* channel, nsISupports* context) {
    // An ASSERT here returns from this helper only, not from the test. It is needed because
    // front() and back() on an empty vector are undefined.
    ASSERT_FALSE(listener->calls.empty());
    EXPECT_EQ("start", listener->calls.front().what);
    EXPECT_EQ("stop", listener->calls.back().what);
    for (size_t i = 0; i < listener->calls.size(); ++i) {
      const RecordingListener::Call& call = listener->calls[i];
      SCOPED_TRACE("call " + std::to_string(i) + " (" + call.what + ")");
      EXPECT_EQ(mainThread, call.thread);
      EXPECT_EQ(static_cast<nsIRequest*>(channel), call.request);
      EXPECT_EQ(context, call.context);
      // The first and last calls were checked above, so only those in between must be data. For
      // "start data stop" that is index 1 alone; for "start stop" there is none, which makes empty
      // output valid.
      if (i > 0 && i + 1 < listener->calls.size()) {
        EXPECT_EQ("data", call.what);
      }
    }
  }

  // These are static because the static helpers use them, and the lambda in SettleThreads captures
  // nothing. sOtherThreads is set once for the suite, while the thread baseline is renewed before
  // each test.
  static PRInt32 sBaselineThreads;
  static int sOtherThreads;
  static PRThread* mainThread;
  std::vector<nsCOMPtr<nsIStreamListener>> mHeld;
};
PRInt32 PipeChannelTest::sBaselineThreads = 0;
int PipeChannelTest::sOtherThreads = 0;
PRThread* PipeChannelTest::mainThread = nullptr;

TEST_F(PipeChannelTest, HttpHeaderBlockGivesTypeAndLengthAndOnlyTheBodyArrives) {
  // The doubled backslashes are deliberate: the child receives a backslash followed by a letter
  // and turns it into the control character itself. The announced length of 11 is that of the
  // body, 3 + 4 + 4 characters.
  nsCOMPtr<nsIPipeChannel> channel =
      Start({"stdout", "HTTP/1.0 200 OK\\r\\nContent-Type: text/html\\r\\nContent-Length: 11\\r\\n\\r\\n"
                       "<p>body</p>"});
  ASSERT_TRUE(channel);
  PRBool pending = PR_FALSE;
  // The channel counts as pending from Init on, as soon as the command has been started and before
  // any listener is attached.
  channel->IsPending(&pending);
  EXPECT_TRUE(pending);
  // An object of its own, so that ExpectOrderlyCalls can tell whether the context given to
  // AsyncOpen comes back unchanged with every call.
  nsCOMPtr<nsIURI> context = NewURI("pipe:context");
  RecordingListener* listener = Listen(channel, context);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(RunUntilStopped(listener));

  EXPECT_EQ("<p>body</p>", listener->data);
  EXPECT_EQ(NS_OK, listener->calls.back().status);
  ExpectOrderlyCalls(listener, channel, context);
  EXPECT_EQ("text/html", ContentType(channel));
  EXPECT_EQ(11, ContentLength(channel));
  channel->IsPending(&pending);
  EXPECT_FALSE(pending);
  nsresult status = NS_ERROR_FAILURE;
  channel->GetStatus(&status);
  EXPECT_EQ(NS_OK, status);
}

// Output as the listener sees it and the type that comes out, for the outputs that have
// no header block the channel takes.
struct OutputCase {
  const char* name;
  // Written with doubled backslashes for the child to decode, while expectedData holds the real
  // bytes. The two therefore differ in spelling even where the output passes through unchanged.
  std::string childText;  // `stdout` argument, in the test child's escapes
  std::string expectedData;
  const char* expectedType;
  ChannelOptions options;
  const char* presetType;
};

TEST_F(PipeChannelTest, OutputsWithoutATakenHeaderBlock) {
  ChannelOptions plain;
  ChannelOptions noHeaders;
  noHeaders.noMimeHeaders = true;
  ChannelOptions htmlFile;
  htmlFile.uri = "file:///nowhere/page.html";
  const std::string block = "Content-Type: text/html\n\n";
  // In every row the listener must get the full output, including header blocks that were refused,
  // because bytes held back for the header search are given back as data. The row with the .html
  // URL shows that the extension goes before sniffing: its content, "plain", would be sniffed as
  // text/plain.
  const OutputCase cases[] = {
      {"upper-case html", "<HTML>\\n<BODY>x</BODY>", "<HTML>\n<BODY>x</BODY>", "text/html", plain, nullptr},
      {"plain text", "just text\\n", "just text\n", "text/plain", plain, nullptr},
      {"high byte", "caf\\xe9\\n", "caf\xe9\n", "application/octet-stream", plain, nullptr},
      {"control byte", "a\\x07b\\n", "a\x07" "b\n", "application/octet-stream", plain, nullptr},
      {"block without Content-Type", "X-A: 1\\n\\nrest", "X-A: 1\n\nrest", "text/plain", plain, nullptr},
      {"block with a bad length", "Content-Type: a/b\\nContent-Length: many\\n\\nrest",
       "Content-Type: a/b\nContent-Length: many\n\nrest", "text/plain", plain, nullptr},
      {"block with a line that is not a header", "Content-Type: a/b\\nnoseparator\\n\\nrest",
       "Content-Type: a/b\nnoseparator\n\nrest", "text/plain", plain, nullptr},
      {"noMimeHeaders passes a block on", "Content-Type: text/html\\n\\nbody", block + "body", "text/plain",
       noHeaders, nullptr},
      {"a type set before stays", "<html>plain</html>", "<html>plain</html>", "text/x-set", plain, "text/x-set"},
      {"a URL's extension names the type", "plain", "plain", "text/html", htmlFile, nullptr},
      {"empty output", "", "", "text/plain", plain, nullptr},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", c.childText}, c.options);
    ASSERT_TRUE(channel);
    // Set between Init and AsyncOpen, before any output is looked at, so that sniffing finds a
    // type already in place.
    if (c.presetType) channel->SetContentType(nsCString(c.presetType));
    RecordingListener* listener = Listen(channel);
    ASSERT_TRUE(listener);
    ASSERT_TRUE(RunUntilStopped(listener));
    EXPECT_EQ(c.expectedData, listener->data);
    EXPECT_EQ(c.expectedType, ContentType(channel));
    // Holds for every row, including the one with "Content-Length: many": a block that is not
    // taken leaves no length behind.
    EXPECT_EQ(-1, ContentLength(channel));
    ExpectOrderlyCalls(listener, channel, nullptr);
  }
}

TEST_F(PipeChannelTest, HeaderTypeReplacesATypeSetBeforeAsyncOpen) {
  nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "Content-Type: image/png\\nContent-Length: 4\\n\\nPNG!"});
  ASSERT_TRUE(channel);
  // The header block names a type but no charset, so it replaces text/x-set and leaves the charset
  // from this call in place, as the last check shows.
  channel->SetContentType(nsCString("text/x-set; charset=ascii"));
  RecordingListener* listener = Listen(channel);
  ASSERT_TRUE(RunUntilStopped(listener));
  EXPECT_EQ("PNG!", listener->data);
  EXPECT_EQ("image/png", ContentType(channel));
  EXPECT_EQ(4, ContentLength(channel));
  nsCString charset;
  channel->GetContentCharset(charset);
  EXPECT_EQ(std::string("ascii"), charset.get());
}

// 64 MiB through the reader thread, the header search (its first block is offered and
// given back as data) and the hand-over to the main thread: whole and in order.
TEST_F(PipeChannelTest, SixtyFourMebibytesArriveWholeAndInOrder) {
  const size_t kSize = 64u << 20;
  nsCOMPtr<nsIPipeChannel> channel = Start({"write", std::to_string(kSize)});
  ASSERT_TRUE(channel);
  RecordingListener* listener = Listen(channel);
  // Five minutes instead of the default 20 seconds, since this volume can be slow on a loaded or
  // instrumented machine.
  ASSERT_TRUE(RunUntilStopped(listener, 300000));
  ASSERT_EQ(kSize, listener->data.size());
  const std::string expected = Pattern(kSize);
  // Searches for the first difference by hand, because a failed EXPECT_EQ on two strings of 64 MiB
  // would try to print them. The result equals kSize when everything matches; otherwise it is the
  // offset of the first wrong byte.
  size_t mismatch = 0;
  while (mismatch < kSize && listener->data[mismatch] == expected[mismatch]) ++mismatch;
  EXPECT_EQ(kSize, mismatch) << "first differing byte";
  // The pattern begins with a NUL byte, which sniffing takes as a sign of binary data.
  EXPECT_EQ("application/octet-stream", ContentType(channel));
  EXPECT_EQ(NS_OK, listener->calls.back().status);
  ExpectOrderlyCalls(listener, channel, nullptr);
}

TEST_F(PipeChannelTest, LoadGroupHoldsTheChannelWhileItReads) {
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  ASSERT_TRUE(group);
  RecordingListener* observer = new RecordingListener;
  nsCOMPtr<nsIStreamListener> holdObserver = observer;
  group->SetGroupObserver(observer);

  nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "abc"});
  ASSERT_TRUE(channel);
  channel->SetLoadGroup(group);
  RecordingListener* listener = Listen(channel);
  ASSERT_TRUE(RunUntilStopped(listener));
  EXPECT_EQ("abc", listener->data);
  // The group tells its observer when the channel is added and when it is removed, so exactly one
  // pair means that the channel joined once and left once.
  ASSERT_EQ("start stop", observer->Sequence());
  EXPECT_EQ(static_cast<nsIRequest*>(channel.get()), observer->calls[0].request);
  EXPECT_EQ(nullptr, observer->calls[0].context);
  EXPECT_EQ(NS_OK, observer->calls[1].status);
  PRUint32 active = 7;
  group->GetActiveCount(&active);
  EXPECT_EQ(0u, active);
  // Locals are destroyed in reverse order, so holdObserver goes before group. The group is made to
  // forget the observer first, so that it does not outlive the observer while still pointing to
  // it.
  group->SetGroupObserver(nullptr);
}

// A load group that refuses RemoveRequest does not strand the read: the listener still
// hears the end, the transport is let go (the leak check sees its child and threads
// gone), and the refusal is what OnStopRequest gives back.
TEST_F(PipeChannelTest, RefusedRemovalStillEndsTheRead) {
  nsCOMPtr<RefusingLoadGroup> group = new RefusingLoadGroup;
  nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "abc"});
  ASSERT_TRUE(channel);
  channel->SetLoadGroup(group);
  RecordingListener* listener = Listen(channel);
  ASSERT_TRUE(RunUntilStopped(listener));
  EXPECT_EQ("start data stop", listener->Sequence());
  EXPECT_EQ(NS_OK, listener->calls.back().status);
  EXPECT_EQ(1, group->added);
  EXPECT_EQ(1, group->removed);
  EXPECT_EQ(NS_OK, group->removeStatus);
  PRBool pending = PR_TRUE;
  channel->IsPending(&pending);
  EXPECT_FALSE(pending);
}

TEST_F(PipeChannelTest, RefusedRemovalIsTheStopResultAndTheCommandIsReleased) {
  nsCOMPtr<RefusingLoadGroup> group = new RefusingLoadGroup;
  // Made before the command starts, so that its starting point does not include the child. The
  // Check further down can then show that the child has gone, although the channel object is still
  // there.
  qmtest::LeakGuard commandGone;
  nsCOMPtr<nsIPipeChannel> channel = Start({"sleep", "30000"});  // ended only by its transport's end
  ASSERT_TRUE(channel);
  channel->SetLoadGroup(group);
  // Calls the listener face directly, without AsyncOpen. In a normal read the return value of
  // OnStopRequest goes to the channel's caller, where a test cannot see it; here it can be
  // compared with the group's refusal.
  nsCOMPtr<nsIStreamListener> face = do_QueryInterface(channel.get());
  EXPECT_EQ(RefusingLoadGroup::kRefusal, face->OnStopRequest(nullptr, nullptr, NS_OK));
  EXPECT_EQ(1, group->removed);
  // The transport was let go: its command is gone while the channel still lives.
  EXPECT_TRUE(commandGone.Check());
  EXPECT_EQ(NS_OK, face->OnStopRequest(nullptr, nullptr, NS_OK));  // once only
  EXPECT_EQ(1, group->removed);
}

TEST_F(PipeChannelTest, ProgressSinkHearsEveryChunkUnlessTheLoadIsInTheBackground) {
  for (bool background : {false, true}) {
    SCOPED_TRACE(background ? "background" : "foreground");
    nsCOMPtr<ProgressRecorder> sink = new ProgressRecorder;
    // The "--" separates two steps of the child: it first prints the header block, then writes
    // 5000 bytes of pattern. The announced length is what the sink must later see as progressMax.
    nsCOMPtr<nsIPipeChannel> channel =
        Start({"stdout", "Content-Type: text/plain\\nContent-Length: 5000\\n\\n", "--", "write", "5000"},
              ChannelOptions{"pipe:progress"});
    ASSERT_TRUE(channel);
    EXPECT_EQ(NS_OK, channel->SetNotificationCallbacks(sink));
    if (background) channel->SetLoadFlags(nsIRequest::LOAD_BACKGROUND);
    RecordingListener* listener = Listen(channel);
    ASSERT_TRUE(RunUntilStopped(listener));
    EXPECT_EQ(5000u, listener->data.size());
    if (background) {
      // Waits for the readers to end and empties the queue before looking. Without this, a
      // progress call still on its way would be missed and the check for no calls would prove
      // nothing.
      SettleThreads();
      EXPECT_TRUE(sink->calls.empty());
      continue;
    }
    // Calls to the sink are posted separately from those to the listener, so some may still be
    // queued when the listener is done. The status call is expected last and serves as the end
    // mark.
    ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return !sink->calls.empty() && sink->calls.back().what == "status"; }));
    PRUint32 last = 0;
    for (size_t i = 0; i + 1 < sink->calls.size(); ++i) {
      const ProgressRecorder::Call& call = sink->calls[i];
      SCOPED_TRACE("progress call " + std::to_string(i));
      EXPECT_EQ("progress", call.what);
      EXPECT_EQ(mainThread, call.thread);
      EXPECT_EQ(static_cast<nsIRequest*>(channel.get()), call.request);
      // Progress may repeat but not go back. The last value must be 5000, the size of the body
      // alone, so the bytes of the header block are not counted.
      EXPECT_GE(call.progress, last);
      EXPECT_EQ(5000u, call.progressMax);
      last = call.progress;
    }
    EXPECT_EQ(5000u, last);
    const ProgressRecorder::Call& status = sink->calls.back();
    EXPECT_EQ(mainThread, status.thread);
    EXPECT_EQ((nsresult)0x804B0006, status.status);
    EXPECT_EQ("pipe:progress", status.text);
  }
}

// Cancel ends the command (the leak check finds no child, though it would sleep for half a
// minute) and the read: the listener hears the cancel status, the channel is done.
TEST_F(PipeChannelTest, CancelKillsTheCommandAndEndsTheRead) {
  for (bool afterData : {true, false}) {
    SCOPED_TRACE(afterData ? "after the first data" : "before the start");
    nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
    ChannelOptions options;
    options.noMimeHeaders = true;  // "first" is handed on at once, not held for a header search
    nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "first", "--", "sleep", "30000"}, options);
    ASSERT_TRUE(channel);
    channel->SetLoadGroup(group);
    RecordingListener* listener = Listen(channel);
    // In the second round no loop has run since Listen, so nothing has been delivered on this
    // thread when Cancel is called.
    if (afterData) {
      ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return listener->data == "first"; }));
    }
    EXPECT_EQ(NS_OK, channel->Cancel(NS_ERROR_ABORT));

    nsresult status = NS_OK;
    channel->GetStatus(&status);
    // Status and pending state change inside Cancel itself, before the listener has been told; the
    // loop runs only afterwards to deliver the stop.
    EXPECT_EQ(NS_ERROR_ABORT, status);
    PRBool pending = PR_TRUE;
    channel->IsPending(&pending);
    EXPECT_FALSE(pending);
    ASSERT_TRUE(RunUntilStopped(listener));
    // A listener cancelled before its start still gets a start before the stop, so it can rely on
    // the two coming as a pair.
    EXPECT_EQ(afterData ? "start data stop" : "start stop", listener->Sequence());
    EXPECT_EQ(NS_ERROR_ABORT, listener->calls.back().status);
    PRUint32 active = 7;
    group->GetActiveCount(&active);
    EXPECT_EQ(0u, active);
    EXPECT_EQ(NS_OK, channel->Cancel(NS_ERROR_FAILURE));  // again: nothing more happens
    SettleThreads();
    // Counted after the readers have ended and the queue is empty, so a second stop caused by the
    // repeated Cancel, or data that arrived late, would show up as an extra call.
    EXPECT_EQ(afterData ? 3u : 2u, listener->calls.size());
  }
}

// A listener that fails cancels the channel from its own call on the main thread, while
// the reader thread keeps delivering output.
TEST_F(PipeChannelTest, FailingListenerCancelsTheCommand) {
  nsCOMPtr<nsIPipeChannel> channel = Start({"write", "100000000"});
  ASSERT_TRUE(channel);
  // Built by hand instead of through Listen, because the two failure fields must be set before
  // AsyncOpen lets the first call through.
  RecordingListener* listener = new RecordingListener;
  mHeld.push_back(nsCOMPtr<nsIStreamListener>(listener));
  // The index counts from zero: calls 0 and 1 succeed and call 2 fails, which makes the three data
  // calls expected below. That number also shows that output the reader had already queued is no
  // longer delivered after the failure.
  listener->failDataCall = 2;
  listener->failDataWith = NS_ERROR_OUT_OF_MEMORY;
  ASSERT_EQ(NS_OK, channel->AsyncOpen(listener, nullptr));
  ASSERT_TRUE(RunUntilStopped(listener));
  EXPECT_EQ(3, listener->DataCalls());
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, listener->calls.back().status);
  nsresult status = NS_OK;
  channel->GetStatus(&status);
  EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, status);
}

TEST_F(PipeChannelTest, AsyncOpenWithoutAListenerReadsAndDropsTheOutput) {
  nsCOMPtr<nsILoadGroup> group = do_CreateInstance(NS_LOADGROUP_CONTRACTID);
  nsCOMPtr<nsIPipeChannel> channel = Start({"write", "1000000"});
  ASSERT_TRUE(channel);
  channel->SetLoadGroup(group);
  ASSERT_EQ(NS_OK, channel->AsyncOpen(nullptr, nullptr));
  // With no listener to report the end, the pending state is the only sign to wait for. A million
  // bytes is far more than a pipe usually holds, so the child can finish only if the channel keeps
  // reading.
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] {
    PRBool pending = PR_TRUE;
    channel->IsPending(&pending);
    return !pending;
  }));
  PRUint32 active = 7;
  group->GetActiveCount(&active);
  EXPECT_EQ(0u, active);
}

TEST_F(PipeChannelTest, SecondAsyncOpenIsRefusedAndTheFirstListenerKeepsTheData) {
  nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "once"});
  ASSERT_TRUE(channel);
  RecordingListener* first = Listen(channel);
  RecordingListener* second = new RecordingListener;
  mHeld.push_back(nsCOMPtr<nsIStreamListener>(second));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, channel->AsyncOpen(second, nullptr));
  nsCOMPtr<nsIInputStream> stream;
  // A channel can be read once, whichever way it is opened: after AsyncOpen, the blocking Open is
  // refused with the same code.
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, channel->Open(getter_AddRefs(stream)));
  ASSERT_TRUE(RunUntilStopped(first));
  EXPECT_EQ("once", first->data);
  EXPECT_TRUE(second->calls.empty());
}

TEST_F(PipeChannelTest, OpenGivesTheWholeOutputAsABlockingStream) {
  nsCOMPtr<nsIPipeChannel> channel = Start({"stdout", "Content-Type: text/html\\n\\nbody"});
  ASSERT_TRUE(channel);
  nsCOMPtr<nsIInputStream> stream;
  ASSERT_EQ(NS_OK, channel->Open(getter_AddRefs(stream)));
  std::string data;
  char buffer[1024];
  // A successful read of 0 bytes marks the end of the stream. Shorter reads before that are
  // normal, so the pieces are joined until then.
  PRUint32 read = 0;
  while (NS_SUCCEEDED(stream->Read(buffer, sizeof buffer, &read)) && read > 0) data.append(buffer, read);
  EXPECT_EQ("Content-Type: text/html\n\nbody", data);
  EXPECT_EQ("text/plain", ContentType(channel));  // no header block is looked for
  stream->Close();
  channel->Cancel(NS_BINDING_ABORTED);
}

TEST_F(PipeChannelTest, UrisNameAndOriginalUri) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keepOriginalURI" : "original URI replaceable");
    ChannelOptions options;
    options.uri = "pipe:first";
    options.keepOriginalURI = keep;
    nsCOMPtr<nsIPipeChannel> channel = Start({"exit", "0"}, options);
    ASSERT_TRUE(channel);
    nsCString name;
    EXPECT_EQ(NS_OK, channel->GetName(name));
    EXPECT_EQ(std::string("pipe:first"), name.get());
    // Succeeds in both rounds. With keepOriginalURI the new value is ignored without an error, so
    // a caller learns of it only by reading the original URI back. The URI itself and the name
    // stay "pipe:first" either way.
    EXPECT_EQ(NS_OK, channel->SetOriginalURI(NewURI("pipe:other")));
    nsCOMPtr<nsIURI> original, uri;
    channel->GetOriginalURI(getter_AddRefs(original));
    channel->GetURI(getter_AddRefs(uri));
    nsCString originalSpec, uriSpec;
    original->GetSpec(originalSpec);
    uri->GetSpec(uriSpec);
    EXPECT_EQ(std::string(keep ? "pipe:first" : "pipe:other"), originalSpec.get());
    EXPECT_EQ(std::string("pipe:first"), uriSpec.get());
  }
}

TEST_F(PipeChannelTest, InitFailuresLeaveTheChannelUnopened) {
  nsCOMPtr<nsIPipeChannel> channel = NewChannel();
  ASSERT_TRUE(channel);
  CStrings args({"exit", "0"});
  // A program that cannot be started must leave the channel as if Init had not been called: not
  // pending, and AsyncOpen refused as uninitialised. The same channel can then be given a working
  // program, which the next Init call does.
  EXPECT_EQ(NS_ERROR_FILE_EXECUTION_FAILED,
            channel->Init(NewURI("pipe:x"), "/nonexistent/program", args.Get(), args.Count(), nullptr, 0, 0, nullptr,
                          PR_FALSE, PR_FALSE, PR_FALSE, nullptr));
  PRBool pending = PR_TRUE;
  channel->IsPending(&pending);
  EXPECT_FALSE(pending);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, channel->AsyncOpen(nullptr, nullptr));

  // Once started, a channel is not started again.
  EXPECT_EQ(NS_OK, channel->Init(NewURI("pipe:x"), qmtest::ChildPath().c_str(), args.Get(), args.Count(), nullptr, 0,
                                 0, nullptr, PR_FALSE, PR_FALSE, PR_FALSE, nullptr));
  // The same arguments as in the call that has just succeeded, so the refusal comes from the state
  // of the channel and not from what it was given.
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED,
            channel->Init(NewURI("pipe:x"), qmtest::ChildPath().c_str(), args.Get(), args.Count(), nullptr, 0, 0,
                          nullptr, PR_FALSE, PR_FALSE, PR_FALSE, nullptr));
}

}  // namespace
