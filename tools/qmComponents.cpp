// quilmime components / env / version: the library's rows, the process-information
// component and the IPC service's version, all reached through the component manager only.
#include <cstdio>
#include <new>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "ipc/interfaces/nsIProcessInfo.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "nsString.h"
#include "tools/qmCommands.h"
#include "tools/qmEnding.h"

// Lists registered components, prints an environment variable and prints the version, each as one
// subcommand. All three follow the same order: a help request returns 0, wrong arguments put the
// usage on stderr and return 2, and only then is the library loaded, so usage text appears even
// where loading would fail. The listing gathers rows during enumeration and prints them
// afterwards. The other two obtain an object by contract ID, call one getter and print the string
// it allocated, which the caller must release.
int qmCommandComponents(const qmArgs& args) {
  static const char kUsage[] =
      "usage: quilmime components\n"
      "Loads libquilmime.so through the component manager and lists each registered row:\n"
      "description, contract ID and class ID.\n";
  if (qmWantsHelp(args, kUsage)) return 0;
  if (!args.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!qmLoadLibrary()) return 2;
  // A class ID prints as 36 characters of hex digits and dashes, plus two braces and the
  // terminating NUL: 39 bytes in all.
  struct Row {
    nsCString description, contract;
    char cid[39];
  };
  std::vector<Row> rows;
  // The callback captures nothing and reaches the vector through the closure pointer, so rows must
  // outlive the enumeration.
  nsComponentManager::EnumerateFactories(
      [](void* closure, const char* className, const char* contractID, const nsCID& cid) {
        // The platform's own components are not the library's rows.
        nsCString contract(contractID ? contractID : "");
        // A null contract ID has become an empty string above, so such a row is dropped here too.
        if (!contract.StartsWith(QUILMIME_CONTRACTID_PREFIX) && !contract.StartsWith(QUILPOST_CONTRACTID_PREFIX)) return;
        Row row;
        row.description.Assign(className);
        row.contract = contract;
        cid.ToProvidedString(row.cid);
        // Called by the component manager: no exception may go back through it.
        try {
          static_cast<std::vector<Row>*>(closure)->push_back(row);
        } catch (const std::bad_alloc&) {
          qmEndOutOfMemory();
        }
      },
      &rows);
  printf("%-30s %-52s %s\n", "DESCRIPTION", "CONTRACT ID", "CLASS ID");
  for (const Row& r : rows) printf("%-30s %-52s %s\n", r.description.get(), r.contract.get(), r.cid);
  // Counts the rows kept by the prefix test, not every factory enumerated.
  printf("%u components registered by libquilmime.so\n", (unsigned)rows.size());
  return 0;
}

int qmCommandEnv(const qmArgs& args) {
  static const char kUsage[] =
      "usage: quilmime env NAME\n"
      "Prints the value of environment variable NAME (empty when unset) through the\n"
      "library's process-information component.\n";
  if (qmWantsHelp(args, kUsage)) return 0;
  if (args.size() != 1) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!qmLoadLibrary()) return 2;
  nsresult rv;
  nsCOMPtr<nsIProcessInfo> info = do_CreateInstance(NS_PROCESSINFO_CONTRACTID, &rv);
  if (!info) {
    fprintf(stderr, "quilmime: cannot create the process-information component (0x%08x)\n", rv);
    return 2;
  }
  char* value = nullptr;
  rv = info->GetEnv(args[0].c_str(), &value);
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: GetEnv failed (0x%08x)\n", rv);
    return 2;
  }
  printf("%s\n", value);
  // GetEnv passes ownership of the string to the caller, so it is freed with the matching
  // allocator, after printing.
  nsMemory::Free(value);
  return 0;
}

int qmCommandVersion(const qmArgs& args) {
  static const char kUsage[] =
      "usage: quilmime version (or quilmime --version)\n"
      "Prints the version that the library's IPC service reports.\n";
  if (qmWantsHelp(args, kUsage)) return 0;
  if (!args.empty()) {
    fputs(kUsage, stderr);
    return 2;
  }
  if (!qmLoadLibrary()) return 2;
  nsresult rv;
  // Asks for the shared service, where the env command creates an instance of its own.
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID, &rv);
  if (!service) {
    fprintf(stderr, "quilmime: cannot get the IPC service (0x%08x)\n", rv);
    return 2;
  }
  char* version = nullptr;
  rv = service->GetVersion(&version);
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: GetVersion failed (0x%08x)\n", rv);
    return 2;
  }
  printf("quilmime %s\n", version);
  nsMemory::Free(version);
  return 0;
}
