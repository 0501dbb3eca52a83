// The host MIME library's classes and its class system. Every part of a rendered message
// is one object of one of these classes (or of a class a content-type handler supplied).
//
// How a message's bytes reach its parts: the structural classes (message and multipart)
// read their body line by line. The part whose parse_buffer is called from outside (the
// message itself, or the entity an encrypted part decrypts) owns a line stream: it cuts
// the bytes into lines once and keeps the chain of structural parts open below it, from
// itself down to the innermost. Each line goes straight to the one part it concerns: the
// part whose boundary it is (the outermost, as a boundary also ends every part inside),
// or else the innermost, which hands body bytes to its open non-structural child. So a
// line costs the same however deep the part it belongs to lies, and nothing recurses per
// line. Parts may lie at most QH_MIME_MAX_NESTING deep; a deeper one refuses the message.
// Main thread only.
#include "host/qhMimeClasses.h"

#include <plstr.h>
#include <prmem.h>

#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "nsCOMPtr.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMimeContentTypeHandler.h"
#include "mime/LineBreakFinder.h"
#include "qmLog.h"

static const qmLog sLog("qhMimeLibrary");

// The lines of one stream of bytes (see the file's head) and the structural parts open
// below the part that owns it.
struct MimeLineStream {
  MimeObject* root = nullptr;
  std::vector<MimeObject*> chain;  // root first; each the open structural child of the one before
  // "--" + boundary of every multipart in the chain that still looks for its boundary
  // lines, to the outermost one's place in the chain.
  std::unordered_map<std::string, PRUint32> delimiters;
  nsCString partialLine;  // bytes of a line whose end has not come yet
  // The line end of the last body line handed on: it belongs to a boundary line, if one
  // follows, and is handed on with the next body line otherwise.
  nsCString heldEol;
};

// The host's own parsing state of one part; which members are used depends on the class.
struct MimePartPrivate {
  ~MimePartPrivate() { delete ownStream; }

  // Every part: how many parts it lies in; on the message itself, why the render was
  // refused (NS_OK: it was not).
  PRUint32 depth = 0;
  nsresult refusal = NS_OK;

  // Object: the partial line carried from one parse_buffer call to the next.
  nsCString partialLine;

  // Structural parts: the stream the part reads its lines from and its place in the
  // stream's chain (stream null: not in a chain), and the stream it owns, if any.
  enum Kind { kOther, kMultipart, kMessage };
  Kind kind = kOther;
  MimeLineStream* stream = nullptr;
  PRUint32 level = 0;
  MimeLineStream* ownStream = nullptr;

  // Multipart.
  enum State { kNoBoundary, kPreamble, kPartHeaders, kPartBody, kEpilogue };
  State state = kPreamble;
  nsCString delimiter;    // "--" + boundary
  nsCString partHeaders;  // header lines of the part being started
  MimeObject* current = nullptr;

  // Message: the header block collected so far, the body.
  nsCString headerBlock;
  bool inBody = false;
  MimeObject* body = nullptr;

  // Encrypted: the decrypted entity (display format), and whether crypto_eof has run.
  MimeObject* entity = nullptr;
  bool cryptoEnded = false;
};

