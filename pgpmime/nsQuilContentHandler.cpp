// nsQuilContentHandler and the two classes it hands the host's MIME library: MimeDummy
// and MimeEncryptedQuil. The class hooks write fixed trace lines to standard error.
#include "pgpmime/nsQuilContentHandler.h"

#include <plstr.h>
#include <prmem.h>

#include <cstdio>

#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIChannel.h"
#include "nsIMimeObjectClassAccess.h"
#include "nsIMsgMailNewsUrl.h"
#include "nsIMsgWindow.h"
#include "nsNoThrow.h"
#include "pgpmime/nsIQuilMimeDecrypt.h"
#include "pgpmime/nsIQuilMimeService.h"
#include "qmLog.h"

// Gives the host's MIME library two part classes, the second with crypto hooks that stream an
// encrypted part through a decryptor. The dummy part has to render first: asking for its class
// fetches the host's container class, and its parse_begin finds the encrypted-part class through
// the sibling, links it in as superclass and calls the MIME service, which registers
// multipart/encrypted. After that, one closure per encrypted part travels from init through write
// and eof to free. The two class pointers are the state both stages share, and encrypted types are
// refused until both are set.
static const qmLog sLog("nsQuilContentHandler");

MimeObjectClass* mimeContainerClassP = nullptr;
// Set by MimeDummy_parse_begin just before it calls the service's Init, which registers nothing
// while this is null.
MimeObjectClass* mimeEncryptedClassP = nullptr;

