// nsStdinWriter: copies a stream into a child's standard input on an unjoinable thread of
// its own. Made and started on the caller's thread; after that only the copy thread
// touches it, and the thread's reference keeps it alive until the copy ends.
#ifndef QUILMIME_IPC_NSSTDINWRITER_H
#define QUILMIME_IPC_NSSTDINWRITER_H

#include "ipc/interfaces/nsIStdinWriter.h"
#include "nsCOMPtr.h"
#include "nsIRunnable.h"

class nsStdinWriter final : public nsIStdinWriter, public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsStdinWriter();

  NS_IMETHOD WriteFromStream(nsIInputStream* inputStream, PRUint32 count, PRFileDesc* pipe,
                             PRBool closeAfterWrite) override;
  NS_IMETHOD Run() override;

 private:
  ~nsStdinWriter() override;

  nsCOMPtr<nsIInputStream> mInputStream;
  PRUint32 mCount = 0;
  PRFileDesc* mPipe = nullptr;
  bool mCloseAfterWrite = false;
  // A borrowed handle is copied (dup) for the copy's life, so that its owner may close
  // it meanwhile without the copy writing into a descriptor that has been reused.
  bool mOwnsCopy = false;
};

#endif
