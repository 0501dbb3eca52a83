#include "tools/qmCompose.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "compat/nsOutputFileStream.h"
#include "engine/qeEngine.h"
#include "host/qhHostComponents.h"
#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIMsgCompFields.h"
#include "nsIMsgComposeSecure.h"
#include "nsIMsgIdentity.h"
#include "nsIMsgSendReport.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "pgpmime/nsIQuilMsgCompFields.h"
#include "tools/qmEnding.h"
#include "tools/qmEntity.h"

namespace {

// Blocks of the body entity handed to the hook, as a composer writes them.
const size_t kBlockSize = 4096;
// The hook looks for the end of the entity's header block in its first 16000 bytes.
const size_t kMaxEntityHeaderBytes = 16000;

// The composer's output: kept in memory, so that nothing reaches standard output unless
// the whole message could be made. The clear copy of a signed body is not copied again.
class qmMemoryStream final : public nsOutputFileStream {
 public:
  qmMemoryStream(std::string_view body, size_t expected) : mData(body, expected) {}
  // Called by the compose hook and its writer: no exception may go back through them.
  PRInt32 write(const char* buffer, PRInt32 count) override {
    if (count < 0 || (!buffer && count)) return -1;
    try {
      mData.Append(buffer, (size_t)count);
    } catch (const std::bad_alloc&) {
      qmEndOutOfMemory();
    }
    return count;
  }
  nsresult flush() override { return NS_OK; }
  nsresult close() override { return NS_OK; }
  PRBool is_open() const override { return PR_TRUE; }
  PRBool failed() const override { return PR_FALSE; }
  const qmMessageBuffer& Data() const { return mData; }

 private:
  qmMessageBuffer mData;
};

int Fail(const char* what, nsresult rv) {
  fprintf(stderr, "quilmime: %s (0x%08x)\n", what, (unsigned)rv);
  return 1;
}

// The reason a send failed: the engine's words when the hook recorded them.
int FailWithReport(nsIMsgSendReport* report, const char* what, nsresult rv) {
  nsCString message;
  report->GetMessage(message);
  if (message.IsEmpty()) return Fail(what, rv);
  fprintf(stderr, "quilmime: %s: %s\n", what, message.get());
  return 1;
}

}  // namespace

