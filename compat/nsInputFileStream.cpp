// nsInputFileStream: reads straight from a file descriptor opened close-on-exec.
#include "nsInputFileStream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

nsInputFileStream::nsInputFileStream(const nsFileSpec& file, PRIntn nsprMode, PRIntn permissions) {
  Open(file, nsprMode, permissions);
}

nsInputFileStream::~nsInputFileStream() { close(); }

nsresult nsInputFileStream::Open(const nsFileSpec& file, PRIntn nsprMode, PRIntn permissions) {
  // The old descriptor is given up before the new open is tried, so a failed Open leaves the
  // stream closed, not on its former file.
  close();
  mEOF = false;
  // PR_RDWR is tested as a bit; any mode without it, even a write-only one, opens O_RDONLY.
  int flags = NS_NativeOpenFlags(nsprMode) | ((nsprMode & PR_RDWR) ? O_RDWR : O_RDONLY);
  int fd;
  do {
    fd = ::open(file.GetNativePathCString(), flags, (mode_t)permissions);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    nsresult rv = NS_FileErrorFromErrno(errno);
    Record(rv);
    return rv;
  }
  mFD = fd;
  return NS_OK;
}

PRInt32 nsInputFileStream::read(char* buffer, PRInt32 count) {
  if (mFD < 0) {
    Record(NS_BASE_STREAM_CLOSED);
    return -1;
  }
  if (!buffer || count < 0) {
    Record(NS_ERROR_INVALID_ARG);
    return -1;
  }
  // Returning here keeps an empty request from looking like the end of the file, since ::read
  // would also give 0.
  if (count == 0) return 0;
  ssize_t n;
  do {
    n = ::read(mFD, buffer, (size_t)count);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    Record(NS_FileErrorFromErrno(errno));
    return -1;
  }
  if (n == 0) mEOF = true;
  return (PRInt32)n;
}

nsresult nsInputFileStream::close() {
  if (mFD >= 0) {
    ::close(mFD);
    mFD = -1;
  }
  // The first error recorded since construction, not the result of ::close.
  return mError;
}
