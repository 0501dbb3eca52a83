// qhMimeRenderer: the host's message display over its MIME library.
#include "host/qhMimeRenderer.h"

#include "host/qhMessageChannel.h"
#include "host/qhMimeClasses.h"
#include "host/qhMsgMailNewsUrl.h"
#include "nsNoThrow.h"
#include "qmLog.h"

// Drives one message at a time through the host's part classes: Begin sets up the options, stream
// data and root message part, Write feeds it bytes, and End closes and frees it. mFailed is a
// latch they share: once a hook fails, Write passes nothing more on and End runs the closing hooks
// as aborted. The root part is given a pointer to the renderer's own options, so it must not
// outlive the renderer; the destructor ends a render that is still running.
static const qmLog sLog("qhMimeRenderer");

namespace {

int DropOutput(const char*, PRInt32, void*) { return 0; }

// Writes are cut to this size so that a piece's length fits the hooks' signed 32 bits.
const PRUint32 kMaxPiece = 1u << 30;

// Runs a hook of the message; the host's own parsing may run out of memory in a string or
// a container, which fails the render like a failing hook (*outOfMemory says so).
template <typename Hook>
int RunHook(bool* outOfMemory, Hook&& hook) {
  // An exception of whatever type is reported as out of memory and turned into -1, so callers test
  // one negative result for both kinds of failure.
  try {
    return hook();
  } catch (...) {
    *outOfMemory = true;
    return -1;
  }
}

}  // namespace

qhMimeRenderer::qhMimeRenderer() : mOptions{MimeOutputDisplay, nullptr, DropOutput, nullptr}, mStreamData{nullptr} {}

qhMimeRenderer::~qhMimeRenderer() {
  if (mMessage) End(PR_TRUE);
}

