// The process layer over Win32: anonymous pipes whose library end is never inheritable,
// children started with CreateProcessW that inherit their three standard handles and
// nothing else, and reads and writes as single blocking system calls. Interfaces take
// UTF-8; the system calls get UTF-16. No state but the error-console flag; any thread may
// call any function.
#include "ipc/process.h"

#include <windows.h>

#include <prerror.h>
#include <prmem.h>
#include <prprf.h>
#include <string.h>

#include <atomic>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "qmLog.h"

struct IPCProcess {
  HANDLE handle;
  DWORD pid;
};

namespace {

const qmLog sLog("nsIPCService");

std::atomic<bool> gErrorConsole{false};

HANDLE HandleOf(PRFileDesc* pipe) { return reinterpret_cast<HANDLE>(pipe); }
PRFileDesc* PipeOf(HANDLE handle) { return reinterpret_cast<PRFileDesc*>(handle); }
// A handle as the traces show it.
unsigned TraceValue(const void* handle) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle));
}

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : mHandle(handle) {}
  ~ScopedHandle() { Reset(nullptr); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  void Reset(HANDLE handle) {
    if (mHandle && mHandle != INVALID_HANDLE_VALUE) CloseHandle(mHandle);
    mHandle = handle;
  }
  HANDLE Get() const { return mHandle; }
  HANDLE Release() {
    HANDLE handle = mHandle;
    mHandle = nullptr;
    return handle;
  }

 private:
  HANDLE mHandle = nullptr;
};

class ScopedPRMemory {
 public:
  explicit ScopedPRMemory(char* memory) : mMemory(memory) {}
  ~ScopedPRMemory() { PR_Free(mMemory); }
  ScopedPRMemory(const ScopedPRMemory&) = delete;
  ScopedPRMemory& operator=(const ScopedPRMemory&) = delete;
  char* Get() const { return mMemory; }

 private:
  char* mMemory;
};

// UTF-8 (the interfaces) to UTF-16 (the system calls). length -1: up to the NUL, which is
// kept. False for text that is not valid UTF-8: it is refused rather than guessed at.
bool ToWide(const char* text, int length, std::wstring* out) {
  out->clear();
  if (length == 0) return true;
  int needed = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, nullptr, 0);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, length, &(*out)[0], needed) == needed;
}

bool ToUtf8(const wchar_t* text, int length, std::string* out) {
  out->clear();
  if (length == 0) return true;
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  out->resize(static_cast<size_t>(needed));
  return WideCharToMultiByte(CP_UTF8, 0, text, length, &(*out)[0], needed, nullptr, nullptr) == needed;
}

// The per-drive current-directory entries of the library's environment ("=C:=C:\dir"),
// which a child's given environment keeps: the first run of them, as UTF-8 strings.
std::vector<std::string> DriveDirectoryEntries() {
  std::vector<std::string> entries;
  wchar_t* environment = GetEnvironmentStringsW();
  if (!environment) return entries;
  bool inRun = false;
  for (const wchar_t* entry = environment; *entry; entry += wcslen(entry) + 1) {
    const bool drive = entry[0] == L'=' && entry[1] != L'\0' && entry[2] == L':' && entry[3] == L'=';
    if (drive) {
      std::string utf8;
      if (ToUtf8(entry, static_cast<int>(wcslen(entry)), &utf8)) entries.push_back(utf8);
      inRun = true;
    } else if (inRun) {
      break;
    }
  }
  FreeEnvironmentStringsW(environment);
  return entries;
}

// The UTF-16 form of an environment block (NUL-separated entries ended by one more NUL).
bool WideEnvironmentBlock(const char* block, std::wstring* out) {
  const char* end = block;
  while (*end) end += strlen(end) + 1;
  int length = static_cast<int>(end - block) + 1;  // the final NUL
  if (length == 1) {
    out->assign(2, L'\0');
    return true;
  }
  return ToWide(block, length, out);
}

// An inheritable handle for a child's standard handle: the given one when it is inheritable
// already, else an inheritable duplicate made for this start (owned by *copy).
bool InheritableHandle(HANDLE handle, ScopedHandle* copy, HANDLE* result) {
  DWORD flags = 0;
  if (GetHandleInformation(handle, &flags) && (flags & HANDLE_FLAG_INHERIT)) {
    *result = handle;
    return true;
  }
  HANDLE duplicate = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &duplicate, 0, TRUE,
                       DUPLICATE_SAME_ACCESS))
    return false;
  copy->Reset(duplicate);
  *result = duplicate;
  return true;
}

