#include "tools/qmCompose.h"

#include <strings.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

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
#include "tools/qmCommands.h"
#include "tools/qmEnding.h"
#include "tools/qmEntity.h"
#include "tools/qmInput.h"

namespace {

// Blocks of the body entity handed to the hook, as a composer writes them.
const size_t kBlockSize = 4096;
// The hook looks for the end of the entity's header block in its first 16000 bytes.
const size_t kMaxEntityHeaderBytes = 16000;

// The composer's output, held (in memory up to a few MiB, then in an unnamed temporary
// file) so that nothing reaches standard output unless the whole message could be made.
class qmHeldStream final : public nsOutputFileStream {
 public:
  static const PRUint32 kMemoryLimit = 4 * 1024 * 1024;
  qmHeldStream() : mData(kMemoryLimit) {}
  // Called by the compose hook and its writer: no exception may go back through them. A
  // write that cannot be held fails, and the first failure is kept for the end.
  PRInt32 write(const char* buffer, PRInt32 count) override {
    if (count < 0 || (!buffer && count)) return -1;
    if (NS_FAILED(mError)) return -1;
    mError = mData.Append(buffer, (PRUint32)count);
    if (mError == NS_ERROR_OUT_OF_MEMORY) qmEndOutOfMemory();
    return NS_SUCCEEDED(mError) ? count : -1;
  }
  nsresult flush() override { return NS_OK; }
  nsresult close() override { return NS_OK; }
  PRBool is_open() const override { return PR_TRUE; }
  PRBool failed() const override { return NS_FAILED(mError) ? PR_TRUE : PR_FALSE; }
  nsresult Error() const { return mError; }
  const nsHeldData& Data() const { return mData; }
  // Room for about that many bytes (a hint).
  void Reserve(PRUint64 bytes) {
    if (mData.Reserve(bytes) == NS_ERROR_OUT_OF_MEMORY) qmEndOutOfMemory();
  }
  // Drops what was written, for a new run.
  void Reset() {
    mData.Clear();
    mError = NS_OK;
  }

 private:
  nsHeldData mData;
  nsresult mError = NS_OK;
};

// Why held data could not be held, for a person: memory, or the temporary directory
// (TMPDIR, else /tmp) that the unnamed files are made in.
std::string HeldTrouble(nsresult rv) {
  if (rv == NS_ERROR_OUT_OF_MEMORY) return "out of memory";
  const char* dir = getenv("TMPDIR");
  const std::string where = dir && *dir ? dir : "/tmp";
  struct stat info;
  int error = 0;
  if (stat(where.c_str(), &info) != 0) error = errno;
  else if (!S_ISDIR(info.st_mode)) error = ENOTDIR;
  else if (access(where.c_str(), W_OK | X_OK) != 0) error = errno;
  if (error) return "the temporary directory " + where + " cannot be used: " + strerror(error);
  if (rv == NS_ERROR_FILE_NO_DEVICE_SPACE) return "the temporary directory " + where + " is full";
  char code[16];
  snprintf(code, sizeof code, "%08x", (unsigned)rv);
  return "the temporary directory " + where + " cannot be written (0x" + code + ")";
}

int RefuseHeader() {
  fprintf(stderr, "quilmime: the message cannot be taken apart: its Content-* header fields take %u bytes or more\n",
          (unsigned)kMaxEntityHeaderBytes);
  return 2;
}

// Copies held data to file; false when a read or a write fails.
bool WriteHeld(const nsHeldData& data, FILE* file) {
  char block[65536];
  for (PRUint64 at = 0; at < data.Length();) {
    PRUint32 got = 0;
    if (NS_FAILED(data.ReadAt(at, block, sizeof block, &got)) || got == 0) return false;
    if (fwrite(block, 1, got, file) != got) return false;
    at += got;
  }
  return true;
}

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
  if (ok && text->empty()) {
    qmSayEmpty(useStdin ? "standard input" : path);
    ok = false;
  }
  return ok;
}

