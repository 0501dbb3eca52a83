// The platform allocator (over NSPR's PR_Malloc family). Buffers handed out through
// out-parameters are allocated here and freed by the caller with nsMemory::Free.
#ifndef QUILMIME_PLATFORM_NSMEMORY_H
#define QUILMIME_PLATFORM_NSMEMORY_H

#include "nscore.h"

class nsMemory {
 public:
  static void* Alloc(size_t size);
  static void* Realloc(void* ptr, size_t size);
  static void Free(void* ptr);
  // A copy of size bytes, or null when it cannot be allocated.
  static void* Clone(const void* ptr, size_t size);
};

#endif
