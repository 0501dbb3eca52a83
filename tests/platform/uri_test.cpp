// URIs: parsing and normal forms of file: URLs, other hierarchical URLs and simple URIs;
// the pieces a URL hands out; resolution of relative references; Equals, Clone, SetSpec.
#include <gtest/gtest.h>

#include "nsCOMPtr.h"
#include "nsIIOService.h"

namespace {

// Gives a null pointer when parsing fails. Pass rv to learn the error; without it the caller has
// to rely on the pointer or on a spec known to be valid.
nsCOMPtr<nsIURI> MakeURI(const char* spec, nsresult* rv = nullptr) {
  nsCOMPtr<nsIURI> uri;
  nsresult result = NS_NewURI(getter_AddRefs(uri), nsCString(spec));
  if (rv) *rv = result;
  return uri;
}

// Returns a std::string with its own copy of the text, because the local nsCString is gone after
// the return. The URI must not be null.
std::string Spec(nsIURI* uri) {
  nsCString spec;
  uri->GetSpec(spec);
  return spec.get();
}

TEST(URI, ParsingTable) {
  // Each row gives an input, its normal form and the expected pieces. The path includes query and
  // fragment while the file path does not: "/x.msg?part=1.2#top" against "/x.msg". The columns
  // from filePath on apply only to rows with isURL set.
  struct Case {
    const char* name;
    const char* input;
    const char* spec;  // null: NS_ERROR_MALFORMED_URI
    bool isURL;
    const char* scheme;
    const char* host;
    const char* path;
    const char* filePath;
    const char* query;
    // The last segment of the file path, still in escaped form, such as "c%20d.txt". A path that
    // ends in a slash has none.
    const char* fileName;
    // The text after the last dot of the file name, so "a.tar.gz" gives "gz". A dot at the very
    // start does not count, and ".profile" has no extension.
    const char* extension;
  } cases[] = {
      {"file url", "file:///tmp/a.txt", "file:///tmp/a.txt", true, "file", "", "/tmp/a.txt", "/tmp/a.txt", "", "a.txt",
       "txt"},
      {"scheme case folded, path case kept", "FILE:///tmp/A.TXT", "file:///tmp/A.TXT", true, "file", "", "/tmp/A.TXT",
       "/tmp/A.TXT", "", "A.TXT", "TXT"},
      {"file without authority", "file:/tmp/x", "file:///tmp/x", true, "file", "", "/tmp/x", "/tmp/x", "", "x", ""},
      {"file with a relative-looking path", "file:tmp/x", "file:///tmp/x", true, "file", "", "/tmp/x", "/tmp/x", "",
       "x", ""},
      {"localhost", "file://LocalHost/tmp/x", "file://localhost/tmp/x", true, "file", "localhost", "/tmp/x", "/tmp/x",
       "", "x", ""},
      {"spaces escaped, escapes kept", "file:///a b/c%20d.txt", "file:///a%20b/c%20d.txt", true, "file", "",
       "/a%20b/c%20d.txt", "/a%20b/c%20d.txt", "", "c%20d.txt", "txt"},
      {"lone percent escaped", "file:///100%", "file:///100%25", true, "file", "", "/100%25", "/100%25", "", "100%25",
       ""},
      {"bytes above 0x7f escaped", "file:///\xc3\xa9.eml", "file:///%C3%A9.eml", true, "file", "", "/%C3%A9.eml",
       "/%C3%A9.eml", "", "%C3%A9.eml", "eml"},
      {"dot segments removed", "file:///a/./b/../c", "file:///a/c", true, "file", "", "/a/c", "/a/c", "", "c", ""},
      {"query and fragment", "file:///x.msg?part=1.2#top", "file:///x.msg?part=1.2#top", true, "file", "",
       "/x.msg?part=1.2#top", "/x.msg", "part=1.2", "x.msg", "msg"},
      {"leading dot is no extension", "file:///home/.profile", "file:///home/.profile", true, "file", "",
       "/home/.profile", "/home/.profile", "", ".profile", ""},
      {"last extension", "file:///a.tar.gz", "file:///a.tar.gz", true, "file", "", "/a.tar.gz", "/a.tar.gz", "",
       "a.tar.gz", "gz"},
      {"directory", "file:///tmp/", "file:///tmp/", true, "file", "", "/tmp/", "/tmp/", "", "", ""},
      {"white space around", "  file:///trim\n", "file:///trim", true, "file", "", "/trim", "/trim", "", "trim", ""},
      {"http with user and port", "HTTP://User@Example.COM:8080/p", "http://User@example.com:8080/p", true, "http",
       "example.com", "/p", "/p", "", "p", ""},
      {"http without path", "http://example.com", "http://example.com/", true, "http", "example.com", "/", "/", "",
       "", ""},
      {"ipv6 host", "http://[::1]:80/", "http://[::1]:80/", true, "http", "::1", "/", "/", "", "", ""},
      {"mailbox url", "mailbox:///var/mail/inbox?number=5", "mailbox:///var/mail/inbox?number=5", true, "mailbox", "",
       "/var/mail/inbox?number=5", "/var/mail/inbox", "number=5", "inbox", ""},
      {"simple uri", "mailto:Someone@Example.org", "mailto:Someone@Example.org", false, "mailto", "",
       "Someone@Example.org", "", "", "", ""},
      {"simple uri escaped", "news:a b#c d", "news:a%20b#c%20d", false, "news", "", "a%20b#c%20d", "", "", "", ""},
      {"about", "about:blank", "about:blank", false, "about", "", "blank", "", "", "", ""},
      {"no scheme", "relative/path", nullptr, false, "", "", "", "", "", "", ""},
      {"absolute path", "/abs/path", nullptr, false, "", "", "", "", "", "", ""},
      {"empty", "", nullptr, false, "", "", "", "", "", "", ""},
      {"scheme must start with a letter", "1abc:foo", nullptr, false, "", "", "", "", "", "", ""},
      {"colon after a slash", "a/b:c", nullptr, false, "", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsresult rv;
    nsCOMPtr<nsIURI> uri = MakeURI(c.input, &rv);
    // A rejected input must give both the error code and a null pointer, and there are no pieces
    // to compare.
    if (!c.spec) {
      EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
      EXPECT_FALSE(uri);
      continue;
    }
    ASSERT_EQ(NS_OK, rv);
    // The checks below call through the pointer, so a null one has to end the test here.
    ASSERT_TRUE(uri);
    // One string serves all the getters. Each comparison comes straight after its getter, before
    // the next one replaces the value.
    nsCString value;
    EXPECT_EQ(c.spec, Spec(uri));
    uri->GetScheme(value);
    EXPECT_STREQ(c.scheme, value.get());
    uri->GetHost(value);
    EXPECT_STREQ(c.host, value.get());
    uri->GetPath(value);
    EXPECT_STREQ(c.path, value.get());
    // Whether the object answers to nsIURL is what separates hierarchical URLs from simple URIs
    // such as "mailto:". A simple URI must not offer the interface.
    nsCOMPtr<nsIURL> url = do_QueryInterface(uri.get());
    EXPECT_EQ(c.isURL, (bool)url);
    // Simple URIs have no file path, query or file name to ask for, so the rest of the row is
    // skipped, including the second parse at the end.
    if (!url) continue;
    url->GetFilePath(value);
    EXPECT_STREQ(c.filePath, value.get());
    url->GetQuery(value);
    EXPECT_STREQ(c.query, value.get());
    url->GetFileName(value);
    EXPECT_STREQ(c.fileName, value.get());
    url->GetFileExtension(value);
    EXPECT_STREQ(c.extension, value.get());
    // The normal form parses to itself.
    EXPECT_EQ(c.spec, Spec(MakeURI(c.spec)));
  }
}

TEST(URI, ResolveTable) {
  // A null expected value means the reference cannot be resolved. Surplus ".." segments stop at
  // the root: "../../../g" against "/b/c/d;p" gives "/g". An empty reference keeps the query of
  // the base but drops its fragment, so "c.txt?q#f" becomes "c.txt?q".
  struct Case {
    const char* base;
    const char* relative;
    const char* expected;
  } cases[] = {
      // RFC 3986, 5.4.1 and 5.4.2.
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g/"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y#s"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q#s"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      // file: URLs.
      {"file:///a/b/c.txt?q#f", "d.txt", "file:///a/b/d.txt"},
      {"file:///a/b/c.txt?q#f", "", "file:///a/b/c.txt?q"},
      {"file:///a/b/c.txt?q#f", "#g", "file:///a/b/c.txt?q#g"},
      {"file:///a/b/c.txt", "sub dir/f", "file:///a/b/sub%20dir/f"},
      {"file:///a/b/c.txt", "FILE:/other", "file:///other"},
      {"file:///a/b/c.txt", "http://e.org/../x", "http://e.org/x"},
      {"file:///a/b/c.txt", "mailto:x@y", "mailto:x@y"},
      // Simple URIs take fragments and absolute references only.
      {"mailto:x@y", "#part", "mailto:x@y#part"},
      {"mailto:x@y", "file:///z", "file:///z"},
      {"mailto:x@y", "rel", nullptr},
  };
  for (const Case& c : cases) {
    // The rows have no names, so base and reference together identify a failing one.
    SCOPED_TRACE(std::string(c.base) + " + " + c.relative);
    nsCOMPtr<nsIURI> base = MakeURI(c.base);
    ASSERT_TRUE(base);
    nsCString result;
    // Resolve returns text, not a URI object, and that text is already in normal form: "sub dir/f"
    // comes back as "sub%20dir/f".
    nsresult rv = base->Resolve(nsCString(c.relative), result);
    // A simple URI has no hierarchy to place "rel" in, so the error is the whole result and the
    // second way below is not tried.
    if (!c.expected) {
      EXPECT_EQ(NS_ERROR_MALFORMED_URI, rv);
      continue;
    }
    EXPECT_EQ(NS_OK, rv);
    EXPECT_STREQ(c.expected, result.get());
    // NewURI with a base gives the same.
    nsCOMPtr<nsIURI> resolved;
    // The same reference goes through the other entry point. Success is asserted first because
    // Spec calls through the pointer.
    ASSERT_EQ(NS_OK, NS_NewURI(getter_AddRefs(resolved), nsCString(c.relative), base));
    EXPECT_EQ(c.expected, Spec(resolved));
  }
}

TEST(URI, EqualsCloneSetSpecAndSchemeIs) {
  nsCOMPtr<nsIURI> a = MakeURI("file:///tmp/x");
  nsCOMPtr<nsIURI> b = MakeURI("file:/tmp/./x");
  nsCOMPtr<nsIURI> other = MakeURI("file:///tmp/y");
  nsCOMPtr<nsIURI> simple = MakeURI("about:blank");
  PRBool equal = PR_FALSE;
  EXPECT_EQ(NS_OK, a->Equals(b, &equal));
  EXPECT_TRUE(equal);
  a->Equals(other, &equal);
  EXPECT_FALSE(equal);
  // Comparing with a null URI is a valid question with the answer false. Only a null out-parameter
  // is an error, as checked below.
  a->Equals(nullptr, &equal);
  EXPECT_FALSE(equal);
  simple->Equals(a, &equal);
  EXPECT_FALSE(equal);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, a->Equals(b, nullptr));

  // Runs the same checks on a hierarchical URL and on a simple URI. The raw pointers are borrowed
  // from the variables above, which stay alive through the loop.
  for (nsIURI* original : {a.get(), simple.get()}) {
    nsCOMPtr<nsIURI> clone;
    ASSERT_EQ(NS_OK, original->Clone(getter_AddRefs(clone)));
    // A URI can be changed through SetSpec, so a clone must be a separate object and not another
    // reference to the same one.
    EXPECT_NE(original, clone.get());
    original->Equals(clone, &equal);
    EXPECT_TRUE(equal);
    nsCOMPtr<nsIURL> originalURL = do_QueryInterface(original);
    nsCOMPtr<nsIURL> cloneURL = do_QueryInterface(clone.get());
    // The clone has to be of the same kind: it offers nsIURL exactly when the original does.
    EXPECT_EQ((bool)originalURL, (bool)cloneURL);
    // The clone changes alone.
    EXPECT_EQ(NS_OK, clone->SetSpec(nsCString("file:///changed")));
    // Both originals must now differ from the changed clone. The clone of the simple URI accepts
    // the file: spec too, while a URL refuses a simple spec, as the checks after the loop show.
    original->Equals(clone, &equal);
    EXPECT_FALSE(equal);
  }

  // A failed SetSpec leaves the URI as it was; a URL takes only hierarchical specs.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, a->SetSpec(nsCString("no scheme")));
  // This spec is valid by itself, as the parsing table shows. It is refused because the object is
  // a URL and cannot hold a simple URI.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, a->SetSpec(nsCString("mailto:x@y")));
  // Checked after two failed attempts, so neither may have left part of its input behind. It also
  // confirms that the changes to the clone did not reach the original.
  EXPECT_EQ("file:///tmp/x", Spec(a));
  // An empty spec has no scheme, so even a simple URI refuses it and keeps its old value.
  EXPECT_EQ(NS_ERROR_MALFORMED_URI, simple->SetSpec(nsCString("")));
  EXPECT_EQ("about:blank", Spec(simple));

  PRBool is = PR_FALSE;
  // The comparison ignores case: the stored scheme is "file" and the question is "FILE".
  EXPECT_EQ(NS_OK, a->SchemeIs("FILE", &is));
  EXPECT_TRUE(is);
  a->SchemeIs("http", &is);
  EXPECT_FALSE(is);
  // A null scheme matches nothing and gives false, not an error. A null out-parameter is an error,
  // as with Equals.
  a->SchemeIs(nullptr, &is);
  EXPECT_FALSE(is);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, simple->SchemeIs("about", nullptr));
}

}  // namespace
