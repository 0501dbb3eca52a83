// nsQuilMsgComposeOutput: the listener that the compose hook hands to the crypto engine
// for the OpenPGP program's output, in front of the hook's MIME writer. It keeps the
// writer's first failure, so that a full disk is not lost on the reader thread, and after
// a failure reads and drops the rest of the output, so that the program runs to its end
// and the reader thread can be joined. In the signed form the hook is still writing the
// clear copy through the same writer while the program runs; the program may answer only
// after HandOver (its input complete), and output that comes earlier fails the send
// instead of landing inside the copy. In the inline form of a base64 or quoted-printable
// entity the output is encoded the way the entity's header says: its line breaks made
// CR LF, it goes through the hook's transfer encoder, which writes into the writer. Its
// listener calls come on the transport's reader thread; HandOver and FirstError are
// called on the main thread, and the encoder is the hook's again once it has joined that
// thread.
#ifndef QUILMIME_PGPMIME_NSQUILMSGCOMPOSEOUTPUT_H
#define QUILMIME_PGPMIME_NSQUILMSGCOMPOSEOUTPUT_H

#include <atomic>

#include "mime/TransferCodec.h"
#include "nsCOMPtr.h"
#include "nsIRequest.h"

class nsQuilMsgComposeOutput final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // waitForHandOver: the program's output may not reach writer before HandOver.
  // encoder (not owned; null for none): the output goes through it, which writes into
  // writer, instead of straight to writer.
  nsQuilMsgComposeOutput(nsIStreamListener* writer, PRBool waitForHandOver, TransferEncoder* encoder = nullptr);

  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

  // The hook has written all it writes before the program's output: from now on that
  // output goes to the writer. Everything the hook wrote before this call happens before
  // the writer sees the program's first byte.
  void HandOver();
  // The first failure: the writer's, or NS_ERROR_UNEXPECTED for output that came before
  // HandOver. NS_OK while there was none.
  nsresult FirstError() const { return mFirstError.load(); }

 private:
  ~nsQuilMsgComposeOutput();
  void Keep(nsresult rv);
  nsresult Encode(nsIInputStream* stream, PRUint32 count);

  nsCOMPtr<nsIStreamListener> mWriter;
  TransferEncoder* const mEncoder;
  LineBreakCanonicalizer mLineBreaks = {};  // of the output in front of mEncoder
  std::atomic<bool> mHandedOver;
  std::atomic<nsresult> mFirstError{NS_OK};
};

#endif
