// nsSpecialSystemDirectory: the operating system's well-known folders. Only the
// temporary folder exists here: TMPDIR when it is set and not empty, else /tmp.
#ifndef QUILMIME_COMPAT_NSSPECIALSYSTEMDIRECTORY_H
#define QUILMIME_COMPAT_NSSPECIALSYSTEMDIRECTORY_H

#include "nsString.h"

class nsSpecialSystemDirectory {
 public:
  enum SystemDirectories { OS_TemporaryDirectory };
  explicit nsSpecialSystemDirectory(SystemDirectories which);
  const char* GetNativePathCString() const { return mPath.get(); }

 private:
  nsCString mPath;
};

#endif
