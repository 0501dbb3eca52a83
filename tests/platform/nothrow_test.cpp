// The platform's interface calls when memory runs out: every allocation of the test's
// thread in turn is made to fail (this program replaces the global operator new), and each
// call must come back with NS_ERROR_OUT_OF_MEMORY, never with an exception, and must leave
// what it was asked to change as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "nsFilePath.h"
#include "nsIAsyncStream.h"
#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsIDOMNode.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsIMIMEService.h"
#include "nsIObserver.h"
#include "nsIProxyObjectManager.h"
#include "nsIURI.h"
#include "nsOutputFileStream.h"
#include "nsPlatformCID.h"
#include "qmLog.h"
#include "qmscratch.h"

#include "qmfailingnew.h"

namespace {

// The window in which the k-th allocation fails. A case prepares its arguments, opens the
// window around the calls under test only, and checks the outcome once it is closed.
class FailureWindow {
 public:
  // k counts from 0. A window made with -1 lets every allocation through; its Reached means
  // nothing, because the counter is below zero from the start.
  explicit FailureWindow(long k) : mK(k) {}
  void Open() {
    mOpen = true;
    qmtest::tFailAllocationAt = mK;
  }
  void Close() {
    // A counter below zero at the close means that the failing allocation was made; at zero or
    // above, the calls ended before it. mOpen keeps a second Close from counting: the first one
    // leaves -1 behind, which would otherwise look like a failure that was reached.
    if (mOpen && qmtest::tFailAllocationAt < 0) mReached = true;
    mOpen = false;
    // Disarmed even if the failure never came, or it would strike in the checks that follow the
    // window.
    qmtest::tFailAllocationAt = -1;
  }
  // Whether the failing allocation was made inside the window.
  bool Reached() const { return mReached; }

 private:
  long mK;
  bool mOpen = false;
  bool mReached = false;
};

// Long enough to need heap memory; a short text could fit inside a string object and leave no
// allocation to fail. The mixed-case host and the dot segments also give the parser something to
// rewrite.
const char kLongSpec[] =
    "http://someone@Mail.Example.org:8080/a/very/long/path/./that/../goes/on/and/on/for/a/while/"
    "message-with-a-long-name.html?first=1&second=two&third=three#the-fragment-at-the-end";
const char kLongContractID[] =
    "@example.org/a/contract/id/that/is/far/too/long/to/fit/in/any/small/string/buffer/at/all;1";
const char kLongTopic[] = "a-topic-name-long-enough-that-it-needs-memory-of-its-own";

// Needs memory for its own result, so it is called before a window opens or after it has closed.
nsCString SpecOf(nsIURI* uri) {
  nsCString spec;
  EXPECT_EQ(NS_OK, uri->GetSpec(spec));
  return spec;
}

class CountingObserver final : public nsIObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Only counts and allocates nothing, so a failure inside the window is never the observer's own.
  NS_IMETHOD Observe(nsISupports*, const char*, const PRUnichar*) override {
    ++calls;
    return NS_OK;
  }
  int calls = 0;

 private:
  ~CountingObserver() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(CountingObserver, nsIObserver)

class CountingRunnable final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // One object is posted many times, so this counts the events run and not the objects.
  NS_IMETHOD Run() override {
    ++runs;
    return NS_OK;
  }
  int runs = 0;

 private:
  ~CountingRunnable() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(CountingRunnable, nsIRunnable)

class CountingSink final : public nsIProgressEventSink {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnProgress(nsIRequest*, nsISupports*, PRUint32, PRUint32) override { return NS_OK; }
  NS_IMETHOD OnStatus(nsIRequest*, nsISupports*, nsresult, const PRUnichar* text) override {
    ++calls;
    lastLength = NS_strlen(text);  // nothing allocated: the failures are the proxy's own
    return NS_OK;
  }
  int calls = 0;
  PRUint32 lastLength = 0;