namespace {

const int kMaxClassDepth = 32;  // a longer superclass chain is taken for a loop

bool IsDisplay(MimeObject* obj) { return obj->options && obj->options->format == MimeOutputDisplay; }

MimeContainer* AsContainer(MimeObject* obj) { return reinterpret_cast<MimeContainer*>(obj); }
MimeEncrypted* AsEncrypted(MimeObject* obj) { return reinterpret_cast<MimeEncrypted*>(obj); }
MimeEncryptedClass* EncryptedClassOf(MimeObject* obj) { return reinterpret_cast<MimeEncryptedClass*>(obj->clazz); }

int Feed(MimeObject* obj, const char* buffer, PRInt32 size) {
  if (size <= 0 || !obj->clazz->parse_buffer) return 0;
  return obj->clazz->parse_buffer(buffer, size, obj) < 0 ? -1 : 0;
}

int FeedLine(MimeObject* obj, const char* line, PRInt32 length) {
  if (!obj->clazz->parse_line) return 0;
  return obj->clazz->parse_line(line, length, obj) < 0 ? -1 : 0;
}

// The part the render of obj belongs to: the message itself.
MimeObject* TopOf(MimeObject* obj) {
  while (obj->parent) obj = obj->parent;
  return obj;
}

// Fails the render of obj's message for a reason its renderer reports (the first one).
void Refuse(MimeObject* obj, nsresult why) {
  MimePartPrivate* top = TopOf(obj)->host_private;
  if (top && top->refusal == NS_OK) top->refusal = why;
}

// Adds child to parent through the parent's add_child hook. The child belongs to the
// parent once the hook has put it last among the parent's children; a hook that refuses
// it, or says yes without adding it, leaves it to the caller, who frees it.
bool AddChild(MimeObject* parent, MimeObject* child) {
  MimeContainer* container = AsContainer(parent);
  MimeContainerClass* parentClass = reinterpret_cast<MimeContainerClass*>(parent->clazz);
  if (!(parentClass->add_child && parentClass->add_child(parent, child) >= 0 && container->nchildren > 0 &&
        container->children[container->nchildren - 1] == child))
    return false;
  child->host_private->depth = parent->host_private->depth + 1;
  return true;
}

// Whether parent may hold one more level of parts; refuses the render when not.
bool MayNest(MimeObject* parent, const char* what) {
  if (parent->host_private->depth < QH_MIME_MAX_NESTING) return true;
  QM_ERROR(sLog, "CreateChild", "ERROR %s nested deeper than %d parts: the message is refused\n", what,
           QH_MIME_MAX_NESTING);
  Refuse(parent, QH_ERROR_MIME_NESTED_TOO_DEEP);
  return false;
}

// Splits a line into its content and its line end ("\r\n", "\n", "\r" or "").
void SplitLine(const char* line, PRInt32 length, nsCString* content, nsCString* eol) {
  PRInt32 end = length;
  if (end > 0 && line[end - 1] == '\n') --end;
  if (end > 0 && line[end - 1] == '\r') --end;
  content->Assign(line, (PRUint32)end);
  eol->Assign(line + end, (PRUint32)(length - end));
}

// A line's content without the spaces and tabs at its end.
nsCString WithoutTrailingBlanks(const nsCString& content) {
  PRUint32 end = content.Length();
  while (end > 0 && (content[end - 1] == ' ' || content[end - 1] == '\t')) --end;
  return content.Substring(0, end);
}

// True when text (a line without its end) reads like a header line: a field name of
// printable characters and a colon.
bool LooksLikeHeaderLine(const nsCString& text) {
  PRUint32 i = 0;
  while (i < text.Length() && text[i] > 32 && text[i] < 127 && text[i] != ':') ++i;
  return i > 0 && i < text.Length() && text[i] == ':';
}

// ---- Object ------------------------------------------------------------------------------

int Object_initialize(MimeObject*) { return 0; }
void Object_finalize(MimeObject*) {}
int Object_parse_begin(MimeObject*) { return 0; }
int Object_parse_line(const char*, PRInt32, MimeObject*) { return 0; }
int Object_parse_end(MimeObject*, PRBool) { return 0; }

// Cuts the body into lines (line end included) for parse_line.
int Object_parse_buffer(const char* buffer, PRInt32 size, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  PRInt32 start = 0;
  for (PRInt32 i = 0; i < size; ++i) {
    if (buffer[i] != '\n') continue;
    int rc;
    if (priv->partialLine.IsEmpty()) {
      rc = FeedLine(obj, buffer + start, i + 1 - start);
    } else {
      nsCString line(priv->partialLine);
      priv->partialLine.Truncate();
      line.Append(buffer + start, (PRUint32)(i + 1 - start));
      rc = FeedLine(obj, line.get(), (PRInt32)line.Length());
    }
    if (rc < 0) return -1;
    start = i + 1;
  }
  priv->partialLine.Append(buffer + start, (PRUint32)(size - start));
  return 0;
}

// Hands a last line without a line end to parse_line.
int Object_flush_line(MimeObject* obj, PRBool abort) {
  MimePartPrivate* priv = obj->host_private;
  if (priv->partialLine.IsEmpty()) return 0;
  nsCString line(priv->partialLine);
  priv->partialLine.Truncate();
  return abort ? 0 : FeedLine(obj, line.get(), (PRInt32)line.Length());
}

int Object_parse_eof(MimeObject* obj, PRBool abort) { return Object_flush_line(obj, abort); }

int ObjectClassInit(MimeObjectClass* clazz) {
  clazz->initialize = Object_initialize;
  clazz->finalize = Object_finalize;
  clazz->parse_begin = Object_parse_begin;
  clazz->parse_buffer = Object_parse_buffer;
  clazz->parse_line = Object_parse_line;
  clazz->parse_eof = Object_parse_eof;
  clazz->parse_end = Object_parse_end;
  return 0;
}

// ---- Container ---------------------------------------------------------------------------

int Container_add_child(MimeObject* parent, MimeObject* child) {
  if (!parent || !child) return -1;
  MimeContainer* container = AsContainer(parent);
  MimeObject** grown =
      static_cast<MimeObject**>(PR_Realloc(container->children, (container->nchildren + 1) * sizeof(MimeObject*)));
  if (!grown) return -1;
  container->children = grown;
  container->children[container->nchildren++] = child;
  child->parent = parent;
  return 0;
}

// Ends every child that is still open.
int Container_end_children(MimeObject* obj, PRBool abort) {
  MimeContainer* container = AsContainer(obj);
  int rc = 0;
  for (PRInt32 i = 0; i < container->nchildren; ++i)
    if (qhMimeEndPart(container->children[i], abort) < 0) rc = -1;
  return rc;
}

int Container_parse_eof(MimeObject* obj, PRBool abort) {
  int rc = Object_flush_line(obj, abort);
  return (Container_end_children(obj, abort) < 0 || rc < 0) ? -1 : 0;
}

int Container_parse_end(MimeObject* obj, PRBool abort) { return Container_end_children(obj, abort); }

int ContainerClassInit(MimeObjectClass* clazz) {
  clazz->parse_eof = Container_parse_eof;
  clazz->parse_end = Container_parse_end;
  reinterpret_cast<MimeContainerClass*>(clazz)->add_child = Container_add_child;
  return 0;
}

// ---- Leaf --------------------------------------------------------------------------------

int Leaf_parse_buffer(const char* buffer, PRInt32 size, MimeObject* obj) {
  if (!IsDisplay(obj)) return 0;
  return qhMimeOutput(obj, buffer, size) < 0 ? -1 : 0;
}

int Leaf_parse_eof(MimeObject*, PRBool) { return 0; }

int LeafClassInit(MimeObjectClass* clazz) {
  clazz->parse_buffer = Leaf_parse_buffer;
  clazz->parse_eof = Leaf_parse_eof;
  return 0;
}

// ---- Line streams ------------------------------------------------------------------------

int Structural_parse_buffer(const char* buffer, PRInt32 size, MimeObject* obj);

bool IsStructural(const MimeObject* obj) { return obj->host_private->kind != MimePartPrivate::kOther; }

bool LooksForBoundaries(const MimePartPrivate* priv) {
  return priv->kind == MimePartPrivate::kMultipart && !priv->delimiter.IsEmpty() &&
         (priv->state == MimePartPrivate::kPreamble || priv->state == MimePartPrivate::kPartHeaders ||
          priv->state == MimePartPrivate::kPartBody);
}

// obj (in s's chain) no longer looks for its boundary lines.
void Stream_Unregister(MimeLineStream* s, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  if (priv->kind != MimePartPrivate::kMultipart || priv->delimiter.IsEmpty()) return;
  auto it = s->delimiters.find(priv->delimiter.Data());
  if (it != s->delimiters.end() && it->second == priv->level) s->delimiters.erase(it);
}

// Puts obj, a structural part, at the inner end of s's chain. A multipart whose boundary
// an outer one already uses never sees its boundary lines (the outer one takes them), so
// the outermost keeps the entry.
void Stream_Push(MimeLineStream* s, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  priv->stream = s;
  priv->level = (PRUint32)s->chain.size();
  s->chain.push_back(obj);
  if (LooksForBoundaries(priv)) s->delimiters.emplace(priv->delimiter.Data(), priv->level);
}

// Leaves the first size parts in s's chain; the others have ended.
void Stream_Truncate(MimeLineStream* s, PRUint32 size) {
  while (s->chain.size() > size) {
    MimeObject* obj = s->chain.back();
    Stream_Unregister(s, obj);
    obj->host_private->stream = nullptr;
    s->chain.pop_back();
  }
}

// The open child of a structural part, once it has one.
MimeObject* ActiveChild(MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  if (priv->kind == MimePartPrivate::kMultipart)
    return priv->state == MimePartPrivate::kPartBody ? priv->current : nullptr;
  if (priv->kind == MimePartPrivate::kMessage) return priv->inBody ? priv->body : nullptr;
  return nullptr;
}

// Takes the structural parts just opened at the inner end of the chain into it.
void Stream_Descend(MimeLineStream* s) {
  for (;;) {
    MimeObject* child = ActiveChild(s->chain.back());
    if (!child || !IsStructural(child) || child->host_private->stream || child->closed_p) return;
    Stream_Push(s, child);
  }
}

// The place in s's chain of the multipart that content (a line without its end) is a
// boundary line of, or -1. A delimiter line is "--" and the boundary, a closing one has
// "--" after that; either may end in spaces and tabs (RFC 2046).
PRInt32 Stream_BoundaryLevel(MimeLineStream* s, const nsCString& content) {
  if (s->delimiters.empty() || content.Length() < 3 || content[0] != '-' || content[1] != '-') return -1;
  const nsCString trimmedContent = WithoutTrailingBlanks(content);
  const std::string& trimmed = trimmedContent.Data();
  PRInt32 level = -1;
  auto it = s->delimiters.find(trimmed);
  if (it != s->delimiters.end()) level = (PRInt32)it->second;
  if (trimmed.size() >= 5 && trimmed.compare(trimmed.size() - 2, 2, "--") == 0) {
    it = s->delimiters.find(trimmed.substr(0, trimmed.size() - 2));
    if (it != s->delimiters.end() && (level < 0 || (PRInt32)it->second < level)) level = (PRInt32)it->second;
  }
  return level;
}

// One line (its end included; none for a last line without one) to the part it concerns.
int Stream_Line(MimeLineStream* s, const char* line, PRInt32 length) {
  nsCString content, eol;
  SplitLine(line, length, &content, &eol);
  PRInt32 level = Stream_BoundaryLevel(s, content);
  MimeObject* target = s->chain.back();
  if (level >= 0) {
    s->heldEol.Truncate();
    target = s->chain[(size_t)level];
  }
  if (FeedLine(target, line, length) < 0) return -1;
  Stream_Descend(s);
  return 0;
}

// Once no multipart of the chain looks for boundary lines and the innermost part's open
// child is not structural (a message's plain body, say), no line can change where the
// bytes go: they go through as they come, the held-back ones first.
int Stream_PassThrough(MimeLineStream* s, MimeObject* child, const char* buffer, PRInt32 size) {
  int rc = Feed(child, s->heldEol.get(), (PRInt32)s->heldEol.Length());
  s->heldEol.Truncate();
  if (rc == 0) rc = Feed(child, s->partialLine.get(), (PRInt32)s->partialLine.Length());
  s->partialLine.Truncate();
  return rc < 0 ? -1 : Feed(child, buffer, size);
}

int Stream_Write(MimeLineStream* s, const char* buffer, PRInt32 size) {
  const char* const end = buffer + size;
  const char* start = buffer;
  LineBreakFinder finder(end);
  while (start < end) {
    if (s->delimiters.empty()) {
      MimeObject* child = ActiveChild(s->chain.back());
      if (child && !IsStructural(child)) return Stream_PassThrough(s, child, start, (PRInt32)(end - start));
    }
    // A line ends at LF, at CR LF, or at a CR alone; a CR that ends the bytes waits for
    // the next one. A line begun earlier may end with the first byte (a CR LF cut in two).
    const char* lineEnd;
    if (!s->partialLine.IsEmpty() && s->partialLine.Last() == '\r') {
      lineEnd = *start == '\n' ? start + 1 : start;
    } else {
      const char* brk = finder.Next(start);
      if (brk == end) break;
      if (*brk == '\n') {
        lineEnd = brk + 1;
      } else if (brk + 1 < end) {
        lineEnd = brk[1] == '\n' ? brk + 2 : brk + 1;
      } else {
        break;
      }
    }
    int rc;
    if (s->partialLine.IsEmpty()) {
      rc = Stream_Line(s, start, (PRInt32)(lineEnd - start));
    } else {
      nsCString line;
      line.Data().swap(s->partialLine.Data());
      line.Append(start, (PRUint32)(lineEnd - start));
      rc = Stream_Line(s, line.get(), (PRInt32)line.Length());
    }
    if (rc < 0) return -1;
    start = lineEnd;
  }
  s->partialLine.Append(start, (PRUint32)(end - start));
  return 0;
}

// The end of the stream's bytes: a last line without its end is read, and the line end
// held back goes to the part in progress (a message cut off before its closing boundary
// keeps every byte). An abort drops both.
int Stream_End(MimeLineStream* s, PRBool abort) {
  int rc = 0;
  if (!abort && !s->partialLine.IsEmpty()) {
    nsCString line;
    line.Data().swap(s->partialLine.Data());
    rc = Stream_Line(s, line.get(), (PRInt32)line.Length());
  }
  if (!abort && rc == 0 && !s->heldEol.IsEmpty()) {
    MimeObject* child = ActiveChild(s->chain.back());
    if (child && !IsStructural(child)) rc = Feed(child, s->heldEol.get(), (PRInt32)s->heldEol.Length());
  }
  s->partialLine.Truncate();
  s->heldEol.Truncate();
  return rc;
}

// A structural part's parse_buffer: the part reads the bytes as the root of a stream of
// its own. A part in another's chain gets its lines from that stream alone.
int Structural_parse_buffer(const char* buffer, PRInt32 size, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  if (priv->stream && priv->stream->root != obj) return -1;
  if (!priv->ownStream) {
    if (obj->closed_p) return -1;
    priv->ownStream = new (std::nothrow) MimeLineStream();
    if (!priv->ownStream) return -1;
    priv->ownStream->root = obj;
    Stream_Push(priv->ownStream, obj);
  }
  return Stream_Write(priv->ownStream, buffer, size);
}

// The stream that hands obj its lines, or null when obj is not where a line may go.
MimeLineStream* StreamOf(MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  MimeLineStream* s = priv->stream;
  return s && priv->level < s->chain.size() && s->chain[priv->level] == obj ? s : nullptr;
}

// Hands body bytes to a part's open non-structural child: the line end held back from
// the line before, then the line without its own end, which is held back in turn.
int FeedBodyLine(MimeLineStream* s, MimeObject* child, const nsCString& content, const nsCString& eol) {
  if (Feed(child, s->heldEol.get(), (PRInt32)s->heldEol.Length()) < 0) return -1;
  if (Feed(child, content.get(), (PRInt32)content.Length()) < 0) return -1;
  s->heldEol = eol;
  return 0;
}

// ---- Multipart ---------------------------------------------------------------------------

int Multipart_parse_begin(MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  bool found = false;
  nsCString boundary = qhMimeHeaders_Param(qhMimeHeaders_Get(obj->headers, "Content-Type"), "boundary", &found);
  if (!found || boundary.IsEmpty()) {
    priv->state = MimePartPrivate::kNoBoundary;
    return 0;
  }
  priv->delimiter.Assign("--");
  priv->delimiter.Append(boundary);
  priv->state = MimePartPrivate::kPreamble;
  return 0;
}

// Makes the child for the header lines collected so far.
int Multipart_start_part(MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  MimeHeaders* headers = qhMimeHeaders_Parse(priv->partHeaders);
  priv->partHeaders.Truncate();
  if (!headers) return -1;
  priv->current = qhMimeCreateChild(obj, headers);
  priv->state = MimePartPrivate::kPartBody;
  return priv->current ? 0 : -1;
}

// A boundary line: the part in progress ends, and with it every part inside it.
int Multipart_end_part(MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  int rc = 0;
  if (priv->state == MimePartPrivate::kPartHeaders) rc = Multipart_start_part(obj);
  if (priv->current && qhMimeEndPart(priv->current, PR_FALSE) < 0) rc = -1;
  priv->current = nullptr;
  return rc;
}

int Multipart_parse_line(const char* line, PRInt32 length, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  MimeLineStream* s = StreamOf(obj);
  if (!s) return -1;
  if (priv->state == MimePartPrivate::kNoBoundary) return Leaf_parse_buffer(line, length, obj);
  if (priv->state == MimePartPrivate::kEpilogue) return 0;  // after the closing boundary
  nsCString content, eol;
  SplitLine(line, length, &content, &eol);
  nsCString trimmed = WithoutTrailingBlanks(content);
  bool separator = trimmed.Equals(priv->delimiter);
  bool closing = !separator && trimmed.Length() == priv->delimiter.Length() + 2 &&
                 trimmed.StartsWith(priv->delimiter.get()) && trimmed.Substring(priv->delimiter.Length()).Equals("--");
  if (separator || closing) {
    // The line end before a boundary line belongs to it.
    s->heldEol.Truncate();
    int rc = Multipart_end_part(obj);
    Stream_Truncate(s, priv->level + 1);
    if (closing) Stream_Unregister(s, obj);
    priv->state = closing ? MimePartPrivate::kEpilogue : MimePartPrivate::kPartHeaders;
    return rc;
  }
  switch (priv->state) {
    case MimePartPrivate::kNoBoundary:
    case MimePartPrivate::kPreamble:
    case MimePartPrivate::kEpilogue:
      return 0;
    case MimePartPrivate::kPartHeaders:
      priv->partHeaders.Append(line, (PRUint32)length);
      return content.IsEmpty() ? Multipart_start_part(obj) : 0;
    case MimePartPrivate::kPartBody:
      // A structural part in progress is in the chain and reads its own lines.
      if (!priv->current || IsStructural(priv->current)) return 0;
      return FeedBodyLine(s, priv->current, content, eol);
  }
  return 0;
}

// The end of the body: a part whose header block was cut short is made all the same.
int Multipart_parse_eof(MimeObject* obj, PRBool abort) {
  MimePartPrivate* priv = obj->host_private;
  int rc = priv->ownStream ? Stream_End(priv->ownStream, abort) : 0;
  if (!abort && rc == 0 && priv->state == MimePartPrivate::kPartHeaders && !priv->partHeaders.IsEmpty())
    rc = Multipart_start_part(obj);
  priv->current = nullptr;
  return (Container_end_children(obj, abort) < 0 || rc < 0) ? -1 : 0;
}

int MultipartClassInit(MimeObjectClass* clazz) {
  clazz->parse_begin = Multipart_parse_begin;
  clazz->parse_buffer = Structural_parse_buffer;
  clazz->parse_line = Multipart_parse_line;
  clazz->parse_eof = Multipart_parse_eof;
  return 0;
}

// ---- Message -----------------------------------------------------------------------------

// The header block is complete: the body part begins. headerless: the message has no
// header block; its first line is the start of a plain body.
int Message_start_body(MimeObject* obj, bool headerless) {
  MimePartPrivate* priv = obj->host_private;
  priv->inBody = true;
  MimeHeaders* headers = qhMimeHeaders_Parse(headerless ? nsCString() : priv->headerBlock);
  if (!headers) return -1;
  priv->body = qhMimeCreateChild(obj, headers);
  return priv->body ? 0 : -1;
}

int Message_parse_line(const char* line, PRInt32 length, MimeObject* obj) {
  MimePartPrivate* priv = obj->host_private;
  MimeLineStream* s = StreamOf(obj);
  if (!s) return -1;
  nsCString content, eol;
  SplitLine(line, length, &content, &eol);
  if (!priv->inBody) {
    if (!priv->headerBlock.IsEmpty() || content.IsEmpty() || LooksLikeHeaderLine(content)) {
      priv->headerBlock.Append(line, (PRUint32)length);
      return content.IsEmpty() ? Message_start_body(obj, false) : 0;
    }
    if (Message_start_body(obj, true) < 0) return -1;
    // This line is the body's first.
    if (IsStructural(priv->body)) {
      Stream_Descend(s);
      return FeedLine(priv->body, line, length);
    }
  }
  if (!priv->body || IsStructural(priv->body)) return 0;
  return FeedBodyLine(s, priv->body, content, eol);
}

int Message_parse_eof(MimeObject* obj, PRBool abort) {
  MimePartPrivate* priv = obj->host_private;
  int rc = priv->ownStream ? Stream_End(priv->ownStream, abort) : 0;
  // A message that is all header block.
  if (!abort && rc == 0 && !priv->inBody && !priv->headerBlock.IsEmpty()) rc = Message_start_body(obj, false);
  return (Container_end_children(obj, abort) < 0 || rc < 0) ? -1 : 0;
}

int MessageClassInit(MimeObjectClass* clazz) {
  clazz->parse_buffer = Structural_parse_buffer;
  clazz->parse_line = Message_parse_line;
  clazz->parse_eof = Message_parse_eof;
  return 0;
}

// ---- Encrypted ---------------------------------------------------------------------------

// The output function given to crypto_init: the decrypted bytes. In the display format
// they are parsed as an entity that becomes the part's child; in the decrypt format they
// are the output.
int Encrypted_emit_bytes(const char* buffer, PRInt32 size, void* closure) {
  MimeObject* obj = static_cast<MimeObject*>(closure);
  if (!obj || size < 0 || (!buffer && size > 0)) return -1;
  MimePartPrivate* priv = obj->host_private;
  if (priv->cryptoEnded) return -1;  // after crypto_eof nothing more may come
  if (!IsDisplay(obj)) return qhMimeOutput(obj, buffer, size) < 0 ? -1 : 0;
  if (!priv->entity) {
    if (!MayNest(obj, "a decrypted entity")) return -1;
    MimeObject* entity = qhMimeNew(&mimeMessageClass.object, nullptr, obj->options);
    if (!entity) return -1;
    if (!AddChild(obj, entity)) {
      qhMimeFree(entity);
      return -1;
    }
    priv->entity = entity;
    if (entity->clazz->parse_begin(entity) < 0) return -1;
  }
  return Feed(priv->entity, buffer, size);
}

// The crypto hooks call it from the extension's code: nothing may be thrown back through
// them, so running out of memory fails the output.
int Encrypted_emit(const char* buffer, PRInt32 size, void* closure) {
  try {
    return Encrypted_emit_bytes(buffer, size, closure);
  } catch (...) {
    return -1;
  }
}

int Encrypted_parse_begin(MimeObject* obj) {
  MimeEncryptedClass* clazz = EncryptedClassOf(obj);
  if (!clazz->crypto_init) return -1;
  AsEncrypted(obj)->crypto_closure = clazz->crypto_init(obj, Encrypted_emit, obj);
  return AsEncrypted(obj)->crypto_closure ? 0 : -1;
}

int Encrypted_parse_buffer(const char* buffer, PRInt32 size, MimeObject* obj) {
  MimeEncryptedClass* clazz = EncryptedClassOf(obj);
  void* closure = AsEncrypted(obj)->crypto_closure;
  if (!closure || !clazz->crypto_write) return -1;
  return clazz->crypto_write(buffer, size, closure) < 0 ? -1 : 0;
}

int Encrypted_parse_eof(MimeObject* obj, PRBool abort) {
  MimeEncryptedClass* clazz = EncryptedClassOf(obj);
  void* closure = AsEncrypted(obj)->crypto_closure;
  if (!closure) return Container_end_children(obj, abort);
  int rc = clazz->crypto_eof ? clazz->crypto_eof(closure, abort) : 0;
  obj->host_private->cryptoEnded = true;
  if (Container_end_children(obj, abort) < 0) rc = -1;
  if (rc < 0 || abort || !clazz->crypto_generate_html) return rc < 0 ? -1 : 0;
  char* html = clazz->crypto_generate_html(closure);
  if (html) {
    if (IsDisplay(obj)) rc = qhMimeOutput(obj, html, (PRInt32)PL_strlen(html));
    PR_Free(html);
  }
  return rc < 0 ? -1 : 0;
}

int Encrypted_parse_end(MimeObject* obj, PRBool abort) {
  MimeEncryptedClass* clazz = EncryptedClassOf(obj);
  void* closure = AsEncrypted(obj)->crypto_closure;
  AsEncrypted(obj)->crypto_closure = nullptr;
  if (closure && clazz->crypto_free) clazz->crypto_free(closure);
  return Container_end_children(obj, abort);
}

int EncryptedClassInit(MimeObjectClass* clazz) {
  clazz->parse_begin = Encrypted_parse_begin;
  clazz->parse_buffer = Encrypted_parse_buffer;
  clazz->parse_eof = Encrypted_parse_eof;
  clazz->parse_end = Encrypted_parse_end;
  return 0;
}

// ---- S/MIME stand-in ---------------------------------------------------------------------

// The stand-in's crypto closure: the body, handed on whole at the end as the decrypted
// entity.
struct SMIMEStandInClosure {
  MimeOutputFn output;
  void* outputClosure;
  nsCString body;
};

void* SMIMEStandIn_init(MimeObject*, MimeOutputFn output, void* outputClosure) {
  if (!output) return nullptr;
  return new (std::nothrow) SMIMEStandInClosure{output, outputClosure, nsCString()};
}

int SMIMEStandIn_write(const char* buffer, PRInt32 size, void* closure) {
  if (size < 0 || (!buffer && size > 0)) return -1;
  static_cast<SMIMEStandInClosure*>(closure)->body.Append(buffer, (PRUint32)size);
  return 0;
}

int SMIMEStandIn_eof(void* closure, PRBool abort) {
  SMIMEStandInClosure* own = static_cast<SMIMEStandInClosure*>(closure);
  if (abort || own->body.IsEmpty()) return 0;
  return own->output(own->body.get(), (PRInt32)own->body.Length(), own->outputClosure) < 0 ? -1 : 0;
}

char* SMIMEStandIn_generate(void*) { return nullptr; }

void SMIMEStandIn_free(void* closure) { delete static_cast<SMIMEStandInClosure*>(closure); }

int SMIMEStandInClassInit(MimeObjectClass* clazz) {
  MimeEncryptedClass* encrypted = reinterpret_cast<MimeEncryptedClass*>(clazz);
  encrypted->crypto_init = SMIMEStandIn_init;
  encrypted->crypto_write = SMIMEStandIn_write;
  encrypted->crypto_eof = SMIMEStandIn_eof;
  encrypted->crypto_generate_html = SMIMEStandIn_generate;
  encrypted->crypto_free = SMIMEStandIn_free;
  return 0;
}

// ---- Class initialization ----------------------------------------------------------------

// Takes every hook slot clazz left null from super.
void Inherit(MimeObjectClass* clazz, const MimeObjectClass* super) {
#define QH_INHERIT(to, from, slot) \
  if (!(to)->slot) (to)->slot = (from)->slot
  QH_INHERIT(clazz, super, initialize);
  QH_INHERIT(clazz, super, finalize);
  QH_INHERIT(clazz, super, parse_begin);
  QH_INHERIT(clazz, super, parse_buffer);
  QH_INHERIT(clazz, super, parse_line);
  QH_INHERIT(clazz, super, parse_eof);
  QH_INHERIT(clazz, super, parse_end);
  if (qhMimeIsSubclass(super, &mimeContainerClass.object)) {
    MimeContainerClass* to = reinterpret_cast<MimeContainerClass*>(clazz);
    const MimeContainerClass* from = reinterpret_cast<const MimeContainerClass*>(super);
    QH_INHERIT(to, from, add_child);
  }
  if (qhMimeIsSubclass(super, &mimeEncryptedClass.container.object)) {
    MimeEncryptedClass* to = reinterpret_cast<MimeEncryptedClass*>(clazz);
    const MimeEncryptedClass* from = reinterpret_cast<const MimeEncryptedClass*>(super);
    QH_INHERIT(to, from, crypto_init);
    QH_INHERIT(to, from, crypto_write);
    QH_INHERIT(to, from, crypto_eof);
    QH_INHERIT(to, from, crypto_generate_html);
    QH_INHERIT(to, from, crypto_free);
  }
#undef QH_INHERIT
}

int ClassInit(MimeObjectClass* clazz, int depth) {
  if (!clazz || depth > kMaxClassDepth) return -1;
  if (clazz->class_initialized) return 0;
  MimeObjectClass* super = clazz->superclass;
  if (clazz != &mimeObjectClass) {
    if (!super || !qhMimeIsSubclass(super, &mimeObjectClass)) return -1;
    if (ClassInit(super, depth + 1) < 0) return -1;
    if (clazz->instance_size < super->instance_size) return -1;
  } else if (clazz->instance_size < (PRInt32)sizeof(MimeObject)) {
    return -1;
  }
  if (clazz->class_initialize && clazz->class_initialize(clazz) < 0) return -1;
  if (super) Inherit(clazz, super);
  clazz->class_initialized = PR_TRUE;
  QM_DEBUG(sLog, "ClassInit", "%s (superclass %s)\n", clazz->class_name ? clazz->class_name : "?",
           super && super->class_name ? super->class_name : "none");
  return 0;
}

}  // namespace

