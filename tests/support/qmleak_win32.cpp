// Leak checks on Windows: the handle count from GetProcessHandleCount, threads and
// children from a toolhelp snapshot, and the platform's live-thread count. Handles have
// no small numbers to name, so a leak is told by the count alone. Other systems build
// qmleak.cpp; there this file is empty.
#ifdef _WIN32
#include "qmleak.h"

#include <windows.h>
#include <tlhelp32.h>

#include <sstream>
#include <thread>

#include "nsIThread.h"

namespace qmtest {

namespace {

ULONGLONG StartTime(HANDLE process) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// The name of a process's program, from a fresh snapshot.
std::string CommandOf(pid_t pid) {
  std::string name = "?";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return name;
  PROCESSENTRY32 entry;
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32First(snap, &entry); more; more = Process32Next(snap, &entry))
    if (static_cast<pid_t>(entry.th32ProcessID) == pid) name = entry.szExeFile;
  CloseHandle(snap);
  return name;
}

// The threading runtime may keep a thread of its own once the process has made its first
// thread, and GoogleTest's per-thread state (SCOPED_TRACE) starts a thread that watches the
// test's thread for as long as that lives: both are made before the first snapshot, so
// that they stay out of every comparison.
void StartRuntimeThreadsOnce() {
  static const bool started = [] {
    std::thread([] {}).join();
    { SCOPED_TRACE("the test thread's trace"); }
    return true;
  }();
  (void)started;
}

}  // namespace

ResourceSnapshot ResourceSnapshot::Take() {
  StartRuntimeThreadsOnce();
  ResourceSnapshot snapshot;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    const DWORD self = GetCurrentProcessId();
    const ULONGLONG selfStart = StartTime(GetCurrentProcess());
    THREADENTRY32 thread;
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snap, &thread); more; more = Thread32Next(snap, &thread))
      if (thread.th32OwnerProcessID == self) ++snapshot.osThreads;
    PROCESSENTRY32 process;
    process.dwSize = sizeof process;
    for (BOOL more = Process32First(snap, &process); more; more = Process32Next(snap, &process)) {
      if (process.th32ParentProcessID != self || process.th32ProcessID == self) continue;
      // A process that started before this one has another parent whose id was ours.
      HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.th32ProcessID);
      bool ours = child && StartTime(child) >= selfStart;
      if (child) CloseHandle(child);
      if (ours) snapshot.children.insert(static_cast<pid_t>(process.th32ProcessID));
    }
    CloseHandle(snap);
  }
  // Taken last: the snapshot's own handle is closed again by now.
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  snapshot.handles = handles;
  snapshot.platformThreads = NS_GetLiveThreadCount();
  return snapshot;
}

std::string DescribeLeaks(const ResourceSnapshot& baseline, const ResourceSnapshot& now) {
  std::ostringstream out;
  if (now.handles > baseline.handles) out << (now.handles - baseline.handles) << " handle(s) left open\n";
  if (now.handles < baseline.handles)
    out << (baseline.handles - now.handles) << " handle(s) of the baseline were closed\n";
  for (pid_t child : now.children) {
    if (!baseline.children.count(child)) out << "child " << child << " still running (" << CommandOf(child) << ")\n";
  }
  if (now.osThreads != baseline.osThreads) {
    out << "threads: " << now.osThreads << ", baseline " << baseline.osThreads << "\n";
  }
  if (now.platformThreads != baseline.platformThreads) {
    out << "platform threads: " << now.platformThreads << ", baseline " << baseline.platformThreads << "\n";
  }
  return out.str();
}

std::string WaitForBaseline(const ResourceSnapshot& baseline, int timeoutMs) {
  const ULONGLONG start = GetTickCount64();
  for (;;) {
    std::string findings = DescribeLeaks(baseline, ResourceSnapshot::Take());
    if (findings.empty()) return findings;
    if (GetTickCount64() - start >= static_cast<ULONGLONG>(timeoutMs)) return findings;
    Sleep(10);
  }
}

bool LeakGuard::Check() {
  mChecked = true;
  std::string findings = WaitForBaseline(mBaseline, mTimeoutMs);
  if (findings.empty()) return true;
  ADD_FAILURE() << "resources left behind after " << mTimeoutMs << " ms:\n" << findings;
  return false;
}

void LeakCheckedTest::SetUp() {
  WarmUp();
  mBaseline = ResourceSnapshot::Take();
}

void LeakCheckedTest::TearDown() {
  std::string findings = WaitForBaseline(mBaseline, LeakTimeoutMs());
  if (!findings.empty()) ADD_FAILURE() << "resources left behind after " << LeakTimeoutMs() << " ms:\n" << findings;
}

}  // namespace qmtest

#endif  // _WIN32