 private:
  ~CountingSink() = default;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(CountingSink, nsIProgressEventSink)

const nsModuleComponentInfo kTestRow = {
    "Test Class", {0x5e1d2c3b, 0x4a59, 0x4f68, {0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1, 0xf0}},
    kLongContractID, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// One platform call (or a short run of them) under a failure window. Returns the result
// of the call under test; the usual result is what it gives when nothing fails. A warm
// case is run once with nothing failing first, so that what is made once per process on
// the way (a log module, a service) does not hide the call's own allocations: a log line
// that cannot be made is dropped, and the call goes on. A cold case makes that once-only
// state itself, under the failures.
struct Case {
  const char* name;
  bool cold;
  nsresult usual;
  // A plain function pointer: the lambdas in the table capture nothing and so convert to it.
  nsresult (*run)(FailureWindow& window);
};

// The order of the rows matters for the cold ones: each must come before whatever else in the
// program would make its once-only state. The MIME lookup therefore stands first.
const Case kCases[] = {
    {"MIME service lookup, table read on first use", true, NS_OK,
     [](FailureWindow& window) -> nsresult {
       // Fetched before the window opens, so that making the service is not part of this case but
       // reading its table is.
       nsCOMPtr<nsIMIMEService> mime = do_GetService(NS_MIMESERVICE_CONTRACTID);
       nsCOMPtr<nsIURI> uri;
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("file:///tmp/some-long-attachment-name.html")));
       nsCString type;
       window.Open();
       nsresult rv = mime->GetTypeFromURI(uri, type);
       window.Close();
       if (NS_SUCCEEDED(rv)) {
         EXPECT_STREQ("text/html", type.get());
       }
       return rv;
     }},
    {"NS_NewURI", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCString spec(kLongSpec);
       nsCOMPtr<nsIURI> uri;
       window.Open();
       nsresult rv = NS_NewURI(getter_AddRefs(uri), spec);
       window.Close();
       // A result and a URI go together: a failure that hands one out is as wrong as a success
       // without one.
       EXPECT_EQ(NS_SUCCEEDED(rv), uri != nullptr);
       return rv;
     }},
    {"relative NS_NewURI against a base", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIURI> base;
       // The base is parsed while memory is still to be had; only resolving against it is under
       // the failures.
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(base), nsCString(kLongSpec)));
       nsCString relative("../another/long/relative/reference/to/resolve.txt?x=y#z");
       nsCOMPtr<nsIURI> uri;
       window.Open();
       nsresult rv = NS_NewURI(getter_AddRefs(uri), relative, base);
       window.Close();
       EXPECT_EQ(NS_SUCCEEDED(rv), uri != nullptr);
       return rv;
     }},
    {"standard URL SetSpec keeps the old spec", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIURI> uri;
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("file:///tmp/the-old-name-of-the-file.txt")));
       // The old spec is copied ahead of the window for the comparison after a failure. To keep
       // it, SetSpec cannot overwrite its parts one by one as it parses, since a failure half-way
       // would leave a mixture of both specs.
       nsCString before = SpecOf(uri), spec(kLongSpec);
       window.Open();
       nsresult rv = uri->SetSpec(spec);
       window.Close();
       if (NS_FAILED(rv)) {
         EXPECT_STREQ(before.get(), SpecOf(uri).get());
       }
       return rv;
     }},
    {"simple URI SetSpec keeps the old spec", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIURI> uri;
       // A mailto: spec makes the other kind of URI, so the same promise is checked on different
       // code.
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString("mailto:the-old-address@example.org")));
       nsCString before = SpecOf(uri), spec("mailto:a-much-longer-address@example.org?subject=a%20b c#frag ment");
       window.Open();
       nsresult rv = uri->SetSpec(spec);
       window.Close();
       if (NS_FAILED(rv)) {
         EXPECT_STREQ(before.get(), SpecOf(uri).get());
       }
       return rv;
     }},
    {"GetSpec, GetHost, GetPath, GetFileExtension", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIURI> uri;
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString(kLongSpec)));
       nsCOMPtr<nsIURL> url = do_QueryInterface(uri.get());
       nsCString spec, host, path, extension;
       window.Open();
       nsresult rv = uri->GetSpec(spec);
       // Each step runs only if the one before it succeeded, so rv keeps the first failure and no
       // later success can cover it. The longer chains below work the same way.
       if (NS_SUCCEEDED(rv)) rv = uri->GetHost(host);
       if (NS_SUCCEEDED(rv)) rv = uri->GetPath(path);
       if (NS_SUCCEEDED(rv)) rv = url->GetFileExtension(extension);
       window.Close();
       if (NS_SUCCEEDED(rv)) {
         // Taken from message-with-a-long-name.html, without the query and fragment that follow
         // it.
         EXPECT_STREQ("html", extension.get());
       }
       return rv;
     }},
    {"Clone and Equals", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIURI> uri;
       EXPECT_EQ(NS_OK, NS_NewURI(getter_AddRefs(uri), nsCString(kLongSpec)));
       nsCOMPtr<nsIURI> clone;
       PRBool equal = PR_FALSE;
       window.Open();
       nsresult rv = uri->Clone(getter_AddRefs(clone));
       EXPECT_EQ(NS_SUCCEEDED(rv), clone != nullptr) << "a failed Clone hands out nothing";
       if (NS_SUCCEEDED(rv)) rv = uri->Equals(clone, &equal);
       window.Close();
       if (NS_SUCCEEDED(rv)) {
         EXPECT_TRUE(equal);
       }
       return rv;
     }},
    {"NewFileURI and NewChannelFromURI", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
       nsCString path("/tmp/a directory with spaces/and a file name that is long.txt");
       nsCOMPtr<nsIURI> uri;
       nsCOMPtr<nsIChannel> channel;
       window.Open();
       nsresult rv = io->NewFileURI(path, getter_AddRefs(uri));
       // The file is not created first: making a channel for it does not depend on that.
       if (NS_SUCCEEDED(rv)) rv = io->NewChannelFromURI(uri, getter_AddRefs(channel));
       window.Close();
       // When NewFileURI failed, no channel was asked for, and null is right for that too.
       EXPECT_EQ(NS_SUCCEEDED(rv), channel != nullptr);
       return rv;
     }},
    {"a channel's content type and charset", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIChannel> channel = do_CreateInstance(NS_INPUTSTREAMCHANNEL_CONTRACTID);
       nsCString type("application/x-a-content-type-with-a-long-name"), charset("a-long-charset-name-here"), got;
       window.Open();
       nsresult rv = channel->SetContentType(type);
       if (NS_SUCCEEDED(rv)) rv = channel->SetContentCharset(charset);
       // The getters are inside the window as well, since copying a long text out can need memory
       // of its own.
       if (NS_SUCCEEDED(rv)) rv = channel->GetContentType(got);
       if (NS_SUCCEEDED(rv)) rv = channel->GetContentCharset(got);
       window.Close();
       return rv;
     }},
    {"CreateInstanceByContractID with a long contract ID", false, NS_ERROR_FACTORY_NOT_REGISTERED,
     [](FailureWindow& window) -> nsresult {
       nsIComponentManager* manager = nsComponentManager::GetManager();
       void* result = nullptr;
       window.Open();
       // The usual result is itself an error, because nothing is registered under this ID when the
       // row runs. Running out of memory must still be told apart from an ID that is not known.
       nsresult rv = manager->CreateInstanceByContractID(kLongContractID, nullptr, NS_GET_IID(nsISupports), &result);
       window.Close();
       EXPECT_EQ(nullptr, result);
       return rv;
     }},
    {"RegisterFactory leaves the tables as they were", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIFactory> factory;
       // Made ahead of the window: only the registration is to fail.
       EXPECT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kTestRow));
       window.Open();
       nsresult rv =
           nsComponentManager::RegisterFactory(kTestRow.mCID, kTestRow.mDescription, kTestRow.mContractID, factory,
                                               PR_FALSE);
       window.Close();
       nsCID cid;
       // The lookup must find the ID exactly when the registration succeeded; an entry left by a
       // failed one would show here.
       EXPECT_EQ(NS_SUCCEEDED(rv), NS_SUCCEEDED(nsComponentManager::ContractIDToClassID(kLongContractID, &cid)));
       if (NS_SUCCEEDED(rv)) {
         // Taken out again, so that the next round starts without the class.
         EXPECT_EQ(NS_OK, nsComponentManager::UnregisterFactory(kTestRow.mCID, factory));
       }
       return rv;
     }},
    {"GetServiceByContractID, first instance", true, NS_OK,
     [](FailureWindow& window) -> nsresult {
       // Made on the first run that gets through, and kept from then on.
       nsIServiceManager* services = nsComponentManager::GetServiceManager();
       void* result = nullptr;
       window.Open();
       nsresult rv = services->GetServiceByContractID(NS_LOADGROUP_CONTRACTID, NS_GET_IID(nsISupports), &result);
       window.Close();
       EXPECT_EQ(NS_SUCCEEDED(rv), result != nullptr);
       // The reference came through a raw pointer, so no nsCOMPtr gives it back.
       if (result) static_cast<nsISupports*>(result)->Release();
       return rv;
     }},
    {"observer AddObserver and NotifyObservers", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
       nsCOMPtr<CountingObserver> observer = new CountingObserver();
       window.Open();
       nsresult rv = observers->AddObserver(observer, kLongTopic, PR_FALSE);
       // The two results are kept apart because they call for different clean-up: after a failed
       // AddObserver there is nothing to remove, after a failed notification the observer is still
       // registered.
       nsresult notified = NS_SUCCEEDED(rv) ? observers->NotifyObservers(nullptr, kLongTopic, nullptr) : NS_OK;
       window.Close();
       if (NS_FAILED(rv)) {
         // Sent with memory to be had again, so a count of 0 can only mean that the observer is
         // not on the list.
         EXPECT_EQ(NS_OK, observers->NotifyObservers(nullptr, kLongTopic, nullptr));
         EXPECT_EQ(0, observer->calls) << "an observer whose AddObserver failed is not kept";
         return rv;
       }
       EXPECT_EQ(NS_OK, observers->RemoveObserver(observer, kLongTopic));
       // After a failed notification nothing is claimed about the count, as the observer may or
       // may not have been reached.
       if (NS_SUCCEEDED(notified)) {
         EXPECT_EQ(1, observer->calls);
       }
       return notified;
     }},
    {"a proxy's OnStatus, made and called on its own thread", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIProxyObjectManager> proxies = do_GetService(NS_PROXYOBJECTMANAGER_CONTRACTID);
       nsCOMPtr<CountingSink> sink = new CountingSink();
       nsString text = NS_ConvertASCIItoUTF16("a status text that is long enough to need memory of its own");
       nsIProgressEventSink* proxy = nullptr;
       window.Open();
       // PROXY_ALWAYS asks for a real proxy even though the queue is this thread's own; without it
       // the sink itself could be handed back. PROXY_SYNC lets OnStatus return only when the sink
       // has been called, so the count can be checked at once.
       nsresult rv = proxies->GetProxyForObject(NS_CURRENT_EVENTQ, NS_GET_IID(nsIProgressEventSink), sink,
                                                PROXY_SYNC | PROXY_ALWAYS, reinterpret_cast<void**>(&proxy));
       if (NS_SUCCEEDED(rv)) rv = proxy->OnStatus(nullptr, nullptr, NS_OK, text.get());
       window.Close();
       // Null if the proxy could not be made; otherwise a reference that has to be given back by
       // hand.
       if (proxy) proxy->Release();
       // A failed call must not have reached the sink, even when the proxy itself was made.
       EXPECT_EQ(NS_SUCCEEDED(rv) ? 1 : 0, sink->calls);
       if (NS_SUCCEEDED(rv)) {
         EXPECT_EQ(text.Length(), sink->lastLength);
       }
       return rv;
     }},
    {"PostEvent", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsCOMPtr<nsIEventQueue> queue;
       EXPECT_EQ(NS_OK, NS_GetCurrentEventQueue(getter_AddRefs(queue)));
       nsCOMPtr<CountingRunnable> event = new CountingRunnable();
       // Enough events that the queue needs another block of its own.
       nsresult rv = NS_OK;
       int posted = 0;
       window.Open();
       // Stops at the first refusal, so posted is the number of events accepted before it.
       for (int i = 0; i < 1000 && NS_SUCCEEDED(rv); ++i) {
         rv = queue->PostEvent(event);
         if (NS_SUCCEEDED(rv)) ++posted;
       }
       window.Close();
       // Runs after the window has closed, so the events are not under the failures, and leaves
       // none of them behind for the next round.
       EXPECT_EQ(NS_OK, queue->ProcessPendingEvents());
       EXPECT_EQ(posted, event->runs) << "every event accepted runs, and only those";
       return rv;
     }},
    {"a pipe's Write and Read", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       const std::string data(10000, 'x');
       nsCOMPtr<nsIAsyncInputStream> in;
       nsCOMPtr<nsIAsyncOutputStream> out;
       char back[10000];
       PRUint32 written = 0, read = 0;
       window.Open();
       // Four segments of 4096 bytes hold 16384, so the 10000 bytes fit without waiting for a
       // reader. They need three segments, 4096 + 4096 + 1808, which gives the write more than one
       // allocation to fail. Both ends are non-blocking, so this single thread cannot hang on its
       // own pipe.
       nsresult rv = NS_NewPipe2(getter_AddRefs(in), getter_AddRefs(out), PR_TRUE, PR_TRUE, 4096, 4);
       if (NS_SUCCEEDED(rv)) rv = out->Write(data.data(), (PRUint32)data.size(), &written);
       if (NS_SUCCEEDED(rv)) rv = in->Read(back, sizeof back, &read);
       window.Close();
       if (NS_SUCCEEDED(rv)) {
         EXPECT_EQ(written, read);
       }
       return rv;
     }},
    {"DOM nodes", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       nsString name = NS_ConvertASCIItoUTF16("an-element-with-a-rather-long-tag-name");
       nsString text = NS_ConvertASCIItoUTF16("some text that is long enough to need memory of its own");
       nsCOMPtr<nsIDOMNode> element, appended;
       nsCOMPtr<nsIDOMText> data;
       nsString got;
       window.Open();
       nsresult rv = NS_NewDOMElement(name, getter_AddRefs(element));
       if (NS_SUCCEEDED(rv)) rv = NS_NewDOMText(text, getter_AddRefs(data));
       if (NS_SUCCEEDED(rv)) rv = element->AppendChild(data, getter_AddRefs(appended));
       if (NS_SUCCEEDED(rv)) rv = element->GetNodeName(got);
       if (NS_SUCCEEDED(rv)) rv = data->SetData(name);
       if (NS_SUCCEEDED(rv)) rv = data->GetData(got);
       window.Close();
       // A round that failed while making one of the nodes has no link to look at.
       if (element && data && NS_FAILED(rv)) {
         // A child is either in the element or not, never half-way.
         nsCOMPtr<nsIDOMNode> parent, first;
         EXPECT_EQ(NS_OK, data->GetParentNode(getter_AddRefs(parent)));
         EXPECT_EQ(NS_OK, element->GetFirstChild(getter_AddRefs(first)));
         // The link is read from both ends, the child's parent and the element's first child. One
         // that was made at one end only would differ here.
         EXPECT_EQ(parent != nullptr, first != nullptr);
       }
       return rv;
     }},
    {"CreateUniqueFile leaves no file behind", false, NS_OK,
     [](FailureWindow& window) -> nsresult {
       // A new directory for each round, so that an entry found after a failure comes from this
       // call.
       qmtest::ScratchDir scratch;
       nsFileSpec directory(scratch.Path().c_str());
       nsFileSpec path;
       nsOutputFileStream* stream = nullptr;
       window.Open();
       nsresult rv = nsFileSpec::CreateUniqueFile(directory, "a-long-leaf-name-for-the-file.txt", 0600, &path, &stream);
       window.Close();
       if (NS_FAILED(rv)) {
         // A failure hands out no stream, so there is nothing to close or delete on this path.
         EXPECT_EQ(nullptr, stream);
         EXPECT_TRUE(scratch.Entries().empty());
         return rv;
       }
       // On success the stream belongs to the caller, who closes and deletes it before the file
       // goes.
       stream->close();
       delete stream;
       EXPECT_EQ(NS_OK, path.Delete());
       return rv;
     }},
};

