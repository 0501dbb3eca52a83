// The host MIME library's class system: class records (a class name, an instance size,
// a superclass, a class initializer and method slots) and the instance structures of its
// parts. The MIME library builds one object per MIME part of a message it renders and
// drives it through the hooks of its class. An extension supplies a class of its own for a
// content type through a content-type handler (nsIMimeContentTypeHandler); its record
// starts with the record of the class it derives from. Main thread only.
//
// How the host uses a class record:
// - Class initialization, once, before the first instance: the superclass is initialized
//   first; then the class's own class_initialize runs and sets the hooks the class
//   defines; then every hook slot it left null is taken from the superclass (object slots
//   always, the container slot when both derive from the container class, the crypto
//   slots when both derive from the encrypted-part class). A class whose instance_size is
//   below its superclass's is refused, and so is a class that does not derive from the
//   host's object class (a record whose superclass is still null, say) or whose
//   class_initialize fails; the host then renders the part with its own class for the
//   type, as if no handler were registered.
// - Instances: the host allocates instance_size zeroed bytes, fills in the MimeObject
//   fields, then calls initialize. It frees an instance after calling finalize; the host
//   releases everything it set up itself (headers, children, the crypto closure of an
//   encrypted part) whatever the class's hooks do, so initialize and finalize only deal
//   with what the class itself adds and need not call the superclass's.
// - Parsing: parse_begin once; parse_buffer with the part's body in pieces of any size
//   (the base object class cuts them into lines and calls parse_line with each, line end
//   included); parse_eof once at the end of the body (abort true when the render was
//   broken off); parse_end once after it. A negative result from any hook fails the
//   render of the whole message; the host then ends and frees every part.
// - The host's message and multipart classes, and subclasses that keep their
//   parse_buffer, read line by line: the host hands each line (line end included) to the
//   parse_line of the one part it concerns, not down through every part above it. Such a
//   subclass may wrap parse_line and call its superclass's with the line.
// - Parts lie at most 100 deep (the message itself at depth 0); a deeper one refuses the
//   message.
#ifndef QUILMIME_HOST_NSMIMECLASSRECORDS_H
#define QUILMIME_HOST_NSMIMECLASSRECORDS_H

#include "nscore.h"

class nsIChannel;
struct MimeObject;
struct MimeHeaders;       // a part's parsed header block; the host's own
struct MimePartPrivate;   // the host's per-part parsing state

// The shape of every output function: write size bytes of buf; the result is negative on
// failure (and 0 or more on success).
typedef int (*MimeOutputFn)(const char* buf, PRInt32 size, void* closure);

// What a render produces: the display (each leaf part's body as it was sent, in message
// order, plus what encrypted parts generate), or only the decrypted content of encrypted
// parts, byte for byte as their crypto hooks produced it.
enum MimeOutputFormat { MimeOutputDisplay, MimeOutputDecrypt };

// The message being shown: the channel it is displayed through. The channel's URI is a
// mail URL (nsIMsgMailNewsUrl) that knows the message window. Owned by the host.
struct MimeStreamData {
  nsIChannel* channel;  // not null; valid while the render runs
};

// The options of one render, shared by every part of the message. Owned by the host.
struct MimeDisplayOptions {
  MimeOutputFormat format;
  MimeStreamData* stream_data;  // null when the render has no message URI
  MimeOutputFn output_fn;       // where the render's output goes
  void* output_closure;
};

// ---- Class records ---------------------------------------------------------------------

struct MimeObjectClass {
  const char* class_name;
  PRInt32 instance_size;  // sizeof the class's instance structure
  MimeObjectClass* superclass;
  // Sets the class's hooks; 0, or negative to refuse the class. May be null.
  int (*class_initialize)(MimeObjectClass* clazz);
  PRBool class_initialized;  // set by the host; a new record starts with PR_FALSE

