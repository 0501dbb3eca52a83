// nsQuilMimeService: the MIME service.
#include "pgpmime/nsQuilMimeService.h"

#include <plstr.h>

#include <algorithm>

#include "module/nsQuilContractIDs.h"
#include "nsCOMPtr.h"
#include "nsHostCID.h"
#include "nsIDOMNode.h"
#include "pgpmime/nsQuilContentHandler.h"
#include "qmLog.h"

// Switches on the handling of multipart/encrypted and offers scripts a few helpers: a version
// string, the text of a DOM subtree and a list of strings. Start-up has two stages. Creating the
// service registers the dummy type; once a dummy part has found the host's encrypted-part class it
// calls Init, which registers the real type and marks the service initialized. The list lives in
// memory, as long as the service object does.
static const qmLog sLog("nsQuilMimeService");
// Init's two errors are told under the content handler's name.
static const qmLog sHandlerLog("nsQuilMimeService", "nsQuilContenthandler");

namespace {

const char kVersion[] = "0.83.2.0";
const char kEncryptedContentType[] = "multipart/encrypted";
const PRUnichar kNoBreakSpace = 0x00A0;

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(nsQuilMimeService, nsIQuilMimeService)

nsQuilMimeService::nsQuilMimeService() {
  sLog.Ctor(this);
  // A constructor cannot return a failure, so the outcome is kept for Init to report.
  mDummyHandlerRegistered = NS_SUCCEEDED(nsQuilContentHandler::Register(QUILPOST_DUMMY_CONTENT_TYPE));
}

nsQuilMimeService::~nsQuilMimeService() { sLog.Dtor(this); }

NS_IMETHODIMP nsQuilMimeService::Init() {
  QM_DEBUG(sLog, "Init", "\n");
  // Still null if no dummy part has found the class yet; Init can be called again later.
  if (!mimeEncryptedClassP) {
    QM_ERROR(sHandlerLog, "Init", "ERROR mimeEncryptedClassPis null\n");
    return NS_ERROR_FAILURE;
  }
  if (!mDummyHandlerRegistered) {
    QM_ERROR(sHandlerLog, "Init", "ERROR content handler for %s not initialized\n", QUILPOST_DUMMY_CONTENT_TYPE);
    return NS_ERROR_FAILURE;
  }
  nsresult rv = nsQuilContentHandler::Register(kEncryptedContentType);
  if (NS_FAILED(rv)) return rv;
  QM_DEBUG(sLog, "Init", "registered %s\n", NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX "multipart/encrypted");
  // Reached only after a successful registration; a later Init that fails leaves it set.
  mInitialized = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeService::GetInitialized(PRBool* initialized) {
  QM_DEBUG(sLog, "GetInitialized", "%d\n", (int)mInitialized);
  if (!initialized) return NS_ERROR_NULL_POINTER;
  *initialized = mInitialized;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeService::GetVersion(char** version) {
  QM_DEBUG(sLog, "GetVersion", "%s\n", kVersion);
  if (!version) return NS_ERROR_NULL_POINTER;
  *version = PL_strdup(kVersion);
  // The copy belongs to the caller.
  return *version ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// Joins the text nodes below node in document order, depth first: a paragraph holding "Hi " and a
// bold "you" gives "Hi you". On an error result is left untouched.
NS_IMETHODIMP nsQuilMimeService::GetNodeText(nsIDOMNode* node, const PRUnichar* findStr, nsAString& result) {
  QM_DEBUG(sLog, "GetNodeText", "\n");
  if (!node) return NS_ERROR_NULL_POINTER;
  PRUint16 type = 0;
  nsresult rv = node->GetNodeType(&type);
  if (NS_FAILED(rv)) return rv;

  nsString text;
  if (type == nsIDOMNode::TEXT_NODE) {
    nsCOMPtr<nsIDOMText> textNode = do_QueryInterface(node, &rv);
    if (!textNode) return rv;
    rv = textNode->GetData(text);
    if (NS_FAILED(rv)) return rv;
  } else {
    nsCOMPtr<nsIDOMNode> child;
    rv = node->GetFirstChild(getter_AddRefs(child));
    if (NS_FAILED(rv)) return rv;
    while (child) {
      nsString childText;
      // The search string is not passed down, so the match is made on the joined text: "Hi you" is
      // found although neither node holds it alone.
      rv = GetNodeText(child, nullptr, childText);
      if (NS_FAILED(rv)) return rv;
      text.Append(childText);
      nsCOMPtr<nsIDOMNode> sibling;
      // A sibling that cannot be had ends the walk with the text gathered so far.
      if (NS_FAILED(child->GetNextSibling(getter_AddRefs(sibling)))) break;
      child = sibling;
    }
  }

  // Done before the search, so that an ordinary space in findStr matches a no-break space in the
  // page.
  text.ReplaceChar(kNoBreakSpace, PRUnichar(' '));
  // A null or empty findStr means no filter; a text without a match gives an empty result and
  // still NS_OK.
  if (findStr && *findStr && text.Find(findStr) == nsString::kNotFound) text.Truncate();
  result.Assign(text);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeService::AddListEntry(const nsACString& entry) {
  QM_DEBUG(sLog, "AddListEntry", "%s\n", entry.get());
  // Duplicates are kept, each as its own entry.
  mStringList.push_back(entry);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeService::RemoveListEntry(const nsACString& entry) {
  QM_DEBUG(sLog, "RemoveListEntry", "%s\n", entry.get());
  // Only the first match goes, so an entry added twice must be removed twice; an absent one is not
  // an error.
  auto it = std::find(mStringList.begin(), mStringList.end(), entry);
  if (it != mStringList.end()) mStringList.erase(it);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeService::HasListEntry(const nsACString& entry, PRBool* found) {
  QM_DEBUG(sLog, "HasListEntry", "%s\n", entry.get());
  if (!found) return NS_ERROR_NULL_POINTER;
  *found = std::find(mStringList.begin(), mStringList.end(), entry) != mStringList.end() ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
