// A crypto engine for the fuzz targets that needs no program at all: its "program" is an
// in-process echo behind a transport of its own. What the library writes into the
// transport's input is kept, and comes back as the program's output (to the listener at
// Join, or through OpenInputStream): as it was for a decryption or a verification, sealed
// for a signature or an encryption (an armored block that holds a digest of the input
// and none of its bytes). Also the platform's start for a fuzz target, with the
// library's rows and the engine registered, and a private temporary directory. One
// thread (the fuzz target's main thread).
#ifndef QUILMIME_FUZZ_FUZZ_ENGINE_H
#define QUILMIME_FUZZ_FUZZ_ENGINE_H

#include <dirent.h>
#include <prenv.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>

#include "fuzz_support.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIModule.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "nsXPCOM.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "pgpmime/engine/nsQuilpostFlags.h"

extern "C" nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result);

namespace fuzz {

class EchoTransport;

// The program's output: what has been written into its input so far.
class EchoOutput final : public nsIInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit EchoOutput(EchoTransport* transport);
  NS_IMETHOD Close() override {
    mClosed = true;
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* count) override;
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override;
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~EchoOutput() = default;
  nsCOMPtr<nsIPipeTransport> mTransport;
  size_t mOffset = 0;
  bool mClosed = false;
};

#define FUZZ_NOT_IMPLEMENTED \
  override { return NS_ERROR_NOT_IMPLEMENTED; }

class EchoTransport final : public nsIPipeTransport {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit EchoTransport(nsIStreamListener* listener) : mListener(listener) {}

  std::string input;
  bool inputClosed = false, terminated = false, joined = false;
  // The program's output for its input; null: the input itself.
  std::string (*outputOf)(const std::string& input) = nullptr;
  // What the listener was given at Join.
  std::string Output() const { return outputOf ? outputOf(input) : input; }

