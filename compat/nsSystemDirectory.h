// nsSpecialSystemDirectory: the operating system's well-known folders, as file paths. Only
// the temporary folder exists here: TMPDIR when it is set and not empty, else /tmp. The
// environment is read when the object is made.
#ifndef QUILMIME_COMPAT_NSSYSTEMDIRECTORY_H
#define QUILMIME_COMPAT_NSSYSTEMDIRECTORY_H

#include "nsFilePath.h"

class nsSpecialSystemDirectory : public nsFileSpec {
 public:
  enum SystemDirectories { OS_TemporaryDirectory };
  explicit nsSpecialSystemDirectory(SystemDirectories which);
};

#endif
