// The GnuPG crypto engine (see qeGpgEngine.h), its settings and its registration.
#include "engine/qeGpgEngine.h"

#include <mutex>

#include "engine/qeArgs.h"
#include "engine/qeEngine.h"
#include "ipc/interfaces/nsIPipeConsole.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "nsNoThrow.h"
#include "qmLog.h"

namespace {

const qmLog sLog("qeGpgEngine");

// The console keeps this many lines of the program's standard error, unwrapped, so that
// no status line is cut and even a message to many recipients keeps all its lines.
const PRInt32 kStatusRows = 10000;

struct Settings {
  std::mutex lock;
  std::string gpgProgram, gnupgHome, verifyHelper;
};

Settings& TheSettings() {
  static Settings* settings = new Settings();  // never destroyed: jobs may read it at exit
  return *settings;
}

void SetSetting(std::string Settings::*field, const char* value) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> hold(s.lock);
  s.*field = value ? value : "";
}

std::string GetSetting(std::string Settings::*field) {
  Settings& s = TheSettings();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.*field;
}

// An out text: a new nsMemory buffer with the UTF-8 text as a wide string.
nsresult SetText(PRUnichar** out, const std::string& text) {
  *out = ToNewUnicode(NS_ConvertUTF8toUTF16(nsCString(text.data(), (PRUint32)text.size())));
  return *out ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

const char* JobName(qeJob job) {
  switch (job) {
    case qeJob::kSign:
      return "sign";
    case qeJob::kEncrypt:
      return "encrypt";
    case qeJob::kSignEncrypt:
      return "sign+encrypt";
    case qeJob::kDecrypt:
      return "decrypt";
    case qeJob::kVerify:
      return "verify";
  }
  return "?";
}

bool FindGpg(std::string* path, std::string* error) {
  if (qeFindProgram(GetSetting(&Settings::gpgProgram), "QUILMIME_GPG", "gpg", path, error)) return true;
  *error = "GnuPG cannot be run: " + *error + " (set QUILMIME_GPG to the gpg program)";
  return false;
}

// The end of a start call whose work ran under NS_NoThrow: on a failure nothing is left
// running and no transport is handed out.
nsresult EndStart(nsresult rv, nsIPipeTransport** transport) {
  if (NS_FAILED(rv) && *transport) {
    (*transport)->Terminate();
    NS_RELEASE(*transport);
  }
  return rv;
}

nsresult NewEngine(nsISupports* outer, REFNSIID iid, void** result) {
  return NS_GenericConstructor<qeGpgEngine>(outer, iid, result);
}

const nsModuleComponentInfo kEngineRow = {"GnuPG Crypto Engine",
                                          QE_GPGENGINE_CID,
                                          NS_QUILPOST_CONTRACTID,
                                          NewEngine,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          nullptr,
                                          0};

}  // namespace

nsresult QE_RegisterEngine() {
  nsCOMPtr<nsIFactory> factory;
  nsresult rv = NS_NewGenericFactory(getter_AddRefs(factory), &kEngineRow);
  if (NS_FAILED(rv)) return rv;
  return nsComponentManager::RegisterFactory(kEngineRow.mCID, kEngineRow.mDescription, kEngineRow.mContractID, factory,
                                             PR_TRUE);
}

void QE_SetGpgProgram(const char* path) { SetSetting(&Settings::gpgProgram, path); }
void QE_SetGnupgHome(const char* directory) { SetSetting(&Settings::gnupgHome, directory); }
void QE_SetVerifyHelper(const char* path) { SetSetting(&Settings::verifyHelper, path); }

NS_IMPL_THREADSAFE_ISUPPORTS1(qeGpgEngine, nsIQuilpost)

qeGpgEngine::qeGpgEngine() { sLog.Ctor(this); }

qeGpgEngine::~qeGpgEngine() { sLog.Dtor(this); }

nsresult qeGpgEngine::StartProgram(const std::string& program, const std::vector<std::string>& args,
                                   nsIStreamListener* listener, PRBool noProxy, std::string* error,
                                   nsIPipeTransport** transport) {
  // Made before anything that must be ended again, so that running out of memory here
  // leaves nothing behind.
  std::vector<const char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  nsresult rv;
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID, &rv);
  if (!console) {
    *error = "The pipe console cannot be made";
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }
  // Joinable: the transport's reader waits for the console at the end of the output, so
  // every status line is in before the caller can finish the job.
  rv = console->Open(kStatusRows, 0, PR_TRUE);
  if (NS_FAILED(rv)) {
    *error = "The pipe console cannot be opened";
    return rv;
  }
  nsCOMPtr<nsIPipeTransport> pipe = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  if (!pipe) {
    console->Shutdown();
    *error = "The pipe transport cannot be made";
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }
  QM_DEBUG(sLog, "StartProgram", "program=%s, %u arguments, noProxy=%d, listener=%p\n", program.c_str(),
           (unsigned)args.size(), (int)noProxy, (void*)listener);
  rv = pipe->Init(program.c_str(), argv.data(), (PRUint32)args.size(), nullptr, 0, 0, nullptr, noProxy, PR_FALSE,
                  console);
  if (NS_FAILED(rv)) {
    console->Shutdown();
    *error = "The program " + program + " cannot be started";
    QM_ERROR(sLog, "StartProgram", "Init failed, %x\n", rv);
    return rv;
  }
  if (listener) {
    nsCOMPtr<nsIRequest> request;
    rv = pipe->AsyncRead(listener, nullptr, 0, PR_UINT32_MAX, 0, getter_AddRefs(request));
    if (NS_FAILED(rv)) {
      pipe->Terminate();
      console->Shutdown();
      *error = "The output of " + program + " cannot be read";
      QM_ERROR(sLog, "StartProgram", "AsyncRead failed, %x\n", rv);
      return rv;
    }
  }
  *transport = pipe.forget();
  return NS_OK;
}

