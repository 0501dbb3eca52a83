// nsFileChannel and the blocking file stream it hands out. The stream is used by one
// thread at a time (the reader).
#include "nsFileChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "nsFileUtils.h"
#include "nsIIOService.h"

namespace {

// Turns a file URL's path into an open descriptor and reads it through a stream object. Init must
// succeed first, since OpenContentStream opens the path it stored; the descriptor then passes to
// the stream, which closes it in Close or when it is destroyed. The descriptor's own file offset
// is the only read position, so Read, Available and ReadSegments all work from it. An mFD of -1
// means closed.
class nsFileInputStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit nsFileInputStream(int fd) : mFD(fd) {}

  NS_IMETHOD Close() override {
    if (mFD >= 0) ::close(mFD);
    mFD = -1;
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* count) override {
    if (!count) return NS_ERROR_NULL_POINTER;
    *count = 0;
    if (mFD < 0) return NS_BASE_STREAM_CLOSED;
    struct stat info;
    off_t position = ::lseek(mFD, 0, SEEK_CUR);
    if (::fstat(mFD, &info) != 0 || position < 0) return NS_BASE_STREAM_OSERROR;
    // Only a regular file has a size to subtract from: 10,000 bytes with the position at 4,096
    // leave 5,904. Other kinds report 0, and a larger rest is capped at PR_UINT32_MAX.
    if (S_ISREG(info.st_mode) && info.st_size > position) {
      off_t left = info.st_size - position;
      *count = left > (off_t)PR_UINT32_MAX ? PR_UINT32_MAX : (PRUint32)left;
    }
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    if (!buffer || !read) return NS_ERROR_NULL_POINTER;
    *read = 0;
    // A closed stream reads as end of file here, while Available reports NS_BASE_STREAM_CLOSED.
    if (mFD < 0 || count == 0) return NS_OK;
    ssize_t n;
    do {
      n = ::read(mFD, buffer, count);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return NS_FileErrorFromErrno(errno);
    *read = (PRUint32)n;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override {
    if (!writer || !read) return NS_ERROR_NULL_POINTER;
    *read = 0;
    char piece[4096];
    while (count > 0) {
      PRUint32 got = 0;
      nsresult rv = Read(piece, count < sizeof(piece) ? count : (PRUint32)sizeof(piece), &got);
      // An error after some bytes were delivered is held back, so the caller still learns of those
      // bytes.
      if (NS_FAILED(rv)) return *read ? NS_OK : rv;
      if (got == 0) break;
      PRUint32 used = 0;
      while (used < got) {
        PRUint32 taken = 0;
        rv = writer(this, closure, piece + used, *read, got - used, &taken);
        if (NS_FAILED(rv) || taken == 0) break;
        if (taken > got - used) taken = got - used;
        used += taken;
        *read += taken;
      }
      // If the writer took 1,000 of 4,096 bytes, the offset goes back by 3,096.
      if (used < got) {
        // The writer stopped early: what it did not take is read again next time.
        ::lseek(mFD, -(off_t)(got - used), SEEK_CUR);
        break;
      }
      count -= got;
    }
    return NS_OK;
  }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~nsFileInputStream() { Close(); }
  int mFD;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsFileInputStream, nsIInputStream)

}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsFileChannel, NS_QI_ENTRY(nsFileChannel, nsIChannel),
                                   NS_QI_ENTRY_VIA(nsFileChannel, nsIRequest, nsIChannel),
                                   NS_QI_ENTRY_VIA(nsFileChannel, nsISupports, nsIChannel))

nsresult nsFileChannel::Init(nsIURI* uri) {
  nsresult rv = NS_GetFilePathFromURI(uri, mPath);
  if (NS_FAILED(rv)) return rv;
  mURI = uri;
  return NS_OK;
}

nsresult nsFileChannel::OpenContentStream(nsIInputStream** result) {
  int fd;
  do {
    fd = ::open(mPath.get(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return NS_FileErrorFromErrno(errno);
  struct stat info;
  nsresult rv = NS_OK;
  // Opening a directory read-only can succeed, so the kind is checked here, on the descriptor
  // rather than the path, which could name another file by now.
  if (::fstat(fd, &info) != 0)
    rv = NS_FileErrorFromErrno(errno);
  else if (S_ISDIR(info.st_mode))
    rv = NS_ERROR_FILE_IS_DIRECTORY;
  if (NS_FAILED(rv)) {
    ::close(fd);
    return rv;
  }
  nsFileInputStream* stream = new (std::nothrow) nsFileInputStream(fd);
  if (!stream) {
    ::close(fd);
    return NS_ERROR_OUT_OF_MEMORY;
  }
  // The length must fit a PRInt32: a 3 GiB file gives -1, and anything but a regular file leaves
  // the member as it was.
  if (S_ISREG(info.st_mode)) mContentLength = info.st_size <= (off_t)PR_INT32_MAX ? (PRInt32)info.st_size : -1;
  stream->AddRef();
  *result = stream;
  return NS_OK;
}
