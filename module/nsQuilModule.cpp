// The component module: NSGetModule, the static descriptor and the component table. The
// module keeps no state; every row's constructor is the platform's generic constructor
// (only the IPC service runs an Init first).
#include "module/nsQuilContractIDs.h"
#include "nsIModule.h"

#include "ipc/nsIPCBuffer.h"
#include "ipc/nsIPCService.h"
#include "ipc/nsPipeChannel.h"
#include "ipc/nsPipeConsole.h"
#include "ipc/nsPipeFilterListener.h"
#include "ipc/nsPipeTransport.h"
#include "ipc/nsProcessInfo.h"
#include "mime/nsQuilMimeListener.h"
#include "mime/nsQuilMimeWriter.h"
#include "pgpmime/nsQuilMimeDecrypt.h"
#include "pgpmime/nsQuilMimeService.h"
#include "pgpmime/nsQuilMimeVerify.h"
#include "pgpmime/nsQuilMsgCompFields.h"
#include "pgpmime/nsQuilMsgCompose.h"
#include "pgpmime/nsQuilMsgComposeFactory.h"

namespace {

// Builds one row of the component table from the four values that differ between components; the
// six null pointers and the 0 fill the remaining optional hooks and the flags. The preprocessor
// splits arguments at commas that are not inside parentheses, template brackets included, so a
// constructor with two template arguments needs its own parentheses, as in the IPCService row.
// Without them the macro would see five arguments instead of four and fail to compile.
#define QM_ROW(description, cid, contract, constructor) \
  {description, cid, contract, constructor, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0}

// Each row ties a class ID and a contract ID to the function that creates the object, so a caller
// can ask for a component without knowing its C++ class. A new component needs its two IDs in
// nsQuilContractIDs.h, its header included above and a row here.
const nsModuleComponentInfo kComponents[] = {
    QM_ROW("Quilpost Msg Compose", NS_QUILMSGCOMPOSE_CID, NS_QUILMSGCOMPOSE_CONTRACTID,
           NS_GenericConstructor<nsQuilMsgCompose>),
    QM_ROW("Quilpost Msg Compose Factory", NS_QUILMSGCOMPOSEFACTORY_CID, NS_QUILMSGCOMPOSEFACTORY_CONTRACTID,
           NS_GenericConstructor<nsQuilMsgComposeFactory>),
    QM_ROW("Quilpost Msg Compose Fields", NS_QUILMSGCOMPFIELDS_CID, NS_QUILMSGCOMPFIELDS_CONTRACTID,
           NS_GenericConstructor<nsQuilMsgCompFields>),
    QM_ROW("Quilpost Mime Listener", NS_QUILMIMELISTENER_CID, NS_QUILMIMELISTENER_CONTRACTID,
           NS_GenericConstructor<nsQuilMimeListener>),
    QM_ROW("Quilpost Mime Writer", NS_QUILMIMEWRITER_CID, NS_QUILMIMEWRITER_CONTRACTID,
           NS_GenericConstructor<nsQuilMimeWriter>),
    QM_ROW("Quilpost Mime Decrypt", NS_QUILMIMEDECRYPT_CID, NS_QUILMIMEDECRYPT_CONTRACTID,
           NS_GenericConstructor<nsQuilMimeDecrypt>),
    QM_ROW("Quilpost Mime Verify", NS_QUILMIMEVERIFY_CID, NS_QUILMIMEVERIFY_CONTRACTID,
           NS_GenericConstructor<nsQuilMimeVerify>),
    QM_ROW("Quilpost Mime Service", NS_QUILMIMESERVICE_CID, NS_QUILMIMESERVICE_CONTRACTID,
           NS_GenericConstructor<nsQuilMimeService>),
    QM_ROW("ProcessInfo", NS_PROCESSINFO_CID, NS_PROCESSINFO_CONTRACTID, NS_GenericConstructor<nsProcessInfo>),
    QM_ROW("Pipe Transport", NS_PIPETRANSPORT_CID, NS_PIPETRANSPORT_CONTRACTID, NS_GenericConstructor<nsPipeTransport>),
    QM_ROW("Pipe Console", NS_PIPECONSOLE_CID, NS_PIPECONSOLE_CONTRACTID, NS_GenericConstructor<nsPipeConsole>),
    QM_ROW("Pipe Channel", NS_PIPECHANNEL_CID, NS_PIPECHANNEL_CONTRACTID, NS_GenericConstructor<nsPipeChannel>),
    QM_ROW("Pipe Filter Listener", NS_PIPEFILTERLISTENER_CID, NS_PIPEFILTERLISTENER_CONTRACTID,
           NS_GenericConstructor<nsPipeFilterListener>),
    QM_ROW("IPC Buffer", NS_IPCBUFFER_CID, NS_IPCBUFFER_CONTRACTID, NS_GenericConstructor<nsIPCBuffer>),
    QM_ROW("IPCService", NS_IPCSERVICE_CID, NS_IPCSERVICE_CONTRACTID, (NS_GenericConstructor<nsIPCService, true>)),
};

#ifdef _WIN32
// The descriptor carries no length for this list, so the closing null is what ends it and must
// stay last.
const char* kLibraryDependencies[] = {"xpcom.dll", "xpcom_compat.dll", "nspr4.dll", "plc4.dll", "plds4.dll", nullptr};
#else
// The same five libraries in the same order as in the Windows list; a change to one list normally
// belongs in the other too.
const char* kLibraryDependencies[] = {"libxpcom.so", "libxpcom_compat.so", "libnspr4.so", "libplc4.so",
                                      "libplds4.so", nullptr};
#endif

// The row count is worked out from the array, 15 at present, so it follows when rows are added or
// removed. The two null pointers mean that no function runs when the module is set up or torn
// down.
const nsModuleInfo kModuleInfo = {NS_MODULEINFO_VERSION,
                                  "\"nsQuilModule\"",
                                  kComponents,
                                  sizeof(kComponents) / sizeof(kComponents[0]),
                                  nullptr,
                                  nullptr,
                                  kLibraryDependencies};

}  // namespace

// C linkage keeps the exported name unmangled, since the component loader looks it up by that
// exact name.
extern "C" NS_EXPORT nsresult NSGetModule(nsIComponentManager*, nsIFile*, nsIModule** result) {
  // The descriptor has static storage, so the pointer stays valid after this call returns. A
  // failure code goes back to the loader unchanged.
  return NS_NewGenericModule2(&kModuleInfo, result);
}

// The descriptor, for the tests that check it without loading the shared object.
const nsModuleInfo* QM_GetModuleInfo() { return &kModuleInfo; }
