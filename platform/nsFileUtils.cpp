// errno mapping and open flags for POSIX file access.
#include "nsFileUtils.h"

#include <errno.h>
#include <fcntl.h>

// Translates error values and open flags by fixed mappings, with no state. Several errno values
// share one result, so the original cannot be recovered from it.
nsresult NS_FileErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return NS_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return NS_ERROR_FILE_ACCESS_DENIED;
    case EEXIST:
      return NS_ERROR_FILE_ALREADY_EXISTS;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return NS_ERROR_FILE_NO_DEVICE_SPACE;
    case EISDIR:
      return NS_ERROR_FILE_IS_DIRECTORY;
    case ENOMEM:
      return NS_ERROR_OUT_OF_MEMORY;
    default:
      return NS_ERROR_FAILURE;
  }
}

// Each bit is tested on its own: PR_CREATE_FILE | PR_TRUNCATE gives O_CLOEXEC | O_CREAT | O_TRUNC,
// and bits not tested here are dropped.
int NS_NativeOpenFlags(PRIntn nsprMode) {
  int flags = O_CLOEXEC;
  if (nsprMode & PR_CREATE_FILE) flags |= O_CREAT;
  if (nsprMode & PR_TRUNCATE) flags |= O_TRUNC;
  if (nsprMode & PR_APPEND) flags |= O_APPEND;
  if (nsprMode & PR_EXCL) flags |= O_EXCL;
#ifdef O_SYNC
  if (nsprMode & PR_SYNC) flags |= O_SYNC;
#endif
  return flags;
}
