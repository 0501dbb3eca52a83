// nsHeldData: bytes that must be held back until a verdict on them is in (a decrypted
// text until its integrity check, a signed part until its signature). Up to a threshold
// they stay in memory; beyond it they move to an unnamed temporary file (O_TMPFILE, mode
// 0600, in TMPDIR or /tmp), so memory does not grow with the data and nothing with a name
// is ever on disk. Dropping the data (Clear, or the destructor) wipes the memory and
// closes the file, which the system then removes. One owner, one thread at a time.
#ifndef QUILMIME_PLATFORM_NSHELDDATA_H
#define QUILMIME_PLATFORM_NSHELDDATA_H

#include <stddef.h>

#include "nscore.h"

class nsHeldData {
 public:
  // Bytes held in memory before the data moves to a file.
  static const PRUint32 kDefaultMemoryLimit = 64 * 1024;

  explicit nsHeldData(PRUint32 memoryLimit = kDefaultMemoryLimit);
  ~nsHeldData();
  nsHeldData(const nsHeldData&) = delete;
  nsHeldData& operator=(const nsHeldData&) = delete;

  // Adds count bytes at the end. NS_ERROR_OUT_OF_MEMORY when memory cannot be had; the
  // file's errors as file result codes (NS_ERROR_FILE_NO_DEVICE_SPACE, ...). After a
  // failure the data is incomplete: the caller drops it.
  nsresult Append(const char* data, PRUint32 count);

  // Makes room in memory for the first bytes, up to the memory limit, when nothing is held
  // yet: data whose size is known grows in one block. NS_ERROR_OUT_OF_MEMORY.
  nsresult Reserve(PRUint64 bytes);

  // Copies up to count bytes from offset into buffer; *read is 0 at or past the end.
  nsresult ReadAt(PRUint64 offset, char* buffer, PRUint32 count, PRUint32* read) const;

  // Drops everything held; the object can be used again.
  void Clear();

  // Drops the bytes from length on (nothing when length is not below Length()). The data
  // stays where it is, in memory or in the file.
  nsresult Truncate(PRUint64 length);

  PRUint64 Length() const { return mLength; }
  // True once the data has moved to the file.
  bool InFile() const { return mFd >= 0; }

 private:
  nsresult MoveToFile();
  nsresult WriteToFile(const char* data, size_t count, PRUint64 at);

  PRUint32 mMemoryLimit;
  char* mMemory = nullptr;  // mCapacity bytes, of which mLength are used (memory stage)
  size_t mCapacity = 0;
  PRUint64 mLength = 0;
  int mFd = -1;  // the unnamed file (file stage)
};

#endif