// ---- The records ---------------------------------------------------------------------------

MimeObjectClass mimeObjectClass = MIME_OBJECT_CLASS_RECORD("MimeObject", sizeof(MimeObject), nullptr, ObjectClassInit);
MimeContainerClass mimeContainerClass =
    MIME_CONTAINER_CLASS_RECORD("MimeContainer", sizeof(MimeContainer), &mimeObjectClass, ContainerClassInit);
MimeObjectClass mimeLeafClass = MIME_OBJECT_CLASS_RECORD("MimeLeaf", sizeof(MimeObject), &mimeObjectClass, LeafClassInit);
MimeContainerClass mimeMultipartClass = MIME_CONTAINER_CLASS_RECORD("MimeMultipart", sizeof(MimeContainer),
                                                                    &mimeContainerClass.object, MultipartClassInit);
MimeContainerClass mimeMessageClass =
    MIME_CONTAINER_CLASS_RECORD("MimeMessage", sizeof(MimeContainer), &mimeContainerClass.object, MessageClassInit);
MimeEncryptedClass mimeEncryptedClass =
    MIME_ENCRYPTED_CLASS_RECORD("MimeEncrypted", sizeof(MimeEncrypted), &mimeContainerClass.object, EncryptedClassInit);
MimeEncryptedClass mimeSMIMEStandInClass = MIME_ENCRYPTED_CLASS_RECORD(
    "MimeSMIMEStandIn", sizeof(MimeEncrypted), &mimeEncryptedClass.container.object, SMIMEStandInClassInit);

