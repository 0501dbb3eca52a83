// quilmime decrypt: renders a message with the host's renderer, which hands each
// multipart/encrypted part to the library's MimeEncryptedQuil class and so to the
// decryptor; the decrypted entity goes to standard output, the result line to standard
// error.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "host/qhMimeRenderer.h"
#include "nsHeldData.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "pgpmime/nsIQuilMimeService.h"
#include "tools/qmCommands.h"
#include "tools/qmCompose.h"
#include "tools/qmEnding.h"
#include "tools/qmIncoming.h"
#include "tools/qmInput.h"
#include "tools/qmShow.h"
#include "tools/qmEntity.h"

namespace {

const char kUsage[] =
    "usage: quilmime decrypt [--gnupghome DIR] [--verbose] MESSAGE|-\n"
    "Decrypts MESSAGE, a multipart/encrypted OpenPGP/MIME message (or a text/plain one\n"
    "holding an armored block): the decrypted entity (its header block, an empty line, its\n"
    "content) goes to standard output, a line on what was decrypted and who signed it to\n"
    "standard error.\n"
    "  --gnupghome DIR   the GnuPG home with the recipient's secret key (default: GNUPGHOME)\n"
    "  --verbose         show the library's own trace lines too\n"
    "Exit status: 0 decrypted, 1 not decrypted (no secret key, an altered message, GnuPG\n"
    "failing; nothing is written to standard output then), 2 bad usage or a message that\n"
    "is not OpenPGP/MIME encrypted.\n";

// The decrypted text, held until the result is known: in memory up to a few MiB, beyond
// that in an unnamed temporary file (nsHeldData), so that memory does not grow with the
// message and nothing with a name is left on disk.
class Plaintext {
 public:
  static const PRUint32 kMemoryLimit = 4 * 1024 * 1024;
  Plaintext() : mHeld(kMemoryLimit) {}
  // Called by the renderer: no exception may go back through it. A failure to hold the
  // text (no memory, a temporary directory missing or full) is kept for the end and
  // makes the command fail; the text is not given out incomplete.
  static int Collect(const char* buffer, PRInt32 size, void* closure) {
    if (size < 0 || (!buffer && size)) return -1;
    Plaintext* self = static_cast<Plaintext*>(closure);
    if (NS_FAILED(self->mError)) return -1;
    nsresult rv = self->mHeld.Append(buffer, (PRUint32)size);
    if (rv == NS_ERROR_OUT_OF_MEMORY) qmEndOutOfMemory();
    if (NS_FAILED(rv)) {
      self->mError = rv;
      self->mHeld.Clear();
      return -1;
    }
    return 0;
  }
  bool Empty() const { return mHeld.Length() == 0; }
  nsresult Error() const { return mError; }
  bool WriteTo(FILE* file) const {
    char block[65536];
    for (PRUint64 at = 0; at < mHeld.Length();) {
      PRUint32 got = 0;
      if (NS_FAILED(mHeld.ReadAt(at, block, sizeof block, &got)) || got == 0) return false;
      if (fwrite(block, 1, got, file) != got) return false;
      at += got;
    }
    return true;
  }

