// Keeping C++ exceptions inside a component. nsCString and the standard containers throw
// when memory runs out, and an exception that leaves a component's method ends the host.
// A method whose body may allocate that way is written as a function try block closed by
// QM_CATCH_ALLOC, which turns the failure into NS_ERROR_OUT_OF_MEMORY:
//
//   NS_IMETHODIMP nsFoo::GetName(nsACString& name) try {
//     name.Assign(mName);
//     return NS_OK;
//   }
//   QM_CATCH_ALLOC
//
// Locks and references held through RAII holders are let go as the exception passes.
// Any thread.
#ifndef QUILMIME_PLATFORM_QMNOTHROW_H
#define QUILMIME_PLATFORM_QMNOTHROW_H

#include <new>
#include <stdexcept>

#include "nsError.h"

#define QM_CATCH_ALLOC                        \
  catch (const std::bad_alloc&) {             \
    return NS_ERROR_OUT_OF_MEMORY;            \
  }                                           \
  catch (const std::length_error&) {          \
    return NS_ERROR_OUT_OF_MEMORY;            \
  }

#endif
