// nsIQuilMsgCompFields: the OpenPGP settings of one outgoing message, put by script code
// into the security information of the host's compose fields and read by the compose
// hook at the start of the send. Main thread only.
#ifndef QUILMIME_PGPMIME_NSIQUILMSGCOMPFIELDS_H
#define QUILMIME_PGPMIME_NSIQUILMSGCOMPFIELDS_H

#include "nsISupports.h"
#include "nsString.h"

class nsIMsgSMIMECompFields;

class nsIQuilMsgCompFields : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x1882a2cb, 0x19f2, 0x4d07, {0x84, 0xa7, 0xe0, 0x3a, 0xdd, 0xbd, 0xc3, 0x1d}})

  // Hands over the host's own S/MIME fields (may be null), to which the record forwards
  // its nsIMsgSMIMECompFields face; replaces an earlier one. Always NS_OK.
  NS_IMETHOD Init(nsIMsgSMIMECompFields* smimeCompFields) = 0;
  // The engine's flag word (QP_ENGINE_*), stored and passed on, never read here. 0 until
  // set. NS_ERROR_NULL_POINTER for a null out pointer.
  NS_IMETHOD GetEngineFlags(PRUint32* engineFlags) = 0;
  NS_IMETHOD SetEngineFlags(PRUint32 engineFlags) = 0;
  // The message's send flags (QP_SEND_*). 0 until set. NS_ERROR_NULL_POINTER for a null
  // out pointer.
  NS_IMETHOD GetSendFlags(PRUint32* sendFlags) = 0;
  NS_IMETHOD SetSendFlags(PRUint32 sendFlags) = 0;
  // The sender's address, the recipient list and the hash algorithm word ("sha256";
  // there is no default: empty until set). Getters copy into the caller's string; always
  // NS_OK.
  NS_IMETHOD GetSenderEmailAddr(nsACString& senderEmailAddr) = 0;
  NS_IMETHOD SetSenderEmailAddr(const nsACString& senderEmailAddr) = 0;
  NS_IMETHOD GetRecipients(nsACString& recipients) = 0;
  NS_IMETHOD SetRecipients(const nsACString& recipients) = 0;
  NS_IMETHOD GetHashAlgorithm(nsACString& hashAlgorithm) = 0;
  NS_IMETHOD SetHashAlgorithm(const nsACString& hashAlgorithm) = 0;
};

#endif
