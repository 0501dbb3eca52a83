// nsFileSpec: a native file path and the file operations the host's code asks of one
// (existence, size, deletion), plus the one safe way to make a uniquely named new file.
// A value: one thread at a time, like a string. Every descriptor opened here is
// close-on-exec from the moment it exists.
#ifndef QUILMIME_COMPAT_NSFILEPATH_H
#define QUILMIME_COMPAT_NSFILEPATH_H

#include <prio.h>

#include "nsFileUtils.h"
#include "nsString.h"

class nsOutputFileStream;

class nsFileSpec {
 public:
  nsFileSpec() = default;
  explicit nsFileSpec(const char* nativePath) : mPath(nativePath) {}
  explicit nsFileSpec(const nsCString& nativePath) : mPath(nativePath) {}

  const char* GetNativePathCString() const { return mPath.get(); }
  const nsCString& GetNativePath() const { return mPath; }
  // False for an empty path.
  PRBool Valid() const { return !mPath.IsEmpty(); }

  // Appends one path component: "dir" += "leaf" gives "dir/leaf" (no doubled slash).
  nsFileSpec& operator+=(const char* leafName);
  nsFileSpec operator+(const char* leafName) const;
  // The last component ("" for an empty path); SetLeafName replaces it.
  nsCString GetLeafName() const;
  void SetLeafName(const char* leafName);
  // The path without its last component ("." when there is no slash).
  nsFileSpec GetParent() const;

  // Whether something exists at the path (links followed).
  PRBool Exists() const;
  PRBool IsFile() const;
  PRBool IsDirectory() const;
  // Size in bytes of the file; 0 when it does not exist.
  PRInt64 GetFileSize() const;
  // Removes the file (a link itself, never its target) or an empty directory; never
  // recursive. NS_ERROR_FILE_NOT_FOUND when nothing is there, another file error else.
  nsresult Delete() const;

  bool operator==(const nsFileSpec& other) const { return mPath == other.mPath; }
  bool operator!=(const nsFileSpec& other) const { return mPath != other.mPath; }

  // Creates a new file in directory, named leafName or a free variant of it, and opens it
  // for writing. The first variants put "-N" (N = 1, 2, ...) before the leaf's extension:
  // "nsquil.tmp", "nsquil-1.tmp", ... up to kSequentialVariants names; a leaf without an
  // extension gets "-N" at its end ("data", "data-1", ...). When those are all taken (by
  // earlier runs, or planted by somebody who wants the next name known), the variants go
  // on with a random suffix of kRandomSuffixLength letters and digits in place of N
  // ("nsquil-k3v9...tmp"), up to kRandomVariants of them. Each name is tried with an
  // exclusive create (O_CREAT | O_EXCL | O_NOFOLLOW), never tested first, so a file or
  // link already at a name (even a dangling one) is never opened, truncated or followed;
  // the next variant is tried on EEXIST only. permissions is the new file's mode (0600 for
  // private data), reduced by the umask.
  // On success *stream is a new open stream (the caller deletes it) and *path the name
  // chosen. Errors: NS_ERROR_NULL_POINTER, NS_ERROR_INVALID_ARG (a leaf that is empty,
  // "." or "..", or holds a slash), NS_ERROR_FILE_ALREADY_EXISTS when every variant tried
  // is taken, NS_ERROR_OUT_OF_MEMORY, else the file error of the create
  // (NS_ERROR_FILE_NOT_FOUND for a missing directory, NS_ERROR_FILE_ACCESS_DENIED, ...).
  // Nothing is left behind on failure.
  static const PRInt32 kSequentialVariants = 8;
  static const PRInt32 kRandomVariants = 64;
  static const PRInt32 kRandomSuffixLength = 12;
  static nsresult CreateUniqueFile(const nsFileSpec& directory, const char* leafName, PRIntn permissions,
                                   nsFileSpec* path, nsOutputFileStream** stream);

  // Files made by CreateUniqueFile stay on a list of this process's until Delete removes
  // them. A host that must end the process before its objects can end themselves (on a
  // signal, or with its memory run out) calls RemoveUniqueFiles, so that none of them
  // outlives the process; a file is removed only while it is still the one made (the same
  // device and inode at the path). Any thread; allocates nothing.
  static const PRInt32 kMaxListedFiles = 64;
  static void RemoveUniqueFiles();
  // The last failure of CreateUniqueFile, or of a write to a file it made, in this process:
  // the path (the directory, when the file could not be made), the system's error number,
  // and whether it was the create. PR_FALSE when there was none. Any thread.
  static PRBool GetLastUniqueFileFailure(nsCString* path, int* error, PRBool* creating);

  // The name of variant n of leafName (0 gives the leaf itself), as described above.
  static nsCString UniqueVariantName(const char* leafName, PRInt32 n);
  // leafName with "-" and suffix put before its extension, as for the numbered variants.
  static nsCString SuffixedName(const char* leafName, const nsCString& suffix);

 private:
  friend class nsOutputFileStream;  // notes the failed writes to a listed file
  // The list's slot of a file just made (-1 when it could not be listed), and the records
  // kept for the failures above.
  static PRInt32 ListUniqueFile(const nsFileSpec& path, int fd);
  static void NoteUniqueFileFailure(const char* path, int error, bool creating);
  static void NoteListedFileWriteFailure(PRInt32 slot, int error);

  nsCString mPath;
};

#endif
