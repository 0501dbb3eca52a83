// The library as Windows loads it: libquilmime.dll exports NSGetModule and nothing else,
// loads through the platform's module loader, and its IPC service runs a command through
// cmd.exe /c.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>
#include <string>

#include "module/nsQuilContractIDs.h"
#include "ipc/interfaces/nsIIPCService.h"
#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsIModule.h"
#include "nsMemory.h"
#include "nsXPCOM.h"
#include "qmwin32.h"

namespace {

// The names in a loaded DLL's export directory, read from its PE headers.
std::set<std::string> ExportedNames(HMODULE module) {
  std::set<std::string> names;
  const unsigned char* base = reinterpret_cast<const unsigned char*>(module);
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (!entry.VirtualAddress) return names;
  const IMAGE_EXPORT_DIRECTORY* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  const DWORD* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
  if (exports->NumberOfFunctions != exports->NumberOfNames) names.insert("<exports by ordinal only>");
  return names;
}

std::string LibraryPath() { return qmwin32::BinDir() + "libquilmime.dll"; }

TEST(ModuleWin32Test, TheLibraryExportsOnlyNSGetModule) {
  HMODULE library = LoadLibraryW(qmwin32::Wide(LibraryPath()).c_str());
  ASSERT_NE(nullptr, library);
  EXPECT_EQ(std::set<std::string>{"NSGetModule"}, ExportedNames(library));
  FreeLibrary(library);
}

TEST(ModuleWin32Test, ThePlatformLoadsTheModuleAndExecShRunsCmd) {
  nsCOMPtr<nsIModule> module;
  ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(LibraryPath().c_str(), getter_AddRefs(module)))
      << nsComponentManager::LastLoadError();
  EXPECT_TRUE(module);
  EXPECT_EQ(NS_ERROR_FAILURE, nsComponentManager::LoadModule("C:\\no\\such\\library.dll"));
  EXPECT_NE(std::string(), nsComponentManager::LastLoadError());

  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  char* output = nullptr;
  ASSERT_EQ(NS_OK, service->ExecSh("echo hi", &output));
  ASSERT_NE(nullptr, output);
  EXPECT_EQ("hi\r\n", std::string(output));
  nsMemory::Free(output);

  // Input, output, error text and exit status through the transport, the stdin writer and
  // the stdout poller. A command is split as a shell would split it, backslashes being
  // escapes there: the program's path is given with forward slashes.
  std::string child = qmwin32::ChildPath();
  for (char& c : child)
    if (c == '\\') c = '/';
  struct Case {
    const char* name;
    std::string command;
    const char* preInput;
    std::string input;
    nsresult result;
    std::string out, err;
    PRInt32 status;
  } cases[] = {
      {"echo with input", child + " echo -- stderr oops -- exit 5", "pre:", "data\n", NS_OK, "pre:data\n",
       "oops", 5},
      {"large output", child + " write 300000 x", "", "", NS_OK, std::string(300000, 'x'), "", 0},
      {"no such program", "C:\\qm\\no-such-program.exe", "", "", NS_ERROR_FILE_EXECUTION_FAILED, "", "", -1},
  };
  for (const Case& c : cases) {
    char* out = nullptr;
    char* err = nullptr;
    PRUint32 outLength = 0, errLength = 0;
    PRInt32 status = -1;
    nsresult rv = service->ExecPipe(c.command.c_str(), PR_FALSE, c.preInput, c.input.data(),
                                    static_cast<PRUint32>(c.input.size()), nullptr, 0, &out, &outLength, &err,
                                    &errLength, &status);
    EXPECT_EQ(c.result, rv) << c.name;
    if (NS_SUCCEEDED(rv)) {
      EXPECT_EQ(c.out, std::string(out ? out : "", outLength)) << c.name;
      EXPECT_EQ(c.err, std::string(err ? err : "", errLength)) << c.name;
      EXPECT_EQ(c.status, status) << c.name;
    }
    if (out) nsMemory::Free(out);
    if (err) nsMemory::Free(err);
  }
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (NS_FAILED(NS_InitXPCOM())) return 2;
  int result = RUN_ALL_TESTS();
  NS_ShutdownXPCOM();
  return result;
}