// ---- The class system ------------------------------------------------------------------------

int qhMimeClassInit(MimeObjectClass* clazz) { return ClassInit(clazz, 0); }

bool qhMimeIsSubclass(const MimeObjectClass* clazz, const MimeObjectClass* ancestor) {
  for (int depth = 0; clazz && depth <= kMaxClassDepth; ++depth, clazz = clazz->superclass)
    if (clazz == ancestor) return true;
  return false;
}

MimeObjectClass* qhMimeChooseClass(const nsCString& contentType) {
  nsCString contract(NS_MIMECONTENTTYPEHANDLER_CONTRACTID_PREFIX);
  contract.Append(contentType);
  nsCOMPtr<nsIMimeContentTypeHandler> handler = do_CreateInstance(contract.get());
  if (handler) {
    MimeContentTypeHandlerInit init = {PR_FALSE};
    MimeObjectClass* clazz = nullptr;
    nsresult rv = handler->CreateContentTypeHandlerClass(contentType.get(), &init, &clazz);
    if (NS_SUCCEEDED(rv) && clazz && qhMimeClassInit(clazz) == 0) return clazz;
    QM_DEBUG(sLog, "ChooseClass", "handler for %s gave no usable class (0x%08x)\n", contentType.get(), rv);
  }
  if (contentType.StartsWith("multipart/")) return &mimeMultipartClass.object;
  if (contentType.Equals("message/rfc822")) return &mimeMessageClass.object;
  if (contentType.Equals(QH_SMIME_CONTENT_TYPE)) return &mimeSMIMEStandInClass.container.object;
  return &mimeLeafClass;
}

