// The one logging helper. Logging is NSPR's: each class has a module named after it (made
// on first use, switched on with NSPR_LOG_MODULES=nsPipeTransport:5,...). A trace line is
// "Class::Method: details\n". Debug traces are written when the module's level is above 3,
// warnings above 2, errors above 1. Thread-safe.
#ifndef QUILMIME_PLATFORM_QMLOG_H
#define QUILMIME_PLATFORM_QMLOG_H

#include <prlog.h>
#include <atomic>
#include <cstdint>
#include "nscore.h"

// The NSPR module of this name, made once per process (several classes may share one).
PRLogModuleInfo* qmGetLogModule(const char* moduleName);

// An address (an object, a thread) as trace lines show it: the hex digits of its value,
// as "%x" shows a handle, without a "0x". Print it with "%llx".
inline unsigned long long qmLogId(const void* address) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address));
}
// The calling thread, for "myThread=%llx".
unsigned long long qmLogThread();

class qmLog {
 public:
  // className prefixes every Trace; moduleName is the NSPR module written to.
  constexpr qmLog(const char* moduleName, const char* className) : mModuleName(moduleName), mClassName(className) {}
  explicit constexpr qmLog(const char* name) : mModuleName(name), mClassName(name) {}

  PRLogModuleInfo* Module() const;
  bool Enabled(PRLogModuleLevel level) const {
    PRLogModuleInfo* module = Module();
    return module && PR_LOG_TEST(module, level);
  }
  const char* ClassName() const { return mClassName; }

  // "Class::method: <fmt>"; fmt normally ends with "\n".
  void Trace(PRLogModuleLevel level, const char* method, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  // "Class::method<fmt>": for the lines whose details bring their own separator
  // (", myThread=%llx\n", ":\n").
  void TraceBare(PRLogModuleLevel level, const char* method, const char* fmt, ...) const
      __attribute__((format(printf, 4, 5)));
  // <fmt> exactly as given.
  void Raw(PRLogModuleLevel level, const char* fmt, ...) const __attribute__((format(printf, 3, 4)));
  // "Class:: <<<<<<<<< CTOR(%x): myThread=%x\n" and the DTOR twin, the addresses as
  // qmLogId gives them; withThread false leaves out ": myThread=...".
  void Ctor(const void* self, bool withThread = true) const;
  void Dtor(const void* self, bool withThread = true) const;

 private:
  const char* mModuleName;
  const char* mClassName;
  mutable std::atomic<PRLogModuleInfo*> mModule{nullptr};
};

#define QM_DEBUG(log, method, ...)                                                \
  do {                                                                           \
    if ((log).Enabled(PR_LOG_DEBUG)) (log).Trace(PR_LOG_DEBUG, method, __VA_ARGS__); \
  } while (0)
#define QM_DEBUG_BARE(log, method, ...)                                                \
  do {                                                                                \
    if ((log).Enabled(PR_LOG_DEBUG)) (log).TraceBare(PR_LOG_DEBUG, method, __VA_ARGS__); \
  } while (0)
#define QM_WARN(log, method, ...)                                                     \
  do {                                                                               \
    if ((log).Enabled(PR_LOG_WARNING)) (log).Trace(PR_LOG_WARNING, method, __VA_ARGS__); \
  } while (0)
#define QM_ERROR(log, method, ...)                                                \
  do {                                                                           \
    if ((log).Enabled(PR_LOG_ERROR)) (log).Trace(PR_LOG_ERROR, method, __VA_ARGS__); \
  } while (0)
#define QM_RAW(log, level, ...)                                 \
  do {                                                          \
    if ((log).Enabled(level)) (log).Raw(level, __VA_ARGS__);    \
  } while (0)

#endif
