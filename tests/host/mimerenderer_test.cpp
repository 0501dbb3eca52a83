// The host's MIME library and renderer: how messages are cut into parts and shown, how a
// registered content-type handler's class is chosen before the host's own, how an
// encrypted-part subclass's crypto hooks are driven, the path from a part to its message
// window, the dummy-part render, and that a failing hook stops the render cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <prmem.h>
#include <plstr.h>

#include "host/qhCryptoResultSink.h"
#include "host/qhHostComponents.h"
#include "host/qhMimeClasses.h"
#include "host/qhMimeRenderer.h"
#include "host/qhMsgHeaderSink.h"
#include "host/qhMsgWindow.h"
#include "nsHostCID.h"
#include "nsIChannel.h"
#include "nsIComponentManager.h"
#include "nsIMimeContentTypeHandler.h"
#include "nsIMimeObjectClassAccess.h"
#include "nsIMsgHeaderSink.h"
#include "nsIMsgMailNewsUrl.h"
#include "nsIMsgWindow.h"
#include "pgpmime/engine/nsIQuilMimeHeaderSink.h"
#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmtest.h"

namespace {

// Output function for the renderer: closure is the std::string that gathers the output. The length
// is passed on explicitly, so zero bytes in the output survive, and 0 reports success.
int Collect(const char* buffer, PRInt32 size, void* closure) {
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// Renders input cut at the given offsets; returns the output, the result in *rv.
std::string RenderPieces(MimeOutputFormat format, const std::string& input, const std::vector<size_t>& cuts,
                         nsresult* rv, const char* uriSpec = "", nsIMsgWindow* window = nullptr) {
  // The cuts must be ascending offsets into input. Its size is added as the last point, so cuts
  // {3} on 10 bytes write the ranges 0 to 3 and 3 to 10, and no cuts at all give one single write.
  std::string output;
  qhMimeRenderer renderer;
  *rv = renderer.Begin(format, Collect, &output, nsCString(uriSpec), window);
  // After a failed Begin no render is running, so neither Write nor End is called.
  if (NS_FAILED(*rv)) return output;
  size_t start = 0;
  std::vector<size_t> points(cuts);
  points.push_back(input.size());
  for (size_t point : points) {
    nsresult writeRv = renderer.Write(input.data() + start, (PRUint32)(point - start));
    // The first failure is the one reported. Writing goes on after it on purpose, so that a test's
    // expected output also shows that later pieces add nothing.
    if (NS_FAILED(writeRv) && NS_SUCCEEDED(*rv)) *rv = writeRv;
    start = point;
  }
  // End runs even after a failed write, to finish the render, but its result counts only when no
  // write has failed.
  nsresult endRv = renderer.End();
  if (NS_SUCCEEDED(*rv)) *rv = endRv;
  return output;
}

std::string RenderWhole(MimeOutputFormat format, const std::string& input, nsresult* rv, const char* uriSpec = "",
                        nsIMsgWindow* window = nullptr) {
  return RenderPieces(format, input, {}, rv, uriSpec, window);
}

// ---- A content-type handler the tests register for chosen types --------------------------

struct HandlerSetting {
  // Points at one of the static class records below, or is null to play a handler that gives no
  // class; the setting does not own it.
  MimeObjectClass* clazz;
  nsresult result;
};
// Keyed by content type in lower case, as the tests register them. RegisterHandler fills the map,
// TestHandler reads it and TearDown empties it.
std::map<std::string, HandlerSetting>& HandlerSettings() {
  static std::map<std::string, HandlerSetting> settings;
  return settings;
}

// One handler class serves whatever types a test registers: it finds the class to hand out, and
// the result to return, by the content type it is asked for.
class TestHandler final : public nsIMimeContentTypeHandler {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetContentType(char**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD CreateContentTypeHandlerClass(const char* contentType, MimeContentTypeHandlerInit* init,
                                           MimeObjectClass** objClass) override {
    if (!objClass || !init) return NS_ERROR_NULL_POINTER;
    *objClass = nullptr;
    // A type without a setting is a failure, with the class pointer already set to null above.
    auto it = HandlerSettings().find(contentType);
    if (it == HandlerSettings().end()) return NS_ERROR_FAILURE;
    *objClass = it->second.clazz;
    // The class has been handed out by now even if this result is a failure. That lets the
    // "handler fails" row check that the host goes by the result and not by the pointer.
    return it->second.result;
  }

 private:
  ~TestHandler() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(TestHandler, nsIMimeContentTypeHandler)

const nsCID kTestHandlerCID = {0x3f0e2a4c, 0x5d1b, 0x4e77, {0x9a, 0x10, 0x6b, 0x2c, 0x44, 0x81, 0x0d, 0x5e}};
// The row holds no contract ID, because RegisterHandler gives one for each type when it registers
// the factory.
const nsModuleComponentInfo kTestHandlerRow = {
    "Test Content Type Handler", kTestHandlerCID, nullptr, NS_GenericConstructor<TestHandler>, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, 0};

// Stores the setting and registers the handler's factory under the contract ID prefix followed by
// type. A second call for the same type overwrites the setting and replaces the registration,
// which lets a test go through several classes in a loop.
void RegisterHandler(const char* type, MimeObjectClass* clazz, nsresult result = NS_OK) {
  HandlerSettings()[type] = HandlerSetting{clazz, result};
  nsCOMPtr<nsIFactory> factory;
  ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kTestHandlerRow));
  std::string contract = std::string(NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX) + type;
  // PR_TRUE asks for an existing registration to be replaced.
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kTestHandlerCID, "Test Content Type Handler",
                                                       contract.c_str(), factory, PR_TRUE));
}

// The container class, fetched the way an extension does: the access component by class ID.
MimeObjectClass* ContainerClass() {
  static const nsCID kAccessCID = NS_MIMEOBJECTCLASSACCESS_CID;
  nsCOMPtr<nsIMimeObjectClassAccess> access = do_CreateInstance(kAccessCID);
  MimeObjectClass* clazz = nullptr;
  // If the component can't be created the class stays null, which SetUpTestSuite checks before it
  // uses it.
  if (access) access->GetMimeContainerClass(&clazz);
  return clazz;
}

