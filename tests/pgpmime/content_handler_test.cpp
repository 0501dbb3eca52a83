// The content handler and its two classes as the host's renderer drives them: the dummy
// part's search for the host's encrypted-part class and the registration it triggers, the
// handler's class choice, and MimeEncryptedQuil's crypto hooks over a stand-in decryptor
// (what they hand it, the window they find, the plaintext they pass on, and that every
// decryptor is released whatever its end did).
#include <gtest/gtest.h>
#include <prmem.h>

#include <string>
#include <vector>

#include "host/qhHostComponents.h"
#include "host/qhMimeClasses.h"
#include "host/qhMimeRenderer.h"
#include "host/qhMsgWindow.h"
#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMimeContentTypeHandler.h"
#include "nsIModule.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "pgpmime/nsIQuilMimeService.h"
#include "pgpmime/nsQuilContentHandler.h"

// The library's module entry point, declared here so that the fixture can fetch the module
// in-process and register it with the component manager directly.
extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);

namespace {

// A handler's contract ID is the prefix with the content type joined to it at compile time.
// Looking up either ID therefore tells whether a handler for exactly that type is registered.
const char kDummyContract[] = NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX QUILPOST_DUMMY_CONTENT_TYPE;
const char kEncryptedContract[] = NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX "multipart/encrypted";

// What the stand-in decryptors were told, and how their Finish should end.
struct DecryptorJournal {
  // Goes up in the decryptor's constructor and down in its destructor, so 0 after a render means
  // the last reference was dropped.
  int live = 0;
  // Never lowered, so made 1 with live 0 means created and released, while made 0 would mean that
  // no decryptor was asked for.
  int made = 0;
  // The two results and the plaintext are inputs that a test sets before rendering; the other
  // fields are filled in by the decryptors.
  nsresult initResult = NS_OK;
  nsresult finishResult = NS_OK;
  std::string plaintext;  // handed to the output function by a successful Finish
  // Both start as the opposite of what an encrypted part should pass to Init, so the checks on
  // them also fail when Init is never reached.
  PRBool signatureOnly = PR_TRUE, rfc2015 = PR_FALSE;
  std::string written;
  int finishCalls = 0;
  nsIMsgWindow* finishWindow = nullptr;  // compared only, never used
  nsCString finishUriSpec;
  // Tells a null URI from a URI with an empty spec, since both leave finishUriSpec empty.
  bool finishHadUri = false;
};
// Global because the code under test makes its decryptors through the component manager, so a test
// never holds a pointer to one.
DecryptorJournal gJournal;

// Decrypts nothing: Init and Write record their arguments in the journal, and Finish sends the
// journal's plaintext to the output function given to Init. What a render shows is thus fixed by
// the test and not by the message.
class StandInDecryptor final : public nsIQuilMimeDecrypt {
 public:
  StandInDecryptor() {
    ++gJournal.live;
    ++gJournal.made;
  }
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD Init(PRBool signatureOnly, PRBool rfc2015, MimeOutputFn outputFun, void* outputClosure) override {
    gJournal.signatureOnly = signatureOnly;
    gJournal.rfc2015 = rfc2015;
    // Function and closure are kept as plain pointers, so the caller must keep the closure alive
    // until Finish has returned.
    mOutputFun = outputFun;
    mOutputClosure = outputClosure;
    return gJournal.initResult;
  }
  NS_IMETHOD Write(const char* buffer, PRUint32 count) override {
    // The pieces are joined, so a comparison with the whole body does not depend on how the
    // renderer splits its writes.
    gJournal.written.append(buffer, count);
    return NS_OK;
  }
  NS_IMETHOD Finish(nsIMsgWindow* window, nsIURI* uri) override {
    ++gJournal.finishCalls;
    gJournal.finishWindow = window;
    gJournal.finishHadUri = uri != nullptr;
    if (uri) uri->GetSpec(gJournal.finishUriSpec);
    // A failing end returns before any output, which is why the tests can expect an empty result
    // from it.
    if (NS_FAILED(gJournal.finishResult)) return gJournal.finishResult;
    // An empty plaintext makes no output call at all. A negative result from the output function
    // turns into NS_ERROR_FAILURE.
    if (!gJournal.plaintext.empty() &&
        mOutputFun(gJournal.plaintext.data(), (PRInt32)gJournal.plaintext.size(), mOutputClosure) < 0)
      return NS_ERROR_FAILURE;
    return NS_OK;
  }