MimeObject* qhMimeNew(MimeObjectClass* clazz, MimeHeaders* headers, MimeDisplayOptions* options) {
  if (!options || qhMimeClassInit(clazz) < 0) {
    delete headers;
    return nullptr;
  }
  nsCString type = qhMimeHeaders_BareType(qhMimeHeaders_Get(headers, "Content-Type"));
  if (type.IsEmpty()) type.Assign(qhMimeIsSubclass(clazz, &mimeMessageClass.object) ? "message/rfc822" : "text/plain");
  MimeObject* obj = static_cast<MimeObject*>(PR_Calloc(1, (PRUint32)clazz->instance_size));
  MimePartPrivate* priv = new (std::nothrow) MimePartPrivate();
  char* contentType = PL_strdup(type.get());
  if (!obj || !priv || !contentType) {
    PR_Free(obj);
    delete priv;
    PL_strfree(contentType);
    delete headers;
    return nullptr;
  }
  obj->clazz = clazz;
  obj->headers = headers;
  obj->content_type = contentType;
  obj->options = options;
  obj->host_private = priv;
  if (clazz->parse_buffer == Structural_parse_buffer) {
    if (qhMimeIsSubclass(clazz, &mimeMultipartClass.object))
      priv->kind = MimePartPrivate::kMultipart;
    else if (qhMimeIsSubclass(clazz, &mimeMessageClass.object))
      priv->kind = MimePartPrivate::kMessage;
  }
  if (clazz->initialize && clazz->initialize(obj) < 0) {
    // Never initialized, so not finalized either: only the host's own parts are freed.
    obj->clazz = &mimeObjectClass;
    qhMimeFree(obj);
    return nullptr;
  }
  return obj;
}

