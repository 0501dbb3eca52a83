// qhSMIMEComposeSecure: the S/MIME compose-security stand-in and its call journal.
#include "host/qhSMIMEComposeSecure.h"
#include "nsNoThrow.h"

#include "nsCOMPtr.h"
#include "nsIMsgCompFields.h"
#include "nsIMsgSMIMECompFields.h"

namespace {

// Holds the one journal shared by every instance: the component methods append to it, Journal
// exposes it read-only and ClearJournal empties it. As a function-local static it is built on
// first use.
std::vector<qhSMIMECall>& JournalStorage() {
  static std::vector<qhSMIMECall> journal;
  return journal;
}

// Shared by all instances, like the journal. Begin, Write and Finish return it after recording;
// RequiresCryptoEncapsulation does not consult it, so a configured failure leaves that answer
// unchanged.
nsresult gResult = NS_OK;

// True when the security information of fields asks for S/MIME signing or encryption.
bool AsksForSMIME(nsIMsgCompFields* fields) {
  if (!fields) return false;
  nsCOMPtr<nsISupports> securityInfo;
  // A failed getter and absent security information both count as no request for S/MIME, not as an
  // error.
  if (NS_FAILED(fields->GetSecurityInfo(getter_AddRefs(securityInfo))) || !securityInfo) return false;
  nsCOMPtr<nsIMsgSMIMECompFields> smime = do_QueryInterface(securityInfo.get());
  if (!smime) return false;
  PRBool sign = PR_FALSE;
  PRBool encrypt = PR_FALSE;
  // Resets the flag in case the getter wrote to it before failing. The two flags are judged
  // separately: if signing cannot be read but encryption reads PR_TRUE, the result is true.
  if (NS_FAILED(smime->GetSignMessage(&sign))) sign = PR_FALSE;
  if (NS_FAILED(smime->GetRequireEncryptMessage(&encrypt))) encrypt = PR_FALSE;
  return sign || encrypt;
}

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(qhSMIMEComposeSecure, nsIMsgComposeSecure)

NS_IMETHODIMP qhSMIMEComposeSecure::RequiresCryptoEncapsulation(nsIMsgIdentity* identity, nsIMsgCompFields* fields,
                                                                PRBool* result) {
  return NS_NoThrow([&]() -> nsresult {
    qhSMIMECall call;
    call.method = qhSMIMECall::kRequires;
    call.instance = this;
    call.identity = identity;
    call.fields = fields;
    // Recorded before the null check, so a call with a null result pointer still appears in the
    // journal.
    JournalStorage().push_back(call);
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = AsksForSMIME(fields) ? PR_TRUE : PR_FALSE;
    return NS_OK;
  });
}

NS_IMETHODIMP qhSMIMEComposeSecure::BeginCryptoEncapsulation(nsOutputFileStream* stream, const char* recipients,
                                                             nsIMsgCompFields* fields, nsIMsgIdentity* identity,
                                                             nsIMsgSendReport* report, PRBool saveOnly) {
  return NS_NoThrow([&]() -> nsresult {
    qhSMIMECall call;
    call.method = qhSMIMECall::kBegin;
    call.instance = this;
    call.stream = stream;
    call.recipients.Assign(recipients);
    call.fields = fields;
    call.identity = identity;
    call.report = report;
    call.saveOnly = saveOnly;
    JournalStorage().push_back(call);
    return gResult;
  });
}

NS_IMETHODIMP qhSMIMEComposeSecure::FinishCryptoEncapsulation(PRBool abort, nsIMsgSendReport* report) {
  return NS_NoThrow([&]() -> nsresult {
    qhSMIMECall call;
    call.method = qhSMIMECall::kFinish;
    call.instance = this;
    call.abort = abort;
    call.report = report;
    JournalStorage().push_back(call);
    return gResult;
  });
}

NS_IMETHODIMP qhSMIMEComposeSecure::MimeCryptoWriteBlock(const char* buffer, PRInt32 length) {
  return NS_NoThrow([&]() -> nsresult {
    // Rejected blocks return before the journal is touched. This check must also precede the cast
    // below: -1 as PRUint32 would be 4294967295 bytes. A null buffer with length 0 passes both
    // checks.
    if (length < 0) return NS_ERROR_INVALID_ARG;
    if (!buffer && length > 0) return NS_ERROR_NULL_POINTER;
    qhSMIMECall call;
    call.method = qhSMIMECall::kWrite;
    call.instance = this;
    call.block.Assign(buffer, (PRUint32)length);
    JournalStorage().push_back(call);
    return gResult;
  });
}

const std::vector<qhSMIMECall>& qhSMIMEComposeSecure::Journal() { return JournalStorage(); }

void qhSMIMEComposeSecure::ClearJournal() {
  JournalStorage().clear();
  // Without this reset, a failure configured for one test would carry over into the next.
  gResult = NS_OK;
}

void qhSMIMEComposeSecure::SetResult(nsresult result) { gResult = result; }
