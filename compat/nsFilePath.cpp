// nsFileSpec: path handling, file queries and the exclusive creation of uniquely named
// files. No state beyond the path; thread-neutral.
#include "nsFilePath.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <string>

// The runtime has no links to look through: lstat is stat.
#define lstat stat
#else
#include <sys/random.h>
#endif

#include <cstdint>
#include <cstring>
#include <memory>

#include "nsNoThrow.h"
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

namespace {

// The files of CreateUniqueFile not yet deleted, and the last failure to make or write
// one. Fixed storage under one lock: RemoveUniqueFiles runs where memory may have run out.
struct ListedFile {
  bool used;
  dev_t device;
  ino_t inode;
  char path[PATH_MAX];
};
struct UniqueFileFailure {
  bool set;
  bool creating;
  int error;
  char path[PATH_MAX];
};
pthread_mutex_t sListLock = PTHREAD_MUTEX_INITIALIZER;
ListedFile sListed[nsFileSpec::kMaxListedFiles];
UniqueFileFailure sLastFailure;

class ListLock {
 public:
  ListLock() { pthread_mutex_lock(&sListLock); }
  ~ListLock() { pthread_mutex_unlock(&sListLock); }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
};

// Copies text into a PATH_MAX buffer; false (and nothing copied) when it does not fit.
bool CopyPath(char* to, const char* text) {
  size_t length = std::strlen(text);
  if (length >= PATH_MAX) return false;
  std::memcpy(to, text, length + 1);
  return true;
}

void NoteFailureLocked(const char* path, int error, bool creating) {
  if (!CopyPath(sLastFailure.path, path)) sLastFailure.path[0] = 0;
  sLastFailure.error = error;
  sLastFailure.creating = creating;
  sLastFailure.set = true;
}

// Takes path off the list (it is being deleted).
void UnlistFile(const char* path) {
  ListLock lock;
  for (ListedFile& file : sListed)
    if (file.used && !std::strcmp(file.path, path)) file.used = false;
}

}  // namespace

PRInt32 nsFileSpec::ListUniqueFile(const nsFileSpec& path, int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return -1;
  ListLock lock;
  for (PRInt32 slot = 0; slot < kMaxListedFiles; ++slot) {
    ListedFile& file = sListed[slot];
    if (file.used) continue;
    if (!CopyPath(file.path, path.GetNativePathCString())) return -1;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.used = true;
    return slot;
  }
  return -1;
}

void nsFileSpec::NoteUniqueFileFailure(const char* path, int error, bool creating) {
  ListLock lock;
  NoteFailureLocked(path, error, creating);
}

void nsFileSpec::NoteListedFileWriteFailure(PRInt32 slot, int error) {
  if (slot < 0 || slot >= kMaxListedFiles) return;
  ListLock lock;
  if (sListed[slot].used) NoteFailureLocked(sListed[slot].path, error, false);
}

void nsFileSpec::RemoveUniqueFiles() {
  ListLock lock;
  for (ListedFile& file : sListed) {
    if (!file.used) continue;
    struct stat info;
    if (::lstat(file.path, &info) == 0 && info.st_dev == file.device && info.st_ino == file.inode)
      ::unlink(file.path);
    file.used = false;
  }
}

PRBool nsFileSpec::GetLastUniqueFileFailure(nsCString* path, int* error, PRBool* creating) {
  ListLock lock;
  if (!sLastFailure.set) return PR_FALSE;
  if (path) path->Assign(sLastFailure.path);
  if (error) *error = sLastFailure.error;
  if (creating) *creating = sLastFailure.creating ? PR_TRUE : PR_FALSE;
  return PR_TRUE;
}

nsresult nsFileSpec::Delete() const {
  if (!Valid()) return NS_ERROR_FILE_NOT_FOUND;
  UnlistFile(mPath.get());
  // lstat, so that a link is removed itself and a directory is never unlinked.
  struct stat info;
  if (::lstat(mPath.get(), &info) != 0) return NS_FileErrorFromErrno(errno);
  int rc = S_ISDIR(info.st_mode) ? ::rmdir(mPath.get()) : ::unlink(mPath.get());
  return rc == 0 ? NS_OK : NS_FileErrorFromErrno(errno);
}

nsCString nsFileSpec::SuffixedName(const char* leafName, const nsCString& suffix) {
  nsCString leaf(leafName);
  // The extension starts at the last dot, unless that dot opens the name (".profile").
  PRInt32 dot = leaf.RFindChar('.');
  if (dot <= 0) dot = (PRInt32)leaf.Length();
  nsCString name = leaf.Substring(0, dot);
  name.Append('-');
  name.Append(suffix);
  name.Append(leaf.Substring(dot));
  return name;
}

