// The compose hook driven as the host's composer drives it, with a crypto engine of the
// test's own that records its calls and runs cat (or a small shell line) through the real
// pipe transport: what cat gives back is exactly what the program was fed, so the framing,
// the "From " escaping and the copy of the entity can be checked byte for byte. Given a
// GnuPG home, the same engine runs real gpg there, with the arguments the GnuPG engine
// gives each job, and the messages are checked with gpg as a reader would check them.
// test-labels: threaded
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "compat/nsOutputFileStream.h"
#include "host/qhHostComponents.h"
#include "host/qhMsgCompFields.h"
#include "host/qhMsgIdentity.h"
#include "host/qhMsgSMIMECompFields.h"
#include "host/qhMsgSendReport.h"
#include "host/qhSMIMEComposeSecure.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsIMsgComposeSecure.h"
#include "nsMemory.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "pgpmime/nsQuilMsgCompFields.h"
#include "pgpmime/nsQuilMsgCompose.h"
#include "pgpmime/nsQuilMsgComposeFactory.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "qmgpg.h"
#include "qmleak.h"
#include "qmmimesplit.h"
#include "qmscratch.h"
#include "qmsplit.h"
#include "qmtransfer.h"

const nsModuleInfo* QM_GetModuleInfo();

namespace {

using qmtest::Printable;

// ---- The test's crypto engine --------------------------------------------------------

struct EngineCall {
  enum Method { kStart, kFinish } method = kStart;
  PRUint32 engineFlags = 0;
  PRUint32 sendFlags = 0;
  nsCString from, to, hash;
  PRBool noProxy = PR_FALSE;
  bool withListener = false;
  PRInt32 outputLength = 0;
  const void* transport = nullptr;
};

// The program of a job: argv[0] is the executable. By default it gives back all of its
// input once that has ended, as a signing program writes its signature only then (a
// program that answered earlier would write into the signed form's clear copy, which
// the hook is still writing).
const std::vector<std::string> kCatAtEnd = {"/bin/sh", "-c", "data=$(cat; echo .); printf '%s' \"${data%.}\""};
// cat: gives back each piece of input as it comes.
const std::vector<std::string> kCat = {"/bin/cat"};

struct EngineConfig {
  std::vector<std::string> program = kCatAtEnd;
  bool noTransport = false;             // StartSignEncrypt hands back NS_OK and no transport
  nsresult startError = NS_OK;          // StartSignEncrypt fails with this
  std::string finishError;              // FinishSignEncrypt's error text
  const qmtest::GpgHome* gpgHome = nullptr;  // set: the program is gpg in this home
};

std::vector<EngineCall> sEngineCalls;
EngineConfig sEngineConfig;
std::string sProgramErrors;  // gpg's standard error of the last finished job

// The gpg job the GnuPG engine runs for these send flags: a detached text signature for
// the OpenPGP/MIME signed form, a clear-signed text inline, armored encryption (signed
// inside when asked, in text mode inline) otherwise; the hash word, when there is one, as
// the digest. gpg is found on PATH by the shell.
std::vector<std::string> GpgJob(const qmtest::GpgHome& home, PRUint32 sendFlags, const std::string& from,
                                const std::string& to, const std::string& hash) {
  std::vector<std::string> job = {"/bin/sh", "-c", "exec \"$@\"", "gpg-job", qmtest::GpgProgram(),
                                  "--homedir", home.Dir(), "--batch", "--no-tty"};
  const bool sign = sendFlags & QP_SEND_SIGNED, encrypt = sendFlags & QP_SEND_ENCRYPTED,
             pgpMime = sendFlags & QP_SEND_PGP_MIME;
  if (encrypt) {
    job.insert(job.end(), {"--armor", "--encrypt"});
    if (sign) job.push_back("--sign");
    if (!pgpMime) job.push_back("--textmode");
    for (size_t at = 0; at < to.size();) {
      size_t start = to.find_first_not_of(", ", at);
      if (start == std::string::npos) break;
      size_t end = to.find_first_of(", ", start);
      if (end == std::string::npos) end = to.size();
      job.insert(job.end(), {"--recipient", "<" + to.substr(start, end - start) + ">"});
      at = end;
    }
  } else if (pgpMime) {
    job.insert(job.end(), {"--armor", "--detach-sign", "--textmode"});
  } else {
    job.push_back("--clearsign");
  }
  if (sign) {
    job.insert(job.end(), {"--local-user", "<" + from + ">"});
    if (!hash.empty()) {
      std::string digest;
      for (char c : hash) digest += (char)toupper((unsigned char)c);
      job.insert(job.end(), {"--digest-algo", digest});
    }
  }
  return job;
}

PRUnichar* WideCopy(const std::string& text) { return ToNewUnicode(NS_ConvertASCIItoUTF16(text.c_str())); }

class TestEngine final : public nsIQuilpost {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  NS_IMETHOD StartSignEncrypt(nsISupports*, nsIPrompt*, PRUint32 engineFlags, const nsACString& fromAddress,
                              const nsACString& toAddresses, const nsACString& hashAlgorithm, PRUint32 sendFlags,
                              nsIStreamListener* listener, PRBool noProxy, PRUnichar** errorMsg,
                              nsIPipeTransport** transport) override {
    EngineCall call;
    call.method = EngineCall::kStart;
    call.engineFlags = engineFlags;
    call.sendFlags = sendFlags;
    call.from = fromAddress;
    call.to = toAddresses;
    call.hash = hashAlgorithm;
    call.noProxy = noProxy;
    call.withListener = listener != nullptr;
    sEngineCalls.push_back(call);
    *transport = nullptr;
    *errorMsg = WideCopy("");
    if (sEngineConfig.noTransport) return NS_OK;
    if (NS_FAILED(sEngineConfig.startError)) return sEngineConfig.startError;
    nsresult rv;
    nsCOMPtr<nsIPipeTransport> pipe = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
    if (NS_FAILED(rv)) return rv;
    std::vector<std::string> program = sEngineConfig.program;
    // gpg's standard error (its notes on keys) goes to a console of the job's own, not
    // into the message.
    nsCOMPtr<nsIPipeConsole> console;
    if (sEngineConfig.gpgHome) {
      program = GpgJob(*sEngineConfig.gpgHome, sendFlags, fromAddress.Data(), toAddresses.Data(), hashAlgorithm.Data());
      console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID, &rv);
      if (NS_FAILED(rv)) return rv;
      rv = console->Open(100, 0, PR_TRUE);
      if (NS_FAILED(rv)) return rv;
    }
    std::vector<const char*> args;
    for (size_t i = 1; i < program.size(); ++i) args.push_back(program[i].c_str());
    rv = pipe->Init(program[0].c_str(), args.data(), (PRUint32)args.size(), nullptr, 0, 0, nullptr, noProxy,
                    console ? PR_FALSE : PR_TRUE, console);
    if (NS_FAILED(rv)) {
      if (console) console->Shutdown();
      return rv;
    }
    nsCOMPtr<nsIRequest> request;
    rv = pipe->AsyncRead(listener, nullptr, 0, PRUint32(-1), 0, getter_AddRefs(request));
    if (NS_FAILED(rv)) return rv;
    *transport = pipe.forget();
    return NS_OK;
  }

