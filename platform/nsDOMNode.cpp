// The minimal DOM: one node class for elements and text nodes. A parent holds its
// children; a child knows its parent by a plain pointer that the parent clears when it
// lets the child go. Main thread only.
#include <algorithm>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIDOMNode.h"
#include "nsNoThrow.h"

namespace {

// Keeps a tree in which owning references run only downwards, from mChildren to the child, so
// dropping the root frees whatever nobody else holds. The two factory functions at the end make
// detached nodes; AppendChild links them, or moves a node that already has a parent, and is the
// one place where mParent is set to a node. The navigation getters answer through HandOut, which
// adds the caller's reference. mType is not changed after construction and decides which string is
// used and which interfaces QueryInterface admits.
class nsDOMNode final : public nsIDOMText {
 public:
  // The implementation's own ID, to tell its nodes from others.
  NS_DECLARE_STATIC_IID_ACCESSOR({0x4a1f3e5d, 0x86b2, 0x4c0f, {0x9d, 0x3b, 0x27, 0x51, 0xe8, 0x0a, 0x6c, 0x94}})

  nsDOMNode(PRUint16 type, const nsAString& nameOrData) : mType(type) {
    if (type == TEXT_NODE) mData = nameOrData; else mName = nameOrData;
  }

  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetNodeName(nsAString& name) override try {
    name = mType == TEXT_NODE ? NS_ConvertASCIItoUTF16("#text") : mName;
    return NS_OK;
  }
  QM_CATCH_ALLOC
  NS_IMETHOD GetNodeType(PRUint16* type) override {
    if (!type) return NS_ERROR_NULL_POINTER;
    *type = mType;
    return NS_OK;
  }
  NS_IMETHOD GetParentNode(nsIDOMNode** parent) override { return HandOut(mParent, parent); }
  NS_IMETHOD GetFirstChild(nsIDOMNode** child) override {
    return HandOut(mChildren.empty() ? nullptr : mChildren.front().get(), child);
  }
  NS_IMETHOD GetLastChild(nsIDOMNode** child) override {
    return HandOut(mChildren.empty() ? nullptr : mChildren.back().get(), child);
  }
  NS_IMETHOD GetNextSibling(nsIDOMNode** sibling) override {
    nsIDOMNode* next = nullptr;
    if (mParent) {
      auto& siblings = mParent->mChildren;
      // Siblings are not linked to each other, so each step searches the parent's list from the
      // front.
      auto it = std::find(siblings.begin(), siblings.end(), nsCOMPtr<nsIDOMNode>(this));
      if (it != siblings.end() && it + 1 != siblings.end()) next = (it + 1)->get();
    }
    return HandOut(next, sibling);
  }
  NS_IMETHOD AppendChild(nsIDOMNode* child, nsIDOMNode** result) override try {
    if (result) *result = nullptr;
    // Null for a null child or for a node of another implementation, whose mParent could not be
    // reached.
    nsCOMPtr<nsDOMNode> node = do_QueryInterface(child);
    if (!node || mType == TEXT_NODE) return NS_ERROR_INVALID_ARG;
    // The walk starts at this node, so appending a node to itself is refused as well as appending
    // an ancestor. Such a link would close a ring of owning references that never frees itself,
    // and this very loop would not end.
    for (nsDOMNode* up = this; up; up = up->mParent)
      if (up == node.get()) return NS_ERROR_INVALID_ARG;
    // Room first: once the child has left its old parent, nothing may fail.
    mChildren.reserve(mChildren.size() + 1);
    // The old parent may be this node: with children A, B, C, appending A first leaves B, C and
    // then gives B, C, A.
    if (node->mParent) node->mParent->RemoveChild(node);
    node->mParent = this;
    mChildren.push_back(nsCOMPtr<nsIDOMNode>(child));
    return result ? HandOut(child, result) : NS_OK;
  }
  QM_CATCH_ALLOC
  NS_IMETHOD GetData(nsAString& data) override try {
    data = mData;
    return NS_OK;
  }
  QM_CATCH_ALLOC
  NS_IMETHOD SetData(const nsAString& data) override try {
    mData = data;
    return NS_OK;
  }
  QM_CATCH_ALLOC

 private:
  ~nsDOMNode() {
    // Children held by others outlive this node, so their back pointers must not dangle. The
    // downcast holds because AppendChild admits only nsDOMNode objects.
    for (auto& child : mChildren) static_cast<nsDOMNode*>(static_cast<nsIDOMText*>(child.get()))->mParent = nullptr;
  }
  // A null node is an answer, not an error: the caller gets null and NS_OK.
  static nsresult HandOut(nsIDOMNode* node, nsIDOMNode** out) {
    if (!out) return NS_ERROR_NULL_POINTER;
    *out = node;
    if (node) node->AddRef();
    return NS_OK;
  }
  // The erase may drop the last reference to the child; keep holds it alive until mParent is
  // cleared.
  void RemoveChild(nsDOMNode* child) {
    nsCOMPtr<nsIDOMNode> keep(static_cast<nsIDOMText*>(child));  // released after the erase
    mChildren.erase(std::remove(mChildren.begin(), mChildren.end(), keep), mChildren.end());
    child->mParent = nullptr;
  }

  PRUint16 mType;
  nsString mName;
  nsString mData;
  nsDOMNode* mParent = nullptr;
  std::vector<nsCOMPtr<nsIDOMNode>> mChildren;
};

NS_IMPL_THREADSAFE_ADDREF(nsDOMNode)
NS_IMPL_THREADSAFE_RELEASE(nsDOMNode)

// Text nodes answer the text interfaces; elements only the node interface.
NS_IMETHODIMP nsDOMNode::QueryInterface(REFNSIID iid, void** result) {
  static const QITableEntry kText[] = {NS_QI_ENTRY(nsDOMNode, nsIDOMText),
                                       NS_QI_ENTRY_VIA(nsDOMNode, nsIDOMCharacterData, nsIDOMText),
                                       NS_QI_ENTRY_VIA(nsDOMNode, nsIDOMNode, nsIDOMText),
                                       NS_QI_ENTRY(nsDOMNode, nsDOMNode),
                                       NS_QI_ENTRY_VIA(nsDOMNode, nsISupports, nsIDOMText),
                                       {nullptr, 0}};
  static const QITableEntry kElement[] = {NS_QI_ENTRY_VIA(nsDOMNode, nsIDOMNode, nsIDOMText),
                                          NS_QI_ENTRY(nsDOMNode, nsDOMNode),
                                          NS_QI_ENTRY_VIA(nsDOMNode, nsISupports, nsIDOMText), {nullptr, 0}};
  return NS_TableDrivenQI(this, mType == TEXT_NODE ? kText : kElement, iid, result);
}

}  // namespace

nsresult NS_NewDOMElement(const nsAString& tagName, nsIDOMNode** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // nothrow covers the node's own memory; copying the string in the constructor may still throw,
  // hence the function-level try.
  nsDOMNode* node = new (std::nothrow) nsDOMNode(nsIDOMNode::ELEMENT_NODE, tagName);
  if (!node) return NS_ERROR_OUT_OF_MEMORY;
  *result = node;
  node->AddRef();
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult NS_NewDOMText(const nsAString& data, nsIDOMText** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsDOMNode* node = new (std::nothrow) nsDOMNode(nsIDOMNode::TEXT_NODE, data);
  if (!node) return NS_ERROR_OUT_OF_MEMORY;
  *result = node;
  node->AddRef();
  return NS_OK;
}
QM_CATCH_ALLOC