// Runs each case with k = 0, 1, 2 and so on until a round ends without having made its k-th
// allocation. That round was undisturbed and must give the usual result. A call with three
// allocations thus fails in rounds 0, 1 and 2 and is finished in round 3. The case sets up its
// arguments afresh each time, so apart from state kept by the process no round builds on the one
// before.
TEST(PlatformOutOfMemory, EveryAllocationOfEachCallFailsInTurn) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.cold) {
      FailureWindow never(-1);
      // An ASSERT, since a case that does not work undisturbed could say nothing in its failing
      // rounds.
      ASSERT_EQ(c.usual, c.run(never));
    }
    for (long k = 0;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
      // A new window for each round, because nothing sets mReached back to false.
      FailureWindow window(k);
      nsresult rv = NS_OK;
      bool escaped = false;
      try {
        rv = c.run(window);
      } catch (...) {
        // The exception may have left the case ahead of its own Close, with the counter still
        // armed. It has to be off before the failure is reported, which allocates too.
        window.Close();
        escaped = true;
      }
      if (escaped) {
        ADD_FAILURE() << "an exception crossed the interface";
        break;  // on to the next case
      }
      if (!window.Reached()) {
        EXPECT_EQ(c.usual, rv) << std::hex << rv;
        break;
      }
      // Success is wrong here as well: a case may not pass over a failed allocation inside its
      // window.
      EXPECT_EQ(NS_ERROR_OUT_OF_MEMORY, rv) << std::hex << rv;
      // The loop has no end of its own, so a call that allocates more with each round would
      // otherwise run for ever.
      ASSERT_LT(k, 10000) << "no end to the allocations";
    }
  }
}