// The handle a child gets where none is given: the library's own of that kind, or the null
// device when the library has none (rather than a hole the child's first open fills).
HANDLE LibraryStandardHandle(DWORD which, ScopedHandle* nullDevice) {
  HANDLE own = GetStdHandle(which);
  if (own && own != INVALID_HANDLE_VALUE) return own;
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE device = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return nullptr;
  nullDevice->Reset(device);
  return device;
}

// The attribute list that restricts what a child inherits to the listed handles.
class HandleListAttribute {
 public:
  HandleListAttribute() = default;
  ~HandleListAttribute() {
    if (mInitialized) DeleteProcThreadAttributeList(List());
  }
  HandleListAttribute(const HandleListAttribute&) = delete;
  HandleListAttribute& operator=(const HandleListAttribute&) = delete;

  // handles must outlive the attribute (the system keeps the pointer).
  bool Prepare(HANDLE* handles, size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    if (size == 0) return false;
    mStorage.resize(size);
    if (!InitializeProcThreadAttributeList(List(), 1, 0, &size)) return false;
    mInitialized = true;
    return UpdateProcThreadAttribute(List(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE),
                                     nullptr, nullptr) != 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST List() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(mStorage.data()); }

 private:
  std::vector<char> mStorage;
  bool mInitialized = false;
};

void TraceCreatedProcess(const char* commandLine, const char* const* envp, bool created, HANDLE process) {
  if (!sLog.Enabled(PR_LOG_DEBUG)) return;
  // The environment is described, never shown: its values may be secrets (passphrases,
  // tokens) that must not reach a log file.
  char environment[64];
  if (envp) {
    int entries = 0;
    while (envp[entries]) ++entries;
    PR_snprintf(environment, sizeof environment, "<%d environment entries>", entries);
  } else {
    PR_snprintf(environment, sizeof environment, "<inherited environment>");
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: created process %s (%d) %x: %s\n", commandLine ? commandLine : "",
         created ? 1 : 0, created ? TraceValue(process) : 0u, environment);
}

}  // namespace

void IPC_BlockSigpipeInThread() {
  // Windows has no SIGPIPE: a write to a pipe without a reader fails with an error code.
}

