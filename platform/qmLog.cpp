// The logging helper: one NSPR module per name, made once; formatted trace lines.
#include "qmLog.h"

#include <prlock.h>
#include <prprf.h>
#include <prthread.h>
#include <cstdarg>
#include <cstring>
#include <map>
#include <new>
#include <mutex>
#include <string>

// Null when memory runs out (a later call looks again): logging never throws into the
// component that logs.
PRLogModuleInfo* qmGetLogModule(const char* moduleName) {
  static std::mutex lock;
  typedef std::map<std::string, PRLogModuleInfo*> ModuleTable;
  static ModuleTable* modules = new (std::nothrow) ModuleTable();
  if (!modules) return nullptr;
  std::lock_guard<std::mutex> guard(lock);
  try {
    // A new name gets a null slot first. If PR_NewLogModule fails, the slot stays null and the
    // next call for that name tries again.
    PRLogModuleInfo*& slot = (*modules)[moduleName];
    if (!slot) slot = PR_NewLogModule(moduleName);
    return slot;
  } catch (const std::exception&) {
    return nullptr;
  }
}

unsigned long long qmLogThread() { return qmLogId(PR_GetCurrentThread()); }

PRLogModuleInfo* qmLog::Module() const {
  // Two threads may both find null here and both look the module up. The table gives them the same
  // pointer, so the second store changes nothing. A null result is not kept as final: the next
  // call looks again.
  PRLogModuleInfo* module = mModule.load(std::memory_order_acquire);
  if (!module) {
    module = qmGetLogModule(mModuleName);
    mModule.store(module, std::memory_order_release);
  }
  return module;
}

static void Emit(const char* prefix, const char* fmt, va_list args) {
  char* body = PR_vsmprintf(fmt, args);
  if (!body) return;
  // The finished text is passed as an argument, never as the format, so a '%' in it is not
  // interpreted a second time.
  PR_LogPrint("%s%s", prefix, body);
  PR_smprintf_free(body);
}

void qmLog::Trace(PRLogModuleLevel level, const char* method, const char* fmt, ...) const {
  if (!Enabled(level)) return;
  // The prefix is built before va_start, so the early return on an exception leaves no va_list
  // open.
  std::string prefix;
  try {
    prefix = std::string(mClassName) + "::" + (method ? method : "") + ": ";
  } catch (const std::exception&) {
    return;  // out of memory: the line is dropped
  }
  va_list args;
  va_start(args, fmt);
  Emit(prefix.c_str(), fmt, args);
  va_end(args);
}

void qmLog::TraceBare(PRLogModuleLevel level, const char* method, const char* fmt, ...) const {
  if (!Enabled(level)) return;
  std::string prefix;
  try {
    // No ": " is added here: method "Run" with ", myThread=%llx\n" continues as "::Run, myThread="
    // and the number.
    prefix = std::string(mClassName) + "::" + (method ? method : "");
  } catch (const std::exception&) {
    return;  // out of memory: the line is dropped
  }
  va_list args;
  va_start(args, fmt);
  Emit(prefix.c_str(), fmt, args);
  va_end(args);
}

void qmLog::Raw(PRLogModuleLevel level, const char* fmt, ...) const {
  if (!Enabled(level)) return;
  va_list args;
  va_start(args, fmt);
  Emit("", fmt, args);
  va_end(args);
}

void qmLog::Ctor(const void* self, bool withThread) const {
  // self is only printed as a number and never dereferenced, so a constructor may log before its
  // members are set.
  if (!Enabled(PR_LOG_DEBUG)) return;
  if (withThread)
    PR_LogPrint("%s:: <<<<<<<<< CTOR(%llx): myThread=%llx\n", mClassName, qmLogId(self), qmLogThread());
  else
    PR_LogPrint("%s:: <<<<<<<<< CTOR(%llx)\n", mClassName, qmLogId(self));
}

void qmLog::Dtor(const void* self, bool withThread) const {
  if (!Enabled(PR_LOG_DEBUG)) return;
  if (withThread)
    PR_LogPrint("%s:: >>>>>>>>> DTOR(%llx): myThread=%llx\n", mClassName, qmLogId(self), qmLogThread());
  else
    PR_LogPrint("%s:: >>>>>>>>> DTOR(%llx)\n", mClassName, qmLogId(self));
}
