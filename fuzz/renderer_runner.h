// The host's renderer on any message, for the renderer fuzz targets: qhMimeRenderer and
// the host's MIME classes, with the library's content-type handlers hooked in or not (the
// choice is the target's, once: a registered handler stays). The first byte picks the
// output format (bit 0: decrypt, else display) and whether the message is given as a
// mail URL (bit 1); the rest is the message. What must hold for any message:
// - the result and the output are the same however the message is cut into writes;
// - with the handlers, every program the decryptor starts is ended, one at a time;
// - nothing is left in the temporary directory.
// Messages are capped at kMaxMessage bytes: the renderer's cost grows with the square of
// the nesting depth, and one-byte writes of a large deep message outlast any bound.
#ifndef QUILMIME_FUZZ_RENDERER_RUNNER_H
#define QUILMIME_FUZZ_RENDERER_RUNNER_H

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_engine.h"
#include "host/qhHostComponents.h"
#include "host/qhMimeRenderer.h"
#include "pgpmime/nsIQuilMimeService.h"
#include "pgpmime/nsQuilContentHandler.h"

namespace fuzz {

const size_t kMaxMessage = 16384;

struct Rendered {
  nsresult rv = NS_ERROR_NOT_INITIALIZED;
  std::string output;
  bool operator==(const Rendered& o) const { return rv == o.rv && output == o.output; }
};

inline int CollectRendered(const char* buffer, PRInt32 size, void* closure) {
  FUZZ_CHECK(size >= 0 && (size == 0 || buffer), "output pieces are bytes");
  static_cast<std::string*>(closure)->append(buffer, (size_t)size);
  return 0;
}

// The host's MIME classes (and the content handler's) trace to the stderr stream; it is
// pointed at /dev/null while a message renders. The sanitizers and libFuzzer write to the
// descriptor and are not affected.
class QuietStderr {
 public:
  QuietStderr() : mReal(stderr) {
    static FILE* const sNowhere = std::fopen("/dev/null", "w");
    FUZZ_CHECK(sNowhere, "/dev/null");
    stderr = sNowhere;
  }
  ~QuietStderr() { stderr = mReal; }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  FILE* const mReal;
};

inline Rendered Render(MimeOutputFormat format, const std::string& message, bool asMailUrl,
                       const std::vector<size_t>& pieces) {
  EchoEngine* engine = TheEngine();
  engine->Reset();
  Rendered rendered;
  {
    QuietStderr quiet;
    qhMimeRenderer renderer;
    rendered.rv = renderer.Begin(format, CollectRendered, &rendered.output,
                                 nsCString(asMailUrl ? "mailbox:///fuzz/Inbox?number=1" : ""), nullptr);
    if (NS_SUCCEEDED(rendered.rv)) {
      size_t at = 0;
      for (size_t length : pieces) {
        nsresult rv = renderer.Write(message.data() + at, (PRUint32)length);
        if (NS_FAILED(rv) && NS_SUCCEEDED(rendered.rv)) rendered.rv = rv;
        at += length;
      }
      nsresult rv = renderer.End();
      if (NS_SUCCEEDED(rendered.rv)) rendered.rv = rv;
    }
  }
  RunUntilIdle();
  FUZZ_CHECK(!engine->transport || engine->transport->terminated || engine->transport->joined,
             "every program is ended");
  FUZZ_CHECK(engine->finishes <= engine->starts, "a program is finished at most once");
  engine->Reset();
  return rendered;
}

// Registers the host's components; with handlers, also makes the library's MIME service
// and renders the dummy message, as a host does once, so that the library's class
// renders multipart/encrypted parts, decrypting them with the echo engine.
inline void StartRenderer(bool withHandlers) {
  StartPlatform();
  FUZZ_CHECK(NS_SUCCEEDED(QH_RegisterHostComponents()), "the host's components");
  TheEngine()->allowedStarts = 1 << 30;
  if (!withHandlers) return;
  nsCOMPtr<nsIQuilMimeService> service = do_GetService(NS_QUILMIMESERVICE_CONTRACTID);
  FUZZ_CHECK(service, "the MIME service");
  {
    QuietStderr quiet;
    FUZZ_CHECK(NS_SUCCEEDED(QH_RenderDummyMessage(QUILPOST_DUMMY_CONTENT_TYPE)), "the dummy message renders");
  }
  PRBool initialized = PR_FALSE;
  FUZZ_CHECK(NS_SUCCEEDED(service->GetInitialized(&initialized)) && initialized, "the handlers are hooked in");
}

inline int RenderOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size - 1 > kMaxMessage) return 0;
  MimeOutputFormat format = (data[0] & 1) ? MimeOutputDecrypt : MimeOutputDisplay;
  bool asMailUrl = (data[0] & 2) != 0;
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::vector<std::vector<size_t>> plans = Plans(data + 1, size - 1);
  const Rendered whole = Render(format, message, asMailUrl, plans[0]);
  for (size_t i = 1; i < plans.size(); ++i)
    FUZZ_CHECK(Render(format, message, asMailUrl, plans[i]) == whole, "the same render however the message is cut");
  FUZZ_CHECK(TempEntries().empty(), "nothing is left in the temporary directory");
  return 0;
}

}  // namespace fuzz

#endif
