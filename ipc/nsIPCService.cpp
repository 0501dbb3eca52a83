// nsIPCService: start-up and shutdown of the shared console, and the random utilities.
#include "ipc/nsIPCService.h"

#include <plstr.h>
#include <prinrval.h>
#include <prrng.h>
#include <prtime.h>

#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "nsPlatformCID.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsIPCService");
const char kVersion[] = "1.0.2.0";
const char kHexDigits[] = "0123456789abcdef";
const PRInt32 kConsoleRows = 500;
const PRInt32 kConsoleColumns = 80;
const PRUint32 kCookieDigits = 8;

// A copy of text in an nsMemory allocation, or null.
char* CopyText(const nsCString& text) { return static_cast<char*>(nsMemory::Clone(text.get(), text.Length() + 1)); }
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsIPCService, NS_QI_ENTRY(nsIPCService, nsIIPCService),
                                   NS_QI_ENTRY(nsIPCService, nsIObserver),
                                   NS_QI_ENTRY_VIA(nsIPCService, nsISupports, nsIIPCService))

nsIPCService::nsIPCService() {
  static bool sAnnounced = false;
  if (!sAnnounced) {
    sAnnounced = true;
    QM_RAW(sLog, PR_LOG_ALWAYS, "Logging nsIPCService...\n");
  }
  sLog.Ctor(this, false);
}

nsIPCService::~nsIPCService() {
  sLog.Dtor(this, false);
  // A service that was never told "xpcom-shutdown" still ends its console.
  if (mConsole) mConsole->Shutdown();
}

nsresult nsIPCService::Init() {
  QM_DEBUG(sLog, "Init", "\n");
  if (mInitialized) return NS_OK;
  mInitialized = true;

  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeConsole> console = do_CreateInstance(NS_PIPECONSOLE_CONTRACTID, &rv);
  if (!console) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  rv = console->Open(kConsoleRows, kConsoleColumns, PR_FALSE);
  if (NS_FAILED(rv)) return rv;
  mConsole = console;

  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->AddObserver(this, NS_XPCOM_SHUTDOWN_OBSERVER_ID, PR_FALSE);
  return NS_OK;
}

nsresult nsIPCService::Shutdown() {
  QM_DEBUG(sLog, "Shutdown", "\n");
  if (!mInitialized) return NS_OK;
  // The observer service may hold the last reference other than the caller's.
  nsCOMPtr<nsIIPCService> kungFuDeathGrip(this);
  if (mConsole) {
    mConsole->Shutdown();
    mConsole = nullptr;
  }
  IPC_FreeErrorConsole();
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  if (observers) observers->RemoveObserver(this, NS_XPCOM_SHUTDOWN_OBSERVER_ID);
  mInitialized = false;
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::Observe(nsISupports*, const char* topic, const PRUnichar*) {
  QM_DEBUG(sLog, "Observe", "%s\n", topic ? topic : "(null)");
  if (topic && PL_strcmp(topic, NS_XPCOM_SHUTDOWN_OBSERVER_ID) == 0) Shutdown();
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::GetVersion(char** version) {
  if (!version) return NS_ERROR_NULL_POINTER;
  *version = CopyText(nsCString(kVersion));
  return *version ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsIPCService::GetConsole(nsIPipeConsole** console) {
  QM_DEBUG(sLog, "GetConsole", "\n");
  if (!console || !mConsole) return NS_ERROR_FAILURE;
  return mConsole.CopyTo(console);
}

NS_IMETHODIMP nsIPCService::GetRandomTime(PRUint32* value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  PRExplodedTime now;
  PR_ExplodeTime(PR_Now(), PR_LocalTimeParameters, &now);
  PRUint32 timePart = (PRUint32)now.tm_sec * 1000000u + (PRUint32)now.tm_usec;
  PRUint32 counterPart = (PRUint32)PR_IntervalNow() & 0xFFFu;
  *value = (timePart << 12) | counterPart;
  return NS_OK;
}

NS_IMETHODIMP nsIPCService::GetRandomHex(PRUint32 digits, char** hex) {
  QM_DEBUG(sLog, "GetRandomHex", "%u\n", digits);
  if (!hex) return NS_ERROR_NULL_POINTER;
  if (digits == 0) return NS_ERROR_FAILURE;
  PRUint32 byteCount = (digits + 1) / 2;
  nsCString noise;
  noise.SetLength(byteCount);
  if (PR_GetRandomNoise(noise.BeginWriting(), byteCount) < byteCount) return NS_ERROR_NOT_AVAILABLE;
  nsCString text;
  text.SetCapacity(digits);
  for (PRUint32 i = 0; i < byteCount; ++i) {
    unsigned char byte = (unsigned char)noise[i];
    if ((digits & 1) && i + 1 == byteCount) {
      text.Append(kHexDigits[byte & 0xF]);
    } else {
      text.Append(kHexDigits[byte >> 4]);
      text.Append(kHexDigits[byte & 0xF]);
    }
  }
  *hex = CopyText(text);
  return *hex ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

NS_IMETHODIMP nsIPCService::GetCookie(char** cookie) {
  if (!cookie) return NS_ERROR_NULL_POINTER;
  if (mCookie.IsEmpty()) {
    // The cookie is a secret: its bits come from the system's random source, not from the
    // clock, and it is never logged.
    unsigned char noise[4];
    if (PR_GetRandomNoise(noise, sizeof noise) < sizeof noise) return NS_ERROR_NOT_AVAILABLE;
    PRUint32 number = (PRUint32)noise[0] | (PRUint32)noise[1] << 8 | (PRUint32)noise[2] << 16 |
                      (PRUint32)noise[3] << 24;
    nsCString text;
    for (PRUint32 i = 0; i < kCookieDigits; ++i) text.Append(kHexDigits[(number >> (4 * i)) & 0xF]);
    mCookie = text;
  }
  *cookie = CopyText(mCookie);
  return *cookie ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}

// The execution operations and string channels are not provided yet.
NS_IMETHODIMP nsIPCService::ExecSh(const char*, char**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsIPCService::Exec(const char*, char**) { return NS_ERROR_NOT_IMPLEMENTED; }
NS_IMETHODIMP nsIPCService::ExecPipe(const char*, PRBool, const char*, const char*, PRUint32, const char**, PRUint32,
                                     char**, PRUint32*, char**, PRUint32*, PRInt32*) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsIPCService::ExecAsync(const char*, PRBool, const char*, const char*, PRUint32, const char**, PRUint32,
                                      nsIPipeListener*, nsIPipeListener*, nsIRequestObserver*, nsIIPCRequest**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
NS_IMETHODIMP nsIPCService::NewStringChannel(nsIURI*, const nsACString&, const nsACString&, const char*,
                                             nsIChannel**) {
  return NS_ERROR_NOT_IMPLEMENTED;
}
