// The scratch directory on Windows: a fresh folder under the temporary folder, removed with
// everything in it. Handles have no numbers to look up by path here: FindOpenDescriptor
// finds none, and OpenDescriptorCount gives the process's handle count. Other systems
// build qmscratch.cpp; there this file is empty.
#ifdef _WIN32
#include "qmscratch.h"

#include <windows.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qmtest {

namespace {

// The length -1 makes the size include the terminating zero, which the resize drops again: "ab"
// gives 3, then 2 characters. A failed conversion has size 0 and ends as an empty string.
std::wstring Wide(const std::string& text) {
  int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(size > 0 ? size : 1), L'\0');
  if (size > 0) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &out[0], size);
  out.resize(out.size() - 1);
  return out;
}

// The reverse of Wide, with the same handling of the terminator and of failure. mPath and the
// names from Entries are kept in this form.
std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size > 0 ? size : 1), '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

// Empties the folder first, going down into subfolders, because RemoveDirectoryW takes only an
// empty one.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring full = path + L"\\" + name;
      // A reparse point is removed itself, never followed.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        RemoveTree(full);
      else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveDirectoryW(full.c_str());
      else
        DeleteFileW(full.c_str());
    } while (FindNextFileW(search, &found));
    // The search handle has to be closed before the folder is removed; while open it would hold
    // the folder in place.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

ScratchDir::ScratchDir() {
  wchar_t base[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, base);
  // On success length excludes the terminator; a value above MAX_PATH is the size a larger buffer
  // would need, and base is then not filled.
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("no temporary folder");
  std::wstring dir(base, length);
  // The temporary path normally ends in a backslash, and the candidate name adds its own.
  if (dir.back() == L'\\' || dir.back() == L'/') dir.pop_back();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    std::wstring candidate = dir + L"\\qmtest-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(static_cast<unsigned long long>(now.QuadPart) + attempt);
    // Creation fails if the name exists, so success means that the folder is new and the
    // destructor may delete all of it.
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      mPath = Utf8(candidate);
      return;
    }
    // Another name helps only against a collision; other errors end the loop and throw.
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("cannot make a scratch folder");
}

ScratchDir::~ScratchDir() { RemoveTree(Wide(mPath)); }

std::set<std::string> ScratchDir::Entries() const {
  std::set<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((Wide(mPath) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.insert(Utf8(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

void ScratchDir::Write(const std::string& name, const std::string& content) const {
  // The path goes in as wide text, because a narrow one would be read in the process's code page
  // and not as UTF-8.
  std::ofstream out(Wide(File(name)).c_str(), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ScratchDir::Read(const std::string& path) {
  std::ifstream in(Wide(path).c_str(), std::ios::binary);
  std::ostringstream text;
  // A file that did not open inserts nothing, so the result is empty.
  text << in.rdbuf();
  return text.str();
}

int FindOpenDescriptor(const std::string&) { return -1; }

// The same answer for every argument, so it tells nothing about whether a handle is inherited.
bool IsCloseOnExec(int) { return false; }

// Counts handles of all kinds, such as events and threads, not just files, so only a difference
// between two calls is meaningful. If the query fails the result is 0.
int OpenDescriptorCount() {
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  return static_cast<int>(handles);
}

}  // namespace qmtest

#endif  // _WIN32
