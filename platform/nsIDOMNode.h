// A minimal document object model: element and text nodes in a tree, enough for code that
// walks a document's nodes and reads their text. Nodes are made with NS_NewDOMElement and
// NS_NewDOMText and put together with AppendChild. Main thread only (nodes are not locked).
#ifndef QUILMIME_PLATFORM_NSIDOMNODE_H
#define QUILMIME_PLATFORM_NSIDOMNODE_H

#include "nsISupports.h"
#include "nsString.h"

class nsIDOMNode : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xd80b7336, 0x0d18, 0x455c, {0x8a, 0x45, 0x8e, 0xdc, 0x3e, 0x59, 0x11, 0x40}})
  enum : PRUint16 { ELEMENT_NODE = 1, TEXT_NODE = 3 };

  // The tag name of an element, "#text" for a text node. NS_OK.
  NS_IMETHOD GetNodeName(nsAString& name) = 0;
  // ELEMENT_NODE or TEXT_NODE. NS_ERROR_NULL_POINTER for a null pointer.
  NS_IMETHOD GetNodeType(PRUint16* type) = 0;
  // The node related to this one, with a reference added, or null when there is none
  // (NS_OK either way). NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetParentNode(nsIDOMNode** parent) = 0;
  NS_IMETHOD GetFirstChild(nsIDOMNode** child) = 0;
  NS_IMETHOD GetLastChild(nsIDOMNode** child) = 0;
  NS_IMETHOD GetNextSibling(nsIDOMNode** sibling) = 0;
  // Appends child as this node's last child, taking it out of its old parent first;
  // *result (may be null) gets child. NS_ERROR_INVALID_ARG when child is null, is this
  // node or one of its ancestors, or is not a node of this implementation, or when this
  // node is a text node (which has no children).
  NS_IMETHOD AppendChild(nsIDOMNode* child, nsIDOMNode** result) = 0;
};

// A node that holds text. Text nodes answer it; elements do not.
class nsIDOMCharacterData : public nsIDOMNode {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xabb44059, 0x352c, 0x4ea0, {0x98, 0x16, 0xd9, 0xe1, 0x68, 0x74, 0x6f, 0x65}})
  NS_IMETHOD GetData(nsAString& data) = 0;
  NS_IMETHOD SetData(const nsAString& data) = 0;
};

class nsIDOMText : public nsIDOMCharacterData {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1486eaef, 0x9c9f, 0x44ac, {0x92, 0xe6, 0x9c, 0x90, 0x6a, 0x1e, 0xa1, 0x35}})
};

// A new element with the given tag name, with no children. NS_ERROR_NULL_POINTER,
// NS_ERROR_OUT_OF_MEMORY.
nsresult NS_NewDOMElement(const nsAString& tagName, nsIDOMNode** result);
// A new text node holding data. NS_ERROR_NULL_POINTER, NS_ERROR_OUT_OF_MEMORY.
nsresult NS_NewDOMText(const nsAString& data, nsIDOMText** result);

#endif
