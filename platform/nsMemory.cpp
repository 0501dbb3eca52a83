// The platform allocator over NSPR. Thread-safe.
#include "nsMemory.h"

#include <prmem.h>
#include <cstring>

// Forwards to NSPR's heap, asking for one byte when size is zero, so a null result means failure
// and not an empty request.
void* nsMemory::Alloc(size_t size) { return PR_Malloc(size ? (PRUint32)size : 1); }
void* nsMemory::Realloc(void* ptr, size_t size) { return PR_Realloc(ptr, size ? (PRUint32)size : 1); }
void nsMemory::Free(void* ptr) { PR_Free(ptr); }
void* nsMemory::Clone(const void* ptr, size_t size) {
  void* copy = Alloc(size);
  if (copy && size) std::memcpy(copy, ptr, size);
  return copy;
}