// ---- Classes a handler hands out ---------------------------------------------------------

// Derived from the container class: shows "[handled TYPE]" and ignores its body.
int Handled_parse_begin(MimeObject* obj) {
  // Writes straight to the render's output function, so the marker appears where the part's body
  // would have been. Its result is returned as it is, so a failing output function also fails this
  // hook.
  std::string text = std::string("[handled ") + obj->content_type + "]";
  return obj->options->output_fn(text.data(), (PRInt32)text.size(), obj->options->output_closure);
}
// Taking the data without output and returning 0 drops the body without failing the render.
int Handled_parse_buffer(const char*, PRInt32, MimeObject*) { return 0; }
// Sets just the two hooks that differ. The others stay as they are in the record, for the host to
// fill in from the superclass; the handler test checks this on add_child and parse_eof.
int Handled_classInit(MimeObjectClass* clazz) {
  clazz->parse_begin = Handled_parse_begin;
  clazz->parse_buffer = Handled_parse_buffer;
  return 0;
}
// The superclass is null here because the container class is fetched from a component at run time;
// SetUpTestSuite fills it in before the first render.
MimeContainerClass sHandledClass =
    MIME_CONTAINER_CLASS_RECORD("TestHandled", sizeof(MimeContainer), nullptr, Handled_classInit);
// Its superclass stays null for good: SetUpTestSuite leaves this record out, so that a test can
// show the host turning down a class without a superclass.
MimeContainerClass sOrphanClass =
    MIME_CONTAINER_CLASS_RECORD("TestOrphan", sizeof(MimeContainer), nullptr, Handled_classInit);
// Its instance size is that of a MimeObject, yet SetUpTestSuite gives it the container class as
// superclass, whose hooks need the larger MimeContainer. The host must not make objects of it.
MimeContainerClass sTooSmallClass = MIME_CONTAINER_CLASS_RECORD("TestTooSmall", sizeof(MimeObject), nullptr, nullptr);

// Derived from the container class: its parse_begin fails.
int Failing_parse_begin(MimeObject*) { return -1; }
int Failing_classInit(MimeObjectClass* clazz) {
  clazz->parse_begin = Failing_parse_begin;
  return 0;
}
MimeContainerClass sFailingClass =
    MIME_CONTAINER_CLASS_RECORD("TestFailing", sizeof(MimeContainer), nullptr, Failing_classInit);

// Derived from the host's encrypted-part class: each crypto hook notes its call in a
// journal; the "decryption" hands the body on unchanged at the end of the data. Its eof
// also walks from the part to its message window and reports there, as a decrypting
// class does.
std::vector<std::string>& CryptoJournal() {
  // One journal is shared by the hooks of all parts in a render, in the order of their calls. A
  // test that renders more than once has to clear it in between.
  static std::vector<std::string> journal;
  return journal;
}
// Makes TestCrypto_init return no closure, as if decryption could not be set up.
bool gFailInit = false;
// Makes TestCrypto_eof fail after it has noted its call and looked for the window, but before it
// writes the body.
bool gFailEof = false;

// State of one encrypted part, made by TestCrypto_init and deleted by TestCrypto_free. obj is kept
// so that the eof hook can walk to the message window; the output function and its closure are
// where the body goes in the end.
struct TestCryptoClosure {
  MimeObject* obj;
  MimeOutputFn output;
  void* outputClosure;
  std::string body;
};

// The message window of the message obj belongs to, or null: display options, stream
// data, channel, URI, mail URL.
nsCOMPtr<nsIMsgWindow> WindowOf(MimeObject* obj) {
  // A render need not have display options, stream data or a channel, so each step is checked
  // before the next pointer is followed.
  if (!obj->options || !obj->options->stream_data || !obj->options->stream_data->channel) return nullptr;
  nsCOMPtr<nsIURI> uri;
  obj->options->stream_data->channel->GetURI(getter_AddRefs(uri));
  // The query gives null for a missing URI as well as for one that is not a mail URL, so both end
  // as "no window".
  nsCOMPtr<nsIMsgMailNewsUrl> mailUrl = do_QueryInterface(uri.get());
  nsCOMPtr<nsIMsgWindow> window;
  if (mailUrl) mailUrl->GetMsgWindow(getter_AddRefs(window));
  return window;
}