  // Object hooks. initialize/finalize: see above. Results: 0 success, negative failure.
  int (*initialize)(MimeObject* obj);
  void (*finalize)(MimeObject* obj);
  int (*parse_begin)(MimeObject* obj);
  int (*parse_buffer)(const char* buffer, PRInt32 size, MimeObject* obj);
  int (*parse_line)(const char* line, PRInt32 length, MimeObject* obj);
  int (*parse_eof)(MimeObject* obj, PRBool abort);  // end of the part's data
  int (*parse_end)(MimeObject* obj, PRBool abort);  // end of the part's parse
};

// A part that holds other parts (multipart bodies, messages, encrypted parts).
struct MimeContainerClass {
  MimeObjectClass object;
  // Appends child to parent's children and makes parent its parent. 0, or -1 (null
  // argument, out of memory). The host calls it before the child's parse_begin, so a
  // child that begins sees itself counted among its parent's children.
  int (*add_child)(MimeObject* parent, MimeObject* child);
};

// An encrypted part. The host feeds the part's whole body (after its own header block,
// transfer encoding untouched) to the crypto hooks and parses what they produce as a
// MIME entity (header block, empty line, content) that becomes the part's one child.
// The five crypto hooks, in the order the host calls them:
struct MimeEncryptedClass {
  MimeContainerClass container;
  // At parse_begin. output_fn/output_closure take the decrypted bytes, at any time until
  // crypto_eof returns. Returns the closure passed to the other four hooks, or null to
  // fail the part.
  void* (*crypto_init)(MimeObject* obj, MimeOutputFn output_fn, void* output_closure);
  // With each piece of the body. 0, or negative on failure.
  int (*crypto_write)(const char* buffer, PRInt32 size, void* crypto_closure);
  // At the end of the body (abort as for parse_eof). 0, or negative on failure.
  int (*crypto_eof)(void* crypto_closure, PRBool abort);
  // After a successful crypto_eof that was not an abort: an HTML text to show with the part (display format),
  // allocated with PR_Malloc; the host frees it with PR_Free. Null shows nothing.
  char* (*crypto_generate_html)(void* crypto_closure);
  // Exactly once for each closure crypto_init returned, at parse_end (or when the part
  // is freed without one). The hook releases what its closure holds.
  void (*crypto_free)(void* crypto_closure);
};

// Static records, in the order of their fields: name, instance size, superclass, class
// initializer, and every hook null (the class initializer sets them). For example
//   static MimeContainerClass sMyClass =
//       MIME_CONTAINER_CLASS_RECORD("MyClass", sizeof(MimeContainer), nullptr, MyClass_classInit);
#define MIME_OBJECT_CLASS_RECORD(name, size, superclass, classInit) \
  {name, (PRInt32)(size), superclass, classInit, PR_FALSE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}
#define MIME_CONTAINER_CLASS_RECORD(name, size, superclass, classInit) \
  {MIME_OBJECT_CLASS_RECORD(name, size, superclass, classInit), nullptr}
#define MIME_ENCRYPTED_CLASS_RECORD(name, size, superclass, classInit) \
  {MIME_CONTAINER_CLASS_RECORD(name, size, superclass, classInit), nullptr, nullptr, nullptr, nullptr, nullptr}

// ---- Instances -------------------------------------------------------------------------

struct MimeObject {
  MimeObjectClass* clazz;
  MimeHeaders* headers;         // the part's header block (host-owned; null for none)
  char* content_type;           // the type, lower case, without parameters ("text/plain")
  MimeObject* parent;           // the container part, or null for the message itself
  MimeDisplayOptions* options;  // the render's options; never null
  PRBool closed_p;              // parse_eof has been called (set by the host as it calls it)
  PRBool parsed_p;              // parse_end has been called (likewise)
  MimePartPrivate* host_private;
};

struct MimeContainer {
  MimeObject object;
  MimeObject** children;  // in the order they were added
  PRInt32 nchildren;
};

struct MimeEncrypted {
  MimeContainer container;
  void* crypto_closure;  // what crypto_init returned; null before it and after crypto_free
};

#endif
