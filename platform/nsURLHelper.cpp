// URI grammar helpers: splitting, escaping, dot segments and reference resolution.
#include "nsURLHelper.h"

#include <cstring>

#include "nsNoThrow.h"
#include "nsSimpleURI.h"
#include "nsStandardURL.h"

namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsValidScheme(const nsCString& scheme) {
  // An empty scheme is refused before scheme[0] is read, so ":foo" counts as having no scheme.
  if (scheme.IsEmpty() || !IsAlpha(scheme[0])) return false;
  for (PRUint32 i = 1; i < scheme.Length(); ++i) {
    char c = scheme[i];
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Whether c may stand unescaped in part (besides '%', which is decided separately).
bool IsAllowed(char c, nsURIPart part) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  // strchr also finds the zero that ends its string, so a NUL byte must be ruled out by hand or it
  // would pass unescaped.
  if (std::strchr("-._~!$&'()*+,;=:@", c) && c != 0) return true;
  switch (part) {
    case nsURIPart::kAuthority:
      return c == '[' || c == ']';
    case nsURIPart::kPath:
    case nsURIPart::kFileName:
      return c == '/';
    case nsURIPart::kQuery:
    case nsURIPart::kFragment:
      return c == '/' || c == '?';
  }
  return false;
}

// Moves the first segment of input (with its leading '/', if any) to the end of output.
void MoveFirstSegment(std::string& input, std::string& output) {
  // The search starts behind a leading '/', so "/a/b" gives up "/a" and keeps "/b". input must not
  // be empty. Each call then removes at least one character, which lets the loop in
  // NS_RemoveDotSegments end.
  size_t end = input.find('/', input[0] == '/' ? 1 : 0);
  if (end == std::string::npos) end = input.size();
  output.append(input, 0, end);
  input.erase(0, end);
}

// Cuts output off before its last '/': "/a/b" becomes "/a". Output without a slash is emptied, and
// empty output stays empty, so surplus ".." segments cannot climb above the root.
void RemoveLastSegment(std::string& output) {
  size_t slash = output.rfind('/');
  output.erase(slash == std::string::npos ? 0 : slash);
}

// Replaces what follows the last '/' of the base path: "/b/c/d" and "g" give "/b/c/g". A base with
// an authority but an empty path needs the added '/', or the relative path would run into the host
// name. Dot segments are left for the caller to remove.
nsCString MergePaths(const nsURIParts& base, const nsCString& relativePath) {
  if (base.hasAuthority && base.path.IsEmpty()) return nsCString("/") + relativePath;
  PRInt32 slash = base.path.RFindChar('/');
  nsCString merged = slash == nsCString::kNotFound ? nsCString() : base.path.Substring(0, slash + 1);
  merged.Append(relativePath);
  return merged;
}

}  // namespace

void NS_SplitURIReference(const nsACString& text, nsURIParts* parts) {
  *parts = nsURIParts();
  nsCString rest(text);
  rest.Trim();

  // Only a ':' that comes before any '/', '?' or '#' can end a scheme, so "a/b:c" is a path as a
  // whole.
  size_t delimiter = rest.Data().find_first_of(":/?#");
  if (delimiter != std::string::npos && rest[delimiter] == ':') {
    nsCString scheme = rest.Substring(0, delimiter);
    if (IsValidScheme(scheme)) {
      scheme.ToLowerCase();
      parts->hasScheme = true;
      parts->scheme = scheme;
      rest = rest.Substring(delimiter + 1);
    }
  }
  if (rest.StartsWith("//")) {
    size_t end = rest.Data().find_first_of("/?#", 2);
    if (end == std::string::npos) end = rest.Length();
    parts->hasAuthority = true;
    parts->authority = rest.Substring(2, end - 2);
    rest = rest.Substring(end);
  }
  // The fragment goes before the query is looked for, because a '?' behind the '#' belongs to the
  // fragment: "p#a?b" has the fragment "a?b" and no query.
  PRInt32 hash = rest.FindChar('#');
  if (hash != nsCString::kNotFound) {
    parts->hasFragment = true;
    parts->fragment = rest.Substring(hash + 1);
    rest.Truncate(hash);
  }
  PRInt32 question = rest.FindChar('?');
  if (question != nsCString::kNotFound) {
    parts->hasQuery = true;
    parts->query = rest.Substring(question + 1);
    rest.Truncate(question);
  }
  parts->path = rest;
}