// Journals the call before it can fail, so that a test sees the attempt. A null return means that
// there is no closure, and the other crypto hooks have nothing to work on.
void* TestCrypto_init(MimeObject* obj, MimeOutputFn output, void* outputClosure) {
  CryptoJournal().push_back(std::string("init ") + obj->content_type);
  if (gFailInit || !output) return nullptr;
  return new TestCryptoClosure{obj, output, outputClosure, std::string()};
}
// Gathers the data until the end of the part. A run of writes is journalled once, so the journal
// reads the same whether the message came whole or one byte at a time.
int TestCrypto_write(const char* buffer, PRInt32 size, void* closure) {
  static_cast<TestCryptoClosure*>(closure)->body.append(buffer, (size_t)size);
  if (CryptoJournal().empty() || CryptoJournal().back() != "write") CryptoJournal().push_back("write");
  return 0;
}
// Finishes the part in a fixed order: it notes the call, looks for the window, reports to it if
// there is one, and then fails, stops or writes the body. The report is therefore made before the
// body is output, and would be made on an abort too.
int TestCrypto_eof(void* closure, PRBool abort) {
  TestCryptoClosure* own = static_cast<TestCryptoClosure*>(closure);
  CryptoJournal().push_back(abort ? "eof abort" : "eof");
  nsCOMPtr<nsIMsgWindow> window = WindowOf(own->obj);
  CryptoJournal().push_back(window ? "window" : "no window");
  // The way to the reporter goes from the window to its header sink, from there to the security
  // info, and by a query to the interface that takes crypto results. A missing link means that
  // nothing is reported.
  if (window) {
    nsCOMPtr<nsIMsgHeaderSink> sink;
    window->GetMsgHeaderSink(getter_AddRefs(sink));
    nsCOMPtr<nsISupports> info;
    if (sink) sink->GetSecurityInfo(getter_AddRefs(info));
    nsCOMPtr<nsIQuilMimeHeaderSink> reporter = do_QueryInterface(info.get());
    nsCOMPtr<nsIURI> uri;
    // No null checks are needed on this path, because WindowOf found the window through the same
    // channel and URI.
    own->obj->options->stream_data->channel->GetURI(getter_AddRefs(uri));
    nsCString spec;
    uri->GetSpec(spec);
    if (reporter) reporter->ReportCryptoResult(spec, 0, QP_STATUS_DECRYPTION_OKAY, nullptr, nullptr, nullptr);
  }
  if (gFailEof) return -1;
  // On an abort the gathered body is dropped, and 0 still counts as success.
  if (abort) return 0;
  // The body goes out in one call, and a negative result of the output function becomes this
  // hook's failure.
  return own->output(own->body.data(), (PRInt32)own->body.size(), own->outputClosure) < 0 ? -1 : 0;
}
// The text is copied into a PR_Malloc buffer, which has to be released with PR_Free. sizeof counts
// the closing zero, so PL_strcpy has room for it.
char* TestCrypto_generate(void*) {
  CryptoJournal().push_back("generate");
  const char kHtml[] = "<p>generated</p>";
  char* html = static_cast<char*>(PR_Malloc(sizeof kHtml));
  if (html) PL_strcpy(html, kHtml);
  return html;
}
// Notes the call before it deletes the closure; the tests count these entries to see that a part
// is freed once.
void TestCrypto_free(void* closure) {
  CryptoJournal().push_back("free");
  delete static_cast<TestCryptoClosure*>(closure);
}
int TestCrypto_classInit(MimeObjectClass* clazz) {
  // The cast relies on the object class being the first member of the container class, and that
  // one of the encrypted class, so that all three start at the same address.
  MimeEncryptedClass* encrypted = reinterpret_cast<MimeEncryptedClass*>(clazz);
  encrypted->crypto_init = TestCrypto_init;
  encrypted->crypto_write = TestCrypto_write;
  encrypted->crypto_eof = TestCrypto_eof;
  encrypted->crypto_generate_html = TestCrypto_generate;
  encrypted->crypto_free = TestCrypto_free;
  return 0;
}
// The host's encrypted-part class is linked in directly, so its address can stand in the record
// and SetUpTestSuite has nothing to fill in.
MimeEncryptedClass sTestCryptoClass = MIME_ENCRYPTED_CLASS_RECORD(
    "TestCrypto", sizeof(MimeEncrypted), &mimeEncryptedClass.container.object, TestCrypto_classInit);

// Derived from the container class: at its begin it looks at its parent and its first
// sibling, as a class does that hunts for the host's encrypted-part class.
struct SiblingLook {
  // What Looking_parse_begin saw. An nchildren of -1 means that the part had no parent to look at,
  // which a parent without children would not give.
  int calls = 0;
  PRInt32 nchildren = -1;
  std::string siblingClass, siblingSuperclass;
};
SiblingLook gLook;
int Looking_parse_begin(MimeObject* obj) {
  // Counted before the early returns, so a part without a parent or with other siblings still
  // shows up as a call.
  ++gLook.calls;
  if (!obj->parent) return 0;
  MimeContainer* parent = reinterpret_cast<MimeContainer*>(obj->parent);
  gLook.nchildren = parent->nchildren;
  // The first child is a sibling only if the looking part is the second one. With a single child,
  // children[0] could be the looking part itself.
  if (parent->nchildren != 2) return 0;
  MimeObjectClass* sibling = parent->children[0]->clazz;
  gLook.siblingClass = sibling->class_name;
  if (sibling->superclass) gLook.siblingSuperclass = sibling->superclass->class_name;
  return 0;
}
int Ignore_buffer(const char*, PRInt32, MimeObject*) { return 0; }
int Looking_classInit(MimeObjectClass* clazz) {
  clazz->parse_begin = Looking_parse_begin;
  clazz->parse_buffer = Ignore_buffer;
  return 0;
}
MimeContainerClass sLookingClass =
    MIME_CONTAINER_CLASS_RECORD("TestLooking", sizeof(MimeContainer), nullptr, Looking_classInit);

// Derived from the host's multipart class: counts the lines the host hands its parts and
// reads them as the host's own multipart does.
int gLinesToCountingParts = 0;
// Counts the line, then passes it to the host's own function. That is called by way of
// mimeMultipartClass and not obj->clazz, which would lead back to this function and never end.
int Counting_parse_line(const char* line, PRInt32 length, MimeObject* obj) {
  ++gLinesToCountingParts;
  return mimeMultipartClass.object.parse_line(line, length, obj);
}
int Counting_classInit(MimeObjectClass* clazz) {
  clazz->parse_line = Counting_parse_line;
  return 0;
}
// The superclass is the host's multipart class, so apart from the counting the parts are cut as
// usual.
MimeContainerClass sCountingClass = MIME_CONTAINER_CLASS_RECORD("TestCounting", sizeof(MimeContainer),
                                                                &mimeMultipartClass.object, Counting_classInit);

// A message whose body is levels multiparts of type, one inside the other, around inner
// (a part: header block, empty line, content).
std::string NestedMessage(int levels, const std::string& inner, const std::string& type = "multipart/mixed") {
  // The head grows at its end and the tail at its front, so the innermost multipart is closed
  // first. Two levels give the openings of b0 and b1, then inner, then the closing lines of b1 and
  // b0.
  std::string head, tail;
  for (int level = 0; level < levels; ++level) {
    std::string boundary = "b" + std::to_string(level);
    head += "Content-Type: " + type + "; boundary=\"" + boundary + "\"\r\n\r\n--" + boundary + "\r\n";
    // The line end in front of the closing boundary belongs to the boundary, so a line end that
    // inner brings itself stays part of its content.
    tail = "\r\n--" + boundary + "--\r\n" + tail;
  }
  return head + inner + tail;
}