int IPC_CreateInheritablePipe(PRFileDesc** readPipe, PRFileDesc** writePipe, PRBool readInherit,
                              PRBool writeInherit) {
  if (!readPipe || !writePipe) return -1;
  // Both ends are born non-inheritable, and only the end meant for a child is then marked
  // inheritable: the library's own end never reaches any child. The child's end reaches
  // only the child it is listed for (see IPC_CreateProcess).
  SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  HANDLE readHandle = nullptr, writeHandle = nullptr;
  if (!CreatePipe(&readHandle, &writeHandle, &attributes, 0)) return -1;
  ScopedHandle readEnd(readHandle), writeEnd(writeHandle);
  if (readInherit && !SetHandleInformation(readHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return -1;
  if (writeInherit && !SetHandleInformation(writeHandle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) return -1;
  *readPipe = PipeOf(readEnd.Release());
  *writePipe = PipeOf(writeEnd.Release());
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: created pipe %x, %x\n", TraceValue(*readPipe), TraceValue(*writePipe));
  return 0;
}

IPCProcess* IPC_CreateProcess(const char* executable, const char* const* argv, const char* const* envp,
                              const char* workingDir, PRFileDesc* stdinPipe, PRFileDesc* stdoutPipe,
                              PRFileDesc* stderrPipe) {
  // The program is the command line's first word, found by the system's own search, as
  // on every platform: executable is not used.
  (void)executable;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: createProcess %x, %x, %x\n", TraceValue(stdinPipe),
         TraceValue(stdoutPipe), TraceValue(stderrPipe));
  if (!argv || !argv[0]) return nullptr;

  char* commandLineUtf8 = nullptr;
  if (IPC_BuildCommandLine(argv, &commandLineUtf8) != 0) return nullptr;
  ScopedPRMemory freeCommandLine(commandLineUtf8);
  char* environmentUtf8 = nullptr;
  if (IPC_BuildEnvironmentBlock(envp, &environmentUtf8) != 0) return nullptr;
  ScopedPRMemory freeEnvironment(environmentUtf8);

  std::wstring commandLine, environment, directory;
  bool converted = ToWide(commandLineUtf8, -1, &commandLine);
  if (converted && environmentUtf8) converted = WideEnvironmentBlock(environmentUtf8, &environment);
  if (converted && workingDir) converted = ToWide(workingDir, -1, &directory);
  if (!converted) {
    TraceCreatedProcess(commandLineUtf8, envp, false, nullptr);
    return nullptr;
  }

  // The child's three standard handles, each inheritable, and nothing else: the handle
  // list keeps every other inheritable handle of the process (another child's end made by
  // another thread, the host's own) out of this child.
  const DWORD kinds[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  PRFileDesc* const given[3] = {stdinPipe, stdoutPipe, stderrPipe};
  ScopedHandle copies[3], nullDevices[3];
  HANDLE standard[3];
  HANDLE list[3];
  size_t listed = 0;
  for (int i = 0; i < 3; ++i) {
    HANDLE handle = given[i] ? HandleOf(given[i]) : LibraryStandardHandle(kinds[i], &nullDevices[i]);
    if (!handle || !InheritableHandle(handle, &copies[i], &standard[i])) {
      TraceCreatedProcess(commandLineUtf8, envp, false, nullptr);
      return nullptr;
    }
    bool seen = false;  // a handle may serve twice (output and error); it is listed once
    for (size_t j = 0; j < listed; ++j) seen = seen || list[j] == standard[i];
    if (!seen) list[listed++] = standard[i];
  }
  HandleListAttribute attribute;
  if (!attribute.Prepare(list, listed)) {
    TraceCreatedProcess(commandLineUtf8, envp, false, nullptr);
    return nullptr;
  }

  STARTUPINFOEXW startup;
  memset(&startup, 0, sizeof startup);
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  startup.lpAttributeList = attribute.List();

  // A library without a console of its own starts console children without one either,
  // so that no window ever shows; one with a console shares it.
  DWORD flags = CREATE_DEFAULT_ERROR_MODE | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!GetConsoleWindow()) flags |= CREATE_NO_WINDOW;

  PROCESS_INFORMATION info;
  memset(&info, 0, sizeof info);
  const BOOL created =
      CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, flags,
                     environmentUtf8 ? static_cast<void*>(&environment[0]) : nullptr,
                     workingDir ? directory.c_str() : nullptr, &startup.StartupInfo, &info);
  TraceCreatedProcess(commandLineUtf8, envp, created != 0, created ? info.hProcess : nullptr);
  if (!created) return nullptr;
  CloseHandle(info.hThread);
  IPCProcess* process = new (std::nothrow) IPCProcess{info.hProcess, info.dwProcessId};
  if (!process) {
    // Nobody could wait for it: it is ended rather than left running unowned.
    TerminateProcess(info.hProcess, 256);
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    return nullptr;
  }
  return process;
}

int IPC_BuildEnvironmentBlock(const char* const* envp, char** block) {
  if (!block) return -1;
  *block = nullptr;
  if (!envp) return 0;
  // A given environment replaces the library's variables, but the per-drive current
  // directories are carried over, so relative paths on other drives resolve as ours do.
  const std::vector<std::string> drives = DriveDirectoryEntries();
  size_t size = 1;
  for (const std::string& entry : drives) size += entry.size() + 1;
  for (const char* const* entry = envp; *entry; ++entry) size += strlen(*entry) + 1;
  if (size == 1) size = 2;  // an empty block is still ended by two NULs
  if (size > static_cast<size_t>(std::numeric_limits<PRInt32>::max())) return -1;
  char* out = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(size)));
  if (!out) return -1;
  char* write = out;
  for (const std::string& entry : drives) {
    memcpy(write, entry.c_str(), entry.size() + 1);
    write += entry.size() + 1;
  }
  for (const char* const* entry = envp; *entry; ++entry) {
    size_t length = strlen(*entry) + 1;
    memcpy(write, *entry, length);
    write += length;
  }
  *write++ = '\0';
  if (write == out + 1) *write = '\0';
  *block = out;
  return 0;
}