nsresult qhMimeRenderer::Begin(MimeOutputFormat format, MimeOutputFn output, void* outputClosure,
                               const nsACString& uriSpec, nsIMsgWindow* window) {
  if (mMessage) return NS_ERROR_ALREADY_INITIALIZED;
  // The options are rebuilt for each message, so nothing carries over; stream_data stays null
  // unless a URI is given below.
  mOptions = MimeDisplayOptions{format, nullptr, output ? output : DropOutput, output ? outputClosure : nullptr};
  mStreamData.channel = nullptr;
  mChannel = nullptr;
  mFailed = false;
  if (!uriSpec.IsEmpty()) {
    nsCOMPtr<qhMsgMailNewsUrl> url = new (std::nothrow) qhMsgMailNewsUrl();
    if (!url) return NS_ERROR_OUT_OF_MEMORY;
    // Returning here leaves mMessage null: no render has started, and Begin may be called again.
    nsresult rv = url->SetSpec(uriSpec);
    if (NS_FAILED(rv)) return rv;
    url->SetMsgWindow(window);
    mChannel = new (std::nothrow) qhMessageChannel(url);
    if (!mChannel) return NS_ERROR_OUT_OF_MEMORY;
    mChannel->SetPending(PR_TRUE);
    mStreamData.channel = mChannel.get();
    mOptions.stream_data = &mStreamData;
  }
  mMessage = qhMimeNew(&mimeMessageClass.object, nullptr, &mOptions);
  if (!mMessage) {
    mChannel = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  QM_DEBUG(sLog, "Begin", "uri=%s format=%d\n", uriSpec.get(), (int)format);
  bool outOfMemory = false;
  // A failed first hook still leaves mMessage set, so the caller has to call End before the next
  // Begin.
  if (RunHook(&outOfMemory, [&] { return mMessage->clazz->parse_begin(mMessage); }) < 0) mFailed = true;
  return outOfMemory ? NS_ERROR_OUT_OF_MEMORY : mFailed ? Failure() : NS_OK;
}

nsresult qhMimeRenderer::Failure() const {
  // The refusal is read from the root part, so this must run while mMessage is still alive.
  nsresult refusal = qhMimeRefusal(mMessage);
  return NS_FAILED(refusal) ? refusal : NS_ERROR_FAILURE;
}

nsresult qhMimeRenderer::Write(const char* data, PRUint32 length) {
  if (!mMessage) return NS_ERROR_NOT_INITIALIZED;
  if (!data && length > 0) return NS_ERROR_NULL_POINTER;
  bool outOfMemory = false;
  while (!mFailed && length > 0) {
    // A length of 3,000,000,000 goes out as two pieces of 1,073,741,824 and one of 852,516,352.
    PRUint32 piece = length < kMaxPiece ? length : kMaxPiece;
    if (RunHook(&outOfMemory, [&] { return mMessage->clazz->parse_buffer(data, (PRInt32)piece, mMessage); }) < 0)
      mFailed = true;
    data += piece;
    length -= piece;
  }
  return outOfMemory ? NS_ERROR_OUT_OF_MEMORY : mFailed ? Failure() : NS_OK;
}

nsresult qhMimeRenderer::End(PRBool abort) {
  if (!mMessage) return NS_ERROR_NOT_INITIALIZED;
  bool outOfMemory = false;
  PRBool ending = (abort || mFailed) ? PR_TRUE : PR_FALSE;
  if (RunHook(&outOfMemory, [&] { return qhMimeEndPart(mMessage, ending); }) < 0) mFailed = true;
  // The result is worked out before the part is freed, because Failure reads it.
  nsresult failure = outOfMemory ? NS_ERROR_OUT_OF_MEMORY : mFailed ? Failure() : NS_OK;
  qhMimeFree(mMessage);
  mMessage = nullptr;
  // The channel stops being pending only after the closing hooks have run and the parts are gone.
  if (mChannel) mChannel->SetPending(PR_FALSE);
  mChannel = nullptr;
  mStreamData.channel = nullptr;
  QM_DEBUG(sLog, "End", "abort=%d failed=%d\n", (int)abort, (int)mFailed);
  return failure;
}

nsresult qhMimeRenderer::Render(MimeOutputFormat format, const char* data, PRUint32 length, MimeOutputFn output,
                                void* outputClosure, const nsACString& uriSpec, nsIMsgWindow* window) {
  qhMimeRenderer renderer;
  nsresult rv = renderer.Begin(format, output, outputClosure, uriSpec, window);
  // Out of memory can also come from the first hook, when the root part already exists; the
  // renderer's destructor then ends it as aborted.
  if (rv == NS_ERROR_ALREADY_INITIALIZED || rv == NS_ERROR_MALFORMED_URI || rv == NS_ERROR_OUT_OF_MEMORY) return rv;
  nsresult writeRv = renderer.Write(data, length);
  nsresult endRv = renderer.End(PR_FALSE);
  // The earliest failure wins: Begin's result, then Write's, then End's.
  if (NS_FAILED(rv)) return rv;
  return NS_FAILED(writeRv) ? writeRv : endRv;
}

nsresult QH_RenderDummyMessage(const char* dummyType) {
  return NS_NoThrow([&]() -> nsresult {
    if (!dummyType || !*dummyType) return NS_ERROR_INVALID_ARG;
    nsCString message(
        "Content-Type: multipart/mixed; boundary=\"qh-dummy-boundary\"\r\n"
        "\r\n"
        "--qh-dummy-boundary\r\n"
        "Content-Type: " QH_SMIME_CONTENT_TYPE "\r\n"
        "\r\n"
        "--qh-dummy-boundary\r\n"
        "Content-Type: ");
    message.Append(dummyType);
    message.Append(
        "\r\n"
        "\r\n"
        "--qh-dummy-boundary--\r\n");
    return qhMimeRenderer::Render(MimeOutputDisplay, message.get(), message.Length(), nullptr, nullptr, nsCString(),
                                  nullptr);
  });
}
