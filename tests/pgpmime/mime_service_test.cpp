// The MIME service's script-facing helpers: its version, the text of document nodes, and
// the list of strings. (Its Init and the content handler are in content_handler_test.)
#include <gtest/gtest.h>
#include <plstr.h>

#include <string>

#include "host/qhHostComponents.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIDOMNode.h"
#include "nsIModule.h"
#include "pgpmime/nsIQuilMimeService.h"

// The library's module entry point, declared here so that the fixture can register the module
// in-process.
extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);

namespace {

// Lets the tests write u"" literals where the host wants PRUnichar; both are 16-bit units, so only
// the pointer type changes. The text must end in a zero.
nsString Wide(const char16_t* text) { return nsString(reinterpret_cast<const PRUnichar*>(text)); }

nsCOMPtr<nsIDOMNode> Element(const std::vector<nsCOMPtr<nsIDOMNode>>& children) {
  nsCOMPtr<nsIDOMNode> element;
  EXPECT_EQ(NS_OK, NS_NewDOMElement(Wide(u"p"), getter_AddRefs(element)));
  // Children are appended in the given order, which becomes the document order; an empty list
  // gives an element without children.
  for (const nsCOMPtr<nsIDOMNode>& child : children) EXPECT_EQ(NS_OK, element->AppendChild(child, nullptr));
  return element;
}

nsCOMPtr<nsIDOMNode> Text(const char16_t* data) {
  nsCOMPtr<nsIDOMText> text;
  EXPECT_EQ(NS_OK, NS_NewDOMText(Wide(data), getter_AddRefs(text)));
  // The returned pointer holds its own reference, so the node outlives the local text pointer.
  return nsCOMPtr<nsIDOMNode>(text.get());
}

class MimeServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
    nsCOMPtr<nsIModule> module;
    ASSERT_EQ(NS_OK, NSGetModule(nullptr, nullptr, getter_AddRefs(module)));
    ASSERT_EQ(NS_OK, nsComponentManager::RegisterModule(module));
  }
  void SetUp() override {
    // Creates a new object for each test instead of using the shared service, so the string list
    // should start out empty.
    mService = do_CreateInstance(NS_QUILMIMESERVICE_CONTRACTID);
    ASSERT_NE(nullptr, mService.get());
  }
  nsCOMPtr<nsIQuilMimeService> mService;
};

TEST_F(MimeServiceTest, VersionIsACopy) {
  char* version = nullptr;
  ASSERT_EQ(NS_OK, mService->GetVersion(&version));
  EXPECT_STREQ("0.83.2.0", version);
  // The version string is a copy that belongs to the caller, who must free it.
  PL_strfree(version);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->GetVersion(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->GetInitialized(nullptr));
}

TEST_F(MimeServiceTest, NodeTextJoinsTheTreeInDocumentOrder) {
  // <p>a<p>b</p>&nbsp;c</p>
  nsCOMPtr<nsIDOMNode> root = Element({Text(u"a"), Element({Text(u"b")}), Text(u"\u00a0c")});
  struct Case {
    const char* name;
    const char16_t* findStr;
    const char16_t* expected;
  };
  // The tree gives a, b, and a no-break space with c, which join to "ab c" once that space has
  // become a plain one. The search for "b c" crosses two nodes and matches only after both steps.
  // A search that fails empties the text but still returns NS_OK.
  const Case cases[] = {
      {"no search", nullptr, u"ab c"},
      {"empty search", u"", u"ab c"},
      {"text found", u"b", u"ab c"},
      {"found across nodes", u"b c", u"ab c"},
      {"not found", u"x", u""},
      {"search is case-sensitive", u"B", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Old content in the result shows that the call replaces the text and does not append to it.
    nsString text = Wide(u"old");
    nsString findStr = c.findStr ? Wide(c.findStr) : nsString();
    // Passes a real null for the first row and a pointer to an empty string for the second, since
    // both must mean no search.
    ASSERT_EQ(NS_OK, mService->GetNodeText(root, c.findStr ? findStr.get() : nullptr, text));
    EXPECT_TRUE(text.Equals(Wide(c.expected))) << NS_ConvertUTF16toUTF8(text).get();
  }

  nsString text;
  ASSERT_EQ(NS_OK, mService->GetNodeText(Text(u"x\u00a0y"), nullptr, text));
  EXPECT_TRUE(text.Equals(Wide(u"x y"))) << "a text node alone";
  ASSERT_EQ(NS_OK, mService->GetNodeText(Element({}), nullptr, text));
  EXPECT_TRUE(text.IsEmpty()) << "an element without children";
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->GetNodeText(nullptr, nullptr, text));
}

TEST_F(MimeServiceTest, StringListKeepsRepeatsAndRemovesOneAtATime) {
  // Starts as true, so that the call has to write its answer.
  PRBool found = PR_TRUE;
  EXPECT_EQ(NS_OK, mService->HasListEntry(nsCString("key"), &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(NS_OK, mService->AddListEntry(nsCString("key")));
  EXPECT_EQ(NS_OK, mService->AddListEntry(nsCString("key")));
  EXPECT_EQ(NS_OK, mService->AddListEntry(nsCString("other")));
  // The list goes from key, key, other to key, other: one removal takes one entry, so an equal
  // entry is still found.
  EXPECT_EQ(NS_OK, mService->RemoveListEntry(nsCString("key")));
  EXPECT_EQ(NS_OK, mService->HasListEntry(nsCString("key"), &found));
  EXPECT_TRUE(found) << "one of the two equal entries is left";
  EXPECT_EQ(NS_OK, mService->HasListEntry(nsCString("KEY"), &found));
  EXPECT_FALSE(found) << "exact compare";
  EXPECT_EQ(NS_OK, mService->RemoveListEntry(nsCString("key")));
  // Removing a string that is not in the list succeeds and leaves the other entries alone.
  EXPECT_EQ(NS_OK, mService->RemoveListEntry(nsCString("absent")));
  EXPECT_EQ(NS_OK, mService->HasListEntry(nsCString("key"), &found));
  EXPECT_FALSE(found);
  EXPECT_EQ(NS_OK, mService->HasListEntry(nsCString("other"), &found));
  EXPECT_TRUE(found);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, mService->HasListEntry(nsCString("other"), nullptr));
}

}  // namespace
