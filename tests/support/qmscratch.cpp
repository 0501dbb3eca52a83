// Scratch directories and descriptor lookups for file tests.
#include "qmscratch.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qmtest {

namespace {
// Callback for nftw. remove() unlinks files and removes empty directories; its nonzero result on
// failure ends the walk.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }
}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qmtest-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so pattern holds the real path afterwards.
  if (!::mkdtemp(&pattern[0])) throw std::runtime_error("mkdtemp failed");
  mPath = pattern;
}

// FTW_DEPTH visits a directory after its contents, when it can be removed; FTW_PHYS keeps the walk
// from following symbolic links out of the tree. 16 limits the descriptors nftw holds open.
ScratchDir::~ScratchDir() { ::nftw(mPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::set<std::string> ScratchDir::Entries() const {
  std::set<std::string> names;
  if (DIR* dir = ::opendir(mPath.c_str())) {
    while (struct dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
  }
  return names;
}

void ScratchDir::Write(const std::string& name, const std::string& content) const {
  // The stream's destructor flushes and closes the file on return.
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ScratchDir::Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int FindOpenDescriptor(const std::string& path) {
  int found = -1;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (struct dirent* entry = ::readdir(dir)) {
      char target[4096];
      std::string link = std::string("/proc/self/fd/") + entry->d_name;
      // readlink adds no terminating zero, so one byte is kept free for it.
      ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 0) continue;
      target[n] = 0;
      // Compares text exactly, so path must be absolute with its symbolic links resolved. Among
      // several matches the last one read wins.
      if (path == target) found = std::atoi(entry->d_name);
    }
    ::closedir(dir);
  }
  return found;
}

bool IsCloseOnExec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  // A descriptor that is not open gives -1, hence false.
  return flags >= 0 && (flags & FD_CLOEXEC);
}

int OpenDescriptorCount() {
  int count = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (struct dirent* entry = ::readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    ::closedir(dir);
    --count;  // the directory stream itself
  }
  return count;
}

}  // namespace qmtest