bool qmReadMessage(const std::string& path, std::string* text) {
  bool useStdin = path.empty() || path == "-";
  FILE* file = useStdin ? stdin : fopen(path.c_str(), "rb");
  if (!file) {
    fprintf(stderr, "quilmime: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) text->reserve((size_t)info.st_size);
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text->append(buffer, n);
  bool ok = !ferror(file);
  if (!useStdin) fclose(file);
  if (!ok) fprintf(stderr, "quilmime: cannot read %s\n", useStdin ? "standard input" : path.c_str());
  return ok;
}

bool qmSetUpCrypto(const std::string& gnupgHome) {
  if (!qmLoadLibrary()) return false;
  nsresult rv = QH_RegisterHostComponents();
  if (NS_SUCCEEDED(rv)) rv = QE_RegisterEngine();
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: cannot register the host's components and the crypto engine (0x%08x)\n", (unsigned)rv);
    return false;
  }
  QE_SetGnupgHome(gnupgHome.empty() ? nullptr : gnupgHome.c_str());
  return true;
}

int qmComposeMessage(std::string_view messageText, qmComposeJob job) {
  qmMessage message;
  std::string error;
  const size_t messageSize = messageText.size();
  if (!qmSplitMessageInPlace(messageText, &message, &error)) {
    fprintf(stderr, "quilmime: the message cannot be taken apart: %s\n", error.c_str());
    return 2;
  }
  // A header block that the hook would not find the end of is refused here, before
  // anything starts: it could not tell the fields from the content.
  if (message.entity.HeaderBlock().size() >= kMaxEntityHeaderBytes) {
    fprintf(stderr, "quilmime: the message cannot be taken apart: its Content-* header fields take %u bytes or more\n",
            (unsigned)kMaxEntityHeaderBytes);
    return 2;
  }
  bool isText = message.entity.MediaType() == "text/plain";
  if (job.inlineForm && !isText) {
    fprintf(stderr, "quilmime: the body is %s, not text/plain; it is sent as OpenPGP/MIME\n",
            message.entity.MediaType().c_str());
  }
  bool pgpMime = !job.inlineForm || !isText;
  // A body that the form leaves as it is stays where it was read.
  if (!pgpMime) qmPrepareMessageInline(&message);
  else if (job.encrypt) qmPrepareMessageEncrypted(&message);
  else qmPrepareMessageForSigning(&message);
  // The sender signs: without --from, the key is the one of the message's From address.
  if (job.sign && job.from.empty()) {
    for (const qmHeaderField& field : message.topLevel) {
      if (!strcasecmp(field.name.c_str(), "From")) {
        job.from = qmAddressOf(qmFieldValue(field));
        break;
      }
    }
  }
  PRUint32 sendFlags = (job.sign ? QP_SEND_SIGNED : 0) | (job.encrypt ? QP_SEND_ENCRYPTED : 0) |
                       (pgpMime ? QP_SEND_PGP_MIME : 0);

  // The host's side of a send: compose fields carrying the OpenPGP record, an identity,
  // a send report, and the hook.
  nsresult rv;
  nsCOMPtr<nsIMsgCompFields> fields = do_CreateInstance(NS_MSGCOMPFIELDS_CONTRACTID, &rv);
  if (!fields) return Fail("cannot create the compose fields", rv);
  nsCOMPtr<nsIQuilMsgCompFields> record = do_CreateInstance(NS_QUILMSGCOMPFIELDS_CONTRACTID, &rv);
  if (!record) return Fail("cannot create the OpenPGP compose fields", rv);
  record->Init(nullptr);
  record->SetSendFlags(sendFlags);
  record->SetSenderEmailAddr(nsCString(job.from.c_str()));
  record->SetRecipients(nsCString(job.to.c_str()));
  record->SetHashAlgorithm(nsCString(job.hash.c_str()));
  fields->SetSecurityInfo(record);
  nsCOMPtr<nsIMsgIdentity> identity = do_CreateInstance(NS_MSGIDENTITY_CONTRACTID, &rv);
  if (!identity) return Fail("cannot create the identity", rv);
  identity->SetEmail(nsCString(job.from.c_str()));
  nsCOMPtr<nsIMsgSendReport> report = do_CreateInstance(NS_MSGSENDREPORT_CONTRACTID, &rv);
  if (!report) return Fail("cannot create the send report", rv);
  nsCOMPtr<nsIMsgComposeSecure> hook = do_CreateInstance(NS_QUILMSGCOMPOSE_CONTRACTID, &rv);
  if (!hook) return Fail("cannot create the compose hook", rv);

  PRBool required = PR_FALSE;
  rv = hook->RequiresCryptoEncapsulation(identity, fields, &required);
  if (NS_FAILED(rv) || !required) return Fail("the compose hook declines the message", rv);

  // The composer writes the top-level header lines itself; the hook's first bytes
  // complete that header block.
  // Room for the framing and an armored signature (the clear copy of a signed body stays
  // where it is), or for the ciphertext (about 4/3 of the entity).
  const std::string_view body = message.Body();
  const bool multipartSigned = pgpMime && !job.encrypt;
  qmMemoryStream stream(body, multipartSigned ? 16384 : messageSize + messageSize / 3 + 16384);
  std::string top;
  for (const qmHeaderField& field : message.topLevel) top += qmCanonicalLineEnds(field.text) + "\r\n";
  top += "MIME-Version: 1.0\r\n";
  stream.write(top.data(), (PRInt32)top.size());

  rv = hook->BeginCryptoEncapsulation(&stream, job.to.c_str(), fields, identity, report, PR_FALSE);
  if (NS_FAILED(rv)) return FailWithReport(report, "cannot start the encapsulation", rv);
  // The entity's header block goes in a block of its own: the hook decides the form when
  // that block is complete, and only content arriving after it is "From "-escaped.
  std::string header = message.entity.HeaderBlock();
  rv = hook->MimeCryptoWriteBlock(header.data(), (PRInt32)header.size());
  for (size_t at = 0; NS_SUCCEEDED(rv) && at < body.size(); at += kBlockSize) {
    size_t length = body.size() - at < kBlockSize ? body.size() - at : kBlockSize;
    rv = hook->MimeCryptoWriteBlock(body.data() + at, (PRInt32)length);
  }
  nsresult finish = hook->FinishCryptoEncapsulation(NS_FAILED(rv) ? PR_TRUE : PR_FALSE, report);
  if (NS_FAILED(rv)) return FailWithReport(report, "cannot hand the message to the compose hook", rv);
  if (NS_FAILED(finish)) {
    return FailWithReport(report, job.encrypt ? "encryption failed" : "signing failed", finish);
  }

  if (!stream.Data().WriteTo(stdout) || fflush(stdout) != 0) {
    fprintf(stderr, "quilmime: cannot write the message: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