class MimeRendererTest : public testing::Test {
 protected:
  // Runs once, before the tests of this fixture. The components must be registered first, since
  // ContainerClass creates one of them. The superclass pointers are set here because the host
  // needs them when a handler hands out the class.
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    MimeObjectClass* container = ContainerClass();
    ASSERT_NE(nullptr, container);
    EXPECT_STREQ("MimeContainer", container->class_name);
    // The tests derive structures and hooks from the container class, so their idea of its size
    // has to agree with the host's.
    EXPECT_EQ((PRInt32)sizeof(MimeContainer), container->instance_size);
    sHandledClass.object.superclass = container;
    sTooSmallClass.object.superclass = container;
    sFailingClass.object.superclass = container;
    sLookingClass.object.superclass = container;
  }
  // The hooks report through globals, so each test starts with these set back to their first
  // values.
  void SetUp() override {
    CryptoJournal().clear();
    gFailInit = gFailEof = false;
    gLook = SiblingLook();
    gLinesToCountingParts = 0;
  }
  // Takes the test handler away again by its class ID, so that a later test gets the host's own
  // classes unless it registers a handler itself.
  void TearDown() override {
    nsComponentManager::UnregisterFactory(kTestHandlerCID, nullptr);
    HandlerSettings().clear();
  }
};