  NS_IMETHOD FinishSignEncrypt(nsISupports*, nsIPrompt*, PRUint32 engineFlags, PRUint32 sendFlags,
                               PRInt32 outputLength, nsIPipeTransport* transport, PRUint32* statusFlags,
                               PRUnichar** errorMsg, PRInt32* exitCode) override {
    EngineCall call;
    call.method = EngineCall::kFinish;
    call.engineFlags = engineFlags;
    call.sendFlags = sendFlags;
    call.outputLength = outputLength;
    call.transport = transport;
    sEngineCalls.push_back(call);
    *statusFlags = 0;
    *exitCode = -1;
    sProgramErrors.clear();
    nsCOMPtr<nsIPipeListener> console;
    transport->GetConsole(getter_AddRefs(console));
    if (console) {
      transport->CloseStdin();
      console->Join();
      PRUint32 count = 0;
      char* data = nullptr;
      if (NS_SUCCEEDED(console->GetByteData(&count, &data)) && data) {
        sProgramErrors.assign(data, count);
        nsMemory::Free(data);
      }
      console->Shutdown();
    }
    nsresult rv = transport->ExitCode(exitCode);
    *errorMsg = WideCopy(*exitCode ? sEngineConfig.finishError : "");
    return rv;
  }

  NS_IMETHOD StartDecryptVerify(nsISupports*, nsIPrompt*, PRBool, PRBool, nsIStreamListener*, PRBool, PRUnichar**,
                                nsIPipeTransport**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD FinishDecryptVerify(PRUint32, PRInt32, nsIPipeTransport*, PRBool, PRBool, PRUint32*, PRUnichar**,
                                 PRUnichar**, PRUnichar**, PRInt32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

 private:
  ~TestEngine() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(TestEngine, nsIQuilpost)

#define TEST_ENGINE_CID {0x86d22418, 0x70ea, 0x4a43, {0x9a, 0xb1, 0x48, 0x1d, 0xb6, 0xd7, 0x32, 0xdb}}
const nsModuleComponentInfo kTestEngineRow = {
    "Test Engine", TEST_ENGINE_CID, NS_QUILPOST_CONTRACTID, NS_GenericConstructor<TestEngine>, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, 0};

// A factory that makes nothing, put in the place of the host's S/MIME component.
class FailingFactory final : public nsIFactory {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD CreateInstance(nsISupports*, REFNSIID, void** result) override {
    *result = nullptr;
    return NS_ERROR_OUT_OF_MEMORY;
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  ~FailingFactory() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(FailingFactory, nsIFactory)

// The library's rows (linked in), the host's components and the test's engine.
void RegisterComponents() {
  static bool done = false;
  if (done) return;
  done = true;
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_OK, NS_NewGenericModule2(QM_GetModuleInfo(), getter_AddRefs(module)));
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterModule(module));
  ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
  nsCOMPtr<nsIFactory> factory;
  ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kTestEngineRow));
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kTestEngineRow.mCID, kTestEngineRow.mDescription,
                                                       kTestEngineRow.mContractID, factory, PR_TRUE));
}

// ---- The composer's output stream ------------------------------------------------------

// Keeps what it is given in memory; with a limit, it takes that many bytes and then fails
// as a full disk does (a short write, then -1).
class MemoryStream final : public nsOutputFileStream {
 public:
  explicit MemoryStream(long limit = -1) : mLimit(limit) {}
  PRInt32 write(const char* buffer, PRInt32 count) override {
    if (count <= 0) return 0;
    if (mLimit >= 0 && (long)mData.size() + count > mLimit) {
      long room = mLimit - (long)mData.size();
      mFailed = true;
      if (room <= 0) return -1;
      mData.append(buffer, (size_t)room);
      return (PRInt32)room;
    }
    mData.append(buffer, (size_t)count);
    return count;
  }
  nsresult flush() override { return mFailed ? NS_ERROR_FILE_NO_DEVICE_SPACE : NS_OK; }
  nsresult close() override { return flush(); }
  PRBool is_open() const override { return PR_TRUE; }
  PRBool failed() const override { return mFailed; }
  const std::string& Data() const { return mData; }

 private:
  long mLimit;
  bool mFailed = false;
  std::string mData;
};

// ---- Framing, as the receiving side sees it ----------------------------------------------

const char kSignatureHeaders[] =
    "Content-Type: application/pgp-signature; name=\"signature.asc\"\r\n"
    "Content-Description: OpenPGP digital signature\r\n"
    "Content-Disposition: attachment; filename=\"signature.asc\"\r\n\r\n";

std::string SignedMessage(const std::string& boundary, const char* hash, bool is8bit, const std::string& part,
                          const std::string& signature) {
  return std::string("Content-Type: multipart/signed; micalg=pgp-") + hash +
         ";\r\n protocol=\"application/pgp-signature\";\r\n boundary=\"" + boundary + "\"\r\n" +
         (is8bit ? "Content-Transfer-Encoding: 8bit\r\n\r\n" : "\r\n") +
         "This is an OpenPGP/MIME signed message (RFC 2440 and 3156)\r\n--" + boundary + "\r\n" + part + "\r\n--" +
         boundary + "\r\n" + kSignatureHeaders + signature + "\r\n--" + boundary + "--\r\n";
}

std::string EncryptedMessage(const std::string& boundary, const std::string& data) {
  return "Content-Type: multipart/encrypted;\r\n protocol=\"application/pgp-encrypted\";\r\n boundary=\"" + boundary +
         "\"\r\n\r\nThis is an OpenPGP/MIME encrypted message (RFC 2440 and 3156)\r\n--" + boundary +
         "\r\nContent-Type: application/pgp-encrypted\r\nContent-Description: PGP/MIME version identification\r\n"
         "\r\nVersion: 1\r\n\r\n--" +
         boundary +
         "\r\nContent-Type: application/octet-stream; name=\"encrypted.asc\"\r\n"
         "Content-Description: OpenPGP encrypted message\r\n"
         "Content-Disposition: inline; filename=\"encrypted.asc\"\r\n\r\n" +
         data + "\r\n--" + boundary + "--\r\n";
}

// The first boundary parameter of the output ("" when there is none).
std::string BoundaryOf(const std::string& out) {
  size_t start = out.find("boundary=\"");
  if (start == std::string::npos) return std::string();
  start += 10;
  return out.substr(start, out.find('"', start) - start);
}