nsresult qeGpgEngine::ReapProgram(nsIPipeTransport* transport, std::string* statusText, PRInt32* programExitCode,
                                  std::string* problem) {
  nsCOMPtr<nsIPipeListener> console;
  transport->GetConsole(getter_AddRefs(console));
  PRBool attached = PR_FALSE;
  if (NS_SUCCEEDED(transport->IsAttached(&attached)) && attached) {
    // The caller finishes before the program's output has ended: waiting for a program
    // whose output nobody reads could last for ever, so it is ended instead.
    transport->Terminate();
    *problem = "The job was finished before the program's output had ended";
  }
  transport->CloseStdin();
  if (console) {
    PRBool joinable = PR_FALSE;
    if (NS_SUCCEEDED(console->GetJoinable(&joinable)) && joinable) console->Join();
    PRUint32 count = 0;
    char* data = nullptr;
    if (NS_SUCCEEDED(console->GetByteData(&count, &data)) && data) {
      // Without its status lines the run is judged a failure, so a copy that cannot be
      // made is left empty, and the console is still shut down below.
      if (NS_FAILED(NS_NoThrow([&]() -> nsresult {
            statusText->assign(data, count);
            return NS_OK;
          })))
        statusText->clear();
      nsMemory::Free(data);
    }
    PRBool overflowed = PR_FALSE;
    if (NS_SUCCEEDED(console->GetOverflowed(&overflowed)) && overflowed) {
      QM_WARN(sLog, "ReapProgram", "the program's first status lines were dropped\n");
    }
    console->Shutdown();
  } else if (problem->empty()) {
    *problem = "The program's status lines are lost (its transport has ended)";
  }
  nsresult rv = transport->ExitCode(programExitCode);
  if (NS_FAILED(rv)) {
    transport->Terminate();
    rv = transport->ExitCode(programExitCode);
  }
  return rv;
}

nsresult qeGpgEngine::FinishJob(const char* method, nsIPipeTransport* transport, qeJob job, PRInt32 outputLength,
                                qeResult* result) {
  std::string statusText, problem;
  PRInt32 programExitCode = -1;
  nsresult rv = ReapProgram(transport, &statusText, &programExitCode, &problem);
  if (NS_FAILED(rv)) {
    QM_ERROR(sLog, method, "the program's exit code is not available, %x\n", rv);
    result->exitCode = -1;
    result->errorMsg = problem.empty() ? "The OpenPGP program's exit code is not available" : problem;
    return rv;
  }
  qeStatusReport report = qeParseStatus(statusText.data(), statusText.size());
  *result = qeInterpret(report, job, programExitCode, outputLength, problem);
  // The words of the status lines stay out of the log: they name keys and people.
  QM_DEBUG(sLog, method, "job=%s, program exit=%d, %d status lines, exitCode=%d, statusFlags=0x%x\n", JobName(job),
           programExitCode, report.statusLineCount, result->exitCode, result->statusFlags);
  return NS_OK;
}

NS_IMETHODIMP qeGpgEngine::StartSignEncrypt(nsISupports*, nsIPrompt*, PRUint32 engineFlags,
                                            const nsACString& fromAddress, const nsACString& toAddresses,
                                            const nsACString& hashAlgorithm, PRUint32 sendFlags,
                                            nsIStreamListener* listener, PRBool noProxy, PRUnichar** errorMsg,
                                            nsIPipeTransport** transport) {
  if (!errorMsg || !transport) return NS_ERROR_NULL_POINTER;
  *errorMsg = nullptr;
  *transport = nullptr;
  return EndStart(NS_NoThrow([&]() -> nsresult {
    QM_DEBUG(sLog, "StartSignEncrypt", "sendFlags=0x%x, engineFlags=0x%x\n", sendFlags, engineFlags);
    std::string error;
    if (!listener) {
      SetText(errorMsg, "No listener for the program's output");
      return NS_ERROR_NULL_POINTER;
    }
    std::string gpg;
    std::vector<std::string> args = qeBaseArgs(GetSetting(&Settings::gnupgHome));
    qeJob job;
    if (!qeBuildSignEncryptArgs(engineFlags, fromAddress.Data(), toAddresses.Data(), hashAlgorithm.Data(), sendFlags,
                                &args, &job, &error)) {
      SetText(errorMsg, error);
      return NS_ERROR_INVALID_ARG;
    }
    if (!FindGpg(&gpg, &error)) {
      SetText(errorMsg, error);
      return NS_ERROR_FILE_EXECUTION_FAILED;
    }
    nsresult rv = StartProgram(gpg, args, listener, noProxy, &error, transport);
    SetText(errorMsg, NS_FAILED(rv) ? error : std::string());
    return rv;
  }), transport);
}

