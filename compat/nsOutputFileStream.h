// nsOutputStream and nsOutputFileStream: the host's byte sink for files. The file stream
// is unbuffered: every write goes to the file at once, so its result tells whether the
// bytes reached the file, and flush only reports the error state. The first failure is
// kept (failed(), error()) until the stream is destroyed. One thread at a time.
#ifndef QUILMIME_COMPAT_NSOUTPUTFILESTREAM_H
#define QUILMIME_COMPAT_NSOUTPUTFILESTREAM_H

#include <prio.h>

#include "nsFilePath.h"

class nsOutputStream {
 public:
  virtual ~nsOutputStream() = default;
  // Writes count bytes. Returns how many were written: count, or fewer when a failure
  // stopped the write part way; -1 when nothing could be written (a failure, or a stream
  // that is not open). A count of 0 returns 0.
  virtual PRInt32 write(const char* buffer, PRInt32 count) = 0;
  // NS_OK, or the error the stream has recorded.
  virtual nsresult flush() = 0;
  // Closes the stream (again: nothing happens). NS_OK, or the error recorded so far or
  // by the close itself.
  virtual nsresult close() = 0;
  virtual PRBool is_open() const = 0;
  // True once an open, a write, a flush or a close has failed.
  virtual PRBool failed() const = 0;
};

class nsOutputFileStream : public nsOutputStream {
 public:
  static const PRIntn kDefaultMode = PR_WRONLY | PR_CREATE_FILE | PR_TRUNCATE;

  // A stream that is not open (every write fails) until Open.
  nsOutputFileStream() = default;
  // Opens file with NSPR open flags (PR_WRONLY or PR_RDWR, with PR_CREATE_FILE,
  // PR_TRUNCATE, PR_APPEND, PR_EXCL, PR_SYNC) and the mode for a new file. A failure
  // leaves the stream closed and failed (see error()).
  explicit nsOutputFileStream(const nsFileSpec& file, PRIntn nsprMode = kDefaultMode, PRIntn permissions = 0666);
  ~nsOutputFileStream() override;
  nsOutputFileStream(const nsOutputFileStream&) = delete;
  nsOutputFileStream& operator=(const nsOutputFileStream&) = delete;

  // Opens file (a stream that is open is closed first). Returns NS_OK or the file error
  // (NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_ACCESS_DENIED, NS_ERROR_FILE_ALREADY_EXISTS
  // with PR_EXCL, ...), which is also recorded.
  nsresult Open(const nsFileSpec& file, PRIntn nsprMode = kDefaultMode, PRIntn permissions = 0666);

  PRInt32 write(const char* buffer, PRInt32 count) override;
  nsresult flush() override;
  nsresult close() override;
  PRBool is_open() const override { return mFD >= 0; }
  PRBool failed() const override { return NS_FAILED(mError); }
  // The first error recorded, NS_OK when there is none (NS_ERROR_FILE_NO_DEVICE_SPACE for
  // a full disk, NS_BASE_STREAM_CLOSED for a write to a stream that is not open, ...).
  nsresult error() const { return mError; }

 private:
  friend class nsFileSpec;  // CreateUniqueFile hands over the descriptor it created
  void Adopt(int fd, PRInt32 listedSlot) {
    mFD = fd;
    mListedSlot = listedSlot;
  }
  void Record(nsresult error) {
    if (NS_SUCCEEDED(mError)) mError = error;
  }
  int mFD = -1;
  PRInt32 mListedSlot = -1;  // a file of CreateUniqueFile: its slot on the list of those
  nsresult mError = NS_OK;
};

#endif