// "------------quil" and 24 upper-case hexadecimal digits.
bool IsBoundaryForm(const std::string& boundary) {
  if (boundary.size() != 40 || boundary.compare(0, 16, "------------quil") != 0) return false;
  for (size_t i = 16; i < 40; ++i) {
    char c = boundary[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// text with every line break (CR LF, lone CR, lone LF) made one CR LF, as the writer
// gives it to the stream.
std::string CrLf(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

const std::string kTextHeader = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
const std::string kMixedHeader = "Content-Type: multipart/mixed; boundary=\"inner\"\r\n\r\n";

// ---- The fixture: one send, as a composer makes it -----------------------------------

struct Send {
  PRUint32 sendFlags = QP_SEND_SIGNED | QP_SEND_PGP_MIME;
  const char* hash = "sha256";  // null: never set
  const char* recipients = "bob@example.org, carol@example.org";
  std::vector<std::string> blocks;
  PRBool abort = PR_FALSE;
  long streamLimit = -1;
};

struct Outcome {
  PRBool required = PR_FALSE;
  nsresult requires = NS_OK, begin = NS_OK, write = NS_OK, finish = NS_OK;
  std::string out;
  nsCString reported;
};

class ComposeTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() { RegisterComponents(); }
  void WarmUp() override {
    // The engine service, the proxy manager and the rest of what a first send makes
    // stay for the process's life.
    Send send;
    send.blocks = {kTextHeader, "warm\r\n"};
    Compose(send);
    sEngineCalls.clear();
    sEngineConfig = EngineConfig();
    qhSMIMEComposeSecure::ClearJournal();
  }
  void TearDown() override {
    qmtest::LeakCheckedTest::TearDown();
    sEngineConfig = EngineConfig();
    sEngineCalls.clear();
  }

  // Fields carrying an OpenPGP record with the send's flags.
  static nsCOMPtr<nsIMsgCompFields> Fields(const Send& send) {
    nsCOMPtr<nsIMsgCompFields> fields = new qhMsgCompFields();
    nsCOMPtr<nsIQuilMsgCompFields> record = new nsQuilMsgCompFields();
    record->SetSendFlags(send.sendFlags);
    record->SetEngineFlags(0x5a);
    record->SetSenderEmailAddr(nsCString("alice@example.org"));
    record->SetRecipients(nsCString(send.recipients));
    if (send.hash) record->SetHashAlgorithm(nsCString(send.hash));
    fields->SetSecurityInfo(record);
    return fields;
  }

  static Outcome Compose(const Send& send, nsIMsgCompFields* givenFields = nullptr) {
    Outcome outcome;
    nsCOMPtr<nsIMsgCompFields> fields = givenFields ? nsCOMPtr<nsIMsgCompFields>(givenFields) : Fields(send);
    nsCOMPtr<nsIMsgIdentity> identity = new qhMsgIdentity();
    nsCOMPtr<nsIMsgSendReport> report = new qhMsgSendReport();
    nsCOMPtr<nsIMsgComposeSecure> hook = do_CreateInstance(NS_QUILMSGCOMPOSE_CONTRACTID);
    EXPECT_TRUE(hook);
    if (!hook) return outcome;
    MemoryStream stream(send.streamLimit);
    outcome.requires = hook->RequiresCryptoEncapsulation(identity, fields, &outcome.required);
    if (NS_FAILED(outcome.requires) || !outcome.required) return outcome;
    outcome.begin = hook->BeginCryptoEncapsulation(&stream, "bob@example.org", fields, identity, report, PR_FALSE);
    if (NS_FAILED(outcome.begin)) return outcome;
    for (const std::string& block : send.blocks) {
      nsresult rv = hook->MimeCryptoWriteBlock(block.data(), (PRInt32)block.size());
      if (NS_FAILED(rv) && NS_SUCCEEDED(outcome.write)) outcome.write = rv;
    }
    outcome.finish = hook->FinishCryptoEncapsulation(send.abort, report);
    report->GetMessage(outcome.reported);
    outcome.out = stream.Data();
    return outcome;
  }

  static std::vector<EngineCall> Calls(EngineCall::Method method) {
    std::vector<EngineCall> calls;
    for (const EngineCall& call : sEngineCalls)
      if (call.method == method) calls.push_back(call);
    return calls;
  }
};

// ---- Forms -------------------------------------------------------------------------------

TEST_F(ComposeTest, MultipartEntityIsSignedAsMultipartSigned) {
  const std::string content = "--inner\r\nContent-Type: text/plain\r\n\r\nhi\r\n--inner--\r\n";
  Send send;
  send.sendFlags = QP_SEND_SIGNED;  // the hook adds the OpenPGP/MIME bit for a multipart
  send.blocks = {kMixedHeader, content};
  Outcome o = Compose(send);
  ASSERT_TRUE(o.required);
  ASSERT_EQ(NS_OK, o.finish);
  std::string boundary = BoundaryOf(o.out);
  // The program was given the whole entity: cat's output is the signature part.
  EXPECT_EQ(Printable(SignedMessage(boundary, "sha256", false, kMixedHeader + content, kMixedHeader + content)),
            Printable(o.out));
  std::vector<EngineCall> starts = Calls(EngineCall::kStart), finishes = Calls(EngineCall::kFinish);
  ASSERT_EQ(1u, starts.size());
  EXPECT_EQ(QP_SEND_SIGNED | QP_SEND_PGP_MIME, starts[0].sendFlags);
  EXPECT_EQ(0x5au, starts[0].engineFlags);
  EXPECT_STREQ("alice@example.org", starts[0].from.get());
  EXPECT_STREQ("bob@example.org, carol@example.org", starts[0].to.get());
  EXPECT_STREQ("sha256", starts[0].hash.get());
  EXPECT_TRUE(starts[0].noProxy);
  EXPECT_TRUE(starts[0].withListener);
  ASSERT_EQ(1u, finishes.size());
  EXPECT_EQ(QP_SEND_SIGNED | QP_SEND_PGP_MIME, finishes[0].sendFlags);
  // The program's own output: everything but what the hook wrote itself.
  EXPECT_EQ((PRInt32)(kMixedHeader + content).size(), finishes[0].outputLength);
}

TEST_F(ComposeTest, SignedAndEncryptedIsOneMultipartEncrypted) {
  const std::string content = "secret\r\n";
  Send send;
  send.sendFlags = QP_SEND_SIGNED | QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME;
  send.blocks = {kTextHeader, content};
  Outcome o = Compose(send);
  ASSERT_EQ(NS_OK, o.finish);
  // Header block and content go to the program only; its output is the data part.
  EXPECT_EQ(Printable(EncryptedMessage(BoundaryOf(o.out), kTextHeader + content)), Printable(o.out));
  ASSERT_EQ(1u, Calls(EngineCall::kStart).size());
  EXPECT_EQ(0x83u, Calls(EngineCall::kStart)[0].sendFlags);
}

TEST_F(ComposeTest, PlainTextWithoutTheMimeBitGoesInline) {
  Send send;
  send.sendFlags = QP_SEND_SIGNED;
  send.blocks = {kTextHeader, "line 1\r\n", "line 2\r\n"};
  Outcome o = Compose(send);
  ASSERT_EQ(NS_OK, o.finish);
  // The header block as received, then the program's output: it was given only the
  // content. No boundary, no separator.
  EXPECT_EQ(Printable(kTextHeader + "line 1\r\nline 2\r\n"), Printable(o.out));
  ASSERT_EQ(1u, Calls(EngineCall::kStart).size());
  EXPECT_EQ(QP_SEND_SIGNED, Calls(EngineCall::kStart)[0].sendFlags);
}

// Text for the encoded entities: 8-bit letters, "From " and a full stop at line starts,
// an equals sign, a blank before a line end, and a last line without one.
const std::string kEncodedText =
    "Gr\xC3\xBC\xC3\x9F" "e, Bob!\r\nFrom the caf\xC3\xA9: 5 = five \r\n.\r\n\r\nthe end";

std::string EncodedHeader(const std::string& encoding) {
  return "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " + encoding + "\r\n\r\n";
}

// text in the encoding named (case ignored), as a composer gives it.
std::string Encoded(const std::string& encoding, const std::string& text) {
  std::string kind;
  for (char c : encoding) kind += (char)tolower((unsigned char)c);
  return kind == "base64" ? qmtest::EncodeBase64(text) : qmtest::EncodeQuotedPrintable(text);
}

// Inline, a base64 or quoted-printable entity keeps its header block; the program reads
// the decoded text, and its output goes out in the encoding that header names.
TEST_F(ComposeTest, InlineEncodedEntityIsReadDecodedAndWrittenInItsEncoding) {
  for (const char* encoding : {"base64", "quoted-printable", "BASE64", "Quoted-Printable"}) {
    const std::string header = EncodedHeader(encoding);
    const std::string content = Encoded(encoding, kEncodedText);
    for (size_t piece : {content.size(), (size_t)1, (size_t)2, (size_t)5}) {
      SCOPED_TRACE(std::string(encoding) + ", blocks of " + std::to_string(piece));
      sEngineCalls.clear();
      Send send;
      send.sendFlags = QP_SEND_SIGNED;
      send.blocks = {header};
      for (size_t at = 0; at < content.size(); at += piece) send.blocks.push_back(content.substr(at, piece));
      Outcome o = Compose(send);
      ASSERT_EQ(NS_OK, o.finish);
      ASSERT_EQ(header, o.out.substr(0, header.size()));
      std::string body = o.out.substr(header.size());
      // cat gave back the text it read: decoded as a reader decodes the body, it is the
      // text again, with CR LF line breaks.
      EXPECT_EQ(Printable(CrLf(kEncodedText)), Printable(qmtest::DecodeTransfer(encoding, body)))
          << Printable(body);
      EXPECT_EQ("\r\n", body.substr(body.size() - 2));
      ASSERT_EQ(1u, Calls(EngineCall::kFinish).size());
      EXPECT_EQ((PRInt32)body.size(), Calls(EngineCall::kFinish)[0].outputLength);
    }
  }
}

TEST_F(ComposeTest, EightBitLineOfTheSignedHeaderFollowsTheEntitysEncoding) {
  struct Case {
    const char* encoding;
    bool is8bit;
  };
  const Case cases[] = {{"8bit", true}, {"8BIT", true}, {"8Bit", true}, {"7bit", false}, {"quoted-printable", false},
                        {"8bits", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    std::string header = std::string("Content-Type: text/plain\r\nContent-Transfer-Encoding: ") + c.encoding + "\r\n\r\n";
    Send send;
    send.blocks = {header, "x\r\n"};
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(Printable(SignedMessage(BoundaryOf(o.out), "sha256", c.is8bit, header + "x\r\n", header + "x\r\n")),
              Printable(o.out));
  }
}

// The program is told the hash that micalg names: the record's word as it was set, or
// SHA-256 when none was chosen.
TEST_F(ComposeTest, MicalgNamesTheHashTheProgramIsToldToUse) {
  struct Case {
    const char* name;
    const char* hash;  // null: never set
    const char* told;
  };
  const Case cases[] = {
      {"never set", nullptr, "sha256"},
      {"set to nothing", "", "sha256"},
      {"chosen", "sha512", "sha512"},
      {"chosen in capitals", "SHA384", "SHA384"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sEngineCalls.clear();
    Send send;
    send.hash = c.hash;
    send.blocks = {kTextHeader, "x\r\n"};
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(0u, o.out.find(std::string("Content-Type: multipart/signed; micalg=pgp-") + c.told + ";\r\n"))
        << Printable(o.out);
    ASSERT_EQ(1u, Calls(EngineCall::kStart).size());
    EXPECT_STREQ(c.told, Calls(EngineCall::kStart)[0].hash.get());
  }
}

// The engine is told how many bytes of the stream are the program's output, whatever line
// breaks the entity came with: the hook's own bytes are counted as they reach the stream.
TEST_F(ComposeTest, OutputLengthIsTheProgramsBytesInTheStream) {
  struct Form {
    const char* name;
    PRUint32 flags;
    bool entityToProgram;  // the header block goes to the program too
  };
  const Form forms[] = {{"signed", QP_SEND_SIGNED | QP_SEND_PGP_MIME, true},
                        {"encrypted", QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME, true},
                        {"inline", QP_SEND_SIGNED, false}};
  struct Entity {
    const char* name;
    std::string header, content;
  };
  const Entity entities[] = {
      {"CR LF", kTextHeader, "one\r\ntwo\r\n"},
      {"LF", "Content-Type: text/plain\nContent-Disposition: inline\n\n", "one\ntwo\nthree\n"},
      {"lone CR", "Content-Type: text/plain\r\r", "one\rtwo\r"},
  };
  for (const Form& form : forms) {
    for (const Entity& entity : entities) {
      SCOPED_TRACE(std::string(form.name) + ", " + entity.name);
      sEngineCalls.clear();
      Send send;
      send.sendFlags = form.flags;
      send.blocks = {entity.header, entity.content};
      Outcome o = Compose(send);
      ASSERT_EQ(NS_OK, o.finish);
      // cat gave back what it was fed, and the writer made its line breaks CR LF.
      std::string output = CrLf(form.entityToProgram ? entity.header + entity.content : entity.content);
      EXPECT_NE(std::string::npos, o.out.find(output));
      ASSERT_EQ(1u, Calls(EngineCall::kFinish).size());
      EXPECT_EQ((PRInt32)output.size(), Calls(EngineCall::kFinish)[0].outputLength);
    }
  }
}

TEST_F(ComposeTest, BoundariesHaveTheirFormAndComeFromOneSequence) {
  // Seeded once for the process (the warm-up's message did it): a seed set now decides
  // the next boundaries, 12 draws each, in draw order.
  srand(777);
  std::string expected[2];
  for (std::string& boundary : expected) {
    boundary = "------------quil";
    for (int i = 0; i < 12; ++i) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02X", rand() % 256);
      boundary += hex;
    }
  }
  srand(777);
  for (int i = 0; i < 2; ++i) {
    Send send;
    send.sendFlags = i ? (QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME) : (QP_SEND_SIGNED | QP_SEND_PGP_MIME);
    send.blocks = {kTextHeader, "x\r\n"};
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    std::string boundary = BoundaryOf(o.out);
    EXPECT_EQ(40u, boundary.size());
    EXPECT_TRUE(IsBoundaryForm(boundary)) << boundary;
    EXPECT_EQ(expected[i], boundary);
  }
}

// ---- "From " escaping --------------------------------------------------------------------

TEST_F(ComposeTest, SignedContentLinesBeginningWithFromAreEscapedAlike) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;  // after the header block
    std::string expected;
  };
  const Case cases[] = {
      {"at the start of the content", {"From me\r\n"}, ">From me\r\n"},
      {"after a line end", {"a\r\nFrom b\r\nc\r\n"}, "a\r\n>From b\r\nc\r\n"},
      {"not at a line start", {"a From b\r\n"}, "a From b\r\n"},
      {"lower case", {"from b\r\n"}, "from b\r\n"},
      {"no space after the word", {"Fromage\r\n"}, "Fromage\r\n"},
      {"a match split over two blocks", {"x\r\nFro", "m b\r\n"}, "x\r\n>From b\r\n"},
      {"a match split over three blocks", {"F", "ro", "m b"}, ">From b"},
      {"a split start that breaks", {"x\r\nFro", "g\r\n"}, "x\r\nFrog\r\n"},
      {"a broken split start, then a match", {"Fro", "x\r\nFrom y\r\n"}, "Frox\r\n>From y\r\n"},
      {"a start held at the very end", {"x\r\nFro"}, "x\r\nFro"},
      {"a match that ends the message", {"x\r\nFrom "}, "x\r\n>From "},
      {"two on one block", {"From a\r\nFrom b\r\n"}, ">From a\r\n>From b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send send;
    send.blocks = {kTextHeader};
    send.blocks.insert(send.blocks.end(), c.blocks.begin(), c.blocks.end());
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(Printable(SignedMessage(BoundaryOf(o.out), "sha256", false, kTextHeader + c.expected,
                                      kTextHeader + c.expected)),
              Printable(o.out));
  }
}

TEST_F(ComposeTest, EscapingGivesOneResultHoweverTheContentIsCut) {
  const std::string content = "From a\r\nx From\r\nFrom\r\nFro\r\nFrom  b\r\nFrom ";
  const std::string expected = ">From a\r\nx From\r\nFrom\r\nFro\r\n>From  b\r\n>From ";
  for (const qmtest::SplitPlan& plan : qmtest::Plans(content.size())) {
    SCOPED_TRACE(plan.name);
    Send send;
    send.blocks = {kTextHeader};
    size_t at = 0;
    for (size_t length : plan.pieceLengths) {
      send.blocks.push_back(content.substr(at, length));
      at += length;
    }
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(Printable(SignedMessage(BoundaryOf(o.out), "sha256", false, kTextHeader + expected,
                                      kTextHeader + expected)),
              Printable(o.out));
  }
}

TEST_F(ComposeTest, EscapingStartsAfterTheBlockThatEndsTheHeaderBlock) {
  struct Case {
    const char* name;
    std::vector<std::string> blocks;
    std::string expected;
  };
  const Case cases[] = {
      // Content in the block that completes the header block is passed on unescaped
      // (the form is not known before); program and copy still agree.
      {"content with the header block", {kTextHeader + "From a\r\n", "From b\r\n"}, "From a\r\n>From b\r\n"},
      // That block ended inside a line: the next block does not begin one.
      {"a line begun with the header block", {kTextHeader + "tail ", "From b\r\n"}, "tail From b\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send send;
    send.blocks = c.blocks;
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(Printable(SignedMessage(BoundaryOf(o.out), "sha256", false, kTextHeader + c.expected,
                                      kTextHeader + c.expected)),
              Printable(o.out));
  }
}

TEST_F(ComposeTest, OtherFormsAreNotEscaped) {
  for (PRUint32 flags : {QP_SEND_SIGNED, QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME}) {
    SCOPED_TRACE(flags);
    Send send;
    send.sendFlags = flags;
    send.blocks = {kTextHeader, "From a\r\n"};
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    EXPECT_EQ(std::string::npos, o.out.find(">From"));
  }
}

// ---- Standing aside, and the ways a send fails ------------------------------------------

TEST_F(ComposeTest, SMIMEHookThatMustEncapsulateGetsEveryCall) {
  // The OpenPGP record forwards its S/MIME face to the host's fields, which ask for
  // S/MIME signing: the host's hook takes the message.
  nsCOMPtr<nsIMsgSMIMECompFields> smime = new qhMsgSMIMECompFields();
  smime->SetSignMessage(PR_TRUE);
  Send send;
  send.blocks = {kTextHeader, "x\r\n"};
  nsCOMPtr<nsIMsgCompFields> fields = Fields(send);
  nsCOMPtr<nsISupports> info;
  fields->GetSecurityInfo(getter_AddRefs(info));
  nsCOMPtr<nsIQuilMsgCompFields> record = do_QueryInterface(info.get());
  record->Init(smime);

  Outcome o = Compose(send, fields);
  EXPECT_TRUE(o.required);
  EXPECT_EQ(NS_OK, o.finish);
  EXPECT_TRUE(o.out.empty());
  EXPECT_TRUE(sEngineCalls.empty());
  const std::vector<qhSMIMECall>& journal = qhSMIMEComposeSecure::Journal();
  ASSERT_EQ(5u, journal.size());
  EXPECT_EQ(qhSMIMECall::kRequires, journal[0].method);
  EXPECT_EQ(static_cast<const void*>(fields.get()), journal[0].fields);
  EXPECT_EQ(qhSMIMECall::kBegin, journal[1].method);
  EXPECT_STREQ("bob@example.org", journal[1].recipients.get());
  EXPECT_EQ(qhSMIMECall::kWrite, journal[2].method);
  EXPECT_EQ(kTextHeader, journal[2].block.Data());
  EXPECT_EQ(qhSMIMECall::kWrite, journal[3].method);
  EXPECT_EQ("x\r\n", journal[3].block.Data());
  EXPECT_EQ(qhSMIMECall::kFinish, journal[4].method);

  // Its answers come back unchanged.
  qhSMIMEComposeSecure::SetResult(NS_ERROR_NOT_AVAILABLE);
  o = Compose(send, fields);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, o.begin);
  qhSMIMEComposeSecure::ClearJournal();
}

TEST_F(ComposeTest, NoOpenPGPRecordMeansNoEncapsulation) {
  struct Case {
    const char* name;
    nsCOMPtr<nsISupports> info;
    PRUint32 flags;
  };
  nsCOMPtr<nsIQuilMsgCompFields> neither = new nsQuilMsgCompFields();
  neither->SetSendFlags(QP_SEND_PGP_MIME);
  const Case cases[] = {
      {"no security information", nullptr, 0},
      {"foreign security information", nsCOMPtr<nsISupports>(new qhMsgIdentity()), 0},
      {"a record asking neither to sign nor to encrypt", nsCOMPtr<nsISupports>(neither.get()), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIMsgCompFields> fields = new qhMsgCompFields();
    fields->SetSecurityInfo(c.info);
    Outcome o = Compose(Send(), fields);
    EXPECT_EQ(NS_OK, o.requires);
    EXPECT_FALSE(o.required);
  }
  EXPECT_TRUE(sEngineCalls.empty());
}

TEST_F(ComposeTest, AbortJoinsThenTerminatesAndWritesNoSeparator) {
  Send send;
  send.sendFlags = QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME;
  send.blocks = {kTextHeader, "x\r\n"};
  send.abort = PR_TRUE;
  Outcome o = Compose(send);
  EXPECT_EQ(NS_ERROR_FAILURE, o.finish);
  std::string boundary = BoundaryOf(o.out);
  EXPECT_EQ(std::string::npos, o.out.find(boundary + "--"));
  // Joined first: all of the program's output is there.
  EXPECT_NE(std::string::npos, o.out.find("\r\n\r\n" + kTextHeader + "x\r\n"));
  EXPECT_TRUE(Calls(EngineCall::kFinish).empty());
}

TEST_F(ComposeTest, FailedOrAbortedHookIsFinalizedAndOnlyFails) {
  nsCOMPtr<nsIMsgComposeSecure> hook = do_CreateInstance(NS_QUILMSGCOMPOSE_CONTRACTID);
  ASSERT_TRUE(hook);
  Send send;
  send.blocks = {kTextHeader};
  nsCOMPtr<nsIMsgCompFields> fields = Fields(send);
  MemoryStream stream;
  PRBool required = PR_FALSE;
  ASSERT_EQ(NS_OK, hook->RequiresCryptoEncapsulation(nullptr, fields, &required));
  ASSERT_EQ(NS_OK, hook->BeginCryptoEncapsulation(&stream, "", fields, nullptr, nullptr, PR_FALSE));
  ASSERT_EQ(NS_OK, hook->MimeCryptoWriteBlock(kTextHeader.data(), (PRInt32)kTextHeader.size()));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->FinishCryptoEncapsulation(PR_TRUE, nullptr));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->RequiresCryptoEncapsulation(nullptr, fields, &required));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->BeginCryptoEncapsulation(&stream, "", fields, nullptr, nullptr, PR_FALSE));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->MimeCryptoWriteBlock("x", 1));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->FinishCryptoEncapsulation(PR_FALSE, nullptr));
}