nsCString NS_EscapeURIPart(const nsACString& text, nsURIPart part) {
  static const char kHex[] = "0123456789ABCDEF";
  nsCString out;
  PRUint32 length = text.Length();
  for (PRUint32 i = 0; i < length; ++i) {
    char c = text[i];
    bool keep = IsAllowed(c, part);
    // IsAllowed refuses '%', so kFileName turns each one into "%25". In the other parts "%41"
    // passes unchanged, while the incomplete "%4" becomes "%254".
    if (c == '%' && part != nsURIPart::kFileName)
      keep = i + 2 < length && IsHex(text[i + 1]) && IsHex(text[i + 2]);
    if (keep) {
      out.Append(c);
    } else {
      // char may be signed; without the cast a byte from 0x80 on could give a negative index into
      // kHex. Byte 0xE9 comes out as "%E9".
      unsigned char byte = (unsigned char)c;
      out.Append('%');
      out.Append(kHex[byte >> 4]);
      out.Append(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// Consumes input from the front and uses output as a stack of finished segments. For "/a/./b/../c"
// output grows to "/a", then "/a/b", falls back to "/a" at "/../" and ends as "/a/c".
nsCString NS_RemoveDotSegments(const nsACString& path) {
  std::string input = path.Data();
  std::string output;
  while (!input.empty()) {
    if (input.compare(0, 3, "../") == 0) {
      input.erase(0, 3);
    } else if (input.compare(0, 2, "./") == 0) {
      input.erase(0, 2);
    } else if (input.compare(0, 3, "/./") == 0) {
      // Only "/." is erased, since the second '/' begins the next segment. The "/../" case keeps
      // its last '/' for the same reason.
      input.erase(0, 2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.compare(0, 4, "/../") == 0) {
      input.erase(0, 3);
      RemoveLastSegment(output);
    } else if (input == "/..") {
      input = "/";
      RemoveLastSegment(output);
    } else if (input == "." || input == "..") {
      input.clear();
    } else {
      MoveFirstSegment(input, output);
    }
  }
  return nsCString(output);
}

void NS_ResolveURIParts(const nsURIParts& base, const nsACString& relative, nsURIParts* target) {
  nsURIParts ref;
  NS_SplitURIReference(relative, &ref);
  ref.authority = NS_EscapeURIPart(ref.authority, nsURIPart::kAuthority);
  ref.path = NS_EscapeURIPart(ref.path, nsURIPart::kPath);
  ref.query = NS_EscapeURIPart(ref.query, nsURIPart::kQuery);
  ref.fragment = NS_EscapeURIPart(ref.fragment, nsURIPart::kFragment);

  // The result is built in t and stored at the very end, so target may be the same object as base.
  nsURIParts t;
  if (ref.hasScheme) {
    t = ref;
    // Without an authority the path stays as written, so the rest of a "scheme:rest" URI keeps its
    // dots.
    if (t.hasAuthority) t.path = NS_RemoveDotSegments(t.path);
  } else {
    if (ref.hasAuthority) {
      t.hasAuthority = true;
      t.authority = ref.authority;
      t.path = NS_RemoveDotSegments(ref.path);
      t.hasQuery = ref.hasQuery;
      t.query = ref.query;
    } else {
      // An empty path keeps the base path, and the base query too unless the reference has its
      // own: against "/p?x", "#f" gives "/p?x#f" and "?y" gives "/p?y".
      if (ref.path.IsEmpty()) {
        t.path = base.path;
        t.hasQuery = ref.hasQuery ? true : base.hasQuery;
        t.query = ref.hasQuery ? ref.query : base.query;
      } else {
        t.path = NS_RemoveDotSegments(ref.path.First() == '/' ? ref.path : MergePaths(base, ref.path));
        t.hasQuery = ref.hasQuery;
        t.query = ref.query;
      }
      t.hasAuthority = base.hasAuthority;
      t.authority = base.authority;
    }
    t.hasScheme = base.hasScheme;
    t.scheme = base.scheme;
  }
  // The fragment comes from the reference alone; that of the base is never inherited.
  t.hasFragment = ref.hasFragment;
  t.fragment = ref.fragment;
  *target = t;
}

nsCString NS_JoinURIParts(const nsURIParts& parts) {
  nsCString spec;
  if (parts.hasScheme) {
    spec.Append(parts.scheme);
    spec.Append(':');
  }
  if (parts.hasAuthority) {
    spec.Append("//");
    spec.Append(parts.authority);
  }
  spec.Append(parts.path);
  if (parts.hasQuery) {
    spec.Append('?');
    spec.Append(parts.query);
  }
  if (parts.hasFragment) {
    spec.Append('#');
    spec.Append(parts.fragment);
  }
  return spec;
}

nsresult NS_URISpecEquals(nsIURI* self, nsIURI* other, PRBool* result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = PR_FALSE;
  if (!other) return NS_OK;
  nsCString mine, theirs;
  nsresult rv = self->GetSpec(mine);
  if (NS_SUCCEEDED(rv)) rv = other->GetSpec(theirs);
  if (NS_FAILED(rv)) return rv;
  *result = mine.Equals(theirs) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult NS_URISchemeIs(const nsCString& ownScheme, const char* scheme, PRBool* result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = scheme && ownScheme.EqualsIgnoreCase(scheme) ? PR_TRUE : PR_FALSE;
  return NS_OK;
}

nsresult NS_NewURIFromSpec(const nsACString& spec, nsIURI** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsURIParts parts;
  NS_SplitURIReference(spec, &parts);
  if (!parts.hasScheme) return NS_ERROR_MALFORMED_URI;
  nsCOMPtr<nsIURI> uri;
  // "file:/tmp/x" gets a standard URL even without "//". The exact comparison is enough because
  // NS_SplitURIReference has lower-cased the scheme.
  if (parts.scheme.Equals("file") || parts.hasAuthority) {
    nsStandardURL* url = new (std::nothrow) nsStandardURL();
    // uri takes its reference before Init runs, so the object is released if Init throws.
    uri = url;
    if (url) url->Init(parts);
  } else {
    nsSimpleURI* simple = new (std::nothrow) nsSimpleURI();
    uri = simple;
    if (simple) simple->Init(parts);
  }
  if (!uri) return NS_ERROR_OUT_OF_MEMORY;
  *result = uri.forget();
  return NS_OK;
}
QM_CATCH_ALLOC
