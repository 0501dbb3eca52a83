// The parts of the process layer that are the same on every system: the Windows command
// line builder (what CreateProcessW is given on Windows; traces show it everywhere). Pure
// functions; any thread.
#include "ipc/process.h"

#include <prmem.h>
#include <string.h>

#include <limits>

int IPC_BuildCommandLine(const char* const* argv, char** commandLine) {
  if (!argv || !commandLine) return -1;
  *commandLine = nullptr;
  // Two bytes per character at most (a quote or a backslash becomes two), a separating
  // space and two quotes per argument, and the final NUL.
  size_t size = 1;
  for (const char* const* arg = argv; *arg; ++arg) size += 2 * strlen(*arg) + 3;
  if (size > static_cast<size_t>(std::numeric_limits<PRInt32>::max())) return -1;
  char* out = static_cast<char*>(PR_Malloc(static_cast<PRUint32>(size)));
  if (!out) return -1;

  char* write = out;
  auto backslashes = [&write](size_t count) {
    memset(write, '\\', count);
    write += count;
  };
  for (const char* const* arg = argv; *arg; ++arg) {
    if (arg != argv) *write++ = ' ';
    const bool quoted = strpbrk(*arg, " \f\n\r\t\v") != nullptr;
    if (quoted) *write++ = '"';
    size_t pending = 0;  // backslashes seen and not yet written
    for (const char* c = *arg; *c; ++c) {
      if (*c == '\\') {
        ++pending;
      } else if (*c == '"') {
        backslashes(2 * pending + 1);
        *write++ = '"';
        pending = 0;
      } else {
        backslashes(pending);
        *write++ = *c;
        pending = 0;
      }
    }
    // Before the closing quote, trailing backslashes must be doubled to stay literal.
    backslashes(quoted ? 2 * pending : pending);
    if (quoted) *write++ = '"';
  }
  *write = '\0';
  *commandLine = out;
  return 0;
}