TEST_F(ComposeTest, NoTransportLeavesTheHookUninitialized) {
  sEngineConfig.noTransport = true;
  Send send;
  send.blocks = {kTextHeader, "x\r\n"};
  Outcome o = Compose(send);
  EXPECT_EQ(NS_OK, o.write);  // the failure stays inside the MIME listener
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, o.finish);
  EXPECT_EQ(1u, Calls(EngineCall::kStart).size());
  EXPECT_TRUE(Calls(EngineCall::kFinish).empty());
}

// A program that cannot be started fails the message once: the body's later paragraphs
// are not taken for header blocks that start it again, and nothing more is written.
TEST_F(ComposeTest, FailedStartIsFinalForTheMessage) {
  struct Failure {
    const char* name;
    bool noTransport;
    nsresult startError;
  };
  const Failure failures[] = {{"no transport", true, NS_OK},
                              {"start error", false, NS_ERROR_FILE_EXECUTION_FAILED}};
  const PRUint32 forms[] = {QP_SEND_SIGNED | QP_SEND_PGP_MIME, QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME, QP_SEND_SIGNED};
  // Paragraphs that read like header blocks, in one block and cut into several.
  const std::string paragraphs = "Subject: one\r\n\r\nX-Two: two\r\n\r\nthree\r\n\r\nfour\r\n";
  const std::vector<std::vector<std::string>> bodies = {
      {paragraphs}, {"Subject: one\r\n", "\r\nX-Two: two\r\n\r", "\nthree\r\n\r\n", "four\r\n"}};
  for (const Failure& failure : failures) {
    for (PRUint32 flags : forms) {
      for (const std::vector<std::string>& body : bodies) {
        SCOPED_TRACE(std::string(failure.name) + ", flags " + std::to_string(flags) + ", " +
                     std::to_string(body.size()) + " blocks");
        sEngineCalls.clear();
        sEngineConfig.noTransport = failure.noTransport;
        sEngineConfig.startError = failure.startError;
        Send send;
        send.sendFlags = flags;
        send.blocks = {kTextHeader};
        send.blocks.insert(send.blocks.end(), body.begin(), body.end());
        Outcome o = Compose(send);
        EXPECT_EQ(NS_OK, o.write);
        EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, o.finish);
        EXPECT_EQ(1u, Calls(EngineCall::kStart).size());
        EXPECT_TRUE(Calls(EngineCall::kFinish).empty());
        // What was written before the start stays; nothing of the body follows it.
        EXPECT_EQ(std::string::npos, o.out.find("one")) << Printable(o.out);
        size_t firstFraming = o.out.find("Content-Type:");
        EXPECT_EQ(std::string::npos, o.out.find("Content-Type: multipart", firstFraming + 1)) << Printable(o.out);
        EXPECT_EQ(std::string::npos, o.out.find(kTextHeader, o.out.find(kTextHeader) + 1)) << Printable(o.out);
      }
    }
  }
}