bool qmOpenMessage(const std::string& path, qmMessageSource* source) {
  const bool useStdin = path.empty() || path == "-";
  int fd = useStdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fprintf(stderr, "quilmime: cannot open %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::shared_ptr<int> file(new (std::nothrow) int(fd), [useStdin](int* held) {
    if (held && !useStdin) close(*held);
    delete held;
  });
  if (!file) {
    if (!useStdin) close(fd);
    fprintf(stderr, "quilmime: out of memory\n");
    return false;
  }
  source->name = useStdin ? "standard input" : path;
  struct stat info;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) source->size = (PRUint64)info.st_size;
  auto readSome = [file](char* buffer, size_t size) -> long {
    for (;;) {
      ssize_t n = read(*file, buffer, size);
      if (n >= 0 || errno != EINTR) return (long)n;
    }
  };
  // An empty message is bad input. Whether a pipe brings anything is known only from a
  // first read: that byte is kept and handed out first.
  auto first = std::make_shared<std::string>();
  char byte;
  long got = readSome(&byte, 1);
  if (got == 0) {
    qmSayEmpty(source->name);
    return false;
  }
  if (got > 0) first->assign(1, byte);
  source->read = [readSome, first](char* buffer, size_t size) -> long {
    if (!first->empty() && size > 0) {
      buffer[0] = (*first)[0];
      first->clear();
      return 1;
    }
    return readSome(buffer, size);
  };
  return true;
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

namespace {

const size_t kReadPiece = 65536;
// The size from which the hook is started while the body is still being read.
const PRUint64 kEarlyStartBytes = 256 * 1024;

// Reads the message's header section from source; *rest is what was read past it. 2 with
// a message printed when the message cannot be read or taken apart, else 0.
int ReadHeaderSection(const qmMessageSource& source, qmMessage* message, std::string* rest) {
  std::string head;
  bool atEnd = false;
  for (;;) {
    size_t headerSize = 0;
    bool complete = false;
    std::string error;
    bool ok = qmSplitHeaderSection(head, atEnd, message, &headerSize, &complete, &error);
    if (complete) {
      if (!ok) {
        fprintf(stderr, "quilmime: the message cannot be taken apart: %s\n", error.c_str());
        return 2;
      }
      rest->assign(head, headerSize, std::string::npos);
      return 0;
    }
    size_t had = head.size();
    head.resize(had + kReadPiece);
    long n = source.read(&head[had], kReadPiece);
    if (n < 0) {
      fprintf(stderr, "quilmime: cannot read %s\n", source.name.c_str());
      return 2;
    }
    head.resize(had + (size_t)n);
    atEnd = n == 0;
  }
}

// The body read from source into the preparer. 2 with a message printed when it cannot
// be read, 1 when it cannot be held, else 0.
// progress is called after each piece.
int ReadBody(const qmMessageSource& source, const std::string& rest, qmBodyPreparer* preparer,
             const std::function<void()>& progress) {
  nsresult rv = preparer->Write(rest.data(), rest.size());
  std::vector<char> buffer(kReadPiece);
  while (NS_SUCCEEDED(rv)) {
    progress();
    long n = source.read(buffer.data(), buffer.size());
    if (n < 0) {
      fprintf(stderr, "quilmime: cannot read %s\n", source.name.c_str());
      return 2;
    }
    if (n == 0) break;
    rv = preparer->Write(buffer.data(), (size_t)n);
  }
  if (NS_SUCCEEDED(rv)) rv = preparer->Finish();
  if (rv == NS_ERROR_OUT_OF_MEMORY) qmEndOutOfMemory();
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: cannot hold the message: %s\n", HeldTrouble(rv).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int qmComposeMessage(std::string_view messageText, qmComposeJob job) {
  size_t at = 0;
  qmMessageSource source;
  source.name = "the message";
  source.read = [messageText, &at](char* buffer, size_t size) -> long {
    size_t n = std::min(size, messageText.size() - at);
    memcpy(buffer, messageText.data() + at, n);
    at += n;
    return (long)n;
  };
  return qmComposeMessageFrom(source, std::move(job));
}

namespace {

// One run of the compose hook over the message: the host's side of a send (compose
// fields carrying the OpenPGP record, an identity, a send report) and the hook, started
// with the top-level lines and the entity's header block.
class HookRun {
 public:
  // 0, or 1 with the reason printed.
  int Prepare(const qmComposeJob& job, PRUint32 sendFlags) {
    nsresult rv;
    mFields = do_CreateInstance(NS_MSGCOMPFIELDS_CONTRACTID, &rv);
    if (!mFields) return Fail("cannot create the compose fields", rv);
    nsCOMPtr<nsIQuilMsgCompFields> record = do_CreateInstance(NS_QUILMSGCOMPFIELDS_CONTRACTID, &rv);
    if (!record) return Fail("cannot create the OpenPGP compose fields", rv);
    record->Init(nullptr);
    record->SetSendFlags(sendFlags);
    record->SetSenderEmailAddr(nsCString(job.from.c_str()));
    record->SetRecipients(nsCString(job.to.c_str()));
    record->SetHashAlgorithm(nsCString(job.hash.c_str()));
    mFields->SetSecurityInfo(record);
    mIdentity = do_CreateInstance(NS_MSGIDENTITY_CONTRACTID, &rv);
    if (!mIdentity) return Fail("cannot create the identity", rv);
    mIdentity->SetEmail(nsCString(job.from.c_str()));
    mReport = do_CreateInstance(NS_MSGSENDREPORT_CONTRACTID, &rv);
    if (!mReport) return Fail("cannot create the send report", rv);
    mTo = job.to;
    return 0;
  }

