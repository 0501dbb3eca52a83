// The verify and decrypt commands' shared pieces (see qmIncoming.h).
#include "tools/qmIncoming.h"

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ipc/interfaces/nsIPipeListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsHostCID.h"
#include "nsIComponentManager.h"
#include "nsIIOService.h"
#include "nsIMsgHeaderSink.h"
#include "nsIPrompt.h"
#include "nsMemory.h"
#include "nsNoThrow.h"
#include "nsPlatformCID.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "tools/qmCompose.h"
#include "tools/qmEntity.h"

namespace {

// The engine the front forwards to (the class registered for the engine's contract
// before the front), and where the front records.
nsCID sEngineCID;
// Null until qmWatchEngine succeeds, and the front's methods test it before recording. The record
// belongs to the caller and is not copied, so it must outlive every engine call made through the
// front.
qmEngineCalls* sCalls = nullptr;

// A null text gives an empty string, so callers can pass on an error message the engine never set.
std::string Narrow(const PRUnichar* text) {
  return text ? std::string(NS_ConvertUTF16toUTF8(nsString(text)).get()) : std::string();
}

std::string Narrow(const nsString& text) { return std::string(NS_ConvertUTF16toUTF8(text).get()); }

// Forwards every call to the engine and notes how the decrypt-and-verify jobs went.
class qmEngineFront final : public nsIQuilpost {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsresult Init() {
    nsresult rv;
    // Created by class ID, not by contract: the contract leads to this front once qmWatchEngine
    // has registered it, and asking for it here would make the front create itself. The calls
    // below use mEngine unchecked, so Init must have succeeded first.
    mEngine = do_CreateInstance(sEngineCID, &rv);
    return mEngine ? NS_OK : (NS_FAILED(rv) ? rv : NS_ERROR_FAILURE);
  }

  // Signing and encrypting pass straight through; only the decrypt-and-verify pair is recorded.
  NS_IMETHOD StartSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags,
                              const nsACString& fromAddress, const nsACString& toAddresses,
                              const nsACString& hashAlgorithm, PRUint32 sendFlags, nsIStreamListener* listener,
                              PRBool noProxy, PRUnichar** errorMsg, nsIPipeTransport** transport) override {
    return mEngine->StartSignEncrypt(parentWindow, prompter, engineFlags, fromAddress, toAddresses, hashAlgorithm,
                                     sendFlags, listener, noProxy, errorMsg, transport);
  }
  NS_IMETHOD FinishSignEncrypt(nsISupports* parentWindow, nsIPrompt* prompter, PRUint32 engineFlags,
                               PRUint32 sendFlags, PRInt32 outputLength, nsIPipeTransport* transport,
                               PRUint32* statusFlags, PRUnichar** errorMsg, PRInt32* exitCode) override {
    return mEngine->FinishSignEncrypt(parentWindow, prompter, engineFlags, sendFlags, outputLength, transport,
                                      statusFlags, errorMsg, exitCode);
  }
  NS_IMETHOD StartDecryptVerify(nsISupports* parentWindow, nsIPrompt* prompter, PRBool signatureOnly,
                                PRBool skipOutput, nsIStreamListener* listener, PRBool noProxy,
                                PRUnichar** errorMsg, nsIPipeTransport** transport) override {
    nsresult rv = mEngine->StartDecryptVerify(parentWindow, prompter, signatureOnly, skipOutput, listener, noProxy,
                                              errorMsg, transport);
    if (sCalls) {
      ++sCalls->starts;
      // A success code without a transport counts as a failed start too, though the caller still
      // gets the engine's own result code.
      if (NS_FAILED(rv) || !transport || !*transport) {
        ++sCalls->startFailures;
        // The engine's words are only for the command's message; no room for them is no
        // reason to fail the call.
        (void)NS_NoThrow([&]() -> nsresult {
          // Narrow makes a copy, so the engine's string stays with the caller, who gets it through
          // errorMsg as usual.
          sCalls->startError = errorMsg ? Narrow(*errorMsg) : std::string();
          return NS_OK;
        });
      }
    }
    return rv;
  }
  NS_IMETHOD FinishDecryptVerify(PRUint32 flags, PRInt32 outputLength, nsIPipeTransport* transport,
                                 PRBool signatureOnly, PRBool skipOutput, PRUint32* statusFlags,
                                 PRUnichar** resultDetail1, PRUnichar** resultDetail2, PRUnichar** errorMsg,
                                 PRInt32* exitCode) override {
    // Stays as constructed when there is no transport or ReadStatusLines gives up early. It is
    // recorded all the same, so the reports keep step with the finishes unless memory runs out.
    qeStatusReport report;
    if (sCalls && transport) ReadStatusLines(transport, &report);
    nsresult rv = mEngine->FinishDecryptVerify(flags, outputLength, transport, signatureOnly, skipOutput, statusFlags,
                                               resultDetail1, resultDetail2, errorMsg, exitCode);
    if (sCalls) {
      // Counted outside the guarded block, so the number is right even when there is no memory to
      // keep the report.
      ++sCalls->finishes;
      (void)NS_NoThrow([&]() -> nsresult {
        sCalls->reports.push_back(std::move(report));
        return NS_OK;
      });
      if (NS_FAILED(rv)) {
        ++sCalls->finishFailures;
        (void)NS_NoThrow([&]() -> nsresult {
          sCalls->finishError = errorMsg ? Narrow(*errorMsg) : std::string();
          return NS_OK;
        });
      }
    }
    return rv;
  }

