// Small helpers for the code that opens files with POSIX calls (the file: channel here,
// the host's compatibility file classes above): result codes for errno values, and open
// flags that are always close-on-exec. Pure functions; callable from any thread.
#ifndef QUILMIME_PLATFORM_NSFILEUTILS_H
#define QUILMIME_PLATFORM_NSFILEUTILS_H

#include <fcntl.h>
#include <prio.h>

#ifdef _WIN32
// The runtime's descriptors: not inherited by children (the close-on-exec of Windows), and
// never translating newlines.
#ifndef O_CLOEXEC
#define O_CLOEXEC (O_NOINHERIT | O_BINARY)
#endif
#endif

#include "nscore.h"

// The result code for the errno value of a failed file operation: ENOENT and ENOTDIR give
// NS_ERROR_FILE_NOT_FOUND, EACCES/EPERM/EROFS NS_ERROR_FILE_ACCESS_DENIED, EEXIST
// NS_ERROR_FILE_ALREADY_EXISTS, ENOSPC/EDQUOT NS_ERROR_FILE_NO_DEVICE_SPACE, EISDIR
// NS_ERROR_FILE_IS_DIRECTORY, ENOMEM NS_ERROR_OUT_OF_MEMORY, others NS_ERROR_FAILURE.
nsresult NS_FileErrorFromErrno(int error);

// The open(2) flags for NSPR open flags (PR_CREATE_FILE, PR_TRUNCATE, PR_APPEND, PR_EXCL,
// PR_SYNC), without the access mode (the caller chooses it), always with O_CLOEXEC.
int NS_NativeOpenFlags(PRIntn nsprMode);

#endif