TEST_F(ComposeTest, HeaderBlockThatNeverEndsLeavesTheHookUninitialized) {
  Send send;
  send.blocks = {"Content-Type: text/plain\r\nSubject: never ends\r\n"};
  Outcome o = Compose(send);
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, o.finish);
  EXPECT_TRUE(sEngineCalls.empty());
}

TEST_F(ComposeTest, FailingProgramFailsTheSendWithTheEnginesWords) {
  sEngineConfig.program = {"/bin/sh", "-c", "cat >/dev/null; exit 3"};
  sEngineConfig.finishError = "no secret key for alice@example.org";
  Send send;
  send.blocks = {kTextHeader, "x\r\n"};
  Outcome o = Compose(send);
  EXPECT_EQ(NS_ERROR_FAILURE, o.finish);
  EXPECT_STREQ("no secret key for alice@example.org", o.reported.get());
  EXPECT_EQ(1u, Calls(EngineCall::kFinish).size());
}

TEST_F(ComposeTest, WithoutTheSMIMEComponentEveryHookCallFails) {
  static const nsCID kSMIMECID = NS_MSGSMIMECOMPOSESECURE_CID;
  nsCOMPtr<nsIFactory> failing = new FailingFactory();
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kSMIMECID, "failing", NS_MSGSMIMECOMPOSESECURE_CONTRACTID,
                                                       failing, PR_TRUE));
  nsCOMPtr<nsIMsgComposeSecure> hook = do_CreateInstance(NS_QUILMSGCOMPOSE_CONTRACTID);
  ASSERT_EQ(NS_OK, QH_RegisterHostComponents());
  ASSERT_TRUE(hook);
  Send send;
  nsCOMPtr<nsIMsgCompFields> fields = Fields(send);
  MemoryStream stream;
  PRBool required = PR_TRUE;
  EXPECT_EQ(NS_ERROR_FAILURE, hook->RequiresCryptoEncapsulation(nullptr, fields, &required));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->BeginCryptoEncapsulation(&stream, "", fields, nullptr, nullptr, PR_FALSE));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->MimeCryptoWriteBlock("x", 1));
  EXPECT_EQ(NS_ERROR_FAILURE, hook->FinishCryptoEncapsulation(PR_FALSE, nullptr));
}

