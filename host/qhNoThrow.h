// The host's components answer through result codes only: no C++ exception leaves one of
// their methods. Memory that a string or a container cannot get becomes
// NS_ERROR_OUT_OF_MEMORY. Any thread.
#ifndef QUILMIME_HOST_QHNOTHROW_H
#define QUILMIME_HOST_QHNOTHROW_H

#include "nscore.h"

// Runs body (returning nsresult) and gives its result, or NS_ERROR_OUT_OF_MEMORY when it
// throws.
template <typename Body>
nsresult qhNoThrow(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return NS_ERROR_OUT_OF_MEMORY;
  }
}

#endif