MimeObject* qhMimeCreateChild(MimeObject* parent, MimeHeaders* headers) {
  if (!parent || !qhMimeIsSubclass(parent->clazz, &mimeContainerClass.object)) {
    delete headers;
    return nullptr;
  }
  nsCString type = qhMimeHeaders_BareType(qhMimeHeaders_Get(headers, "Content-Type"));
  if (type.IsEmpty()) type.Assign("text/plain");
  if (!MayNest(parent, type.get())) {
    delete headers;
    return nullptr;
  }
  if (const char* repeated = qhMimeHeaders_Repeated(headers)) {
    QM_ERROR(sLog, "CreateChild", "ERROR two %s fields in the header block of a %s part: the message is refused\n",
             repeated, type.get());
    Refuse(parent, QH_ERROR_MIME_REPEATED_HEADER);
    delete headers;
    return nullptr;
  }
  MimeObjectClass* clazz = qhMimeChooseClass(type);
  MimeObject* child = qhMimeNew(clazz, headers, parent->options);
  if (!child) return nullptr;
  if (!AddChild(parent, child)) {
    qhMimeFree(child);
    return nullptr;
  }
  QM_DEBUG(sLog, "CreateChild", "%s as %s, child %d of %s\n", type.get(), clazz->class_name,
           (int)AsContainer(parent)->nchildren, parent->clazz->class_name);
  if (child->clazz->parse_begin && child->clazz->parse_begin(child) < 0) return nullptr;
  return child;
}

