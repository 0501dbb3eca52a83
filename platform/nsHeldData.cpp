// Held data in memory, then in an unnamed temporary file (see nsHeldData.h).
#include "nsHeldData.h"

#include <errno.h>
#include <fcntl.h>
#include <prenv.h>
#include <string.h>
#include <unistd.h>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#include <bcrypt.h>

#include <string>
#endif

#include "nsError.h"
#include "nsFileUtils.h"
#include "nsMemory.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsHeldData");

// The first block of memory; it doubles from there up to the limit.
const size_t kFirstBlock = 4096;

#ifdef _WIN32
// Plaintext must not linger in memory given back to the allocator.
void Wipe(char* memory, size_t size) {
  if (memory && size) SecureZeroMemory(memory, size);
}

// Windows has no unnamed files: the nearest is a file of a fresh random name in the
// temporary folder, made only when no such name exists (CREATE_NEW: an existing file, link
// or junction of that name is never opened or followed), shared with nobody, and deleted
// by the system when its one handle closes, also when the process dies. Gives a runtime
// descriptor that owns the handle, or -1 with errno set.
int OpenHeldFile() {
  wchar_t dir[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, dir);
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return -1;
  }
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[12];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      errno = EIO;
      return -1;
    }
    std::wstring path(dir, length);
    path += L"qm-held-";
    for (unsigned char byte : random) {
      path += L"0123456789abcdef"[byte >> 4];
      path += L"0123456789abcdef"[byte & 15];
    }
    path += L".tmp";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      errno = error == ERROR_ACCESS_DENIED ? EACCES : error == ERROR_DISK_FULL ? ENOSPC : ENOENT;
      return -1;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
      CloseHandle(file);
      errno = ENOMEM;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Positional reads and writes on the file's handle (the runtime has none of its own).