  // nsIRequest
  NS_IMETHOD GetName(nsACString& name) override {
    name.Assign("echo");
    return NS_OK;
  }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = !terminated;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  NS_IMETHOD Cancel(nsresult) override { return Terminate(); }
  NS_IMETHOD Suspend() FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD Resume() FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetLoadGroup(nsILoadGroup**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetLoadGroup(nsILoadGroup*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetLoadFlags(nsLoadFlags*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetLoadFlags(nsLoadFlags) FUZZ_NOT_IMPLEMENTED
  // nsIPipeTransport: what the verifier, the decryptor and the engine use.
  NS_IMETHOD Init(const char*, const char**, PRUint32, const char**, PRUint32, PRUint32, const char*, PRBool, PRBool,
                  nsIPipeListener*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD InitCommand(const char*, const char**, PRUint32, PRUint32, const char*, PRBool, PRBool,
                         nsIPipeListener*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetConsole(nsIPipeListener**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetListener(nsIStreamListener**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetHeaderProcessor(nsIPipeTransportHeaders**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetHeaderProcessor(nsIPipeTransportHeaders*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetLoggingEnabled(PRBool*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetLoggingEnabled(PRBool) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD OpenInputStream(PRUint32, PRUint32, PRUint32, nsIInputStream** stream) override {
    if (mListener || mOutputTaken || terminated) return NS_ERROR_NOT_AVAILABLE;
    mOutputTaken = true;
    NS_ADDREF(*stream = new EchoOutput(this));
    return NS_OK;
  }
  NS_IMETHOD OpenOutputStream(PRUint32, PRUint32, PRUint32, nsIOutputStream**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD AsyncRead(nsIStreamListener*, nsISupports*, PRUint32, PRUint32, PRUint32,
                       nsIRequest**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD IsAttached(PRBool* attached) override {
    *attached = !inputClosed && !terminated;
    return NS_OK;
  }
  // The echo's output goes to the listener in one piece once the input has ended.
  NS_IMETHOD Join() override {
    inputClosed = true;
    if (joined || terminated) return NS_OK;
    joined = true;
    if (!mListener) return NS_OK;
    nsCOMPtr<nsIStreamListener> listener = mListener;
    nsIRequest* request = this;
    nsresult rv = listener->OnStartRequest(request, nullptr);
    const std::string output = Output();
    if (NS_SUCCEEDED(rv) && !output.empty()) {
      char* copy = static_cast<char*>(nsMemory::Clone(output.data(), output.size()));
      nsCOMPtr<nsIInputStream> stream;
      NS_NewByteArrayInputStream(getter_AddRefs(stream), copy, (PRUint32)output.size());
      rv = listener->OnDataAvailable(request, nullptr, stream, 0, (PRUint32)output.size());
    }
    listener->OnStopRequest(request, nullptr, rv);
    return NS_OK;
  }
  NS_IMETHOD Terminate() override {
    terminated = inputClosed = true;
    mListener = nullptr;
    return NS_OK;
  }
  NS_IMETHOD ExitCode(PRInt32* exitCode) override {
    *exitCode = 0;
    return NS_OK;
  }
  NS_IMETHOD WriteSync(const char* buffer, PRUint32 count) override {
    if (inputClosed) return NS_BASE_STREAM_CLOSED;
    FUZZ_CHECK(count == 0 || buffer, "a write without bytes");
    input.append(buffer, count);
    return NS_OK;
  }
  NS_IMETHOD CloseStdin() override {
    inputClosed = true;
    return NS_OK;
  }
  NS_IMETHOD WriteAsync(nsIInputStream* stream, PRUint32 count, PRBool closeAfterWrite) override {
    if (inputClosed) return NS_BASE_STREAM_CLOSED;
    char piece[1024];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(piece, count < sizeof piece ? count : (PRUint32)sizeof piece, &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      input.append(piece, read);
      count -= read;
    }
    if (closeAfterWrite) inputClosed = true;
    return NS_OK;
  }
  NS_IMETHOD ExecPrompt(const char*, const char*, PRInt32, PRBool, char**) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetBufferSegmentSize(PRUint32*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetBufferSegmentSize(PRUint32) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetBufferMaxSize(PRUint32*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetBufferMaxSize(PRUint32) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD GetHeadersMaxSize(PRUint32*) FUZZ_NOT_IMPLEMENTED
  NS_IMETHOD SetHeadersMaxSize(PRUint32) FUZZ_NOT_IMPLEMENTED

 private:
  ~EchoTransport() = default;
  nsCOMPtr<nsIStreamListener> mListener;
  bool mOutputTaken = false;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(EchoTransport, NS_QI_ENTRY(EchoTransport, nsIPipeTransport),
                                   NS_QI_ENTRY_VIA(EchoTransport, nsIRequest, nsIPipeTransport),
                                   NS_QI_ENTRY_VIA(EchoTransport, nsISupports, nsIPipeTransport))
NS_IMPL_THREADSAFE_ISUPPORTS1(EchoOutput, nsIInputStream)

inline EchoOutput::EchoOutput(EchoTransport* transport) : mTransport(transport) {}

inline NS_IMETHODIMP EchoOutput::Available(PRUint32* count) {
  EchoTransport* transport = static_cast<EchoTransport*>(mTransport.get());
  *count = mClosed ? 0 : (PRUint32)(transport->input.size() - mOffset);
  return NS_OK;
}

inline NS_IMETHODIMP EchoOutput::Read(char* buffer, PRUint32 count, PRUint32* read) {
  EchoTransport* transport = static_cast<EchoTransport*>(mTransport.get());
  *read = 0;
  if (mClosed) return NS_OK;
  // The echo has all its input only once that input has ended; a read before would wait.
  FUZZ_CHECK(transport->inputClosed || transport->terminated, "the program's output is read before its input ended");
  size_t left = transport->input.size() - mOffset;
  *read = (PRUint32)(left < count ? left : count);
  memcpy(buffer, transport->input.data() + mOffset, *read);
  mOffset += *read;
  return NS_OK;
}

inline PRUnichar* NewWide(const char* text) { return ToNewUnicode(NS_ConvertUTF8toUTF16(nsCString(text))); }

// A sealed program output: armor lines around the input's length and FNV-1a digest, in
// hexadecimal, every line ended by CR LF.
inline std::string Sealed(const char* armor, const std::string& input) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : input) hash = (hash ^ c) * 1099511628211ull;
  char line[64];
  std::snprintf(line, sizeof line, "%zx:%016llx", input.size(), (unsigned long long)hash);
  return std::string("-----BEGIN PGP ") + armor + "-----\r\n\r\n" + line + "\r\n-----END PGP " + armor + "-----\r\n";
}
inline std::string SealedMessage(const std::string& input) { return Sealed("MESSAGE", input); }
inline std::string SealedSignature(const std::string& input) { return Sealed("SIGNATURE", input); }

// The engine: starts the echo, finishes with a good result.
class EchoEngine final : public nsIQuilpost {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  int starts = 0, finishes = 0;
  int allowedStarts = 1;  // decryptions per message (a rendered message may hold several)
  PRBool signatureOnly = PR_FALSE;
  PRInt32 outputLength = -1;
  nsCOMPtr<EchoTransport> transport;

  void Reset() {
    starts = finishes = 0;
    outputLength = -1;
    transport = nullptr;
    sendFlags = 0;
    sender.clear();
  }
  std::string ProgramInput() const { return transport ? transport->input : std::string(); }

  // The last sign/encrypt job's send flags and sender.
  PRUint32 sendFlags = 0;
  std::string sender;

  // An encryption (also signed or not) gives a sealed message, a signature alone a sealed
  // signature.
  NS_IMETHOD StartSignEncrypt(nsISupports*, nsIPrompt*, PRUint32, const nsACString& fromAddress, const nsACString&,
                              const nsACString&, PRUint32 flags, nsIStreamListener* listener, PRBool,
                              PRUnichar** errorMsg, nsIPipeTransport** result) override {
    FUZZ_CHECK(starts == 0, "one program per message");
    FUZZ_CHECK(flags & (QP_SEND_SIGNED | QP_SEND_ENCRYPTED), "a program started with nothing to do");
    ++starts;
    sendFlags = flags;
    sender.assign(fromAddress.BeginReading(), fromAddress.Length());
    *errorMsg = NewWide("");
    transport = new EchoTransport(listener);
    transport->outputOf = (flags & QP_SEND_ENCRYPTED) ? SealedMessage : SealedSignature;
    NS_ADDREF(*result = transport);
    return NS_OK;
  }
  NS_IMETHOD FinishSignEncrypt(nsISupports*, nsIPrompt*, PRUint32, PRUint32, PRInt32 length,
                               nsIPipeTransport* finished, PRUint32* status, PRUnichar** errorMsg,
                               PRInt32* exitCode) override {
    FUZZ_CHECK(finished == transport.get(), "the finish names the started program");
    ++finishes;
    outputLength = length;
    *status = 0;
    *errorMsg = NewWide("");
    *exitCode = 0;
    return NS_OK;
  }
  NS_IMETHOD StartDecryptVerify(nsISupports*, nsIPrompt*, PRBool sigOnly, PRBool, nsIStreamListener* listener,
                                PRBool, PRUnichar** errorMsg, nsIPipeTransport** result) override {
    FUZZ_CHECK(starts < allowedStarts, "one program per message");
    FUZZ_CHECK(!transport || transport->terminated || transport->joined, "one program at a time, each ended");
    ++starts;
    signatureOnly = sigOnly;
    *errorMsg = NewWide("");
    transport = new EchoTransport(listener);
    NS_ADDREF(*result = transport);
    return NS_OK;
  }
  NS_IMETHOD FinishDecryptVerify(PRUint32, PRInt32 length, nsIPipeTransport* finished, PRBool, PRBool,
                                 PRUint32* status, PRUnichar** detail1, PRUnichar** detail2, PRUnichar** errorMsg,
                                 PRInt32* exitCode) override {
    FUZZ_CHECK(finished == transport.get(), "the finish names the started program");
    ++finishes;
    outputLength = length;
    *status = signatureOnly ? QP_STATUS_GOOD_SIGNATURE : QP_STATUS_DECRYPTION_OKAY;
    *detail1 = NewWide("good");
    *detail2 = NewWide("");
    *errorMsg = NewWide("");
    *exitCode = 0;
    return NS_OK;
  }

 private:
  ~EchoEngine() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(EchoEngine, nsIQuilpost)

inline EchoEngine* TheEngine() {
  static EchoEngine* engine = [] {
    EchoEngine* made = new EchoEngine();
    made->AddRef();  // kept for the process's life
    return made;
  }();
  return engine;
}

inline nsresult NewEngine(nsISupports* outer, REFNSIID iid, void** result) {
  if (outer) return NS_ERROR_NO_AGGREGATION;
  return TheEngine()->QueryInterface(iid, result);
}

// The private temporary directory, removed (with whatever is left in it) at exit.
inline std::string& TempDir() {
  static std::string path;
  return path;
}

inline std::set<std::string> TempEntries() {
  std::set<std::string> names;
  if (DIR* dir = opendir(TempDir().c_str())) {
    while (struct dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(dir);
  }
  return names;
}

inline void RemoveTempDir() {
  for (const std::string& name : TempEntries()) unlink((TempDir() + "/" + name).c_str());
  rmdir(TempDir().c_str());
}

// Starts the platform on this thread, registers the library's rows and the engine, and
// points TMPDIR at a private directory.
inline void StartPlatform() {
  FUZZ_CHECK(NS_SUCCEEDED(NS_InitXPCOM()), "platform start");
  nsCOMPtr<nsIModule> module;
  FUZZ_CHECK(NS_SUCCEEDED(NSGetModule(nullptr, nullptr, getter_AddRefs(module))), "library module");
  FUZZ_CHECK(NS_SUCCEEDED(nsComponentManager::RegisterModule(module)), "library rows");
  static const nsCID kEngineCID = {0x8d3f6b21, 0x4c0e, 0x4a57, {0x9b, 0x2e, 0x61, 0x0f, 0x3a, 0x7c, 0x55, 0xd4}};
  static const nsModuleComponentInfo kRow = {"Echo engine", kEngineCID, NS_QUILPOST_CONTRACTID, NewEngine,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  nsCOMPtr<nsIFactory> factory;
  FUZZ_CHECK(NS_SUCCEEDED(NS_NewGenericFactory(getter_AddRefs(factory), &kRow)), "engine factory");
  FUZZ_CHECK(NS_SUCCEEDED(nsComponentManager::RegisterFactory(kEngineCID, kRow.mDescription, kRow.mContractID,
                                                               factory, PR_TRUE)),
             "engine row");
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qm-fuzz-XXXXXX";
  FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, "private temporary directory");
  TempDir() = pattern;
  static std::string setting = "TMPDIR=" + pattern;  // PR_SetEnv keeps the string
  PR_SetEnv(setting.c_str());
  atexit(RemoveTempDir);
}

// Runs the main queue until nothing is left in it.
inline void RunUntilIdle() {
  nsCOMPtr<nsIEventQueueService> service = do_GetService(NS_EVENTQUEUESERVICE_CONTRACTID);
  nsCOMPtr<nsIEventQueue> queue;
  if (service) service->GetSpecialEventQueue(nsIEventQueueService::UI_THREAD_EVENT_QUEUE, getter_AddRefs(queue));
  FUZZ_CHECK(queue, "main queue");
  for (;;) {
    PRBool processed = PR_FALSE;
    FUZZ_CHECK(NS_SUCCEEDED(queue->ProcessNextEvent(0, &processed)), "main queue runs");
    if (!processed) return;
  }
}

}  // namespace fuzz

#endif