int qhMimeEndPart(MimeObject* obj, PRBool abort) {
  if (!obj) return 0;
  int rc = 0;
  if (!obj->closed_p) {
    obj->closed_p = PR_TRUE;
    if (obj->clazz->parse_eof && obj->clazz->parse_eof(obj, abort) < 0) rc = -1;
  }
  if (!obj->parsed_p) {
    obj->parsed_p = PR_TRUE;
    if (obj->clazz->parse_end && obj->clazz->parse_end(obj, abort) < 0) rc = -1;
  }
  return rc;
}

void qhMimeFree(MimeObject* obj) {
  if (!obj) return;
  MimeObjectClass* clazz = obj->clazz;
  if (clazz->finalize) clazz->finalize(obj);
  // What the host set up itself goes whatever the class's hooks did.
  if (qhMimeIsSubclass(clazz, &mimeEncryptedClass.container.object)) {
    void* closure = AsEncrypted(obj)->crypto_closure;
    AsEncrypted(obj)->crypto_closure = nullptr;
    MimeEncryptedClass* encrypted = reinterpret_cast<MimeEncryptedClass*>(clazz);
    if (closure && encrypted->crypto_free) encrypted->crypto_free(closure);
  }
  if (qhMimeIsSubclass(clazz, &mimeContainerClass.object)) {
    MimeContainer* container = AsContainer(obj);
    for (PRInt32 i = 0; i < container->nchildren; ++i) qhMimeFree(container->children[i]);
    PR_Free(container->children);
  }
  delete obj->headers;
  PL_strfree(obj->content_type);
  delete obj->host_private;
  PR_Free(obj);
}

int qhMimeOutput(MimeObject* obj, const char* buffer, PRInt32 size) {
  if (size <= 0 || !obj->options || !obj->options->output_fn) return 0;
  return obj->options->output_fn(buffer, size, obj->options->output_closure);
}

nsresult qhMimeRefusal(const MimeObject* message) {
  return message && message->host_private ? message->host_private->refusal : NS_OK;
}
