// qhSMIMEComposeSecure: the host's own S/MIME compose-security component stand-in
// (nsIMsgComposeSecure, created by NS_MSGSMIMECOMPOSESECURE_CID). It asks to encapsulate
// a message whose security information has S/MIME fields that ask for signing or
// encryption, and records every call it receives, with its arguments, in one process-wide
// journal, so that a test can check what a hook in front of it forwarded. It writes
// nothing to the stream. Main thread only (the journal is not locked).
#ifndef QUILMIME_HOST_QHSMIMECOMPOSESECURE_H
#define QUILMIME_HOST_QHSMIMECOMPOSESECURE_H

#include <vector>

#include "nsIMsgComposeSecure.h"
#include "nsString.h"

// One recorded call. The pointers are kept for comparison only (the objects are not held
// and may be gone): instance is the component that was called.
struct qhSMIMECall {
  enum Method { kRequires, kBegin, kWrite, kFinish };
  Method method = kRequires;
  const void* instance = nullptr;
  const void* identity = nullptr;  // kRequires, kBegin
  const void* fields = nullptr;    // kRequires, kBegin
  const void* stream = nullptr;    // kBegin
  const void* report = nullptr;    // kBegin, kFinish
  nsCString recipients;            // kBegin ("" for null)
  PRBool saveOnly = PR_FALSE;      // kBegin
  nsCString block;                 // kWrite: the bytes given
  PRBool abort = PR_FALSE;         // kFinish
};

class qhSMIMEComposeSecure final : public nsIMsgComposeSecure {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  // *result: true when the fields' security information answers nsIMsgSMIMECompFields
  // and asks for signing or for encryption. A getter of those fields that fails counts
  // as "not asked" (a record that forwards to S/MIME fields it does not have), so the
  // answer is false and the result NS_OK. NS_ERROR_NULL_POINTER for a null result.
  NS_IMETHOD RequiresCryptoEncapsulation(nsIMsgIdentity* identity, nsIMsgCompFields* fields,
                                         PRBool* result) override;
  // Begin, Write and Finish record their arguments and return the configured result
  // (NS_OK unless SetResult says otherwise). Write with a negative length gives
  // NS_ERROR_INVALID_ARG, with a null buffer and a length NS_ERROR_NULL_POINTER.
  NS_IMETHOD BeginCryptoEncapsulation(nsOutputFileStream* stream, const char* recipients,
                                      nsIMsgCompFields* fields, nsIMsgIdentity* identity,
                                      nsIMsgSendReport* report, PRBool saveOnly) override;
  NS_IMETHOD FinishCryptoEncapsulation(PRBool abort, nsIMsgSendReport* report) override;
  NS_IMETHOD MimeCryptoWriteBlock(const char* buffer, PRInt32 length) override;

  // The journal of every instance's calls, oldest first.
  static const std::vector<qhSMIMECall>& Journal();
  // Empties the journal and puts the configured result back to NS_OK.
  static void ClearJournal();
  // What Begin, Write and Finish return from now on.
  static void SetResult(nsresult result);

 private:
  ~qhSMIMEComposeSecure() = default;
};

#endif
