// The process layer: anonymous pipes, child processes with chosen standard handles, and
// blocking reads and writes on pipe ends, as free functions over POSIX. Every function may
// be called from any thread; none takes a lock. Results: 0 or a count for success, -1 for
// failure (handles: null for failure).
//
// Pipe handles. A pipe end is typed PRFileDesc* but is not an NSPR file object: its value
// is the descriptor number itself (IPC_PipeFromNative / IPC_NativeFromPipe convert), and
// null means "none". The layer never hands out descriptors 0, 1 or 2, so no handle it
// makes is null. Never pass a handle to PR_Read, PR_Close or any other NSPR function; the
// owner closes it with IPC_Close. Each read and write is a plain blocking system call on
// the descriptor (retried on EINTR), untouched by NSPR's interrupts.
//
// Descriptors. Every descriptor the layer makes is close-on-exec from its birth, so no
// child inherits another child's pipe whatever thread starts it. A child gets exactly its
// three standard descriptors (0, 1, 2) and nothing else, also descriptors of the host that
// lack close-on-exec. readInherit/writeInherit only name which end is meant for a child.
//
// Process handles. An IPCProcess is a small record of the child's pid, freed when
// IPC_WaitForProcess reaps the child. The library reaps each child by its own pid: it
// installs no SIGCHLD handler and never waits for "any child".
//
// Signals. The layer never changes a process-wide signal disposition. A write to a pipe
// whose reader has gone fails with -1 instead of raising SIGPIPE in the host. Children
// start with every signal at its default disposition and an empty signal mask.
#ifndef QUILMIME_IPC_PROCESS_H
#define QUILMIME_IPC_PROCESS_H

#include <prio.h>
#include <prtypes.h>

#include <cstdint>

struct IPCProcess;  // opaque; see above

#ifdef _WIN32
// On Windows a pipe handle's value is the system HANDLE itself (see process_win32.cpp):
// these give it as a number for traces, and back.
inline intptr_t IPC_NativeFromPipe(PRFileDesc* pipe) { return reinterpret_cast<intptr_t>(pipe); }
inline PRFileDesc* IPC_PipeFromNative(intptr_t handle) { return reinterpret_cast<PRFileDesc*>(handle); }
#else
// The descriptor of a pipe handle, or -1 for null.
inline int IPC_NativeFromPipe(PRFileDesc* pipe) {
  return pipe ? static_cast<int>(reinterpret_cast<intptr_t>(pipe)) : -1;
}
// The handle of a descriptor; 0 (which cannot be told from null) and below give null.
inline PRFileDesc* IPC_PipeFromNative(int fd) {
  return fd > 0 ? reinterpret_cast<PRFileDesc*>(static_cast<intptr_t>(fd)) : nullptr;
}
#endif

// Makes an anonymous pipe. Both ends are close-on-exec; the flags name the end a child is
// meant to get. 0, or -1 with nothing left open (also for null out-pointers).
int IPC_CreateInheritablePipe(PRFileDesc** readPipe, PRFileDesc** writePipe, PRBool readInherit,
                              PRBool writeInherit);

// Starts argv[0] (searched on the library's PATH when it has no slash) with the argument
// vector argv (null-terminated, passed as it is) and the environment envp (null-terminated
// "NAME=VALUE" strings, which replace the library's environment; null inherits it), in
// workingDir (null: the library's own). The child's standard input, output and error are
// the given handles; a null handle gives the child the library's own descriptor (or
// /dev/null when the library has none open). executable is not used. Returns the process,
// or null when the child could not be started (no such program, not executable, a bad
// working directory): a failed exec is reported here, and no process is left behind.
IPCProcess* IPC_CreateProcess(const char* executable, const char* const* argv, const char* const* envp,
                              const char* workingDir, PRFileDesc* stdinPipe, PRFileDesc* stdoutPipe,
                              PRFileDesc* stderrPipe);

// Joins argv into one Windows command line that the Microsoft runtime's argument
// splitting turns back into the same non-empty arguments (an empty argument contributes
// only its separating space). *commandLine is allocated with PR_Malloc; the caller frees
// it with PR_Free. 0, or -1 on allocation failure or null arguments.
int IPC_BuildCommandLine(const char* const* argv, char** commandLine);

// Copies envp into one block of NUL-terminated strings ended by one more NUL (an empty
// vector gives two NULs). A null vector gives a null block. *block is allocated with
// PR_Malloc and freed by the caller with PR_Free. 0, or -1 on allocation failure.
int IPC_BuildEnvironmentBlock(const char* const* envp, char** block);

// There is no hidden error console on this platform; these keep only its process-wide
// flag (set by Ensure, cleared by Free). Main thread only.
void IPC_EnsureErrorConsole();
void IPC_FreeErrorConsole();

// Waits without limit for the child to end and reaps it, then frees the handle. The exit
// code: a normal exit gives its status, a child ended by SIGKILL gives 256, one ended by
// another signal 128 + the signal number. 0, or -1 with the handle still valid and
// *exitCode untouched. -1 also when the child's status cannot be had: a host that ignores
// SIGCHLD (or sets SA_NOCLDWAIT) has the system reap its children, and the wait then ends
// with the child but learns nothing of how it ended. No status is ever made up.
int IPC_WaitForProcess(IPCProcess* process, PRInt32* exitCode);

// The child's process id (what traces show as the process handle); 0 for null.
PRInt32 IPC_GetProcessId(const IPCProcess* process);

// Frees a handle whose child will not be waited for (after a failed IPC_WaitForProcess),
// without signalling or waiting. Null is accepted.
void IPC_FreeProcess(IPCProcess* process);

// Sends SIGKILL and returns at once; the handle stays valid and must still be reaped with
// IPC_WaitForProcess. A child that has already ended gives -1 and keeps its own exit
// status for the wait. Do not call it while another thread waits on the same handle.
int IPC_KillProcess(IPCProcess* process);

// Waits up to timeoutMs milliseconds for the child to end by itself, without reaping it
// (its status stays for IPC_WaitForProcess). 1 once it has ended, 0 when it still runs
// at the bound, -1 for a null or already reaped handle. Same caveat as IPC_KillProcess.
int IPC_WaitForProcessEnd(IPCProcess* process, PRUint32 timeoutMs);

// One blocking read of at most count bytes: the count read, 0 at end of data (every write
// end closed), or -1.
PRInt32 IPC_Read(PRFileDesc* pipe, void* buffer, PRInt32 count);

// Blocking write of all count bytes: count, or -1 (also when the reader has gone; the host
// is not sent SIGPIPE).
PRInt32 IPC_Write(PRFileDesc* pipe, const void* buffer, PRInt32 count);

// For a thread of the library's own that writes to pipes for the rest of its life (a
// stdin writer): blocks SIGPIPE in the calling thread for good, and IPC_Write on that
// thread then makes no signal-mask changes of its own per call. A SIGPIPE that a failed
// write makes pending stays pending on the thread and goes when the thread ends. Never
// call it on a thread the library does not own.
void IPC_BlockSigpipeInThread();

// Closes the descriptor: 0, or -1 (also for null).
int IPC_Close(PRFileDesc* pipe);

// Always PR_UNKNOWN_ERROR; for error messages only.
PRInt32 IPC_GetError();

#endif
