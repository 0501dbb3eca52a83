// nsQuilMimeWriter: writes bytes into one of the host's output file streams, optionally
// turning every line break (CR LF, lone LF, lone CR) into CR LF, also across writes, and
// counts what the stream accepted. Called from the main thread (direct writes) or from a
// transport's reader thread (stream deliveries); the caller keeps the two apart, so
// nothing is locked.
#ifndef QUILMIME_MIME_NSQUILMIMEWRITER_H
#define QUILMIME_MIME_NSQUILMIMEWRITER_H

#include "mime/nsIQuilMimeWriter.h"

class nsQuilMimeWriter final : public nsIQuilMimeWriter {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsQuilMimeWriter();

  // nsIRequestObserver, nsIStreamListener
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

  // nsIQuilMimeWriter
  NS_IMETHOD Init(nsOutputFileStream* stream, PRBool forceCRLF) override;
  NS_IMETHOD Write(const char* bytes, PRUint32 count) override;
  NS_IMETHOD GetBytesWritten(PRUint32* bytesWritten) override;
  NS_IMETHOD Close() override;

 private:
  virtual ~nsQuilMimeWriter();

  // Writes all count bytes to the stream, in as many stream writes as it takes.
  nsresult WriteStream(const char* bytes, PRUint32 count);
  // Gathers the converted bytes of one Write (defined beside Write).
  class CRLFStaging;

  nsOutputFileStream* mStream = nullptr;  // not owned
  PRBool mForceCRLF = PR_FALSE;
  PRBool mClosed = PR_FALSE;
  PRBool mLastWasCR = PR_FALSE;
  PRUint32 mBytesWritten = 0;
};

#endif