// ---- The two mends ----------------------------------------------------------------------

// A program that answers its first input at once (cat) must still find the framing of
// the encrypted form in place: the hook writes it before it feeds the program.
TEST_F(ComposeTest, EncryptedFramingIsWrittenBeforeTheProgramIsFed) {
  sEngineConfig.program = kCat;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Send send;
    send.sendFlags = QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME;
    send.blocks = {kTextHeader};  // the program's only input until the finish
    Outcome o = Compose(send);
    ASSERT_EQ(NS_OK, o.finish);
    ASSERT_EQ(Printable(EncryptedMessage(BoundaryOf(o.out), kTextHeader)), Printable(o.out));
  }
}

// A signing program that answers before its input has ended would write into the clear
// copy, which the hook is still writing: the send fails instead (or, when the answer
// happens to come late enough, the message is whole).
TEST_F(ComposeTest, SigningProgramThatAnswersEarlyNeverCorruptsTheMessage) {
  sEngineConfig.program = kCat;
  Send send;
  send.blocks = {kTextHeader};
  std::string content;
  for (int i = 0; i < 40; ++i) content += std::string(1000, 'a' + i % 26) + "\r\n";
  for (size_t at = 0; at < content.size(); at += 4000) send.blocks.push_back(content.substr(at, 4000));
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    Outcome o = Compose(send);
    if (NS_SUCCEEDED(o.finish)) {
      EXPECT_EQ(SignedMessage(BoundaryOf(o.out), "sha256", false, kTextHeader + content, kTextHeader + content), o.out);
    } else {
      EXPECT_EQ(NS_ERROR_UNEXPECTED, o.finish);
      EXPECT_STREQ("The OpenPGP program wrote its output before it had all of its input", o.reported.get());
    }
  }
}