 private:
  // Private, so that only Release can destroy the object and the live count follows the reference
  // count.
  ~StandInDecryptor() { --gJournal.live; }
  MimeOutputFn mOutputFun = nullptr;
  void* mOutputClosure = nullptr;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(StandInDecryptor, nsIQuilMimeDecrypt)

const nsCID kStandInDecryptorCID = {0x6d1f2b8e, 0x3c41, 0x4f0a, {0x9e, 0x52, 0x17, 0x0b, 0x88, 0x4d, 0x21, 0xc3}};
// The row carries the contract ID under which the library asks for its decryptor, so creating one
// by that ID yields this class.
const nsModuleComponentInfo kStandInDecryptorRow = {"Stand-in decryptor", kStandInDecryptorCID,
                                                    NS_QUILMIMEDECRYPT_CONTRACTID,
                                                    NS_GenericConstructor<StandInDecryptor>,
                                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// The closure must be the std::string to append to. Returning 0 reports success; a negative value
// would fail the render.
int Collect(const char* buffer, PRInt32 size, void* closure) {
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// Collects into a local string whose address is the closure, so all output has to arrive before
// the renderer returns. The caller reads the status from rv, which must not be null, and gets
// whatever was written even on failure.
std::string Render(MimeOutputFormat format, const std::string& message, nsresult* rv, const char* uriSpec = "",
                   nsIMsgWindow* window = nullptr) {
  std::string output;
  *rv = qhMimeRenderer::Render(format, message.data(), (PRUint32)message.size(), Collect, &output,
                               nsCString(uriSpec), window);
  return output;
}

// A multipart/mixed message of parts of the given types, each with a one-line body.
std::string MixedMessage(const std::vector<std::string>& types) {
  // For the single type text/plain this gives the multipart header, a blank line, --mx, the part's
  // header, a blank line, body and --mx--. The order of the types is the order in which the
  // renderer meets the parts.
  std::string message = "Content-Type: multipart/mixed; boundary=\"mx\"\r\n\r\n";
  for (const std::string& type : types) message += "--mx\r\nContent-Type: " + type + "\r\n\r\nbody\r\n";
  return message + "--mx--\r\n";
}

// Kept apart from the message headers so that a test can compare it, byte for byte, with what the
// decryptor was given.
const char kEncryptedBody[] =
    "--enc\r\n"
    "Content-Type: application/pgp-encrypted\r\n"
    "\r\n"
    "Version: 1\r\n"
    "\r\n"
    "--enc\r\n"
    "Content-Type: application/octet-stream\r\n"
    "\r\n"
    "-----BEGIN PGP MESSAGE-----\r\n"
    "\r\n"
    "hQEMA0xyz\r\n"
    "-----END PGP MESSAGE-----\r\n"
    "\r\n"
    "--enc--\r\n";

std::string EncryptedMessage() {
  return std::string(
             "Subject: secret\r\n"
             "Content-Type: multipart/encrypted; protocol=\"application/pgp-encrypted\"; boundary=\"enc\"\r\n"
             "\r\n") +
         kEncryptedBody;
}

// Probes by creating an instance, which is dropped on return; a null pointer means that the
// contract ID yielded no handler.
bool HandlerRegistered(const char* contract) {
  nsCOMPtr<nsIMimeContentTypeHandler> handler = do_CreateInstance(contract);
  return handler != nullptr;
}

class ContentHandlerTest : public testing::Test {
 protected:
  // The order matters: this decryptor is registered last, with the replace flag set, so that its
  // contract ID wins over a decryptor registered by the module. All of it is process-wide and is
  // done once for the suite.
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_OK, NSGetModule(nullptr, nullptr, getter_AddRefs(module)));
    ASSERT_EQ(NS_OK, nsComponentManager::RegisterModule(module));
    nsCOMPtr<nsIFactory> factory;
    ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kStandInDecryptorRow));
    ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kStandInDecryptorCID, kStandInDecryptorRow.mDescription,
                                                         kStandInDecryptorRow.mContractID, factory, PR_TRUE));
  }
  // Only the journal starts afresh for each test. The registrations and the encrypted-part class
  // found by the dummy part stay for the rest of the process.
  void SetUp() override { gJournal = DecryptorJournal(); }

  // Makes the service (which registers the dummy type) and renders the dummy message, as
  // a host does once; afterwards multipart/encrypted parts get MimeEncryptedQuil.
  static void HookIntoHost() {
    // The service comes first because making it registers the dummy type, without which the dummy
    // message would find no handler. A failed ASSERT here leaves only this helper, not the test
    // that called it.
    nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
    ASSERT_NE(nullptr, service.get());
    ASSERT_EQ(NS_OK, QH_RenderDummyMessage(QUILPOST_DUMMY_CONTENT_TYPE));
    PRBool initialized = PR_FALSE;
    ASSERT_EQ(NS_OK, service->GetInitialized(&initialized));
    ASSERT_TRUE(initialized);
  }
};

