// nsFileSpec: path handling, file queries and the exclusive creation of uniquely named
// files. No state beyond the path; thread-neutral.
#include "nsFilePath.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "nsOutputFileStream.h"

nsFileSpec& nsFileSpec::operator+=(const char* leafName) {
  if (!leafName) return *this;
  while (*leafName == '/') ++leafName;
  if (!mPath.IsEmpty() && mPath.Last() != '/') mPath.Append('/');
  mPath.Append(leafName);
  return *this;
}

nsFileSpec nsFileSpec::operator+(const char* leafName) const {
  nsFileSpec result(*this);
  result += leafName;
  return result;
}

nsCString nsFileSpec::GetLeafName() const {
  nsCString path(mPath);
  while (path.Length() > 1 && path.Last() == '/') path.Truncate(path.Length() - 1);
  PRInt32 slash = path.RFindChar('/');
  if (slash == nsCString::kNotFound || path.Length() == 1) return path;
  return path.Substring(slash + 1);
}

void nsFileSpec::SetLeafName(const char* leafName) {
  PRInt32 slash = mPath.RFindChar('/');
  if (slash == nsCString::kNotFound) {
    mPath.Assign(leafName);
  } else {
    mPath.Truncate(slash + 1);
    mPath.Append(leafName);
  }
}

nsFileSpec nsFileSpec::GetParent() const {
  PRInt32 slash = mPath.RFindChar('/');
  if (slash == nsCString::kNotFound) return nsFileSpec(".");
  if (slash == 0) return nsFileSpec("/");
  return nsFileSpec(mPath.Substring(0, slash));
}

PRBool nsFileSpec::Exists() const {
  struct stat info;
  return Valid() && ::stat(mPath.get(), &info) == 0;
}

PRBool nsFileSpec::IsFile() const {
  struct stat info;
  return Valid() && ::stat(mPath.get(), &info) == 0 && S_ISREG(info.st_mode);
}

PRBool nsFileSpec::IsDirectory() const {
  struct stat info;
  return Valid() && ::stat(mPath.get(), &info) == 0 && S_ISDIR(info.st_mode);
}

PRInt64 nsFileSpec::GetFileSize() const {
  struct stat info;
  if (!Valid() || ::stat(mPath.get(), &info) != 0) return 0;
  return (PRInt64)info.st_size;
}

nsresult nsFileSpec::Delete() const {
  if (!Valid()) return NS_ERROR_FILE_NOT_FOUND;
  // lstat, so that a link is removed itself and a directory is never unlinked.
  struct stat info;
  if (::lstat(mPath.get(), &info) != 0) return NS_FileErrorFromErrno(errno);
  int rc = S_ISDIR(info.st_mode) ? ::rmdir(mPath.get()) : ::unlink(mPath.get());
  return rc == 0 ? NS_OK : NS_FileErrorFromErrno(errno);
}

nsCString nsFileSpec::UniqueVariantName(const char* leafName, PRInt32 n) {
  nsCString leaf(leafName);
  if (n <= 0) return leaf;
  // The extension starts at the last dot, unless that dot opens the name (".profile").
  PRInt32 dot = leaf.RFindChar('.');
  if (dot <= 0) dot = (PRInt32)leaf.Length();
  nsCString name = leaf.Substring(0, dot);
  name.Append('-');
  name.AppendInt(n);
  name.Append(leaf.Substring(dot));
  return name;
}

nsresult nsFileSpec::CreateUniqueFile(const nsFileSpec& directory, const char* leafName, PRIntn permissions,
                                      nsFileSpec* path, nsOutputFileStream** stream) {
  if (stream) *stream = nullptr;
  if (!leafName || !path || !stream) return NS_ERROR_NULL_POINTER;
  if (!directory.Valid() || !*leafName || std::strchr(leafName, '/') || !std::strcmp(leafName, ".") ||
      !std::strcmp(leafName, ".."))
    return NS_ERROR_INVALID_ARG;
  std::unique_ptr<nsOutputFileStream> out(new (std::nothrow) nsOutputFileStream());
  if (!out) return NS_ERROR_OUT_OF_MEMORY;

  for (PRInt32 n = 0; n < kMaxUniqueVariants; ++n) {
    nsFileSpec candidate = directory + UniqueVariantName(leafName, n).get();
    // Exclusive create: whatever is already at the name (a file, or a link planted there,
    // dangling or not) makes the open fail with EEXIST instead of being used.
    int fd;
    do {
      fd = ::open(candidate.GetNativePathCString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  (mode_t)permissions);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      out->Adopt(fd);
      *path = candidate;
      *stream = out.release();
      return NS_OK;
    }
    if (errno != EEXIST) return NS_FileErrorFromErrno(errno);
  }
  return NS_ERROR_FILE_ALREADY_EXISTS;
}
