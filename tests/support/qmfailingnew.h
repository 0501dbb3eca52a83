// Replacements of the global operator new and delete that can be told to fail, for the
// suites that check what an interface does when memory runs out. Include this header in
// exactly one source of a test program (it defines the replacements); set
// qmtest::tFailAllocationAt to k to make the k-th allocation (counted from 0) of the
// calling thread throw std::bad_alloc, and to -1 to let every allocation through. Each
// thread has its own count.
#ifndef QUILMIME_TESTS_SUPPORT_QMFAILINGNEW_H
#define QUILMIME_TESTS_SUPPORT_QMFAILINGNEW_H

#include <stdlib.h>

#include <new>

namespace qmtest {
inline thread_local long tFailAllocationAt = -1;
}  // namespace qmtest

// The replacements pair malloc with free, which is what they are for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
  if (qmtest::tFailAllocationAt >= 0 && qmtest::tFailAllocationAt-- == 0) throw std::bad_alloc();
  void* p = malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return operator new(size, std::nothrow); }
void operator delete(void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
#pragma GCC diagnostic pop

#endif
