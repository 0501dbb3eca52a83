#include "pgpmime/nsQuilMsgComposeOutput.h"

#include "qmLog.h"

namespace {
const qmLog sLog("nsQuilMsgComposeOutput");

// Reads and drops up to count bytes of stream (everything it has now when count is 0).
void Drain(nsIInputStream* stream, PRUint32 count) {
  char buffer[1024];
  for (;;) {
    PRUint32 want = sizeof buffer;
    if (count) {
      want = count < want ? count : want;
    } else {
      PRUint32 available = 0;
      if (NS_FAILED(stream->Available(&available)) || available == 0) return;
      want = available < want ? available : want;
    }
    PRUint32 got = 0;
    if (NS_FAILED(stream->Read(buffer, want, &got)) || got == 0) return;
    if (count) {
      count -= got;
      if (!count) return;
    }
  }
}
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMsgComposeOutput, NS_QI_ENTRY(nsQuilMsgComposeOutput, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(nsQuilMsgComposeOutput, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(nsQuilMsgComposeOutput, nsISupports, nsIStreamListener))

nsQuilMsgComposeOutput::nsQuilMsgComposeOutput(nsIStreamListener* writer, PRBool waitForHandOver,
                                               TransferEncoder* encoder)
    : mWriter(writer), mEncoder(encoder), mHandedOver(!waitForHandOver) {
  sLog.Ctor(this);
}

nsQuilMsgComposeOutput::~nsQuilMsgComposeOutput() { sLog.Dtor(this); }

void nsQuilMsgComposeOutput::HandOver() {
  QM_DEBUG(sLog, "HandOver", "\n");
  mHandedOver.store(true, std::memory_order_release);
}

void nsQuilMsgComposeOutput::Keep(nsresult rv) {
  nsresult none = NS_OK;
  if (mFirstError.compare_exchange_strong(none, rv)) QM_DEBUG(sLog, "Keep", "first error %x\n", rv);
}

NS_IMETHODIMP nsQuilMsgComposeOutput::OnStartRequest(nsIRequest* request, nsISupports* context) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  nsresult rv = mWriter->OnStartRequest(request, context);
  if (NS_FAILED(rv)) Keep(rv);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgComposeOutput::OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  nsresult rv = mWriter->OnStopRequest(request, context, status);
  if (NS_FAILED(rv)) Keep(rv);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgComposeOutput::OnDataAvailable(nsIRequest* request, nsISupports* context,
                                                      nsIInputStream* stream, PRUint32 offset, PRUint32 count) {
  QM_DEBUG(sLog, "OnDataAvailable", "count=%u\n", count);
  if (!stream) return NS_ERROR_NULL_POINTER;
  if (!mHandedOver.load(std::memory_order_acquire)) {
    // The program answered before it had all of its input: its bytes cannot go into the
    // message while the hook is still writing there.
    QM_DEBUG(sLog, "OnDataAvailable", "output before the input ended\n");
    Keep(NS_ERROR_UNEXPECTED);
  }
  if (NS_FAILED(mFirstError.load())) {
    Drain(stream, count);
    return NS_OK;
  }
  nsresult rv = mEncoder ? Encode(stream, count) : mWriter->OnDataAvailable(request, context, stream, offset, count);
  if (NS_FAILED(rv)) {
    // The writer stopped part way: what it left unread is dropped, here and from now on.
    Keep(rv);
    Drain(stream, 0);
  }
  return NS_OK;
}

// Reads count bytes of the program's output and encodes them, as text: line breaks are
// made CR LF first, as RFC 2045 asks before text is put into base64.
nsresult nsQuilMsgComposeOutput::Encode(nsIInputStream* stream, PRUint32 count) {
  char buffer[1024];
  char text[2 * sizeof buffer];
  while (count > 0) {
    PRUint32 want = count < sizeof buffer ? count : sizeof buffer, got = 0;
    nsresult rv = stream->Read(buffer, want, &got);
    if (NS_FAILED(rv)) return rv;
    if (got == 0) break;
    if (got > want) got = want;
    count -= got;
    PRUint32 length = LineBreakCanonicalizer_Convert(&mLineBreaks, buffer, got, text);
    PRInt32 status = TransferEncoder_Write(mEncoder, text, (PRInt32)length);
    // The encoder hands back its callback's status: the writer's result code.
    if (status < 0) return (nsresult)status;
  }
  return NS_OK;
}