nsCString nsFileSpec::UniqueVariantName(const char* leafName, PRInt32 n) {
  if (n <= 0) return nsCString(leafName);
  nsCString number;
  number.AppendInt(n);
  return SuffixedName(leafName, number);
}

namespace {

// A suffix of kRandomSuffixLength letters and digits from the kernel's random source. The
// names need not be secret, only not known in advance; should the source fail, the time
// and the process's id still make each run's names differ, and the exclusive create keeps
// every name safe whatever it is.
nsCString RandomSuffix() {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[nsFileSpec::kRandomSuffixLength];
  ssize_t got;
#ifdef _WIN32
  got = BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ? (ssize_t)sizeof bytes
                                                                                                       : -1;
#else
  do got = ::getrandom(bytes, sizeof bytes, GRND_NONBLOCK);
  while (got < 0 && errno == EINTR);
#endif
  if (got != (ssize_t)sizeof bytes) {
    static unsigned sCounter = 0;
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    uint64_t mix = (uint64_t)now.tv_nsec * 0x9E3779B97F4A7C15ull ^ ((uint64_t)::getpid() << 32) ^ (uint64_t)now.tv_sec ^
                   (uint64_t)__atomic_add_fetch(&sCounter, 1, __ATOMIC_RELAXED) * 0xBF58476D1CE4E5B9ull;
    for (unsigned char& b : bytes) {
      mix ^= mix >> 29;
      mix *= 0x94D049BB133111EBull;
      b = (unsigned char)(mix >> 56);
    }
  }
  nsCString suffix;
  for (unsigned char b : bytes) suffix.Append(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return suffix;
}

#ifdef _WIN32
// The exclusive create on Windows: CREATE_NEW fails on any existing name, and a link or
// junction planted there is never followed (FILE_FLAG_OPEN_REPARSE_POINT). The handle is
// not inheritable. A runtime descriptor that owns it, or -1 with errno set.
int CreateExclusive(const char* path) {
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 0) {
    errno = EINVAL;
    return -1;
  }
  std::wstring wide((size_t)size, L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size);
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    errno = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? EEXIST
            : error == ERROR_ACCESS_DENIED                             ? EACCES
            : error == ERROR_DISK_FULL                                 ? ENOSPC
                                                                       : ENOENT;
    return -1;
  }
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    CloseHandle(file);
    errno = ENOMEM;
  }
  return fd;
}
#endif

}  // namespace

nsresult nsFileSpec::CreateUniqueFile(const nsFileSpec& directory, const char* leafName, PRIntn permissions,
                                      nsFileSpec* path, nsOutputFileStream** stream) try {
  if (stream) *stream = nullptr;
  if (!leafName || !path || !stream) return NS_ERROR_NULL_POINTER;
#ifdef _WIN32
  if (std::strpbrk(leafName, "\\:")) return NS_ERROR_INVALID_ARG;
#endif
  if (!directory.Valid() || !*leafName || std::strchr(leafName, '/') || !std::strcmp(leafName, ".") ||
      !std::strcmp(leafName, ".."))
    return NS_ERROR_INVALID_ARG;
  std::unique_ptr<nsOutputFileStream> out(new (std::nothrow) nsOutputFileStream());
  if (!out) return NS_ERROR_OUT_OF_MEMORY;

  for (PRInt32 n = 0; n < kSequentialVariants + kRandomVariants; ++n) {
    nsCString leaf = n < kSequentialVariants ? UniqueVariantName(leafName, n) : SuffixedName(leafName, RandomSuffix());
    nsFileSpec candidate = directory + leaf.get();
    // Exclusive create: whatever is already at the name (a file, or a link planted there,
    // dangling or not) makes the open fail with EEXIST instead of being used.
    int fd;
#ifdef _WIN32
    (void)permissions;  // Windows files take the folder's access rules
    fd = CreateExclusive(candidate.GetNativePathCString());
#else
    do {
      fd = ::open(candidate.GetNativePathCString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  (mode_t)permissions);
    } while (fd < 0 && errno == EINTR);
#endif
    if (fd >= 0) {
      try {
        *path = candidate;
      } catch (const std::exception&) {
        ::close(fd);
        ::unlink(candidate.GetNativePathCString());
        throw;
      }
      out->Adopt(fd, ListUniqueFile(candidate, fd));
      *stream = out.release();
      return NS_OK;
    }
    if (errno != EEXIST) {
      int error = errno;
      NoteUniqueFileFailure(directory.GetNativePathCString(), error, true);
      return NS_FileErrorFromErrno(error);
    }
  }
  NoteUniqueFileFailure(directory.GetNativePathCString(), EEXIST, true);
  return NS_ERROR_FILE_ALREADY_EXISTS;
}
QM_CATCH_ALLOC