TEST_F(MimeRendererTest, ShowsEachLeafBodyInOrderWhateverTheSplit) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // In the row with preamble and epilogue, the text before the first boundary and everything after
  // the closing one is dropped, the "late" part included. "two" is followed by two line ends; the
  // second belongs to the boundary, so "two" keeps one and the output is "onetwo" with a line end.
  const Case cases[] = {
      {"single part", "Content-Type: text/plain\r\nSubject: s\r\n\r\nHello\r\nWorld\r\n", "Hello\r\nWorld\r\n"},
      {"empty header block", "\r\nbody only\r\n", "body only\r\n"},
      {"plain text without a header block", "just text\nmore", "just text\nmore"},
      {"header block only", "Subject: nothing follows\r\n", ""},
      {"folded content type",
       "Content-Type: multipart/mixed;\r\n boundary=\"b1\"\r\n\r\n--b1\r\n\r\nx\r\n--b1--\r\n", "x"},
      {"multipart/mixed with preamble and epilogue",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\npreamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
       "one\r\n--b1\r\n\r\ntwo\r\n\r\n--b1--\r\nepilogue\r\n--b1\r\n\r\nlate\r\n",
       "onetwo\r\n"},
      {"line feeds only",
       "Content-Type: multipart/mixed; boundary=b1\n\n--b1\n\none\n--b1\n\ntwo\n--b1--\n", "onetwo"},
      {"nested multiparts and a message part",
       "Content-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
       "--outer\r\nContent-Type: multipart/alternative; boundary=\"inner\"\r\n\r\n"
       "--inner\r\nContent-Type: text/plain\r\n\r\na\r\n--inner\r\nContent-Type: text/html\r\n\r\nb\r\n--inner--\r\n"
       "\r\n--outer\r\nContent-Type: message/rfc822\r\n\r\nSubject: inner\r\n\r\nforwarded\r\n"
       "--outer\r\nContent-Type: application/octet-stream\r\n\r\nc\r\n--outer--\r\n",
       "abforwardedc"},
      {"boundary padding and look-alike lines",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1 \t\r\n\r\n--b1x\r\n--b1--x\r\n- --b1\r\n--b1--  \r\n",
       "--b1x\r\n--b1--x\r\n- --b1"},
      {"cut off before the closing boundary",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\nfirst\r\n--b1\r\n\r\nlast\r\n",
       "firstlast\r\n"},
      {"part whose header block the boundary cuts short",
       "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n--b1\r\n\r\ny\r\n--b1--",
       "y"},
      {"multipart without a boundary", "Content-Type: multipart/mixed\r\n\r\nraw\r\nbody\r\n", "raw\r\nbody\r\n"},
      // The boundary as the verifier's listeners read it, RFC 2231 pieces joined.
      {"boundary in RFC 2231 pieces",
       "Content-Type: multipart/mixed; boundary*0=\"b\"; boundary*1=1\r\n\r\n--b\r\n--b1\r\n\r\nx\r\n--b1--\r\n", "x"},
      {"lines ended by a CR alone",
       "Content-Type: multipart/mixed; boundary=b1\r\r--b1\rContent-Type: text/plain\r\rone\rtwo\r--b1 \r\r"
       "three\r--b1--\r",
       "one\rtwothree"},
      {"line ends of every kind at once",
       "Content-Type: multipart/mixed; boundary=b1\n\r\n--b1\r\n\rone\n--b1\r\r\ntwo\r\r\n--b1--", "onetwo\r"},
      {"near misses of a signed message's boundary",
       "Content-Type: multipart/signed; boundary=\"sig\"\r\n\r\n--sig\r\n\r\nsigned\r\n--sig-not-the-boundary\r\n"
       "--sigx\r\n--sig-- x\r\n-- sig\r\n--sig\r\n\r\nsignature\r\n--sig--\r\n",
       "signed\r\n--sig-not-the-boundary\r\n--sigx\r\n--sig-- x\r\n-- sigsignature"},
      {"S/MIME part shown decrypted",
       "Content-Type: application/pkcs7-mime\r\n\r\nContent-Type: text/plain\r\n\r\nsecret\r\n", "secret\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsresult rv;
    EXPECT_EQ(c.expected, RenderWhole(MimeOutputDisplay, c.input, &rv));
    EXPECT_EQ(NS_OK, rv);
    // Cuts at 1, 2 and so on up to the size less one hand the renderer one byte per write, so no
    // header, boundary or line end arrives in one piece.
    std::vector<size_t> everyByte;
    for (size_t i = 1; i < c.input.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(c.expected, RenderPieces(MimeOutputDisplay, c.input, everyByte, &rv)) << "one byte at a time";
    EXPECT_EQ(NS_OK, rv);
    // A single cut at each inner offset covers what the byte-by-byte run can't: long pieces that
    // stop between a CR and its LF or in the middle of a boundary, with the rest following at
    // once.
    for (size_t cut = 1; cut < c.input.size(); ++cut) {
      std::string output = RenderPieces(MimeOutputDisplay, c.input, {cut}, &rv);
      EXPECT_EQ(c.expected, output) << "split at " << cut;
      EXPECT_EQ(NS_OK, rv) << "split at " << cut;
    }
  }
}

// The two formats treat a decrypted entity differently. The decrypt format gives it as it stands,
// with its headers and boundaries, and leaves out the clear part; the display format takes it
// apart again and shows the bodies, which makes "clear" and "in".
TEST_F(MimeRendererTest, DecryptFormatGivesOnlyTheDecryptedBytes) {
  const std::string entity = "Content-Type: multipart/mixed; boundary=\"x\"\r\n\r\n--x\r\n\r\nin\r\n--x--\r\n";
  const std::string message = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\nclear\r\n--b1\r\n"
                              "Content-Type: application/pkcs7-mime\r\n\r\n" +
                              entity + "\r\n--b1--\r\n";
  nsresult rv;
  EXPECT_EQ(entity, RenderWhole(MimeOutputDecrypt, message, &rv));
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ("clearin", RenderWhole(MimeOutputDisplay, message, &rv));
  EXPECT_EQ("", RenderWhole(MimeOutputDecrypt, "Content-Type: text/plain\r\n\r\nclear\r\n", &rv));
}

TEST_F(MimeRendererTest, RegisteredHandlerIsChosenBeforeTheHostsOwnClass) {
  // The type is written with capitals here but registered in lower case, so the handler is found
  // only if the host lowers the type before it looks. The marker shows the lowered type too.
  const std::string message =
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\none\r\n"
      "--b1\r\nContent-Type: Multipart/Alternative; boundary=\"b2\"\r\n\r\n--b2\r\n\r\nhidden\r\n--b2--\r\n--b1--\r\n";
  struct Case {
    const char* name;
    MimeObjectClass* clazz;
    nsresult result;
    std::string expected;
  };
  // Just the first row's class can be used. In the other four the host has to fall back to its own
  // multipart class, which shows "hidden" as the body of the inner part.
  const Case cases[] = {
      {"handler's class", &sHandledClass.object, NS_OK, "one[handled multipart/alternative]"},
      {"handler fails", &sHandledClass.object, NS_ERROR_FAILURE, "onehidden"},
      {"handler gives no class", nullptr, NS_OK, "onehidden"},
      {"class without a superclass", &sOrphanClass.object, NS_OK, "onehidden"},
      {"class smaller than its superclass", &sTooSmallClass.object, NS_OK, "onehidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterHandler("multipart/alternative", c.clazz, c.result);
    nsresult rv;
    EXPECT_EQ(c.expected, RenderWhole(MimeOutputDisplay, message, &rv));
    EXPECT_EQ(NS_OK, rv);
  }
  // The handled class inherited the container's hooks it did not set.
  EXPECT_EQ(mimeContainerClass.add_child, sHandledClass.add_child);
  // Handled_classInit leaves parse_eof alone, so the equal pointers come from the inheritance.
  EXPECT_EQ(mimeContainerClass.object.parse_eof, sHandledClass.object.parse_eof);
  // The class without a superclass was turned down before it was set up, so its record is still
  // untouched.
  EXPECT_EQ(PR_FALSE, sOrphanClass.object.class_initialized);
}

// Renders the same message in both formats and compares the journals: the hooks must run in the
// same order whatever the format and however the input is split.
TEST_F(MimeRendererTest, EncryptedSubclassHooksRunInOrder) {
  RegisterHandler("application/x-test-encrypted", &sTestCryptoClass.container.object);
  const std::string entity = "Content-Type: text/plain\r\n\r\nplain words\r\n";
  const std::string message =
      "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: application/x-test-encrypted\r\n\r\n" +
      entity + "\r\n--b1\r\n\r\nafter\r\n--b1--\r\n";
  // The renders below pass no window, which is why the eof hook notes "no window". The generated
  // HTML is asked for after eof and before the closure is freed.
  const std::vector<std::string> expectedJournal = {"init application/x-test-encrypted", "write", "eof", "no window",
                                                    "generate", "free"};
  nsresult rv;
  // The display shows the decrypted body, the generated HTML after it, and then the next part.
  EXPECT_EQ("plain words\r\n<p>generated</p>after", RenderWhole(MimeOutputDisplay, message, &rv));
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ(expectedJournal, CryptoJournal());

  CryptoJournal().clear();
  std::vector<size_t> everyByte;
  for (size_t i = 1; i < message.size(); ++i) everyByte.push_back(i);
  // In the decrypt format the output is the entity alone. The generate hook still runs, as the
  // journal shows, but its HTML stays out of the output.
  EXPECT_EQ(entity, RenderPieces(MimeOutputDecrypt, message, everyByte, &rv));
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ(expectedJournal, CryptoJournal());
}

TEST_F(MimeRendererTest, FailingCryptoHooksFailTheRenderAndFreeOnce) {
  RegisterHandler("application/x-test-encrypted", &sTestCryptoClass.container.object);
  const std::string message = "Content-Type: application/x-test-encrypted\r\n\r\ndata\r\n";
  nsresult rv;
  gFailInit = true;
  RenderWhole(MimeOutputDisplay, message, &rv);
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  // With no closure from init there is nothing to write to, end or free, so the journal stops
  // after the first entry.
  EXPECT_EQ(std::vector<std::string>({"init application/x-test-encrypted"}), CryptoJournal());

  gFailInit = false;
  gFailEof = true;
  CryptoJournal().clear();
  EXPECT_EQ("", RenderWhole(MimeOutputDisplay, message, &rv));
  EXPECT_EQ(NS_ERROR_FAILURE, rv);
  // Here the closure exists when eof fails, so it must still be freed, and just once. No HTML is
  // asked for after the failure.
  EXPECT_EQ(std::vector<std::string>({"init application/x-test-encrypted", "write", "eof", "no window", "free"}),
            CryptoJournal());

  // A render broken off: the part hears of the abort and is freed all the same.
  gFailEof = false;
  CryptoJournal().clear();
  {
    // The inner block destroys the renderer without a call to End, and the destructor has to abort
    // the open part.
    qhMimeRenderer renderer;
    ASSERT_EQ(NS_OK, renderer.Begin(MimeOutputDisplay, nullptr, nullptr, nsCString(), nullptr));
    // The header block with its empty line takes 46 bytes, so 50 bytes reach to the end of "data"
    // but not to its line end. The journal still has a "write" entry, so the unfinished line is
    // handed to the part as well.
    ASSERT_EQ(NS_OK, renderer.Write(message.data(), 50));
  }
  EXPECT_EQ(std::vector<std::string>({"init application/x-test-encrypted", "write", "eof abort", "no window", "free"}),
            CryptoJournal());
}

TEST_F(MimeRendererTest, FailingPartStopsTheRenderAndDropsWhatFollows) {
  RegisterHandler("application/x-test-failing", &sFailingClass.object);
  const std::string head = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n\r\nbefore\r\n"
                           "--b1\r\nContent-Type: application/x-test-failing\r\n\r\n";
  std::string output;
  qhMimeRenderer renderer;
  // Write and End are refused as long as no render has begun.
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, renderer.Write("x", 1));
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, renderer.End());
  ASSERT_EQ(NS_OK, renderer.Begin(MimeOutputDisplay, Collect, &output, nsCString(), nullptr));
  // The second Begin is refused without disturbing the running render, which goes on to output
  // "before".
  EXPECT_EQ(NS_ERROR_ALREADY_INITIALIZED, renderer.Begin(MimeOutputDisplay, Collect, &output, nsCString(), nullptr));
  // The failure of the part's parse_begin comes out of the write that completed its header block.
  EXPECT_EQ(NS_ERROR_FAILURE, renderer.Write(head.data(), (PRUint32)head.size()));
  // This piece would start a new part, but the render has failed: it returns the same error and
  // "lost" doesn't reach the output.
  EXPECT_EQ(NS_ERROR_FAILURE, renderer.Write("--b1\r\n\r\nlost\r\n", 14));
  EXPECT_EQ(NS_ERROR_FAILURE, renderer.End());
  EXPECT_EQ("before", output);
  // The renderer can show the next message.
  output.clear();
  ASSERT_EQ(NS_OK, renderer.Begin(MimeOutputDisplay, Collect, &output, nsCString(), nullptr));
  // The leading line end is an empty header block, so "next" is the body of a plain message. No
  // trace of the failed render may be left.
  EXPECT_EQ(NS_OK, renderer.Write("\r\nnext", 6));
  EXPECT_EQ(NS_OK, renderer.End());
  EXPECT_EQ("next", output);
  // Begin takes the URI spec apart before anything is rendered and returns the error of a
  // malformed one.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, renderer.Begin(MimeOutputDisplay, Collect, &output, nsCString("no scheme"),
                                                   nullptr));
}

