// The command's early endings on Windows (see qmEnding.h). There are no signals to wait
// for here: Ctrl+C and Ctrl+Break (exit 130, as SIGINT on the other systems) and the
// console window being closed, the user logging off or the system shutting down (exit
// 129, as SIGHUP) reach the command through a console control handler, which Windows runs
// on a thread of its own. That thread, and whichever thread runs out of memory, meet at
// one claim: the first to take it ends the process, any other waits for that.
//
// The children are found through a toolhelp snapshot: every running process whose parent
// is this one and that started after this one is a child the library started for the
// command. Console children got the same control event as the command and most end by
// themselves; those still running after the grace are ended with TerminateProcess.
//
// Other systems build qmEnding.cpp; there this file is empty.
#ifdef _WIN32
#include "tools/qmEnding.h"

#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>

#include "compat/nsFilePath.h"

namespace {

// How long children get to end on the control event they got too, and how long to wait
// for them once they are terminated.
const DWORD kGraceMs = 1000;
const DWORD kKillWaitMs = 1000;
const int kMaxChildren = 256;
const int kExitInterrupted = 128 + 2;
const int kExitHungUp = 128 + 1;

std::atomic<int> sClaimed{0};
struct EndingStep {
  qmEndingStep step;
  void* closure;
};
EndingStep sStepRecord;
std::atomic<EndingStep*> sStep{nullptr};

void Say(const char* text) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (!error || error == INVALID_HANDLE_VALUE) return;
  DWORD length = static_cast<DWORD>(strlen(text));
  while (length > 0) {
    DWORD written = 0;
    if (!WriteFile(error, text, length, &written, nullptr) || written == 0) return;
    text += written;
    length -= written;
  }
}

ULONGLONG StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Opens every running child of this process (at most max), each pinned by its handle
// before it is counted: a process whose id was taken over after this one's child ended
// started before this process did, or has another parent.
int OpenChildren(HANDLE* children, int max) {
  const DWORD self = GetCurrentProcessId();
  const ULONGLONG selfStart = StartTime(GetCurrentProcess());
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  int count = 0;
  PROCESSENTRY32W entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more && count < max; more = Process32NextW(snap, &entry)) {
    if (entry.th32ParentProcessID != self || entry.th32ProcessID == self) continue;
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                 entry.th32ProcessID);
    if (!process) continue;
    if (StartTime(process) < selfStart || WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
      CloseHandle(process);
      continue;
    }
    children[count++] = process;
  }
  CloseHandle(snap);
  return count;
}

// Waits for all of them up to timeoutMs; true when every one has ended.
bool WaitForChildren(const HANDLE* children, int count, DWORD timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (int i = 0; i < count; ++i) {
    ULONGLONG waited = GetTickCount64() - start;
    DWORD left = waited >= timeoutMs ? 0 : static_cast<DWORD>(timeoutMs - waited);
    if (WaitForSingleObject(children[i], left) != WAIT_OBJECT_0) return false;
  }
  return true;
}

// A grace to end by themselves, then TerminateProcess for the rest. A child started
// meanwhile (a start under way on another thread) is found by the next look.
void EndChildren() {
  for (int round = 0; round < 3; ++round) {
    HANDLE children[kMaxChildren];
    int count = OpenChildren(children, kMaxChildren);
    if (count == 0) return;
    if (!WaitForChildren(children, count, round == 0 ? kGraceMs : 0)) {
      for (int i = 0; i < count; ++i)
        if (WaitForSingleObject(children[i], 0) != WAIT_OBJECT_0) TerminateProcess(children[i], 1);
      WaitForChildren(children, count, kKillWaitMs);
    }
    for (int i = 0; i < count; ++i) CloseHandle(children[i]);
  }
}

BOOL WINAPI OnControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      qmEndNow(kExitInterrupted);
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      qmEndNow(kExitHungUp);
    default:
      return FALSE;
  }
}

[[noreturn]] void OnTerminate() {
  bool outOfMemory = false;
  if (std::exception_ptr thrown = std::current_exception()) {
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (outOfMemory) qmEndOutOfMemory();
  Say("quilmime: internal error: an exception was not handled\n");
  qmEndNow(2);
}

[[noreturn]] void WaitForever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace

bool qmInstallEndings() {
  std::set_terminate(OnTerminate);
  // A process started with Ctrl+C ignored (its parent asked for that) keeps it ignored.
  if (!SetConsoleCtrlHandler(OnControl, TRUE)) {
    Say("quilmime: cannot install the console control handler\n");
    return false;
  }
  return true;
}

void qmEndNow(int exitCode) {
  if (sClaimed.exchange(1) != 0) WaitForever();
  EndChildren();
  if (EndingStep* step = sStep.load()) step->step(step->closure);
  nsFileSpec::RemoveUniqueFiles();
  // At once, as _exit does elsewhere: no library's detach code runs while the other
  // threads stand wherever they stood.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitCode));
  ExitProcess(static_cast<UINT>(exitCode));
}

void qmSetEndingStep(qmEndingStep step, void* closure) {
  if (!step) {
    sStep.store(nullptr);
    return;
  }
  sStepRecord.step = step;
  sStepRecord.closure = closure;
  sStep.store(&sStepRecord);
}

void qmEndOutOfMemory() {
  if (sClaimed.load() == 0) Say("quilmime: out of memory\n");
  qmEndNow(2);
}

void qmClaimOrdinaryExit() {
  if (sClaimed.exchange(1) != 0) WaitForever();
}

#endif  // _WIN32
