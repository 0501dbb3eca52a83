// nsOutputFileStream: unbuffered writes to a file descriptor opened close-on-exec.
#include "nsOutputFileStream.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

nsOutputFileStream::nsOutputFileStream(const nsFileSpec& file, PRIntn nsprMode, PRIntn permissions) {
  Open(file, nsprMode, permissions);
}

nsOutputFileStream::~nsOutputFileStream() { close(); }

nsresult nsOutputFileStream::Open(const nsFileSpec& file, PRIntn nsprMode, PRIntn permissions) {
  // An open descriptor would leak if mFD were simply overwritten. mError is not reset, so an
  // earlier failure outlasts a successful reopen.
  close();
  // The slot belongs to an adopted descriptor; write failures on the file opened here must not be
  // noted against it.
  mListedSlot = -1;
  int flags = NS_NativeOpenFlags(nsprMode) | ((nsprMode & PR_RDWR) ? O_RDWR : O_WRONLY);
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

PRInt32 nsOutputFileStream::write(const char* buffer, PRInt32 count) {
  // Tested before the open check, so an empty write to a closed stream returns 0 and records no
  // error.
  if (count == 0) return 0;
  if (count < 0) {
    Record(NS_ERROR_INVALID_ARG);
    return -1;
  }
  if (mFD < 0) {
    Record(NS_BASE_STREAM_CLOSED);
    return -1;
  }
  if (!buffer) {
    Record(NS_ERROR_NULL_POINTER);
    return -1;
  }
  PRInt32 written = 0;
  while (written < count) {
    ssize_t n = ::write(mFD, buffer + written, (size_t)(count - written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it.
      int error = n < 0 ? errno : EIO;
      Record(n < 0 ? NS_FileErrorFromErrno(error) : NS_ERROR_FAILURE);
      if (mListedSlot >= 0) nsFileSpec::NoteListedFileWriteFailure(mListedSlot, error);
      break;
    }
    written += (PRInt32)n;
  }
  // If 100 of 300 bytes went out before a failure, this returns 100, and the error shows only
  // through failed() or error().
  return written > 0 ? written : -1;
}

nsresult nsOutputFileStream::flush() { return mError; }

nsresult nsOutputFileStream::close() {
  if (mFD >= 0) {
    // The descriptor is gone after close(2) whatever it reports (EINTR included), so it
    // is never closed twice; a failure (a delayed write error) is recorded.
    if (::close(mFD) != 0 && errno != EINTR) Record(NS_FileErrorFromErrno(errno));
    mFD = -1;
  }
  return mError;
}