NS_IMETHODIMP qeGpgEngine::FinishSignEncrypt(nsISupports*, nsIPrompt*, PRUint32, PRUint32 sendFlags,
                                             PRInt32 outputLength, nsIPipeTransport* transport, PRUint32* statusFlags,
                                             PRUnichar** errorMsg, PRInt32* exitCode) {
  if (!statusFlags || !errorMsg || !exitCode) return NS_ERROR_NULL_POINTER;
  *statusFlags = 0;
  *errorMsg = nullptr;
  *exitCode = -1;
  return NS_NoThrow([&]() -> nsresult {
    if (!transport) {
      SetText(errorMsg, "No program to finish");
      return NS_ERROR_NULL_POINTER;
    }
    qeJob job = !(sendFlags & QP_SEND_ENCRYPTED) ? qeJob::kSign
                : (sendFlags & QP_SEND_SIGNED)   ? qeJob::kSignEncrypt
                                                 : qeJob::kEncrypt;
    qeResult result;
    nsresult rv = FinishJob("FinishSignEncrypt", transport, job, outputLength, &result);
    // The exit code goes out last: if making a text fails, the job stays a failure.
    SetText(errorMsg, result.errorMsg);
    *statusFlags = result.statusFlags;
    *exitCode = result.exitCode;
    return rv;
  });
}

NS_IMETHODIMP qeGpgEngine::StartDecryptVerify(nsISupports*, nsIPrompt*, PRBool signatureOnly, PRBool skipOutput,
                                              nsIStreamListener* listener, PRBool noProxy, PRUnichar** errorMsg,
                                              nsIPipeTransport** transport) {
  if (!errorMsg || !transport) return NS_ERROR_NULL_POINTER;
  *errorMsg = nullptr;
  *transport = nullptr;
  return EndStart(NS_NoThrow([&]() -> nsresult {
    QM_DEBUG(sLog, "StartDecryptVerify", "signatureOnly=%d, skipOutput=%d\n", (int)signatureOnly, (int)skipOutput);
    std::string gpg, error;
    if (!FindGpg(&gpg, &error)) {
      SetText(errorMsg, error);
      return NS_ERROR_FILE_EXECUTION_FAILED;
    }
    std::vector<std::string> args = qeBaseArgs(GetSetting(&Settings::gnupgHome));
    std::string program = gpg;
    if (signatureOnly && skipOutput) {
      // The text is the verifier's rebuilt clear-signed message: the helper checks its
      // signature as a detached one over the signed part's exact bytes.
      if (!qeFindVerifyHelper(GetSetting(&Settings::verifyHelper), &program, &error)) {
        SetText(errorMsg, "The verify helper cannot be run: " + error);
        return NS_ERROR_FILE_EXECUTION_FAILED;
      }
      args.insert(args.begin(), gpg);
    } else {
      args.push_back("--decrypt");
    }
    nsresult rv = StartProgram(program, args, listener, noProxy, &error, transport);
    SetText(errorMsg, NS_FAILED(rv) ? error : std::string());
    return rv;
  }), transport);
}

NS_IMETHODIMP qeGpgEngine::FinishDecryptVerify(PRUint32 flags, PRInt32 outputLength, nsIPipeTransport* transport,
                                               PRBool signatureOnly, PRBool, PRUint32* statusFlags,
                                               PRUnichar** resultDetail1, PRUnichar** resultDetail2,
                                               PRUnichar** errorMsg, PRInt32* exitCode) {
  if (!statusFlags || !resultDetail1 || !resultDetail2 || !errorMsg || !exitCode) return NS_ERROR_NULL_POINTER;
  *statusFlags = 0;
  *resultDetail1 = *resultDetail2 = *errorMsg = nullptr;
  *exitCode = -1;
  return NS_NoThrow([&]() -> nsresult {
    if (!transport) {
      SetText(errorMsg, "No program to finish");
      return NS_ERROR_NULL_POINTER;
    }
    QM_DEBUG(sLog, "FinishDecryptVerify", "flags=0x%x, outputLength=%d\n", flags, outputLength);
    qeResult result;
    nsresult rv = FinishJob("FinishDecryptVerify", transport, signatureOnly ? qeJob::kVerify : qeJob::kDecrypt,
                            outputLength, &result);
    // The exit code goes out last: if making a text fails, the job stays a failure.
    SetText(resultDetail1, result.detail1);
    SetText(resultDetail2, result.detail2);
    SetText(errorMsg, result.errorMsg);
    *statusFlags = result.statusFlags;
    *exitCode = result.exitCode;
    return rv;
  });
}
