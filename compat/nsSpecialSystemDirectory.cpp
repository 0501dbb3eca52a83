/*
 * Picks the temporary folder once, at construction, and keeps its path.
 */
#include "nsSpecialSystemDirectory.h"

#include <cstdlib>

nsSpecialSystemDirectory::nsSpecialSystemDirectory(SystemDirectories) {
  const char* tmp = std::getenv("TMPDIR");
  mPath.Assign(tmp && *tmp ? tmp : "/tmp");
}
