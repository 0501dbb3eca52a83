// Basic types and calling conventions shared by every interface of the platform and the
// library. NSPR provides the fixed-width types; this header adds the result type and the
// method macros. Thread-neutral.
#ifndef QUILMIME_PLATFORM_NSCORE_H
#define QUILMIME_PLATFORM_NSCORE_H

#include <prtypes.h>
#include <cstddef>

typedef PRUint32 nsresult;
typedef PRUint32 nsrefcnt;

#define NS_IMETHOD virtual nsresult
#define NS_IMETHOD_(type) virtual type
#define NS_IMETHODIMP nsresult
#define NS_IMETHODIMP_(type) type
#define NS_METHOD nsresult

#ifdef _WIN32
// A DLL exports what is marked; the others export every symbol (see CMakeLists.txt).
#define NS_EXPORT __declspec(dllexport)
#define NS_HIDDEN
#else
#define NS_EXPORT __attribute__((visibility("default")))
#define NS_HIDDEN __attribute__((visibility("hidden")))
#endif

#include "nsError.h"

#endif
