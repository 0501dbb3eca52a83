// Helpers for the Windows suites: the child program beside the test, UTF-8/UTF-16, and a
// leak check of this process's handles, threads and live child processes, waited for
// (bounded) to come back to the baseline taken at the start of each test.
#ifndef QUILMIME_TESTS_WIN32_QMWIN32_H
#define QUILMIME_TESTS_WIN32_QMWIN32_H

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <set>
#include <string>

namespace qmwin32 {

inline std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
  return out;
}

inline std::wstring Wide(const std::string& text) {
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size);
  return out;
}

// The folder of the running test program, with a trailing backslash.
inline std::string BinDir() {
  wchar_t path[MAX_PATH * 2];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  std::wstring full(path, length);
  return Utf8(full.substr(0, full.find_last_of(L"\\/") + 1));
}

inline std::string ChildPath() { return BinDir() + "qm-test-child.exe"; }

struct Snapshot {
  DWORD handles = 0;
  int threads = 0;
  std::set<DWORD> children;  // running processes whose parent is this one

  static Snapshot Take() {
    Snapshot s;
    GetProcessHandleCount(GetCurrentProcess(), &s.handles);
    const DWORD self = GetCurrentProcessId();
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD | TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return s;
    THREADENTRY32 thread;
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snap, &thread); more; more = Thread32Next(snap, &thread))
      if (thread.th32OwnerProcessID == self) ++s.threads;
    PROCESSENTRY32W process;
    process.dwSize = sizeof process;
    for (BOOL more = Process32FirstW(snap, &process); more; more = Process32NextW(snap, &process))
      if (process.th32ParentProcessID == self && process.th32ProcessID != self) s.children.insert(process.th32ProcessID);
    CloseHandle(snap);
    return s;
  }

  std::string Differences(const Snapshot& now) const {
    std::string out;
    if (now.handles > handles)
      out += std::to_string(now.handles - handles) + " handle(s) left open\n";
    if (now.threads > threads) out += std::to_string(now.threads - threads) + " thread(s) left running\n";
    for (DWORD child : now.children)
      if (!children.count(child)) out += "child process " + std::to_string(child) + " left running\n";
    return out;
  }
};

// Each test starts from a baseline and must come back to it (bounded wait, no fixed sleep).
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override { mBaseline = Snapshot::Take(); }
  void TearDown() override {
    std::string findings;
    const DWORD start = GetTickCount();
    for (;;) {
      findings = mBaseline.Differences(Snapshot::Take());
      if (findings.empty() || GetTickCount() - start > 5000) break;
      Sleep(10);
    }
    EXPECT_EQ("", findings);
  }

 private:
  Snapshot mBaseline;
};

}  // namespace qmwin32

#endif
