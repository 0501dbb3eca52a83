// nsIQuilMimeService: hooks the decryptor into the host's MIME rendering (Init registers
// the content handler for multipart/encrypted once the host's encrypted-part class has
// been found), and offers script code a node-text extractor and a list of strings.
// Main thread only.
#ifndef QUILMIME_PGPMIME_NSIQUILMIMESERVICE_H
#define QUILMIME_PGPMIME_NSIQUILMIMESERVICE_H

#include "nsISupports.h"
#include "nsString.h"

class nsIDOMNode;

class nsIQuilMimeService : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x90d7e019, 0xab11, 0x44ba, {0xb2, 0x5a, 0x54, 0x86, 0x42, 0xc0, 0x9a, 0x08}})

  // Registers the content handler for multipart/encrypted. NS_ERROR_FAILURE before the
  // host's encrypted-part class has been found (see MimeDummy) or when the handler for
  // the dummy type could not be registered; the component manager's failure unchanged.
  NS_IMETHOD Init() = 0;
  // Whether Init has succeeded. NS_ERROR_NULL_POINTER.
  NS_IMETHOD GetInitialized(PRBool* initialized) = 0;
  // The version text, a PL_strdup copy the caller frees (PL_strfree).
  // NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY.
  NS_IMETHOD GetVersion(char** version) = 0;
  // The text of node and everything under it, in document order, no-break spaces made
  // plain. With a non-empty findStr, empty unless the text contains findStr.
  // NS_ERROR_NULL_POINTER (null node); the node's own failures unchanged.
  NS_IMETHOD GetNodeText(nsIDOMNode* node, const PRUnichar* findStr, nsAString& text) = 0;
  // The string list: entries may repeat; Remove takes out the first equal entry; Has
  // compares exactly. NS_OK (Has: NS_ERROR_NULL_POINTER for a null out pointer).
  NS_IMETHOD AddListEntry(const nsACString& entry) = 0;
  NS_IMETHOD RemoveListEntry(const nsACString& entry) = 0;
  NS_IMETHOD HasListEntry(const nsACString& entry, PRBool* found) = 0;

 protected:
  virtual ~nsIQuilMimeService() = default;
};

#endif
