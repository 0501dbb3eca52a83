// nsQuilMsgCompFields: the per-message OpenPGP record (two flag words, sender, recipients,
// hash algorithm). Its second face forwards the host's S/MIME fields interface to the
// object given to Init, so the host's S/MIME code keeps working when this record is the
// compose fields' security information. Main thread only; nothing is locked.
#ifndef QUILMIME_PGPMIME_NSQUILMSGCOMPFIELDS_H
#define QUILMIME_PGPMIME_NSQUILMSGCOMPFIELDS_H

#include "nsCOMPtr.h"
#include "nsIMsgSMIMECompFields.h"
#include "pgpmime/nsIQuilMsgCompFields.h"

class nsQuilMsgCompFields : public nsIQuilMsgCompFields, public nsIMsgSMIMECompFields {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsQuilMsgCompFields();

  // nsIQuilMsgCompFields
  NS_IMETHOD Init(nsIMsgSMIMECompFields* smimeCompFields) override;
  NS_IMETHOD GetEngineFlags(PRUint32* engineFlags) override;
  NS_IMETHOD SetEngineFlags(PRUint32 engineFlags) override;
  NS_IMETHOD GetSendFlags(PRUint32* sendFlags) override;
  NS_IMETHOD SetSendFlags(PRUint32 sendFlags) override;
  NS_IMETHOD GetSenderEmailAddr(nsACString& senderEmailAddr) override;
  NS_IMETHOD SetSenderEmailAddr(const nsACString& senderEmailAddr) override;
  NS_IMETHOD GetRecipients(nsACString& recipients) override;
  NS_IMETHOD SetRecipients(const nsACString& recipients) override;
  NS_IMETHOD GetHashAlgorithm(nsACString& hashAlgorithm) override;
  NS_IMETHOD SetHashAlgorithm(const nsACString& hashAlgorithm) override;

  // nsIMsgSMIMECompFields: each forwards to the object given to Init, or gives
  // NS_ERROR_NULL_POINTER when there is none.
  NS_IMETHOD GetSignMessage(PRBool* signMessage) override;
  NS_IMETHOD SetSignMessage(PRBool signMessage) override;
  NS_IMETHOD GetRequireEncryptMessage(PRBool* requireEncrypt) override;
  NS_IMETHOD SetRequireEncryptMessage(PRBool requireEncrypt) override;

 protected:
  virtual ~nsQuilMsgCompFields();

 private:
  PRUint32 mEngineFlags = 0;
  PRUint32 mSendFlags = 0;
  nsCString mSenderEmailAddr;
  nsCString mRecipients;
  nsCString mHashAlgorithm;
  nsCOMPtr<nsIMsgSMIMECompFields> mSmimeCompFields;
};

#endif