  // Starts the hook: its output goes to stream after top; header is the entity's header
  // block. 0, or 1 with the reason printed.
  int Start(qmHeldStream* stream, const std::string& top, const std::string& header) {
    nsresult rv;
    mHook = do_CreateInstance(NS_QUILMSGCOMPOSE_CONTRACTID, &rv);
    if (!mHook) return Fail("cannot create the compose hook", rv);
    PRBool required = PR_FALSE;
    rv = mHook->RequiresCryptoEncapsulation(mIdentity, mFields, &required);
    if (NS_FAILED(rv) || !required) return Fail("the compose hook declines the message", rv);
    // The composer writes the top-level header lines itself; the hook's first bytes
    // complete that header block.
    stream->write(top.data(), (PRInt32)top.size());
    rv = mHook->BeginCryptoEncapsulation(stream, mTo.c_str(), mFields, mIdentity, mReport, PR_FALSE);
    if (NS_FAILED(rv)) return FailWithReport(mReport, "cannot start the encapsulation", rv);
    mHeader = header;
    // The entity's header block goes in a block of its own: the hook decides the form when
    // that block is complete, and only content arriving after it is "From "-escaped.
    mWriteRv = mHook->MimeCryptoWriteBlock(header.data(), (PRInt32)header.size());
    return 0;
  }

  bool Started() const { return mHook != nullptr; }
  const std::string& Header() const { return mHeader; }
  nsresult Write(const char* data, PRUint32 length) {
    if (NS_SUCCEEDED(mWriteRv)) mWriteRv = mHook->MimeCryptoWriteBlock(data, (PRInt32)length);
    return mWriteRv;
  }
  nsresult WriteResult() const { return mWriteRv; }
  // Ends the run; abort drops what it made (and ends its program).
  nsresult Finish(bool abort) {
    nsresult rv = mHook->FinishCryptoEncapsulation(abort || NS_FAILED(mWriteRv) ? PR_TRUE : PR_FALSE, mReport);
    mHook = nullptr;
    return rv;
  }
  nsIMsgSendReport* Report() const { return mReport; }

