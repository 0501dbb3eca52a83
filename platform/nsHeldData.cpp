// Held data in memory, then in an unnamed temporary file (see nsHeldData.h).
#include "nsHeldData.h"

#include <errno.h>
#include <fcntl.h>
#include <prenv.h>
#include <string.h>
#include <unistd.h>

#include "nsError.h"
#include "nsFileUtils.h"
#include "nsMemory.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsHeldData");

// The first block of memory; it doubles from there up to the limit.
const size_t kFirstBlock = 4096;

// The temporary directory: TMPDIR when it is set and not empty, else /tmp.
const char* TemporaryDirectory() {
  const char* dir = PR_GetEnv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Plaintext must not linger in memory given back to the allocator.
void Wipe(char* memory, size_t size) {
  if (memory && size) explicit_bzero(memory, size);
}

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
  const char* dir = TemporaryDirectory();
  int fd = open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    int error = errno;
    QM_ERROR(sLog, "MoveToFile", "cannot make an unnamed file in %s (errno %d)\n", dir, error);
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
