// A private scratch directory for tests that touch files: made under the temporary
// directory (TMPDIR, else /tmp) when constructed, removed with everything in it when
// destroyed. Entries() lists what is in it, so a test can check that nothing was left.
#ifndef QUILMIME_TESTS_SUPPORT_QMSCRATCH_H
#define QUILMIME_TESTS_SUPPORT_QMSCRATCH_H

#include <set>
#include <string>

namespace qmtest {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return mPath; }
  // Path() + "/" + name.
  std::string File(const std::string& name) const { return mPath + "/" + name; }
  // Names in the directory (without "." and "..").
  std::set<std::string> Entries() const;
  // Writes content into the file name (created or truncated).
  void Write(const std::string& name, const std::string& content) const;
  // The whole content of a file (empty when it cannot be read).
  static std::string Read(const std::string& path);

 private:
  std::string mPath;
};

// The descriptor that this process holds open on path (-1 when none), and whether it is
// close-on-exec; from /proc/self/fd.
int FindOpenDescriptor(const std::string& path);
bool IsCloseOnExec(int fd);
// Number of descriptors this process has open.
int OpenDescriptorCount();

}  // namespace qmtest

#endif