ssize_t PositionedIo(int fd, void* data, size_t count, PRUint64 offset, bool write) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at;
  memset(&at, 0, sizeof at);
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
  DWORD done = 0;
  BOOL ok = write ? WriteFile(file, data, chunk, &done, &at) : ReadFile(file, data, chunk, &done, &at);
  if (!ok) {
    DWORD error = GetLastError();
    if (!write && error == ERROR_HANDLE_EOF) return 0;
    errno = error == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

ssize_t pwrite(int fd, const void* data, size_t count, PRUint64 offset) {
  return PositionedIo(fd, const_cast<void*>(data), count, offset, true);
}
ssize_t pread(int fd, void* data, size_t count, PRUint64 offset) { return PositionedIo(fd, data, count, offset, false); }
#else
// The temporary directory: TMPDIR when it is set and not empty, else /tmp.
const char* TemporaryDirectory() {
  const char* dir = PR_GetEnv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Plaintext must not linger in memory given back to the allocator.
void Wipe(char* memory, size_t size) {
  if (memory && size) explicit_bzero(memory, size);
}

int OpenHeldFile() { return open(TemporaryDirectory(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); }
#endif

}  // namespace

nsHeldData::nsHeldData(PRUint32 memoryLimit) : mMemoryLimit(memoryLimit) {}

nsHeldData::~nsHeldData() { Clear(); }

void nsHeldData::Clear() {
  Wipe(mMemory, mCapacity);
  nsMemory::Free(mMemory);
  mMemory = nullptr;
  mCapacity = 0;
  mLength = 0;
  if (mFd >= 0) {
    // Unnamed: closing the last descriptor removes the file. Truncated first, so its
    // blocks are given back even while a copy of the descriptor lives elsewhere.
    (void)ftruncate(mFd, 0);
    close(mFd);
    mFd = -1;
  }
}

nsresult nsHeldData::Reserve(PRUint64 bytes) {
  if (mLength != 0 || mFd >= 0 || mMemory) return NS_OK;
  size_t capacity = bytes < mMemoryLimit ? (size_t)bytes : (size_t)mMemoryLimit;
  if (capacity <= kFirstBlock) return NS_OK;
  mMemory = static_cast<char*>(nsMemory::Alloc(capacity));
  if (!mMemory) return NS_ERROR_OUT_OF_MEMORY;
  mCapacity = capacity;
  return NS_OK;
}

nsresult nsHeldData::Truncate(PRUint64 length) {
  if (length >= mLength) return NS_OK;
  if (mFd >= 0 && ftruncate(mFd, (off_t)length) != 0) {
    int error = errno;
    QM_ERROR(sLog, "Truncate", "cannot cut the file short (errno %d)\n", error);
    return NS_FileErrorFromErrno(error);
  }
  if (mFd < 0) Wipe(mMemory + length, (size_t)(mLength - length));
  mLength = length;
  return NS_OK;
}

nsresult nsHeldData::Append(const char* data, PRUint32 count) {
  if (count == 0) return NS_OK;
  if (!data) return NS_ERROR_NULL_POINTER;
  if (mFd < 0 && mLength + count > mMemoryLimit) {
    nsresult rv = MoveToFile();
    if (NS_FAILED(rv)) return rv;
  }
  if (mFd >= 0) {
    nsresult rv = WriteToFile(data, count, mLength);
    if (NS_SUCCEEDED(rv)) mLength += count;
    return rv;
  }
  size_t needed = (size_t)mLength + count;
  if (needed > mCapacity) {
    size_t capacity = mCapacity ? mCapacity : kFirstBlock;
    while (capacity < needed) capacity *= 2;
    if (capacity > mMemoryLimit) capacity = mMemoryLimit;
    // A new block rather than a reallocation, so the old one can be wiped before it goes.
    char* grown = static_cast<char*>(nsMemory::Alloc(capacity));
    if (!grown) return NS_ERROR_OUT_OF_MEMORY;
    if (mLength) memcpy(grown, mMemory, (size_t)mLength);
    Wipe(mMemory, mCapacity);
    nsMemory::Free(mMemory);
    mMemory = grown;
    mCapacity = capacity;
  }
  memcpy(mMemory + mLength, data, count);
  mLength += count;
  return NS_OK;
}

nsresult nsHeldData::MoveToFile() {
  int fd = OpenHeldFile();
  if (fd < 0) {
    int error = errno;
#ifdef _WIN32
    QM_ERROR(sLog, "MoveToFile", "cannot make a temporary file (errno %d)\n", error);
#else
    QM_ERROR(sLog, "MoveToFile", "cannot make an unnamed file in %s (errno %d)\n", TemporaryDirectory(), error);
#endif
    return NS_FileErrorFromErrno(error);
  }
  mFd = fd;
  nsresult rv = WriteToFile(mMemory, (size_t)mLength, 0);
  if (NS_FAILED(rv)) return rv;
  Wipe(mMemory, mCapacity);
  nsMemory::Free(mMemory);
  mMemory = nullptr;
  mCapacity = 0;
  return NS_OK;
}

nsresult nsHeldData::WriteToFile(const char* data, size_t count, PRUint64 at) {
  off_t offset = (off_t)at;
  while (count > 0) {
    ssize_t n = pwrite(mFd, data, count, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      QM_ERROR(sLog, "Append", "cannot write the file (errno %d)\n", error);
      return NS_FileErrorFromErrno(error);
    }
    if (n == 0) return NS_ERROR_FILE_NO_DEVICE_SPACE;
    data += n;
    count -= (size_t)n;
    offset += n;
  }
  return NS_OK;
}

nsresult nsHeldData::ReadAt(PRUint64 offset, char* buffer, PRUint32 count, PRUint32* read) const {
  if (!read || (!buffer && count)) return NS_ERROR_NULL_POINTER;
  *read = 0;
  if (offset >= mLength || count == 0) return NS_OK;
  PRUint64 left = mLength - offset;
  PRUint32 want = left < count ? (PRUint32)left : count;
  if (mFd < 0) {
    memcpy(buffer, mMemory + offset, want);
    *read = want;
    return NS_OK;
  }
  PRUint32 done = 0;
  while (done < want) {
    ssize_t n = pread(mFd, buffer + done, want - done, (off_t)(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      QM_ERROR(sLog, "ReadAt", "cannot read the file (errno %d)\n", error);
      return NS_FileErrorFromErrno(error);
    }
    if (n == 0) break;  // shorter than written: somebody cut it; what is there is given
    done += (PRUint32)n;
  }
  *read = done;
  return done == want ? NS_OK : NS_ERROR_FAILURE;
}