 private:
  // Private because the object is reference counted: the last Release deletes it.
  ~qmEngineFront() = default;

  // The job's status lines as its console holds them, read before the engine ends the
  // console. Only a job whose output has ended is read: the engine ends one that is
  // still running, and its lines are then not the whole story anyway.
  static void ReadStatusLines(nsIPipeTransport* transport, qeStatusReport* report) {
    PRBool attached = PR_TRUE;
    nsCOMPtr<nsIPipeListener> console;
    if (NS_FAILED(transport->IsAttached(&attached)) || attached) return;
    if (NS_FAILED(transport->GetConsole(getter_AddRefs(console))) || !console) return;
    // The program sees the end of its input first, as it does when the engine reaps it.
    transport->CloseStdin();
    PRBool joinable = PR_FALSE;
    // Waiting for the console's thread lets it take in the last lines before they are copied out.
    // A console that cannot be joined is read as it stands.
    if (NS_SUCCEEDED(console->GetJoinable(&joinable)) && joinable) console->Join();
    PRUint32 count = 0;
    char* data = nullptr;
    if (NS_FAILED(console->GetByteData(&count, &data)) || !data) return;
    (void)NS_NoThrow([&]() -> nsresult {
      *report = qeParseStatus(data, count);
      return NS_OK;
    });
    // Outside the guarded block, so the copy is freed even when parsing it throws.
    nsMemory::Free(data);
  }
  nsCOMPtr<nsIQuilpost> mEngine;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(qmEngineFront, nsIQuilpost)

const nsCID kEngineFrontCID = {0x3a8f6c21, 0x5d0e, 0x4b7a, {0x8e, 0x44, 0x91, 0x2c, 0x6f, 0x05, 0xd3, 0x7b}};
// The front's own class ID is paired with the engine's contract ID. Registering this row therefore
// makes later requests for the contract yield the front, while the engine can still be reached by
// its class ID.
const nsModuleComponentInfo kEngineFrontRow = {"Crypto engine front", kEngineFrontCID, NS_QUILPOST_CONTRACTID,
                                               NS_GenericConstructor<qmEngineFront, true>,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

}  // namespace

// True only when exactly one MESSAGE was given and no option was wrong. The outputs are filled in
// as the arguments are met, so after false some may already be set.
bool qmParseIncomingArgs(const qmArgs& args, const char* usage, std::string* gnupgHome, std::string* path,
                         const qmIncomingFlags& flags) {
  bool havePath = false;
  std::string missing;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (qmOptionValue(args, &i, "--gnupghome", gnupgHome, &missing)) {
      if (!missing.empty()) {
        qmMissingValue(missing);
        return false;
      }
    } else if (arg == "--verbose" && flags.verbose) {
      *flags.verbose = true;
    } else if (arg == "--json" && flags.json) {
      *flags.json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      // An option whose flag pointer is null ends up here as well, so each command accepts only
      // the flags it supplies. A lone "-" has size 1, fails the test above and is taken as the
      // MESSAGE.
      fprintf(stderr, "quilmime: unknown option '%s'\n%s", arg.c_str(), usage);
      return false;
    } else if (!havePath) {
      *path = arg;
      havePath = true;
    } else {
      fprintf(stderr, "quilmime: one MESSAGE only\n%s", usage);
      return false;
    }
  }
  // Reached without a path only when no other complaint was printed, since the errors above return
  // at once.
  if (!havePath) fprintf(stderr, "%s", usage);
  return havePath;
}