// Sets up the whole path that TestCrypto_eof walks: the window holds the header sink, the sink
// holds the collector as security info, and the renderer ties the window to the message's URI.
TEST_F(MimeRendererTest, PartReachesTheWindowThroughTheMessagesChannel) {
  RegisterHandler("application/x-test-encrypted", &sTestCryptoClass.container.object);
  nsCOMPtr<nsIMsgWindow> window = new qhMsgWindow();
  nsCOMPtr<nsIMsgHeaderSink> sink = new qhMsgHeaderSink();
  nsCOMPtr<qhCryptoResultSink> collector = new qhCryptoResultSink();
  window->SetMsgHeaderSink(sink);
  // The sink keeps the collector without knowing its kind; the eof hook gets the reporting
  // interface back by a query.
  sink->SetSecurityInfo(static_cast<nsIQuilMimeHeaderSink*>(collector.get()));
  const std::string message = "Content-Type: application/x-test-encrypted\r\n\r\nContent-Type: text/plain\r\n\r\nx";
  nsresult rv;
  EXPECT_EQ("x<p>generated</p>",
            RenderWhole(MimeOutputDisplay, message, &rv, "mailbox:///folder/Inbox?number=7", window));
  EXPECT_EQ(NS_OK, rv);
  ASSERT_EQ(1u, collector->Results().size());
  EXPECT_STREQ("mailbox:///folder/Inbox?number=7", collector->Results()[0].uriSpec.get());
  EXPECT_EQ(QP_STATUS_DECRYPTION_OKAY, collector->Results()[0].statusFlags);
  // Entry 3 follows "init", "write" and "eof" and tells whether the walk found a window.
  EXPECT_EQ("window", CryptoJournal()[3]);

  // A URI without a window, and no URI at all: the path ends early, nothing is reported.
  CryptoJournal().clear();
  RenderWhole(MimeOutputDisplay, message, &rv, "mailbox:///folder/Inbox?number=8", nullptr);
  EXPECT_EQ("no window", CryptoJournal()[3]);
  CryptoJournal().clear();
  // The window is passed but there is no URI to carry it, so the part can't reach it.
  RenderWhole(MimeOutputDisplay, message, &rv, "", window);
  EXPECT_EQ("no window", CryptoJournal()[3]);
  // The count is still 1, from the first render: the two renders without a way to the window
  // reported nothing.
  EXPECT_EQ(1u, collector->Results().size());
}

