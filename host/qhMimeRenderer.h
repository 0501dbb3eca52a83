// qhMimeRenderer: the host's message display. It parses one message into parts with the
// host's MIME library (each part's class from a registered content-type handler first,
// the host's own classes otherwise), runs the parts' hooks, and writes what they produce
// to an output function. It sets up what the parts can reach of the displayed message:
// the display options, the stream data with the message's channel, whose URI is a mail
// URL that knows the message window. Main thread only; one message at a time.
#ifndef QUILMIME_HOST_QHMIMERENDERER_H
#define QUILMIME_HOST_QHMIMERENDERER_H

#include "nsCOMPtr.h"
#include "nsIMsgWindow.h"
#include "nsMimeClassRecords.h"
#include "nsString.h"

class qhMessageChannel;

// How deep the parts of a message may lie: the message itself is at depth 0, its body at
// 1, a part of a multipart body at 2, and so on (a decrypted entity lies in its encrypted
// part). Mail readers stop at about this depth; a deeper message is refused.
#define QH_MIME_MAX_NESTING 100

// The renderer's refusals of a message it will not show, beside NS_ERROR_FAILURE (a
// part's hook failed); each is logged at error level:
// - the message's parts lie deeper than QH_MIME_MAX_NESTING;
#define QH_ERROR_MODULE_MIME 16
#define QH_ERROR_MIME_NESTED_TOO_DEEP NS_ERROR_GENERATE_FAILURE(QH_ERROR_MODULE_MIME, 1)
// - a header block holds a field twice that it may hold once (qhMimeHeaders_Repeated).
#define QH_ERROR_MIME_REPEATED_HEADER NS_ERROR_GENERATE_FAILURE(QH_ERROR_MODULE_MIME, 2)

class qhMimeRenderer {
 public:
  qhMimeRenderer();
  // Ends a render still running, as aborted.
  ~qhMimeRenderer();
  qhMimeRenderer(const qhMimeRenderer&) = delete;
  qhMimeRenderer& operator=(const qhMimeRenderer&) = delete;

  // Starts a message. output (null: the output is dropped) receives what the render
  // produces, in format. uriSpec is the message's URI (an absolute URI; empty: the parts
  // see no stream data, so no channel and no window); window is the window showing it
  // (may be null). Errors: NS_ERROR_ALREADY_INITIALIZED while a render runs,
  // NS_ERROR_MALFORMED_URI, NS_ERROR_OUT_OF_MEMORY, NS_ERROR_FAILURE when the message's
  // first hook fails.
  nsresult Begin(MimeOutputFormat format, MimeOutputFn output, void* outputClosure, const nsACString& uriSpec,
                 nsIMsgWindow* window);
  // The next bytes of the message, in pieces of any size. NS_ERROR_NOT_INITIALIZED
  // before Begin; NS_ERROR_FAILURE once a part's hook has failed (or the output did), or
  // a QH_ERROR_MIME_* code once the message has been refused: the render has stopped and
  // what follows is dropped.
  nsresult Write(const char* data, PRUint32 length);
  // Ends the message: every part gets its end of data and end of parse (abort true when
  // asked, or when the render has failed), then is freed. NS_ERROR_NOT_INITIALIZED before
  // Begin; NS_ERROR_FAILURE when any hook failed during the render or its end, the
  // QH_ERROR_MIME_* code when the message was refused.
  nsresult End(PRBool abort = PR_FALSE);

  // Begin, one Write of the whole message, End.
  static nsresult Render(MimeOutputFormat format, const char* data, PRUint32 length, MimeOutputFn output,
                         void* outputClosure, const nsACString& uriSpec, nsIMsgWindow* window);

 private:
  MimeDisplayOptions mOptions;
  MimeStreamData mStreamData;
  // The result of a failed render: why the message was refused, else NS_ERROR_FAILURE.
  nsresult Failure() const;

  nsCOMPtr<qhMessageChannel> mChannel;
  MimeObject* mMessage = nullptr;
  bool mFailed = false;
};

// Renders, once, a message whose multipart container holds an S/MIME part (the host's
// own class, derived from its encrypted-part class) followed by a part of dummyType --
// the way a display shows an extension's private type to the class its handler supplies,
// so that the class can look at its sibling. The output is dropped. The render's result.
nsresult QH_RenderDummyMessage(const char* dummyType);

#endif