// Runs first in the suite (gtest keeps declaration order): nothing has been found yet.
TEST_F(ContentHandlerTest, DummyPartFindsTheEncryptedClassOnlyBesideADirectSubclass) {
  nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
  ASSERT_NE(nullptr, service.get());
  EXPECT_TRUE(HandlerRegistered(kDummyContract)) << "making the service registers the dummy type";
  // The pointer is global and stays set once found, so this holds only while no earlier test in
  // the process has rendered the dummy message.
  ASSERT_EQ(nullptr, mimeEncryptedClassP);

  struct Case {
    const char* name;
    std::vector<std::string> parts;
    const char* trace;  // what the dummy part's search wrote to standard error
  };
  // Each row breaks one condition of the search, which needs exactly two children with the dummy
  // part second and a sibling whose direct superclass is MimeEncrypted. With the dummy part first,
  // its parse_begin runs before the other part has been added, so the trace shows nchildren=1
  // although the message has two parts.
  const Case misses[] = {
      {"sibling of a class that is no encrypted part",
       {"text/plain", QUILPOST_DUMMY_CONTENT_TYPE},
       "MimeDummy_initialize: class_name=MimeDummy\n"
       "MimeDummy_parse_begin:\n"
       "MimeDummy_parse_begin: nchildren=2\n"
       "MimeDummy_parse_begin: sibling class_name=MimeLeaf\n"
       "MimeDummy_parse_begin: sibling superclass_name=MimeObject\n"},
      {"dummy part alone", {QUILPOST_DUMMY_CONTENT_TYPE},
       "MimeDummy_initialize: class_name=MimeDummy\nMimeDummy_parse_begin:\nMimeDummy_parse_begin: nchildren=1\n"},
      {"three parts",
       {QH_SMIME_CONTENT_TYPE, "text/plain", QUILPOST_DUMMY_CONTENT_TYPE},
       "MimeDummy_initialize: class_name=MimeDummy\nMimeDummy_parse_begin:\nMimeDummy_parse_begin: nchildren=3\n"},
      {"dummy part first", {QUILPOST_DUMMY_CONTENT_TYPE, QH_SMIME_CONTENT_TYPE},
       "MimeDummy_initialize: class_name=MimeDummy\nMimeDummy_parse_begin:\nMimeDummy_parse_begin: nchildren=1\n"},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.name);
    nsresult rv;
    testing::internal::CaptureStderr();
    Render(MimeOutputDisplay, MixedMessage(c.parts), &rv);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(NS_OK, rv);
    EXPECT_EQ(c.trace, trace);
    EXPECT_EQ(nullptr, mimeEncryptedClassP);
    // Starts as true, the opposite of the expected answer, so a getter that leaves it untouched is
    // caught.
    PRBool initialized = PR_TRUE;
    EXPECT_EQ(NS_OK, service->GetInitialized(&initialized));
    EXPECT_FALSE(initialized);
    EXPECT_FALSE(HandlerRegistered(kEncryptedContract));
  }
  // Init fails while the class pointer is null, and the next check shows that it leaves no handler
  // registered behind it.
  EXPECT_EQ(NS_ERROR_FAILURE, service->Init()) << "no encrypted-part class known yet";
  EXPECT_FALSE(HandlerRegistered(kEncryptedContract));

  // The one arrangement that succeeds: the sibling is MimeSMIMEStandIn, whose superclass is
  // MimeEncrypted, and the last trace line appears only on this path.
  testing::internal::CaptureStderr();
  ASSERT_EQ(NS_OK, QH_RenderDummyMessage(QUILPOST_DUMMY_CONTENT_TYPE));
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(
      "MimeDummy_initialize: class_name=MimeDummy\n"
      "MimeDummy_parse_begin:\n"
      "MimeDummy_parse_begin: nchildren=2\n"
      "MimeDummy_parse_begin: sibling class_name=MimeSMIMEStandIn\n"
      "MimeDummy_parse_begin: sibling superclass_name=MimeEncrypted\n"
      "MimeDummy_parse_begin: found MimeEncrypted\n",
      trace);
  EXPECT_EQ(&mimeEncryptedClass.container.object, mimeEncryptedClassP);
  // MimeEncryptedQuil must inherit from the very class object the search found in the host, so its
  // superclass can be known only after the search. MimeDummy needs just the plain container class.
  EXPECT_EQ(mimeEncryptedClassP, MimeEncryptedQuil.container.object.superclass);
  EXPECT_EQ(&mimeContainerClass.object, MimeDummy.object.superclass);
  PRBool initialized = PR_FALSE;
  EXPECT_EQ(NS_OK, service->GetInitialized(&initialized));
  EXPECT_TRUE(initialized) << "the dummy part called the service's Init";
  EXPECT_TRUE(HandlerRegistered(kEncryptedContract));
  EXPECT_EQ(NS_OK, service->Init()) << "a second Init registers again";
}