TEST_F(MimeRendererTest, DummyMessagePutsThePartBesideAnEncryptedPart) {
  RegisterHandler("application/x-test-dummy", &sLookingClass.object);
  // The looking class is called once and finds two children under its parent: the host's encrypted
  // part first, then itself. It can thus get from its sibling to the host's encrypted-part class
  // by one step up to the superclass.
  EXPECT_EQ(NS_OK, QH_RenderDummyMessage("application/x-test-dummy"));
  EXPECT_EQ(1, gLook.calls);
  EXPECT_EQ(2, gLook.nchildren);
  EXPECT_EQ("MimeSMIMEStandIn", gLook.siblingClass);
  EXPECT_EQ("MimeEncrypted", gLook.siblingSuperclass);
  EXPECT_EQ(NS_ERROR_INVALID_ARG, QH_RenderDummyMessage(""));
}

TEST_F(MimeRendererTest, PartsLieAtMostTheNestingLimitDeep) {
  RegisterHandler("application/x-test-encrypted", &sTestCryptoClass.container.object);
  const std::string encrypted =
      "Content-Type: application/x-test-encrypted\r\n\r\nContent-Type: text/plain\r\n\r\ndeep words\r\n";
  // The encrypted part lies one below the innermost multipart; its decrypted entity one
  // below it, and the entity's body one further.
  const int atTheLimit = QH_MIME_MAX_NESTING - 3;
  struct Case {
    const char* name;
    std::string message;
    nsresult result;
    std::string output;
  };
  // With a limit of 100 the first row has 97 multiparts; the encrypted part, its entity and the
  // entity's body bring the depth to 100. One multipart more puts the body at 101 and the message
  // is refused. In the third row 100 multiparts with a text part inside make 101 as well.
  const Case cases[] = {
      {"deepest part at the limit", NestedMessage(atTheLimit, encrypted), NS_OK, "deep words\r\n<p>generated</p>"},
      {"a decrypted body one past it", NestedMessage(atTheLimit + 1, encrypted), QH_ERROR_MIME_NESTED_TOO_DEEP, ""},
      {"plain parts past it", NestedMessage(QH_MIME_MAX_NESTING, "\r\ntext\r\n"), QH_ERROR_MIME_NESTED_TOO_DEEP, ""},
      {"20000 levels", NestedMessage(20000, encrypted), QH_ERROR_MIME_NESTED_TOO_DEEP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoJournal().clear();
    nsresult rv;
    EXPECT_EQ(c.output, RenderWhole(MimeOutputDisplay, c.message, &rv));
    EXPECT_EQ(c.result, rv);
    // Whatever got as far as its crypto hooks is freed once.
    EXPECT_EQ(std::count(CryptoJournal().begin(), CryptoJournal().end(), "free"),
              std::count_if(CryptoJournal().begin(), CryptoJournal().end(),
                            [](const std::string& entry) { return entry.compare(0, 5, "init ") == 0; }));
  }
  // A refusal is the renderer's result from the write that met it on.
  qhMimeRenderer renderer;
  // No output function is given, since just the results count here.
  ASSERT_EQ(NS_OK, renderer.Begin(MimeOutputDisplay, nullptr, nullptr, nsCString(), nullptr));
  std::string deep = NestedMessage(QH_MIME_MAX_NESTING + 5, encrypted);
  EXPECT_EQ(QH_ERROR_MIME_NESTED_TOO_DEEP, renderer.Write(deep.data(), (PRUint32)deep.size()));
  // Later calls repeat the same error, not a general failure, so a caller that looks only at the
  // result of End still learns the reason.
  EXPECT_EQ(QH_ERROR_MIME_NESTED_TOO_DEEP, renderer.Write("more", 4));
  EXPECT_EQ(QH_ERROR_MIME_NESTED_TOO_DEEP, renderer.End());
}

// Each line goes to the one part it concerns, not through every part it lies in: the
// lines handed to the parts grow with the depth as the message's own lines do.
TEST_F(MimeRendererTest, LinesGoStraightToThePartTheyConcern) {
  // The nested parts use a type of their own, so the host makes them with the counting class and
  // not with its plain multipart class.
  RegisterHandler("multipart/x-counting", &sCountingClass.object);
  std::string body;
  for (int i = 0; i < 50; ++i) body += "line " + std::to_string(i) + "\r\n";
  // Renders the same 50 body lines inside the given number of multiparts and returns how many
  // lines the counting parts were handed. The count is set back first, as it adds up over renders.
  auto linesAt = [&](int levels) {
    gLinesToCountingParts = 0;
    nsresult rv;
    std::string output =
        RenderWhole(MimeOutputDisplay, NestedMessage(levels, "\r\n" + body, "multipart/x-counting"), &rv);
    EXPECT_EQ(NS_OK, rv);
    EXPECT_EQ(body, output);
    return gLinesToCountingParts;
  };
  const int at10 = linesAt(10), at20 = linesAt(20), at40 = linesAt(40);
  // The body lines alone make 50 and the boundary and header lines come on top, so a lower count
  // would mean that the counting class was not in use.
  EXPECT_GT(at10, 50);
  // If the count grows evenly, the 20 levels from 20 to 40 add twice what the 10 from 10 to 20
  // add. Were the boundary lines passed down through the parts around them, their share would grow
  // with the square of the depth: 50, 200 and 800 units, with steps of 150 and 600, four times as
  // much.
  EXPECT_EQ(2 * (at20 - at10), at40 - at20) << at10 << " " << at20 << " " << at40;
}

// A header block with two of a field it may hold once is read one way by some readers and
// the other way by others (the verifier reads the same message): the message is refused.
TEST_F(MimeRendererTest, RefusesHeaderBlocksWithAOnceOnlyFieldTwice) {
  RegisterHandler("application/x-test-encrypted", &sTestCryptoClass.container.object);
  struct Case {
    const char* name;
    std::string message;
    nsresult result;
    std::string output;
  };
  // Stops right after the first boundary line, so that a row goes on with the header block of the
  // first part.
  const std::string mixed = "Content-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n";
  // Names are compared without regard to case or a space before the colon, so "mime-version : 1.0"
  // counts as a second MIME-Version. X-Content-Type is a different field, and a Content-Type line
  // in the body is not a header. In the row that outputs "first", that part was shown before the
  // second part's header block was read.
  const Case cases[] = {
      {"two Content-Type fields at the top",
       "Content-Type: text/plain\r\nContent-Type: multipart/mixed; boundary=b1\r\n\r\n--b1\r\n\r\nx\r\n--b1--\r\n",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"two MIME-Version fields at the top", "MIME-Version: 1.0\r\nSubject: s\r\nmime-version : 1.0\r\n\r\nx",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"the second one folded", "Content-Type: text/plain\r\nContent-Type:\r\n text/html\r\n\r\nx",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"on lines ended by a CR alone", "Content-Type: text/plain\rContent-Type: text/html\r\rx",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"two Content-Type fields in a part",
       mixed + "\r\nfirst\r\n--b1\r\nContent-Type: text/plain\r\ncontent-type: text/html\r\n\r\nx\r\n--b1--\r\n",
       QH_ERROR_MIME_REPEATED_HEADER, "first"},
      {"two Content-Transfer-Encoding fields in a part",
       mixed + "Content-Transfer-Encoding: 7bit\r\nContent-Transfer-Encoding: base64\r\n\r\neA==\r\n--b1--\r\n",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"two Content-Type fields in a decrypted entity",
       mixed + "Content-Type: application/x-test-encrypted\r\n\r\n"
               "Content-Type: text/plain\r\nContent-Type: text/html\r\n\r\nsecret\r\n--b1--\r\n",
       QH_ERROR_MIME_REPEATED_HEADER, ""},
      {"one of each, and look-alike names",
       "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nX-Content-Type: text/html\r\nContent-Transfer-Encoding: 7bit\r\n"
       "\r\nContent-Type: in the body\r\n",
       NS_OK, "Content-Type: in the body\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoJournal().clear();
    nsresult rv;
    EXPECT_EQ(c.output, RenderWhole(MimeOutputDisplay, c.message, &rv));
    EXPECT_EQ(c.result, rv);
    // Rows without an encrypted part compare 0 with 0. The decrypted entity is refused after its
    // part's init hook has run, and there the closure must still be freed.
    EXPECT_EQ(std::count(CryptoJournal().begin(), CryptoJournal().end(), "free"),
              std::count_if(CryptoJournal().begin(), CryptoJournal().end(),
                            [](const std::string& entry) { return entry.compare(0, 5, "init ") == 0; }));
  }
}

// `quilmime decrypt` with real gpg on an encrypted part inside nested multiparts: the
// renderer's nesting limit as the command meets it.
class MimeRendererGpgTest : public qmtest::LeakCheckedTest {
 protected:
  // The key home is made once and shared by the tests of this fixture, and TearDownTestSuite
  // deletes it.
  static void SetUpTestSuite() {
    sHome = new qmtest::GpgHome({"bob@example.org"});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() { delete sHome; }
  static qmtest::GpgHome* sHome;
  // A member of the fixture, so each test gets a scratch directory of its own.
  qmtest::ScratchDir mScratch;
};
qmtest::GpgHome* MimeRendererGpgTest::sHome = nullptr;

TEST_F(MimeRendererGpgTest, DecryptRefusesMessagesNestedPastTheLimit) {
  const std::string entity = "Content-Type: text/plain\r\n\r\nsecret words\r\n";
  // The angle brackets make gpg match the exact mail address.
  qmtest::ProgramRun encrypted = sHome->Gpg({"--armor", "--encrypt", "--recipient", "<bob@example.org>"}, entity);
  ASSERT_EQ(0, encrypted.exitCode) << encrypted.err;
  // A PGP/MIME message has two parts in this order: the control part with the version, then the
  // encrypted data. gpg's output is brought to canonical line ends first, to match the rest of the
  // message.
  const std::string part =
      "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\r\n\r\n"
      "--enc\r\nContent-Type: application/pgp-encrypted\r\n\r\nVersion: 1\r\n\r\n--enc\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      qmtest::CanonicalLineEnds(encrypted.out) + "\r\n--enc--\r\n";
  // err is a piece of text to look for in the error output, not the whole of it.
  struct Case {
    const char* name;
    int levels;
    int exitCode;
    std::string out;
    const char* err;
  };
  // The decrypted entity lies one below the encrypted part, its body one further.
  const Case cases[] = {
      {"deepest part at the limit", QH_MIME_MAX_NESTING - 3, 0, entity, ""},
      {"1000 deep", 1000, 2, "", "is refused: its parts are nested more than 100 deep; nothing was decrypted"},
      {"20000 deep", 20000, 2, "", "is refused: its parts are nested more than 100 deep; nothing was decrypted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mScratch.Write("nested.eml", NestedMessage(c.levels, part));
    // The message is read from a file and the key home is named on the command line, so the run
    // uses the test's own key.
    qmtest::ProgramRun run = qmtest::RunProgram(
        {qmtest::BinPath("quilmime"), "decrypt", "--gnupghome", sHome->Dir(), mScratch.File("nested.eml")});
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err.substr(0, 2000);
    // The command prints the decrypted entity whole, with its Content-Type header, and not just
    // the words in its body.
    EXPECT_EQ(c.out, run.out);
    // The expected text names the limit as 100, while the first row computes its depth from
    // QH_MIME_MAX_NESTING, so a change of the constant needs a change of the text too. The printed
    // error output is cut to 2000 characters to keep a failure readable.
    EXPECT_NE(std::string::npos, run.err.find(c.err)) << run.err.substr(0, 2000);
  }
}

}  // namespace
