// The guard at a component's edge: no C++ exception may cross an interface, so a method
// whose work grows standard strings or containers runs that work through NS_NoThrow,
// which turns an allocation failure (std::bad_alloc, or std::length_error for a size past
// what a container can hold) into NS_ERROR_OUT_OF_MEMORY and anything else thrown into
// NS_ERROR_FAILURE. Any thread.
#ifndef QUILMIME_PLATFORM_NSNOTHROW_H
#define QUILMIME_PLATFORM_NSNOTHROW_H

#include <new>
#include <stdexcept>

#include "nsError.h"

template <class Body>
nsresult NS_NoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return NS_ERROR_OUT_OF_MEMORY;
  } catch (const std::length_error&) {
    return NS_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return NS_ERROR_FAILURE;
  }
}

#endif