 private:
  nsHeldData mHeld;
  nsresult mError = NS_OK;
};

// Renders the message as source gives it, as qhMimeRenderer::Render renders a whole one.
// *readFailed: the source could not be read to its end (the render is then aborted).
nsresult RenderFrom(const qmMessageSource& source, MimeOutputFn output, void* closure, const std::string& spec,
                    nsIMsgWindow* window, bool* readFailed) {
  qhMimeRenderer renderer;
  nsresult rv = renderer.Begin(MimeOutputDecrypt, output, closure, nsCString(spec.c_str()), window);
  if (rv == NS_ERROR_ALREADY_INITIALIZED || rv == NS_ERROR_MALFORMED_URI || rv == NS_ERROR_OUT_OF_MEMORY) return rv;
  nsresult writeRv = NS_OK;
  std::vector<char> piece(65536);
  for (;;) {
    long n = source.read(piece.data(), piece.size());
    if (n < 0) {
      *readFailed = true;
      renderer.End(PR_TRUE);
      return NS_ERROR_FAILURE;
    }
    if (n == 0) break;
    // After a failure the renderer drops what follows; the rest is read all the same, as
    // a whole message given at once would have been.
    nsresult pieceRv = renderer.Write(piece.data(), (PRUint32)n);
    if (NS_SUCCEEDED(writeRv)) writeRv = pieceRv;
  }
  nsresult endRv = renderer.End(PR_FALSE);
  if (NS_FAILED(rv)) return rv;
  return NS_FAILED(writeRv) ? writeRv : endRv;
}

// Makes the MIME service and has the host show it the dummy part once, so that the
// content handler is registered for multipart/encrypted.
bool HookIntoRenderer() {
  nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
  PRBool initialized = PR_FALSE;
  if (service && NS_SUCCEEDED(QH_RenderDummyMessage(QUILPOST_DUMMY_CONTENT_TYPE))) service->GetInitialized(&initialized);
  return initialized;
}

// Standard error is written in one go when the command ends (its guard's end), rather
// than one line at a time: the MIME classes trace every hook there. With NSPR logging on,
// it stays unbuffered, so that those lines keep their places among the log's.
class BufferedStderr {
 public:
  BufferedStderr() {
    const char* logging = getenv("NSPR_LOG_MODULES");
    mActive = !(logging && *logging) && setvbuf(stderr, mBuffer, _IOFBF, sizeof mBuffer) == 0;
  }
  ~BufferedStderr() {
    if (!mActive) return;
    fflush(stderr);
    setvbuf(stderr, nullptr, _IONBF, 0);
  }
  BufferedStderr(const BufferedStderr&) = delete;
  BufferedStderr& operator=(const BufferedStderr&) = delete;

 private:
  bool mActive = false;
  char mBuffer[8192];
};

int ExplainMissingResult(const std::string& name, const std::string& path, const qmEngineCalls& calls,
                         nsresult renderRv) {
  if (calls.starts == 0) {
    if (renderRv == QH_ERROR_MIME_NESTED_TOO_DEEP) {
      fprintf(stderr, "quilmime: %s is refused: its parts are nested more than %d deep; nothing was decrypted\n",
              name.c_str(), QH_MIME_MAX_NESTING);
    } else if (renderRv == QH_ERROR_MIME_REPEATED_HEADER) {
      fprintf(stderr,
              "quilmime: %s is refused: a header block in it holds Content-Type, MIME-Version or "
              "Content-Transfer-Encoding twice; nothing was decrypted\n",
              name.c_str());
    } else if (NS_FAILED(renderRv)) {
      fprintf(stderr,
              "quilmime: %s is malformed: its encrypted part is not closed by its boundary line; nothing "
              "was decrypted\n",
              name.c_str());
    } else {
      fprintf(stderr, "quilmime: %s is not an OpenPGP/MIME encrypted message (no multipart/encrypted part; it is %s)\n",
              name.c_str(), qmDescribeContentType(path).c_str());
    }
    return 2;
  }
  if (calls.startFailures > 0) {
    fprintf(stderr, "quilmime: nothing was decrypted: %s\n",
            calls.startError.empty() ? "the OpenPGP program could not be started" : calls.startError.c_str());
    return 1;
  }
  std::string reason = calls.finishError.empty() ? qmTemporaryFileTrouble() : calls.finishError;
  fprintf(stderr, "quilmime: the decryption could not be finished: %s\n",
          reason.empty() ? "no reason given" : reason.c_str());
  return 1;
}

}  // namespace

// A text/plain message with an armored block: decrypted by the engine, the entity with the
// block replaced by its text written. -1 when the message is not one.
// Whether the message's top-level type is text/plain, told from its first 64 KiB (a
// header block longer than that is no plain-text message's).
static bool TopLevelIsPlainText(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return false;
  std::string head(65536, '\0');
  size_t read = fread(&head[0], 1, head.size(), file);
  fclose(file);
  head.resize(read);
  qmEntity top;
  std::string error;
  return qmParseEntity(head, &top, &error) && top.MediaType() == "text/plain";
}

