// The minimal DOM: building a tree of elements and text nodes, walking it by first child
// and next sibling, reading text through the text interface, and the moves AppendChild
// refuses.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIDOMNode.h"

namespace {

// Builds small DOM trees and compares them with text produced by a recursive walk. Element, Text
// and Append create and link nodes and check each step, while Walk reads a tree back through first
// child and next sibling. The tests change a tree, walk it again and check parent links, including
// after refused appends and after a parent has been released.
nsString W(const char* text) { return NS_ConvertASCIItoUTF16(text); }

nsCOMPtr<nsIDOMNode> Element(const char* name) {
  nsCOMPtr<nsIDOMNode> node;
  EXPECT_EQ(NS_OK, NS_NewDOMElement(W(name), getter_AddRefs(node)));
  return node;
}

nsCOMPtr<nsIDOMNode> Text(const nsString& data) {
  nsCOMPtr<nsIDOMText> text;
  EXPECT_EQ(NS_OK, NS_NewDOMText(data, getter_AddRefs(text)));
  // The text pointer converts to its base interface, and the new smart pointer takes a reference
  // of its own before the local one lets go.
  return nsCOMPtr<nsIDOMNode>(text.get());
}

// ASSERT needs a function that returns void. A failure here leaves only this helper, and the
// calling test goes on.
void Append(nsIDOMNode* parent, nsIDOMNode* child) {
  nsCOMPtr<nsIDOMNode> result;
  ASSERT_EQ(NS_OK, parent->AppendChild(child, getter_AddRefs(result)));
  EXPECT_EQ(child, result.get());
}

// Document order: element names in brackets, text as it is.
nsString Walk(nsIDOMNode* node) {
  PRUint16 type = 0;
  EXPECT_EQ(NS_OK, node->GetNodeType(&type));
  nsString out;
  if (type == nsIDOMNode::TEXT_NODE) {
    nsCOMPtr<nsIDOMText> text = do_QueryInterface(node);
    EXPECT_TRUE(text);
    // EXPECT does not stop the function, so the pointer is tested again before use. A failed query
    // gives an empty string.
    if (text) text->GetData(out);
    return out;
  }
  nsString name;
  node->GetNodeName(name);
  out.Append(W("["));
  out.Append(name);
  out.Append(W("]"));
  nsCOMPtr<nsIDOMNode> child;
  node->GetFirstChild(getter_AddRefs(child));
  while (child) {
    out.Append(Walk(child));
    // A separate pointer is needed: getter_AddRefs(child) would release the current child while
    // the call is still being made on it.
    nsCOMPtr<nsIDOMNode> next;
    child->GetNextSibling(getter_AddRefs(next));
    child = next;
  }
  return out;
}

TEST(DOMNodeTest, TreeWalksInDocumentOrder) {
  // <p>a<b>b</b>&nbsp;c</p>
  nsCOMPtr<nsIDOMNode> p = Element("p");
  nsCOMPtr<nsIDOMNode> bold = Element("b");
  // The no-break space is not ASCII, so it is appended as a code unit and not passed through W.
  nsString nbspC;
  nbspC.Append(PRUnichar(0x00A0));
  nbspC.Append(PRUnichar('c'));
  Append(p, Text(W("a")));
  Append(bold, Text(W("b")));
  Append(p, bold);
  Append(p, Text(nbspC));
  nsString expected = W("[p]a[b]b");
  expected.Append(nbspC);
  EXPECT_TRUE(Walk(p).Equals(expected));

  nsCOMPtr<nsIDOMNode> parent, last, none;
  ASSERT_EQ(NS_OK, bold->GetParentNode(getter_AddRefs(parent)));
  EXPECT_EQ(p.get(), parent.get());
  ASSERT_EQ(NS_OK, p->GetParentNode(getter_AddRefs(none)));
  EXPECT_EQ(nullptr, none.get());
  ASSERT_EQ(NS_OK, p->GetLastChild(getter_AddRefs(last)));
  ASSERT_EQ(NS_OK, last->GetNextSibling(getter_AddRefs(none)));
  EXPECT_EQ(nullptr, none.get());
  nsString name;
  last->GetNodeName(name);
  EXPECT_TRUE(name.Equals(W("#text")));

  // Elements are not character data; text nodes are.
  nsCOMPtr<nsIDOMCharacterData> data = do_QueryInterface(p.get());
  EXPECT_FALSE(data);
  data = do_QueryInterface(last.get());
  ASSERT_TRUE(data);
  // Written through the character data interface, yet the following walk shows it in the tree:
  // both pointers lead to one node, whose text is replaced as a whole.
  ASSERT_EQ(NS_OK, data->SetData(W("z")));
  EXPECT_TRUE(Walk(p).Equals(W("[p]a[b]bz")));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, p->GetNodeType(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, p->GetFirstChild(nullptr));
}

// A node of another implementation.
class ForeignNode final : public nsIDOMNode {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD GetNodeName(nsAString&) override { return NS_OK; }
  // Claims to be an element, so a check of the node type alone would not be enough to refuse it.
  NS_IMETHOD GetNodeType(PRUint16* type) override {
    *type = ELEMENT_NODE;
    return NS_OK;
  }
  NS_IMETHOD GetParentNode(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetFirstChild(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetLastChild(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD GetNextSibling(nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD AppendChild(nsIDOMNode*, nsIDOMNode**) override { return NS_ERROR_NOT_IMPLEMENTED; }

 private:
  ~ForeignNode() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(ForeignNode, nsIDOMNode)

TEST(DOMNodeTest, AppendChildMovesNodesAndRefusesBadTrees) {
  nsCOMPtr<nsIDOMNode> a = Element("a");
  nsCOMPtr<nsIDOMNode> b = Element("b");
  nsCOMPtr<nsIDOMNode> c = Element("c");
  nsCOMPtr<nsIDOMNode> t = Text(W("t"));
  Append(a, b);
  Append(b, c);
  Append(a, t);
  // Moving t under c takes it out of a.
  Append(c, t);
  // Had t also stayed in a, the walk would end in "tt".
  EXPECT_TRUE(Walk(a).Equals(W("[a][b][c]t")));

  struct Case {
    const char* name;
    nsIDOMNode* parent;
    nsIDOMNode* child;
  };
  nsCOMPtr<nsIDOMNode> foreign = new ForeignNode();
  nsCOMPtr<nsIDOMNode> x = Element("x");
  // Here a holds b and b holds c, so putting a under c would close a loop, and a walk would never
  // end.
  const Case refused[] = {
      {"null child", a, nullptr},
      {"itself", b, b},
      {"its own ancestor", c, a},
      {"under a text node", t, x},
      {"a foreign node", a, foreign},
  };
  for (const Case& r : refused) {
    SCOPED_TRACE(r.name);
    // A non-null marker, so that null afterwards proves the failing call cleared its result. It is
    // a raw pointer because a smart one would try to release it.
    nsIDOMNode* result = reinterpret_cast<nsIDOMNode*>(0x1);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, r.parent->AppendChild(r.child, &result));
    EXPECT_EQ(nullptr, result);
  }
  // The same walk as before the loop: a refused append must leave the tree untouched.
  EXPECT_TRUE(Walk(a).Equals(W("[a][b][c]t")));

  // A child outlives its parent and no longer has one.
  nsCOMPtr<nsIDOMNode> orphan = c;
  a = nullptr;
  b = nullptr;
  // Starts non-null, so the null found below must come from GetParentNode.
  nsCOMPtr<nsIDOMNode> parent = t;
  ASSERT_EQ(NS_OK, orphan->GetParentNode(getter_AddRefs(parent)));
  EXPECT_EQ(nullptr, parent.get());
  // Only the link to the released parent is cut; c and its own child t stay joined.
  ASSERT_EQ(NS_OK, t->GetParentNode(getter_AddRefs(parent)));
  EXPECT_EQ(orphan.get(), parent.get());
}

}  // namespace