namespace {

const char kEncryptedContentType[] = "multipart/encrypted";
const char kPgpContentType[] = "application/pgp";
const char kEncryptedClassName[] = "MimeEncrypted";
// An array rather than a pointer, so that sizeof in MimeQuil_generate counts the text and its
// terminating NUL.
const char kGeneratedHtml[] = "<html><body><b>GEN MSG<b></body></html>";

// Both rows share one class ID and constructor and differ only in the contract ID; Register picks
// between them.
const nsModuleComponentInfo kDummyHandlerRow = {
    "Quilpost Content Handler",
    NS_QUILCONTENTHANDLER_CID,
    NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX QUILPOST_DUMMY_CONTENT_TYPE,
    NS_GenericConstructor<nsQuilContentHandler>,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
const nsModuleComponentInfo kEncryptedHandlerRow = {
    "Quilpost Content Handler",
    NS_QUILCONTENTHANDLER_CID,
    NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX "multipart/encrypted",
    NS_GenericConstructor<nsQuilContentHandler>,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

// ---- MimeDummy ---------------------------------------------------------------------------

int MimeDummy_initialize(MimeObject* obj) {
  fprintf(stderr, "MimeDummy_initialize: class_name=%s\n",
          obj && obj->clazz && obj->clazz->class_name ? obj->clazz->class_name : "");
  return 0;
}

void MimeDummy_finalize(MimeObject*) {}

// The dummy part is the second of exactly two parts of a container when the host shows
// it for us; its sibling is then the host's own S/MIME part, whose class derives directly
// from the encrypted-part class the host does not hand out.
int MimeDummy_parse_begin(MimeObject* obj) {
  // Returns 0 on every path, so a message without the expected layout still renders and a later
  // dummy part can try again.
  fprintf(stderr, "MimeDummy_parse_begin:\n");
  if (!obj || !obj->parent) return 0;
  MimeContainer* parent = reinterpret_cast<MimeContainer*>(obj->parent);
  fprintf(stderr, "MimeDummy_parse_begin: nchildren=%d\n", (int)parent->nchildren);
  // With one child or three the layout is not the expected one, and the hook stops before it reads
  // children[0].
  if (parent->nchildren != 2 || !parent->children || !parent->children[0]) return 0;

  MimeObjectClass* siblingClass = parent->children[0]->clazz;
  fprintf(stderr, "MimeDummy_parse_begin: sibling class_name=%s\n",
          siblingClass && siblingClass->class_name ? siblingClass->class_name : "");
  if (!siblingClass || !siblingClass->superclass) return 0;
  // Only one level is climbed, and the class is recognised by its name because there is no pointer
  // to compare it with.
  MimeObjectClass* superclass = siblingClass->superclass;
  const char* superName = superclass->class_name ? superclass->class_name : "";
  fprintf(stderr, "MimeDummy_parse_begin: sibling superclass_name=%s\n", superName);
  if (PL_strcasecmp(superName, kEncryptedClassName) != 0) return 0;

  fprintf(stderr, "MimeDummy_parse_begin: found MimeEncrypted\n");
  // Both assignments must come before Init: the service checks the pointer, and once the type is
  // registered the host may ask for MimeEncryptedQuil, which needs its superclass by then.
  mimeEncryptedClassP = superclass;
  MimeEncryptedQuil.container.object.superclass = superclass;

  nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
  if (service) service->Init();
  return 0;
}

// These empty hooks replace the container's parsing, so the dummy part's body is swallowed and
// produces no output.
int MimeDummy_parse_buffer(const char*, PRInt32, MimeObject*) { return 0; }
int MimeDummy_parse_line(const char*, PRInt32, MimeObject*) { return 0; }
int MimeDummy_parse_eof(MimeObject*, PRBool) { return 0; }
int MimeDummy_parse_end(MimeObject*, PRBool) { return 0; }

// At most one child, added by the container class's own hook.
int MimeDummy_add_child(MimeObject* obj, MimeObject* child) {
  if (!obj || !child || !mimeContainerClassP) return -1;
  if (reinterpret_cast<MimeContainer*>(obj)->nchildren != 0) return -1;
  // The hook is taken from the host's class record because MimeDummy's own add_child slot holds
  // this function, and going through obj->clazz would recurse.
  MimeContainerClass* container = reinterpret_cast<MimeContainerClass*>(mimeContainerClassP);
  if (!container->add_child) return -1;
  return container->add_child(obj, child);
}

// The MIME library runs the superclasses' initializers on the record first, so slots not assigned
// here keep the inherited hooks.
int MimeDummy_classInitialize(MimeObjectClass* clazz) {
  clazz->initialize = MimeDummy_initialize;
  clazz->finalize = MimeDummy_finalize;
  clazz->parse_begin = MimeDummy_parse_begin;
  clazz->parse_buffer = MimeDummy_parse_buffer;
  clazz->parse_line = MimeDummy_parse_line;
  clazz->parse_eof = MimeDummy_parse_eof;
  clazz->parse_end = MimeDummy_parse_end;
  reinterpret_cast<MimeContainerClass*>(clazz)->add_child = MimeDummy_add_child;
  return 0;
}

// ---- MimeEncryptedQuil -------------------------------------------------------------------

// The closure the host passes back to the crypto hooks of one part. It holds a reference
// to the part's decryptor until MimeQuil_eof succeeds or the closure is freed.
struct MimeQuilClosure {
  // The decryptor receives this pair in its own Init and does the output itself; the hooks below
  // only test outputFn for null.
  MimeOutputFn outputFn;
  void* outputClosure;
  // Needed at the end of the part, when MimeQuil_eof looks for the message window.
  MimeObject* obj;
  nsCOMPtr<nsIQuilMimeDecrypt> decryptor;
};

void* MimeQuil_init(MimeObject* obj, MimeOutputFn outputFn, void* outputClosure) {
  fprintf(stderr, "MimeQuil_init:\n");
  if (!obj || !obj->options || !outputFn) return nullptr;
  // The nothrow form turns exhausted memory into a null return instead of an exception crossing
  // the host's hook call.
  MimeQuilClosure* closure = new (std::nothrow) MimeQuilClosure{outputFn, outputClosure, obj, nullptr};
  if (!closure) return nullptr;
  nsresult rv;
  closure->decryptor = do_CreateInstance(NS_QUILMIMEDECRYPT_CONTRACTID, &rv);
  // The flags ask for decryption rather than a signature check, and for the MIME filter that picks
  // out the encrypted-data part. The decryptor refuses a null outputClosure, so that case also
  // ends in a null return.
  if (closure->decryptor) rv = closure->decryptor->Init(PR_FALSE, PR_TRUE, outputFn, outputClosure);
  if (!closure->decryptor || NS_FAILED(rv)) {
    QM_DEBUG(sLog, "MimeQuil_init", "no decryptor (%x)\n", rv);
    delete closure;
    return nullptr;
  }
  return closure;
}

int MimeQuil_write(const char* buffer, PRInt32 size, void* crypto_closure) {
  MimeQuilClosure* closure = static_cast<MimeQuilClosure*>(crypto_closure);
  // A negative size must stop here, since the cast below would turn -1 into 4294967295 bytes.
  if (!closure || !closure->outputFn || !closure->decryptor || size < 0) return -1;
  return NS_FAILED(closure->decryptor->Write(buffer, (PRUint32)size)) ? -1 : 0;
}

// The window of the message being shown: display options, the stream data, its channel,
// the channel's URI, which for a mail URL knows the window. Missing links leave the
// window (and the URI) null.
void FindMessageWindow(MimeObject* obj, nsIURI** uri, nsIMsgWindow** window) {
  *uri = nullptr;
  *window = nullptr;
  if (!obj || !obj->options || !obj->options->stream_data || !obj->options->stream_data->channel) return;
  nsCOMPtr<nsIURI> channelUri;
  obj->options->stream_data->channel->GetURI(getter_AddRefs(channelUri));
  if (!channelUri) return;
  // A channel URI that is not a mail URL gives null here; the URI is still returned and only the
  // window stays null.
  nsCOMPtr<nsIMsgMailNewsUrl> mailUrl = do_QueryInterface(channelUri.get());
  if (mailUrl) mailUrl->GetMsgWindow(window);
  *uri = channelUri.forget();
}

// The real work happens here: write has only buffered data, and Finish runs the program and sends
// the plaintext to the output function before it returns.
int MimeQuil_eof(void* crypto_closure, PRBool) {
  fprintf(stderr, "MimeQuil_eof:\n");
  MimeQuilClosure* closure = static_cast<MimeQuilClosure*>(crypto_closure);
  if (!closure || !closure->outputFn || !closure->decryptor) return -1;
  nsCOMPtr<nsIURI> uri;
  nsCOMPtr<nsIMsgWindow> window;
  FindMessageWindow(closure->obj, getter_AddRefs(uri), getter_AddRefs(window));
  nsresult rv = closure->decryptor->Finish(window, uri);
  if (NS_FAILED(rv)) {
    QM_DEBUG(sLog, "MimeQuil_eof", "Finish failed (%x)\n", rv);
    return -1;
  }
  // A second eof on the same closure now fails the check above instead of finishing twice.
  closure->decryptor = nullptr;
  return 0;
}

// The caller owns the returned string, hence a fresh NSPR allocation rather than the constant
// itself; null means no memory.
char* MimeQuil_generate(void*) {
  fprintf(stderr, "MimeQuil_generate:\n");
  char* html = static_cast<char*>(PR_Malloc(sizeof kGeneratedHtml));
  return html ? PL_strcpy(html, kGeneratedHtml) : nullptr;
}

// Releases the closure and, with it, a decryptor whose end failed or never came.
void MimeQuil_free(void* crypto_closure) {
  fprintf(stderr, "MimeQuil_free:\n");
  delete static_cast<MimeQuilClosure*>(crypto_closure);
}

// Only the crypto hooks are set; the parsing that calls them is inherited from the host's
// encrypted-part class.
int MimeEncryptedQuil_classInitialize(MimeObjectClass* clazz) {
  MimeEncryptedClass* encrypted = reinterpret_cast<MimeEncryptedClass*>(clazz);
  encrypted->crypto_init = MimeQuil_init;
  encrypted->crypto_write = MimeQuil_write;
  encrypted->crypto_eof = MimeQuil_eof;
  encrypted->crypto_generate_html = MimeQuil_generate;
  encrypted->crypto_free = MimeQuil_free;
  return 0;
}

}  // namespace

// The superclass is null here because it is known only at run time; CreateContentTypeHandlerClass
// fills it in before handing the record out.
MimeContainerClass MimeDummy =
    MIME_CONTAINER_CLASS_RECORD("MimeDummy", sizeof(MimeContainer), nullptr, MimeDummy_classInitialize);
// MimeDummy_parse_begin fills in this superclass. The instance size is the host's own, as per-part
// state lives in the closure.
MimeEncryptedClass MimeEncryptedQuil = MIME_ENCRYPTED_CLASS_RECORD("MimeEncryptedQuil", sizeof(MimeEncrypted),
                                                                   nullptr, MimeEncryptedQuil_classInitialize);

// ---- nsQuilContentHandler ------------------------------------------------------------------

NS_IMPL_THREADSAFE_ISUPPORTS1(nsQuilContentHandler, nsIMimeContentTypeHandler)

nsQuilContentHandler::nsQuilContentHandler() { sLog.Ctor(this); }

nsQuilContentHandler::~nsQuilContentHandler() { sLog.Dtor(this); }

NS_IMETHODIMP nsQuilContentHandler::GetContentType(char**) {
  QM_DEBUG(sLog, "GetContentType", "\n");
  return NS_ERROR_NOT_IMPLEMENTED;
}

NS_IMETHODIMP nsQuilContentHandler::CreateContentTypeHandlerClass(const char* contentType,
                                                                  MimeContentTypeHandlerInit* initStruct,
                                                                  MimeObjectClass** objClass) {
  QM_DEBUG(sLog, "CreateContentTypeHandlerClass", "%s\n", contentType ? contentType : "");
  if (!objClass) return NS_ERROR_NULL_POINTER;
  *objClass = nullptr;
  // Copying the string can throw, and the wrapper turns that into a result code so no exception
  // leaves an XPCOM method.
  nsresult stored = NS_NoThrow([&]() -> nsresult {
    mContentType.Assign(contentType);
    return NS_OK;
  });
  if (NS_FAILED(stored)) return stored;

  // Case is ignored here, so "Multipart/Encrypted" matches below, while Register compares exactly
  // and would reject that spelling.
  if (mContentType.EqualsIgnoreCase(QUILPOST_DUMMY_CONTENT_TYPE)) {
    // Fetched once per process; later dummy requests find the pointer and the superclass already
    // set.
    if (!mimeContainerClassP) {
      nsresult rv;
      nsCOMPtr<nsIMimeObjectClassAccess> classAccess = do_CreateInstance(NS_MIMEOBJECTCLASSACCESS_CID, &rv);
      if (!classAccess) return rv;
      rv = classAccess->GetMimeContainerClass(&mimeContainerClassP);
      if (NS_FAILED(rv)) return rv;
      MimeDummy.object.superclass = mimeContainerClassP;
    }
    *objClass = &MimeDummy.object;
  } else if (mContentType.EqualsIgnoreCase(kEncryptedContentType) || mContentType.EqualsIgnoreCase(kPgpContentType)) {
    // The container class alone is not enough: a dummy request sets it, but MimeEncryptedQuil has
    // no superclass until a dummy part has been parsed.
    if (!mimeContainerClassP || !mimeEncryptedClassP) return NS_ERROR_FAILURE;
    *objClass = &MimeEncryptedQuil.container.object;
  } else {
    return NS_ERROR_FAILURE;
  }
  if (initStruct) initStruct->force_inline_display = PR_FALSE;
  return NS_OK;
}

nsresult nsQuilContentHandler::Register(const char* contentType) {
  const nsModuleComponentInfo* row = nullptr;
  if (contentType && !PL_strcmp(contentType, QUILPOST_DUMMY_CONTENT_TYPE)) row = &kDummyHandlerRow;
  if (contentType && !PL_strcmp(contentType, kEncryptedContentType)) row = &kEncryptedHandlerRow;
  // A null contentType fails both tests above and ends here too.
  if (!row) return NS_ERROR_INVALID_ARG;
  nsCOMPtr<nsIFactory> factory;
  nsresult rv = NS_NewGenericFactory(getter_AddRefs(factory), row);
  if (NS_FAILED(rv)) return rv;
  // The rows share a class ID, so the final PR_TRUE, which allows replacement, lets the second
  // type register after the first and lets Init run repeatedly.
  rv = nsComponentManager::RegisterFactory(row->mCID, row->mDescription, row->mContractID, factory, PR_TRUE);
  QM_DEBUG(sLog, "Register", "%s (%x)\n", row->mContractID, rv);
  return rv;
}