// An inline armored text/plain message, decrypted whole (such a message is text, read into
// memory); -1 when the message is not one.
static int DecryptInline(const std::string& name, const std::string& path, qmResultWindow* window,
                         const std::string& spec) {
  if (!TopLevelIsPlainText(path)) return -1;
  std::string message;
  if (!qmReadMessage(path, &message)) return 2;
  std::string error;
  qmEntity top;
  if (!qmParseEntity(message, &top, &error) || top.MediaType() != "text/plain") return -1;
  qmInlineOutcome outcome;
  if (!qmReadInline(message, window, spec, &outcome) || !outcome.found || outcome.isSigned) return -1;
  if (outcome.status == "malformed") {
    fprintf(stderr, "quilmime: %s is malformed: %s; nothing was decrypted\n", name.c_str(), outcome.detail.c_str());
    return 2;
  }
  fprintf(stderr, "%s\n", outcome.detail.empty() ? (outcome.good ? "Decrypted" : "Not decrypted") : outcome.detail.c_str());
  if (!outcome.good) return 1;
  if (!outcome.whole) fprintf(stderr, "quilmime: only the armored block was encrypted, not the text around it\n");
  fwrite(outcome.entity.data(), 1, outcome.entity.size(), stdout);
  if (!qmFlushOutput()) return 1;
  return 0;
}

int qmCommandDecrypt(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  BufferedStderr bufferedStderr;
  std::string gnupgHome, path, spec;
  bool verbose = false;
  qmIncomingFlags flags;
  flags.verbose = &verbose;
  if (!qmParseIncomingArgs(args, kUsage, &gnupgHome, &path, flags)) return 2;
  qmMessageInput input;
  if (!input.Open(path)) return 2;
  path = input.Path();
  // The message is read as it is rendered, in pieces: it is never held whole.
  qmMessageSource message;
  if (!qmOpenMessage(path, &message)) return 2;
  message.name = input.Name();
  if (!qmSetUpCrypto(gnupgHome) || !qmFileUriSpec(path, &spec)) return 2;
  qmEngineCalls calls;
  qmResultWindow window;
  if (!qmWatchEngine(&calls) || !qmMakeResultWindow(&window)) return 2;
  int inlineCode = DecryptInline(input.Name(), path, &window, spec);
  if (inlineCode >= 0) return inlineCode;
  // The library's classes trace every hook to standard error; the command keeps those
  // lines from the user unless asked, while it renders.
  std::unique_ptr<qmQuietStderr> quiet(new qmQuietStderr(!verbose));
  if (!HookIntoRenderer()) {
    quiet.reset();
    fprintf(stderr, "quilmime: the decryptor could not be hooked into the MIME renderer\n");
    return 2;
  }

  // Kept until the result is known: a message that does not decrypt cleanly (an altered
  // one, say) shows none of its text.
  Plaintext plaintext;
  bool readFailed = false;
  nsresult rv = RenderFrom(message, Plaintext::Collect, &plaintext, spec, window.window, &readFailed);
  quiet.reset();
  if (readFailed) {
    fprintf(stderr, "quilmime: cannot read %s\n", message.name.c_str());
    return 2;
  }
  if (window.sink->Results().empty()) return ExplainMissingResult(input.Name(), path, calls, rv);

  bool good = NS_SUCCEEDED(rv);
  for (const qhCryptoResultSink::Result& result : window.sink->Results()) {
    bool decrypted = result.exitCode == 0 && (result.statusFlags & QP_STATUS_DECRYPTION_OKAY);
    std::string line = qmJoinTexts({&result.resultDetail2, &result.resultDetail1});
    fprintf(stderr, "%s\n", line.empty() ? (decrypted ? "Decrypted" : "Not decrypted") : line.c_str());
    if (!decrypted) qmPrintError(result);
    good = good && decrypted;
  }
  if (NS_FAILED(plaintext.Error())) {
    std::string reason = qmTemporaryFileTrouble();
    fprintf(stderr, "quilmime: the decrypted text could not be held: %s\n",
            reason.empty() ? "the temporary directory is full or cannot be written" : reason.c_str());
    return 1;
  }
  if (!good) {
    if (!plaintext.Empty()) fprintf(stderr, "quilmime: the decrypted text is withheld\n");
    return 1;
  }
  bool written = plaintext.WriteTo(stdout);
  if (!qmFlushOutput()) return 1;
  if (!written) {
    fprintf(stderr, "quilmime: cannot write the output: its held copy could not be read back\n");
    return 1;
  }
  return 0;
}
