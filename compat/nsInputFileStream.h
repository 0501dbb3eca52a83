// nsInputStream and nsInputFileStream: the host's byte source for files, read straight
// from the descriptor (no buffering). One thread at a time.
#ifndef QUILMIME_COMPAT_NSINPUTFILESTREAM_H
#define QUILMIME_COMPAT_NSINPUTFILESTREAM_H

#include <prio.h>

#include "nsFilePath.h"

class nsInputStream {
 public:
  virtual ~nsInputStream() = default;
  // Reads up to count bytes. Returns how many were read, 0 at the end of the file, -1 on
  // a failure or a stream that is not open.
  virtual PRInt32 read(char* buffer, PRInt32 count) = 0;
  // True once a read has met the end of the file.
  virtual PRBool eof() const = 0;
  virtual nsresult close() = 0;
  virtual PRBool is_open() const = 0;
  virtual PRBool failed() const = 0;
};

class nsInputFileStream : public nsInputStream {
 public:
  nsInputFileStream() = default;
  // Opens file for reading (nsprMode PR_RDONLY, or PR_RDWR). A failure leaves the stream
  // closed and failed (see error()).
  explicit nsInputFileStream(const nsFileSpec& file, PRIntn nsprMode = PR_RDONLY, PRIntn permissions = 0666);
  ~nsInputFileStream() override;
  nsInputFileStream(const nsInputFileStream&) = delete;
  nsInputFileStream& operator=(const nsInputFileStream&) = delete;

  // Opens file (closing a stream that is open first). NS_OK or the file error
  // (NS_ERROR_FILE_NOT_FOUND, NS_ERROR_FILE_ACCESS_DENIED, ...), also recorded.
  nsresult Open(const nsFileSpec& file, PRIntn nsprMode = PR_RDONLY, PRIntn permissions = 0666);

  PRInt32 read(char* buffer, PRInt32 count) override;
  PRBool eof() const override { return mEOF; }
  nsresult close() override;
  PRBool is_open() const override { return mFD >= 0; }
  PRBool failed() const override { return NS_FAILED(mError); }
  nsresult error() const { return mError; }

 private:
  void Record(nsresult error) {
    if (NS_SUCCEEDED(mError)) mError = error;
  }
  int mFD = -1;
  bool mEOF = false;
  nsresult mError = NS_OK;
};

#endif
