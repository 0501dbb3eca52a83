// How the quilmime command ends before its work is done: on SIGTERM, SIGINT or SIGHUP, and
// when its memory runs out (or any C++ exception is left uncaught). Either way its
// children are ended, the temporary files it made are removed, and the process exits with
// a code of its own. The signals are taken by a watcher thread of the command's (sigwait),
// never by a handler; everything else here may run on any thread.
#ifndef QUILMIME_TOOLS_QMENDING_H
#define QUILMIME_TOOLS_QMENDING_H

// Blocks the signals in this thread, so in every thread started after it (the platform's
// too), starts the watcher, and makes an uncaught exception end the process as below.
// Call first thing in main, before any other thread exists. False (with a message
// printed) when the watcher cannot be started.
bool qmInstallEndings();

// Ends every child of this process (SIGTERM, then SIGKILL after a short grace), removes the
// temporary files made through the compatibility file classes, and exits with exitCode.
// Allocates nothing. When another thread is ending the process already, waits for it
// instead.
[[noreturn]] void qmEndNow(int exitCode);

// "quilmime: out of memory" on standard error, then qmEndNow(2).
[[noreturn]] void qmEndOutOfMemory();

// One more step for an early end, taken after the children are ended and before the
// temporary files are removed: what a command made that the lists here do not know of
// (the demo's throwaway GnuPG home). Runs once, on the ending thread, with the rest of the
// process stopped in no particular place; it may allocate (an early end for want of memory
// tries it all the same). Set once in a command's life; nullptr clears it.
typedef void (*qmEndingStep)(void* closure);
void qmSetEndingStep(qmEndingStep step, void* closure);

// Called by main when the command has ended on its own, just before the process exits:
// from then on a signal no longer ends it early. When an early ending has begun already,
// waits for it (that ending's exit code stands).
void qmClaimOrdinaryExit();

#endif