bool qmWatchEngine(qmEngineCalls* calls) {
  // Must come before the registration below, while the contract still names the real engine. For
  // the same reason this function is to be called once: a second call would store the front's
  // class ID here, and the front would then create itself.
  nsresult rv = nsComponentManager::ContractIDToClassID(NS_QUILPOST_CONTRACTID, &sEngineCID);
  nsCOMPtr<nsIFactory> factory;
  if (NS_SUCCEEDED(rv)) rv = NS_NewGenericFactory(getter_AddRefs(factory), &kEngineFrontRow);
  if (NS_SUCCEEDED(rv))
    rv = nsComponentManager::RegisterFactory(kEngineFrontCID, kEngineFrontRow.mDescription,
                                             kEngineFrontRow.mContractID, factory, PR_TRUE);
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: no crypto engine to use (0x%08x)\n", (unsigned)rv);
    return false;
  }
  // Set last, so a failed registration leaves nothing recording.
  sCalls = calls;
  return true;
}

bool qmMakeResultWindow(qmResultWindow* made) {
  nsresult rv;
  made->window = do_CreateInstance(NS_MSGWINDOW_CONTRACTID, &rv);
  nsCOMPtr<nsIMsgHeaderSink> headerSink = do_CreateInstance(NS_MSGHEADERSINK_CONTRACTID, &rv);
  nsCOMPtr<nsIPrompt> prompter = do_CreateInstance(NS_PROMPT_CONTRACTID, &rv);
  made->sink = new (std::nothrow) qhCryptoResultSink();
  // Each creation overwrites rv, so the pointers are what is tested. On failure the caller's
  // struct may be partly filled.
  if (!made->window || !headerSink || !prompter || !made->sink) {
    fprintf(stderr, "quilmime: cannot make the message window\n");
    return false;
  }
  headerSink->SetSecurityInfo(static_cast<nsIQuilMimeHeaderSink*>(made->sink.get()));
  made->window->SetMsgHeaderSink(headerSink);
  made->window->SetPrompter(prompter);
  return true;
}

bool qmFileUriSpec(const std::string& path, std::string* spec) {
  char absolute[PATH_MAX];
  // A copy of standard input or a pipe is opened through its descriptor's link, which
  // realpath would turn into the name of a file that no longer exists.
  if (path.compare(0, 14, "/proc/self/fd/") == 0 && path.size() < sizeof absolute) {
    // The size test leaves room for the terminating NUL, which the + 1 copies: "/proc/self/fd/3"
    // is 15 characters, so 16 bytes are copied. A longer path than fits goes to realpath instead.
    memcpy(absolute, path.c_str(), path.size() + 1);
  } else if (!realpath(path.c_str(), absolute)) {
    fprintf(stderr, "quilmime: %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIURI> uri;
  if (!io || NS_FAILED(io->NewFileURI(nsCString(absolute), getter_AddRefs(uri)))) {
    fprintf(stderr, "quilmime: no file: URI for %s\n", absolute);
    return false;
  }
  nsCString text;
  uri->GetSpec(text);
  spec->assign(text.get(), text.Length());
  return true;
}

// Gives the Content-Type value with its parameters, or "text/plain" when the field is absent or
// empty. A message that cannot be read or parsed gets the fixed phrase, and the parser's error
// text is dropped.
std::string qmDescribeContentType(const std::string& path) {
  std::string text;
  qmEntity entity;
  std::string error;
  if (!qmReadMessage(path, &text) || !qmParseEntity(text, &entity, &error)) return "not a MIME message";
  std::string type = entity.Value("Content-Type");
  return type.empty() ? entity.MediaType() : type;
}

// Makes one line of several texts: "a\nb", "" and "c" give "a b; c". A CR LF becomes two spaces.
// The pointers must not be null.
std::string qmJoinTexts(std::initializer_list<const nsString*> texts) {
  std::string line;
  for (const nsString* text : texts) {
    std::string part = Narrow(*text);
    for (char& c : part)
      if (c == '\n' || c == '\r') c = ' ';
    // Skipped before the separator is added, so an empty text leaves no stray "; ".
    if (part.empty()) continue;
    if (!line.empty()) line += "; ";
    line += part;
  }
  return line;
}

// Prefixes each line of the error separately and drops empty ones: "a\n\nb" prints two lines, and
// an empty message prints nothing.
void qmPrintError(const qhCryptoResultSink::Result& result) {
  std::string text = Narrow(result.errorMsg);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last line may lack a line end. Its end is then the text's size, and start moves one past
    // that, which ends the loop.
    if (end == std::string::npos) end = text.size();
    if (end > start) fprintf(stderr, "quilmime: %s\n", text.substr(start, end - start).c_str());
    start = end + 1;
  }
}