// A stream that fills up at any point of the message fails the send, after the program
// has been joined and its job ended, whatever thread met the failure.
TEST_F(ComposeTest, StreamThatFailsAfterNBytesFailsTheSend) {
  const std::string content(3000, 'c');
  struct Form {
    const char* name;
    PRUint32 flags;
    std::string header;
  };
  const Form forms[] = {{"signed", QP_SEND_SIGNED | QP_SEND_PGP_MIME, kTextHeader},
                        {"encrypted", QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME, kTextHeader},
                        {"inline", QP_SEND_SIGNED, kTextHeader},
                        {"inline, encoded", QP_SEND_SIGNED, EncodedHeader("base64")}};
  for (const Form& form : forms) {
    Send send;
    send.sendFlags = form.flags;
    send.blocks = {form.header, content.substr(0, 1000), content.substr(1000)};
    // One seed for every run: the same boundary, so the runs agree byte for byte.
    srand(4242);
    Outcome whole = Compose(send);
    ASSERT_EQ(NS_OK, whole.finish);
    long total = (long)whole.out.size();
    // The framing, the header copy, the content copy, the program's output, the closing
    // line: every region, and the last byte.
    for (long limit : {0L, 10L, 200L, 400L, total / 2, total - 40, total - 1}) {
      SCOPED_TRACE(std::string(form.name) + " failing after " + std::to_string(limit) + " of " +
                   std::to_string(total));
      sEngineCalls.clear();
      send.streamLimit = limit;
      srand(4242);
      Outcome o = Compose(send);
      EXPECT_EQ(NS_OK, o.write);
      EXPECT_TRUE(NS_FAILED(o.finish));
      EXPECT_EQ(Printable(whole.out.substr(0, (size_t)limit)), Printable(o.out));
    }
  }
}

// The program's output that no longer fits is read and dropped, so a program with much
// to say still runs to its end and the join returns.
TEST_F(ComposeTest, FullStreamDoesNotStallALongProgramOutput) {
  Send send;
  send.sendFlags = QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME;
  send.blocks = {kTextHeader};
  for (int i = 0; i < 64; ++i) send.blocks.push_back(std::string(8192, 'a' + i % 26) + "\r\n");
  send.streamLimit = 1000;
  sEngineConfig.program = kCat;
  Outcome o = Compose(send);
  EXPECT_TRUE(NS_FAILED(o.finish));
  EXPECT_EQ(1000u, o.out.size());
  ASSERT_EQ(1u, Calls(EngineCall::kFinish).size());
}

// ---- With real gpg ----------------------------------------------------------------------

const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";

// gpg's hash algorithm numbers of the micalg words.
int HashAlgorithmNumber(const std::string& micalg) {
  struct Name {
    const char* micalg;
    int number;
  };
  static const Name kNames[] = {{"pgp-sha1", 2}, {"pgp-sha256", 8}, {"pgp-sha384", 9}, {"pgp-sha512", 10},
                                {"pgp-sha224", 11}};
  for (const Name& name : kNames)
    if (micalg == name.micalg) return name.number;
  return -1;
}

// One status line of gpg's ("[GNUPG:] KEYWORD ..."), split into its words; empty when
// there is none.
std::vector<std::string> StatusLine(const std::string& status, const std::string& keyword) {
  std::vector<std::string> words;
  size_t at = status.find("[GNUPG:] " + keyword + " ");
  if (at == std::string::npos) at = status.find("[GNUPG:] " + keyword + "\n");
  if (at == std::string::npos) return words;
  size_t end = status.find('\n', at);
  std::string line = status.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
  for (size_t pos = 0; pos < line.size();) {
    size_t next = line.find(' ', pos);
    if (next == std::string::npos) next = line.size();
    if (next > pos) words.push_back(line.substr(pos, next - pos));
    pos = next + 1;
  }
  return words;
}

class ComposeGpgTest : public ComposeTest {
 protected:
  static void SetUpTestSuite() {
    ComposeTest::SetUpTestSuite();
    sHome = new qmtest::GpgHome({kAlice, kBob});
    ASSERT_TRUE(sHome->Ok()) << sHome->Error();
  }
  static void TearDownTestSuite() {
    delete sHome;
    sHome = nullptr;
  }
  void SetUp() override {
    ComposeTest::SetUp();
    sEngineConfig.gpgHome = sHome;
  }

  // A send from Alice to Bob with gpg.
  static Send GpgSend(PRUint32 sendFlags, const std::string& header, const std::string& content) {
    Send send;
    send.sendFlags = sendFlags;
    send.recipients = kBob;
    send.blocks = {header, content};
    return send;
  }

  static Outcome ComposeWithGpg(const Send& send) {
    Outcome o = Compose(send);
    EXPECT_EQ(NS_OK, o.finish) << sProgramErrors;
    return o;
  }

  // gpg --verify of a detached signature over the exact bytes of data; its status lines.
  qmtest::ProgramRun VerifyDetached(const std::string& signature, const std::string& data) {
    mScratch.Write("signature.asc", signature);
    mScratch.Write("data", data);
    return sHome->Gpg({"--verify", mScratch.File("signature.asc"), mScratch.File("data")});
  }

  // A multipart/signed message checked as a reader checks it: split at its boundary, the
  // signature part verified over the first part's bytes, and the hash that signed them
  // compared with the micalg parameter. The first part's bytes go to *signedPart.
  void ExpectGoodSignedMessage(const std::string& message, std::string* signedPart = nullptr) {
    qmtest::SignedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitSignedMessage(message, &parts, &error)) << error << "\n" << Printable(message);
    qmtest::ProgramRun run = VerifyDetached(parts.signature, parts.signedPart);
    EXPECT_EQ(0, run.exitCode) << run.err;
    EXPECT_FALSE(StatusLine(run.err, "GOODSIG").empty()) << run.err;
    std::vector<std::string> valid = StatusLine(run.err, "VALIDSIG");
    ASSERT_GE(valid.size(), 9u) << run.err;
    EXPECT_EQ(HashAlgorithmNumber(parts.micalg), std::stoi(valid[8])) << parts.micalg << "\n" << run.err;
    if (signedPart) *signedPart = parts.signedPart;
  }

  static qmtest::GpgHome* sHome;
  qmtest::ScratchDir mScratch;
};

