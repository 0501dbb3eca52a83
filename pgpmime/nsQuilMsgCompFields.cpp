/*
 * Holds one message's OpenPGP choices between the code that sets them and nsQuilMsgCompose, which
 * reads them when the send begins. Flag words are plain assignments, while strings go through
 * CopyText in both directions, so a failed copy comes back as an nsresult. The S/MIME calls keep
 * no state here: they pass to the object held in mSmimeCompFields, so Init must come before them.
 */
#include "pgpmime/nsQuilMsgCompFields.h"

#include <exception>

#include "nsNoThrow.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsQuilMsgCompFields");

// A copy that cannot be had is told as NS_ERROR_OUT_OF_MEMORY; no exception leaves the
// record. The string copied into keeps its old value then.
nsresult CopyText(nsACString& to, const nsACString& from) {
  return NS_NoThrow([&]() -> nsresult {
    to.Assign(from);
    return NS_OK;
  });
}
}  // namespace

// Both bases derive from nsISupports, so a direct cast would be ambiguous; going through
// nsIQuilMsgCompFields gives one fixed identity pointer. nsQuilMsgCompose relies on this table to
// find the record behind the compose fields' security info.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMsgCompFields, NS_QI_ENTRY(nsQuilMsgCompFields, nsIQuilMsgCompFields),
                                   NS_QI_ENTRY(nsQuilMsgCompFields, nsIMsgSMIMECompFields),
                                   NS_QI_ENTRY_VIA(nsQuilMsgCompFields, nsISupports, nsIQuilMsgCompFields))

nsQuilMsgCompFields::nsQuilMsgCompFields() { sLog.Ctor(this); }

nsQuilMsgCompFields::~nsQuilMsgCompFields() { sLog.Dtor(this); }

NS_IMETHODIMP nsQuilMsgCompFields::Init(nsIMsgSMIMECompFields* smimeCompFields) {
  QM_DEBUG(sLog, "Init", "smimeCompFields=%p\n", (void*)smimeCompFields);
  // The nsCOMPtr takes a reference and drops that of an earlier object. Null is accepted here and
  // only shows as an error in the four forwarding methods.
  mSmimeCompFields = smimeCompFields;
  return NS_OK;
}

// The flag words are read and written on every send; they are not traced.
NS_IMETHODIMP nsQuilMsgCompFields::GetEngineFlags(PRUint32* engineFlags) {
  if (!engineFlags) return NS_ERROR_NULL_POINTER;
  *engineFlags = mEngineFlags;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompFields::SetEngineFlags(PRUint32 engineFlags) {
  mEngineFlags = engineFlags;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompFields::GetSendFlags(PRUint32* sendFlags) {
  if (!sendFlags) return NS_ERROR_NULL_POINTER;
  *sendFlags = mSendFlags;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompFields::SetSendFlags(PRUint32 sendFlags) {
  // Stored unchecked. With neither QP_SEND_SIGNED nor QP_SEND_ENCRYPTED set, nsQuilMsgCompose asks
  // for no OpenPGP encapsulation. It copies the word when it begins, so a later change misses that
  // message.
  mSendFlags = sendFlags;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMsgCompFields::GetSenderEmailAddr(nsACString& senderEmailAddr) {
  QM_DEBUG(sLog, "GetSenderEmailAddr", "\n");
  return CopyText(senderEmailAddr, mSenderEmailAddr);
}

NS_IMETHODIMP nsQuilMsgCompFields::SetSenderEmailAddr(const nsACString& senderEmailAddr) {
  QM_DEBUG(sLog, "SetSenderEmailAddr", "%s\n", senderEmailAddr.get());
  return CopyText(mSenderEmailAddr, senderEmailAddr);
}

NS_IMETHODIMP nsQuilMsgCompFields::GetRecipients(nsACString& recipients) {
  QM_DEBUG(sLog, "GetRecipients", "\n");
  return CopyText(recipients, mRecipients);
}

NS_IMETHODIMP nsQuilMsgCompFields::SetRecipients(const nsACString& recipients) {
  QM_DEBUG(sLog, "SetRecipients", "%s\n", recipients.get());
  return CopyText(mRecipients, recipients);
}

NS_IMETHODIMP nsQuilMsgCompFields::GetHashAlgorithm(nsACString& hashAlgorithm) {
  QM_DEBUG(sLog, "GetHashAlgorithm", "\n");
  // Empty until set; nsQuilMsgCompose then replaces it with "sha256" in its own copy, leaving this
  // record unchanged.
  return CopyText(hashAlgorithm, mHashAlgorithm);
}

NS_IMETHODIMP nsQuilMsgCompFields::SetHashAlgorithm(const nsACString& hashAlgorithm) {
  QM_DEBUG(sLog, "SetHashAlgorithm", "%s\n", hashAlgorithm.get());
  return CopyText(mHashAlgorithm, hashAlgorithm);
}

NS_IMETHODIMP nsQuilMsgCompFields::GetSignMessage(PRBool* signMessage) {
  QM_DEBUG(sLog, "GetSignMessage", "\n");
  // Guards only the forwarding target; the out pointer is passed on unchecked.
  if (!mSmimeCompFields) return NS_ERROR_NULL_POINTER;
  return mSmimeCompFields->GetSignMessage(signMessage);
}

NS_IMETHODIMP nsQuilMsgCompFields::SetSignMessage(PRBool signMessage) {
  QM_DEBUG(sLog, "SetSignMessage", "%d\n", (int)signMessage);
  if (!mSmimeCompFields) return NS_ERROR_NULL_POINTER;
  // mSendFlags stays as it was: the S/MIME choice and the OpenPGP one are kept apart.
  return mSmimeCompFields->SetSignMessage(signMessage);
}

NS_IMETHODIMP nsQuilMsgCompFields::GetRequireEncryptMessage(PRBool* requireEncrypt) {
  QM_DEBUG(sLog, "GetRequireEncryptMessage", "\n");
  if (!mSmimeCompFields) return NS_ERROR_NULL_POINTER;
  return mSmimeCompFields->GetRequireEncryptMessage(requireEncrypt);
}

NS_IMETHODIMP nsQuilMsgCompFields::SetRequireEncryptMessage(PRBool requireEncrypt) {
  QM_DEBUG(sLog, "SetRequireEncryptMessage", "%d\n", (int)requireEncrypt);
  if (!mSmimeCompFields) return NS_ERROR_NULL_POINTER;
  return mSmimeCompFields->SetRequireEncryptMessage(requireEncrypt);
}