 private:
  nsCOMPtr<nsIMsgCompFields> mFields;
  nsCOMPtr<nsIMsgIdentity> mIdentity;
  nsCOMPtr<nsIMsgSendReport> mReport;
  nsCOMPtr<nsIMsgComposeSecure> mHook;
  std::string mTo, mHeader;
  nsresult mWriteRv = NS_OK;
};

}  // namespace

int qmComposeMessageFrom(const qmMessageSource& source, qmComposeJob job) {
  qmMessage message;
  std::string rest;
  int code = ReadHeaderSection(source, &message, &rest);
  if (code != 0) return code;
  const qmEntity asRead = message.entity;
  const bool declared = message.entity.Value("Content-Type").empty();
  bool isText = message.entity.MediaType() == "text/plain";
  bool pgpMime = !job.inlineForm || !isText;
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
  std::string top;
  for (const qmHeaderField& field : message.topLevel) top += qmCanonicalLineEnds(field.text) + "\r\n";
  top += "MIME-Version: 1.0\r\n";

  // The body is prepared for its form as it is read; what the form leaves as it is goes
  // through unchanged, and none of it is held whole in memory.
  qmBodyPreparer preparer(&message, !pgpMime      ? qmBodyPreparer::kInline
                                    : job.encrypt ? qmBodyPreparer::kEncrypted
                                                  : qmBodyPreparer::kSigned);
  if (source.size && preparer.Reserve(source.size) == NS_ERROR_OUT_OF_MEMORY) qmEndOutOfMemory();
  HookRun run;
  qmHeldStream stream;
  if (source.size) stream.Reserve(source.size + source.size / 3 + 16384);
  // A header block that the hook would not find the end of is refused before anything
  // starts: it could not tell the fields from the content.
  // Starting early is a bet that costs a second start of the program when lost; it pays
  // only for a body that takes a while to read (a file of known size; not a pipe).
  const bool startEarly =
      source.size >= kEarlyStartBytes && preparer.HeaderLikelyKept() && !(job.inlineForm && !isText);
  if (startEarly) {
    if (asRead.HeaderBlock().size() >= kMaxEntityHeaderBytes) return RefuseHeader();
    // The header block is most likely final already: the hook, and the program it runs,
    // start while the body is read.
    code = run.Prepare(job, sendFlags);
    if (code == 0) code = run.Start(&stream, top, message.entity.HeaderBlock());
    if (code != 0) return code;
  }
  // What the preparer has made final goes to an early run as the body is read; a part cut
  // back below what was given (re-encoded after all) makes the run start again at the end.
  const nsHeldData& body = preparer.Body();
  std::vector<char> piece(kReadPiece);
  PRUint64 fed = 0;
  bool bodyLost = false, fedTooSoon = false;
  auto feed = [&](PRUint64 upTo) {
    while (NS_SUCCEEDED(run.WriteResult()) && fed < upTo && !bodyLost) {
      PRUint32 want = (PRUint32)std::min<PRUint64>(upTo - fed, piece.size()), got = 0;
      if (NS_FAILED(body.ReadAt(fed, piece.data(), want, &got)) || got == 0) {
        bodyLost = true;
        break;
      }
      for (PRUint32 from = 0; NS_SUCCEEDED(run.WriteResult()) && from < got; from += (PRUint32)kBlockSize)
        run.Write(piece.data() + from, std::min<PRUint32>(got - from, (PRUint32)kBlockSize));
      fed += got;
    }
  };
  code = ReadBody(source, rest, &preparer, [&]() {
    if (!run.Started() || fedTooSoon) return;
    if (preparer.LowestCut() < fed) {
      fedTooSoon = true;
      return;
    }
    feed(body.Length());
  });
  if (code != 0) {
    if (run.Started()) run.Finish(true);
    return code;
  }
  if (!startEarly) {
    size_t headerBytes = asRead.HeaderBlock().size() + (declared ? message.entity.fields[0].text.size() + 2 : 0);
    if (headerBytes >= kMaxEntityHeaderBytes) return RefuseHeader();
    if (job.inlineForm && !isText) {
      fprintf(stderr, "quilmime: the body is %s, not text/plain; it is sent as OpenPGP/MIME\n",
              message.entity.MediaType().c_str());
    }
    code = run.Prepare(job, sendFlags);
    if (code != 0) return code;
  }
  const std::string header = message.entity.HeaderBlock();
  if (run.Started() && (run.Header() != header || fedTooSoon || preparer.LowestCut() < fed || bodyLost)) {
    // The body was re-encoded after some of it had been given (and its header block may
    // have changed with it): the run starts again, with the whole prepared body.
    run.Finish(true);
    stream.Reset();
    fed = 0;
    bodyLost = false;
  }
  if (!run.Started()) {
    code = run.Start(&stream, top, header);
    if (code != 0) return code;
  }
  feed(body.Length());
  nsresult rv = run.WriteResult();
  nsresult finish = run.Finish(bodyLost);
  if (bodyLost) {
    fprintf(stderr, "quilmime: cannot read the held message back: %s\n", HeldTrouble(NS_ERROR_FAILURE).c_str());
    return 1;
  }
  if (NS_FAILED(stream.Error())) {
    fprintf(stderr, "quilmime: cannot hold the new message: %s\n", HeldTrouble(stream.Error()).c_str());
    return 1;
  }
  if (NS_FAILED(rv)) return FailWithReport(run.Report(), "cannot hand the message to the compose hook", rv);
  if (NS_FAILED(finish)) {
    return FailWithReport(run.Report(), job.encrypt ? "encryption failed" : "signing failed", finish);
  }

  bool written = WriteHeld(stream.Data(), stdout);
  if (!qmFlushOutput()) return 1;
  if (!written) {
    fprintf(stderr, "quilmime: cannot write the output: its held copy could not be read back\n");
    return 1;
  }
  return 0;
}