void IPC_EnsureErrorConsole() { gErrorConsole.store(true); }

void IPC_FreeErrorConsole() { gErrorConsole.store(false); }

int IPC_WaitForProcess(IPCProcess* process, PRInt32* exitCode) {
  if (!process) return -1;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: wait for %x\n", TraceValue(process->handle));
  if (WaitForSingleObject(process->handle, INFINITE) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  if (!GetExitCodeProcess(process->handle, &code)) return -1;
  if (exitCode) *exitCode = static_cast<PRInt32>(code);
  CloseHandle(process->handle);
  delete process;
  return 0;
}

void IPC_FreeProcess(IPCProcess* process) {
  if (!process) return;
  CloseHandle(process->handle);
  delete process;
}

PRInt32 IPC_GetProcessId(const IPCProcess* process) { return process ? static_cast<PRInt32>(process->pid) : 0; }

int IPC_KillProcess(IPCProcess* process) {
  if (!process) return -1;
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: killing %x\n", TraceValue(process->handle));
  // A child that has ended keeps its own exit code: it is not "killed" after the fact.
  if (WaitForSingleObject(process->handle, 0) == WAIT_OBJECT_0) return -1;
  return TerminateProcess(process->handle, 256) ? 0 : -1;
}

int IPC_WaitForProcessEnd(IPCProcess* process, PRUint32 timeoutMs) {
  if (!process) return -1;
  // INFINITE is all ones: a bound that large is kept just below it.
  DWORD bound = timeoutMs == INFINITE ? INFINITE - 1 : static_cast<DWORD>(timeoutMs);
  switch (WaitForSingleObject(process->handle, bound)) {
    case WAIT_OBJECT_0:
      return 1;
    case WAIT_TIMEOUT:
      return 0;
    default:
      return -1;
  }
}

PRInt32 IPC_Read(PRFileDesc* pipe, void* buffer, PRInt32 count) {
  HANDLE handle = HandleOf(pipe);
  if (!handle || count < 0 || (!buffer && count > 0)) {
    QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: error in reading from %x (code=%d)\n", TraceValue(handle),
           static_cast<int>(ERROR_INVALID_PARAMETER));
    return -1;
  }
  DWORD read = 0;
  if (!ReadFile(handle, buffer, static_cast<DWORD>(count), &read, nullptr)) {
    DWORD error = GetLastError();
    QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: error in reading from %x (code=%d)\n", TraceValue(handle),
           static_cast<int>(error));
    // Every writer has closed its end: the end of the data.
    return error == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: read %d bytes from %x\n", static_cast<int>(read), TraceValue(handle));
  return static_cast<PRInt32>(read);
}

PRInt32 IPC_Write(PRFileDesc* pipe, const void* buffer, PRInt32 count) {
  HANDLE handle = HandleOf(pipe);
  DWORD error = 0;
  PRInt32 written = 0;
  if (!handle || count < 0 || (!buffer && count > 0)) {
    error = ERROR_INVALID_PARAMETER;
  } else {
    const char* data = static_cast<const char*>(buffer);
    // A blocking pipe write normally takes everything; the rest is written should it not.
    while (written < count) {
      DWORD done = 0;
      if (!WriteFile(handle, data + written, static_cast<DWORD>(count - written), &done, nullptr)) {
        error = GetLastError();
        break;
      }
      if (done == 0) {
        error = ERROR_WRITE_FAULT;
        break;
      }
      written += static_cast<PRInt32>(done);
    }
  }
  if (error) {
    QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: error in writing to %x (code=%d)\n", TraceValue(handle),
           static_cast<int>(error));
    return -1;
  }
  QM_RAW(sLog, PR_LOG_DEBUG, "IPCProcess: wrote %d bytes to %x\n", static_cast<int>(written), TraceValue(handle));
  return written;
}

int IPC_Close(PRFileDesc* pipe) {
  HANDLE handle = HandleOf(pipe);
  if (!handle) return -1;
  return CloseHandle(handle) ? 0 : -1;
}

PRInt32 IPC_GetError() { return PR_UNKNOWN_ERROR; }