// Every component logs on its way; a log line that needs memory it cannot have is dropped,
// never thrown into the component.
TEST(PlatformOutOfMemory, LogLinesNeverThrow) {
  const char kModule[] = "a-log-module-of-this-test-with-a-long-name";
  // Looked up ahead of the windows, under the same name that the log below is given, so that the
  // level set here holds for its lines.
  PRLogModuleInfo* module = qmGetLogModule(kModule);
  ASSERT_NE(nullptr, module);
  module->level = PR_LOG_DEBUG;  // the lines are formatted, not only looked up
  for (long k = 0;; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
    // Made before the window is opened, so its construction is not under the failures.
    const qmLog log(kModule, "AClassNameLongEnoughToNeedMemory");
    FailureWindow window(k);
    bool escaped = false;
    try {
      window.Open();
      // Both lines share one window: k goes through the allocations of the first and then on into
      // those of the second.
      QM_ERROR(log, "AMethodNameLongEnoughToNeedMemory", "line %ld\n", k);
      QM_DEBUG_BARE(log, "AMethodNameLongEnoughToNeedMemory", "line %ld\n", k);
      window.Close();
    } catch (...) {
      // Only an exception leads here past the Close above; the counter must be off before the
      // check reports anything.
      window.Close();
      escaped = true;
    }
    ASSERT_FALSE(escaped) << "a log line threw";
    // Logging gives back no result to compare, so a round asks only whether something was thrown
    // and whether the failure was reached at all.
    if (!window.Reached()) break;
    ASSERT_LT(k, 10000) << "no end to the allocations";
  }
  // The module record outlives this test, so its level is set to none for whatever runs next.
  module->level = PR_LOG_NONE;
}

}  // namespace