qmtest::GpgHome* ComposeGpgTest::sHome = nullptr;

TEST_F(ComposeGpgTest, SignatureIsMadeWithTheHashThatMicalgNames) {
  struct Case {
    const char* name;
    const char* hash;  // null: never set
    const char* micalg;
  };
  const Case cases[] = {
      {"never set", nullptr, "pgp-sha256"},
      {"sha512", "sha512", "pgp-sha512"},
      {"sha1, when asked for", "sha1", "pgp-sha1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Send send = GpgSend(QP_SEND_SIGNED | QP_SEND_PGP_MIME, kTextHeader, "Hello Bob.\r\n");
    send.hash = c.hash;
    Outcome o = ComposeWithGpg(send);
    qmtest::SignedParts parts;
    std::string error;
    ASSERT_TRUE(qmtest::SplitSignedMessage(o.out, &parts, &error)) << error;
    EXPECT_EQ(c.micalg, parts.micalg);
    ExpectGoodSignedMessage(o.out);
  }
}

// The signature covers the bytes of the clear copy, whatever line breaks the entity came
// with and however its blocks cut them.
TEST_F(ComposeGpgTest, SignedFormSignsTheBytesItCarries) {
  struct Case {
    const char* name;
    std::string header, content;
  };
  const Case cases[] = {
      {"CR LF", kTextHeader, "one\r\ntwo\r\n"},
      {"LF only", "Content-Type: text/plain\n\n", "one\ntwo\n\nthree\n"},
      {"lone CR", kTextHeader, "one\rtwo\r\rthree\r"},
      {"CR CR LF", kTextHeader, "one\r\r\ntwo\r\r\n"},
      {"mixed", "Content-Type: text/plain\n\n", "a\r\nb\nc\rd\r\r\ne\n\rf"},
      {"From lines and blanks", kTextHeader, "From here\rto there  \r\nFrom \n"},
  };
  for (const Case& c : cases) {
    for (size_t piece : {c.content.size(), (size_t)1, (size_t)2, (size_t)3}) {
      SCOPED_TRACE(std::string(c.name) + ", blocks of " + std::to_string(piece));
      Send send = GpgSend(QP_SEND_SIGNED | QP_SEND_PGP_MIME, c.header, "");
      send.blocks = {c.header};
      for (size_t at = 0; at < c.content.size(); at += piece) send.blocks.push_back(c.content.substr(at, piece));
      Outcome o = ComposeWithGpg(send);
      std::string signedPart;
      ExpectGoodSignedMessage(o.out, &signedPart);
      // The copy: the entity with CR LF line breaks and its "From " lines escaped.
      std::string copy = CrLf(c.header + c.content);
      for (size_t at = 0; (at = copy.find("From ", at)) != std::string::npos; at += 6) {
        if (at == 0 || copy[at - 1] == '\n') copy.insert(at, ">");
      }
      EXPECT_EQ(Printable(copy), Printable(signedPart));
    }
  }
}

// Inline signing and encryption of a base64 or quoted-printable entity: decoded the way
// a reader decodes the body, the message is OpenPGP data that gpg verifies or decrypts
// to the entity's text.
TEST_F(ComposeGpgTest, InlineEncodedEntityIsReadableAfterDecoding) {
  struct Form {
    const char* name;
    PRUint32 flags;
    bool encrypted, signedToo;
  };
  const Form forms[] = {{"signed", QP_SEND_SIGNED, false, true},
                        {"encrypted", QP_SEND_ENCRYPTED, true, false},
                        {"signed and encrypted", QP_SEND_SIGNED | QP_SEND_ENCRYPTED, true, true}};
  // Line breaks as LF, trailing blanks dropped, and none at the very end: a clear-signed
  // text loses its trailing blanks and ends with a line break, and gpg may give either
  // line break back.
  auto normalized = [](const std::string& text, bool dropBlanks) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      if (dropBlanks && text[i] == '\n') {
        while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
      }
      out += text[i];
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  };
  for (const char* encoding : {"base64", "quoted-printable"}) {
    for (const Form& form : forms) {
      SCOPED_TRACE(std::string(encoding) + ", " + form.name);
      const std::string header = EncodedHeader(encoding);
      Outcome o = ComposeWithGpg(GpgSend(form.flags, header, Encoded(encoding, kEncodedText)));
      std::string headers, body;
      ASSERT_TRUE(qmtest::SplitHeaderBody(o.out, &headers, &body)) << Printable(o.out);
      // The header block as it came; the reader decodes the body by what it says.
      EXPECT_EQ(header, headers + "\r\n");
      std::string armor = qmtest::DecodeTransfer(qmtest::HeaderValue(headers, "Content-Transfer-Encoding"), body);
      qmtest::ProgramRun run = sHome->Gpg({"--decrypt"}, armor);
      EXPECT_EQ(0, run.exitCode) << run.err << "\n" << Printable(armor);
      EXPECT_EQ(form.signedToo, !StatusLine(run.err, "GOODSIG").empty()) << run.err;
      EXPECT_EQ(form.encrypted, !StatusLine(run.err, "DECRYPTION_OKAY").empty()) << run.err;
      EXPECT_EQ(Printable(normalized(kEncodedText, !form.encrypted)), Printable(normalized(run.out, !form.encrypted)));
    }
  }
}

// ---- The factory ------------------------------------------------------------------------

TEST(ComposeFactoryTest, MakesComposeHooks) {
  RegisterComponents();
  nsCOMPtr<nsIFactory> factory = do_CreateInstance(NS_QUILMSGCOMPOSEFACTORY_CONTRACTID);
  ASSERT_TRUE(factory);
  EXPECT_EQ(NS_ERROR_NULL_POINTER, factory->CreateInstance(nullptr, NS_GET_IID(nsIMsgComposeSecure), nullptr));
  // The outer object is not looked at.
  nsIMsgComposeSecure* hook = nullptr;
  ASSERT_EQ(NS_OK, factory->CreateInstance(factory, NS_GET_IID(nsIMsgComposeSecure), reinterpret_cast<void**>(&hook)));
  ASSERT_NE(nullptr, hook);
  nsCOMPtr<nsIStreamListener> listener = do_QueryInterface(hook);
  EXPECT_TRUE(listener);
  nsCOMPtr<nsIRequestObserver> observer = do_QueryInterface(hook);
  EXPECT_EQ(static_cast<nsIRequestObserver*>(listener.get()), observer.get());
  hook->Release();
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, factory->CreateInstance(nullptr, NS_GET_IID(nsIFactory), &other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(NS_OK, factory->LockFactory(PR_TRUE));
}

}  // namespace
