// The guard at a component's edge: no C++ exception may cross an interface, and
// nsCString and the standard containers throw when memory runs out. A method whose work
// grows them either runs that work through NS_NoThrow, or is written as a function try
// block closed by QM_CATCH_ALLOC:
//
//   NS_IMETHODIMP nsFoo::GetName(nsACString& name) try {
//     name.Assign(mName);
//     return NS_OK;
//   }
//   QM_CATCH_ALLOC
//
// Both turn an allocation failure (std::bad_alloc, or std::length_error for a size past
// what a container can hold) into NS_ERROR_OUT_OF_MEMORY; NS_NoThrow also turns anything
// else thrown into NS_ERROR_FAILURE. Locks and references held through RAII holders are
// let go as the exception passes. Any thread.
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

#define QM_CATCH_ALLOC               \
  catch (const std::bad_alloc&) {    \
    return NS_ERROR_OUT_OF_MEMORY;   \
  }                                  \
  catch (const std::length_error&) { \
    return NS_ERROR_OUT_OF_MEMORY;   \
  }

#endif