TEST_F(ContentHandlerTest, HandlerHandsOutItsClassesByType) {
  HookIntoHost();
  nsCOMPtr<nsIMimeContentTypeHandler> handler = do_CreateInstance(kDummyContract);
  ASSERT_NE(nullptr, handler.get());
  // Stays null because the getter is not implemented, so there is nothing to free.
  char* type = nullptr;
  EXPECT_EQ(NS_ERROR_NOT_IMPLEMENTED, handler->GetContentType(&type));

  struct Case {
    const char* type;
    nsresult rv;
    MimeObjectClass* clazz;
  };
  // Types are matched without regard to case, and application/pgp gets the same class as
  // multipart/encrypted. Anything else, the empty type included, must fail and set the class to
  // null.
  const Case cases[] = {
      {QUILPOST_DUMMY_CONTENT_TYPE, NS_OK, &MimeDummy.object},
      {"multipart/encrypted", NS_OK, &MimeEncryptedQuil.container.object},
      {"Multipart/Encrypted", NS_OK, &MimeEncryptedQuil.container.object},
      {"APPLICATION/PGP", NS_OK, &MimeEncryptedQuil.container.object},
      {"multipart/signed", NS_ERROR_FAILURE, nullptr},
      {"", NS_ERROR_FAILURE, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // Both values start as something the handler should change: the flag must be cleared, and the
    // leaf class must be replaced by the chosen class or by null.
    MimeContentTypeHandlerInit init = {PR_TRUE};
    MimeObjectClass* clazz = &mimeLeafClass;
    EXPECT_EQ(c.rv, handler->CreateContentTypeHandlerClass(c.type, &init, &clazz));
    EXPECT_EQ(c.clazz, clazz);
    if (NS_SUCCEEDED(c.rv)) {
      EXPECT_FALSE(init.force_inline_display);
    }
  }
  EXPECT_EQ(NS_ERROR_NULL_POINTER, handler->CreateContentTypeHandlerClass("multipart/encrypted", nullptr, nullptr));
}

TEST_F(ContentHandlerTest, DummyPartKeepsAtMostOneChild) {
  HookIntoHost();
  // The test calls through the class's method table directly, so it first makes sure that the
  // render in HookIntoHost has initialized the class.
  ASSERT_TRUE(MimeDummy.object.class_initialized);
  MimeContainerClass* dummy = &MimeDummy;
  // Zeroed objects on the stack are enough here: the parent starts with no children and a null
  // array, and no parser is involved.
  MimeContainer parent = {};
  MimeObject first = {}, second = {};
  // Null on either side is refused with -1. The first child is taken and gets its parent set; the
  // second is refused and the count stays at 1.
  EXPECT_EQ(-1, dummy->add_child(nullptr, &first));
  EXPECT_EQ(-1, dummy->add_child(&parent.object, nullptr));
  EXPECT_EQ(0, dummy->add_child(&parent.object, &first));
  EXPECT_EQ(-1, dummy->add_child(&parent.object, &second));
  EXPECT_EQ(1, parent.nchildren);
  EXPECT_EQ(&parent.object, first.parent);
  // add_child allocated the array, and no finalizer runs for this parent, so the test frees it.
  // The children themselves are on the stack.
  PR_Free(parent.children);
}

TEST_F(ContentHandlerTest, EncryptedPartGoesThroughTheDecryptorToTheWindow) {
  HookIntoHost();
  nsCOMPtr<nsIMsgWindow> window = new qhMsgWindow();
  gJournal.plaintext = "Content-Type: text/plain\r\n\r\nthe plaintext\r\n";
  nsresult rv;
  testing::internal::CaptureStderr();
  // In the decrypt format the decrypted entity comes out unchanged, headers included, so the
  // output can be compared with the whole plaintext.
  std::string output = Render(MimeOutputDecrypt, EncryptedMessage(), &rv, "mailbox:/inbox?number=7", window);
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ(gJournal.plaintext, output);
  EXPECT_FALSE(gJournal.signatureOnly);
  EXPECT_TRUE(gJournal.rfc2015);
  EXPECT_EQ(kEncryptedBody, gJournal.written) << "the part's whole body, boundaries included";
  EXPECT_EQ(1, gJournal.finishCalls);
  EXPECT_EQ(window.get(), gJournal.finishWindow);
  EXPECT_EQ("mailbox:/inbox?number=7", std::string(gJournal.finishUriSpec.get()));
  // The trace pins the order of the hooks: the decryptor is finished in eof, the generated text
  // follows, and free comes last.
  EXPECT_EQ("MimeQuil_init:\nMimeQuil_eof:\nMimeQuil_generate:\nMimeQuil_free:\n", trace);
  EXPECT_EQ(1, gJournal.made);
  EXPECT_EQ(0, gJournal.live);

  // Shown: the decrypted entity's body and the generated text after it.
  gJournal = DecryptorJournal();
  gJournal.plaintext = "Content-Type: text/plain\r\n\r\nshown\r\n";
  testing::internal::CaptureStderr();
  // Without a URI spec and a window, the part has no way to a message window, so Finish is
  // expected to get null for both.
  output = Render(MimeOutputDisplay, EncryptedMessage(), &rv);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(NS_OK, rv);
  EXPECT_EQ("shown\r\n<html><body><b>GEN MSG<b></body></html>", output);
  EXPECT_EQ(nullptr, gJournal.finishWindow) << "no message URI: no channel, no window";
  EXPECT_FALSE(gJournal.finishHadUri);
  EXPECT_EQ(0, gJournal.live);
}

TEST_F(ContentHandlerTest, FailingDecryptorFailsThePartAndIsReleased) {
  HookIntoHost();
  // When Init fails the trace stops at MimeQuil_init, so the free hook never runs and the init
  // hook has to release the decryptor itself. The live count of 0 checks that.
  struct Case {
    const char* name;
    nsresult initResult, finishResult;
    int finishCalls;
    const char* trace;
  };
  const Case cases[] = {
      // The failed end leaves the closure holding the decryptor; freeing it lets go.
      {"Finish fails", NS_OK, NS_ERROR_FAILURE, 1, "MimeQuil_init:\nMimeQuil_eof:\nMimeQuil_free:\n"},
      {"Init fails", NS_ERROR_OUT_OF_MEMORY, NS_OK, 0, "MimeQuil_init:\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The reset must come before the two results are set, since it overwrites the whole journal.
    gJournal = DecryptorJournal();
    gJournal.initResult = c.initResult;
    gJournal.finishResult = c.finishResult;
    nsresult rv;
    testing::internal::CaptureStderr();
    std::string output = Render(MimeOutputDecrypt, EncryptedMessage(), &rv);
    EXPECT_EQ(c.trace, testing::internal::GetCapturedStderr());
    // The renderer reports the same general failure in both cases, so the decryptor's
    // out-of-memory code does not reach the caller.
    EXPECT_EQ(NS_ERROR_FAILURE, rv);
    EXPECT_EQ("", output);
    EXPECT_EQ(c.finishCalls, gJournal.finishCalls);
    EXPECT_EQ(1, gJournal.made);
    EXPECT_EQ(0, gJournal.live);
  }
}

}  // namespace
