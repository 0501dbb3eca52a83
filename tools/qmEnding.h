// How the quilmime command ends before its work is done: when its memory runs out (or any
// C++ exception is left uncaught). Its children are ended, the temporary files it made are
// removed, and the process exits with a code of its own. Any thread.
#ifndef QUILMIME_TOOLS_QMENDING_H
#define QUILMIME_TOOLS_QMENDING_H

// Makes an uncaught exception end the process as below. Call first thing in main. False
// (with a message printed) when that cannot be done.
bool qmInstallEndings();

// Ends every child of this process (SIGTERM, then SIGKILL after a short grace), removes the
// temporary files made through the compatibility file classes, and exits with exitCode.
// Allocates nothing. When another thread is ending the process already, waits for it
// instead.
[[noreturn]] void qmEndNow(int exitCode);

// "quilmime: out of memory" on standard error, then qmEndNow(2).
[[noreturn]] void qmEndOutOfMemory();

// Called by main when the command has ended on its own, just before the process exits:
// from then on nothing ends it early. When an early ending has begun already,
// waits for it (that ending's exit code stands).
void qmClaimOrdinaryExit();

#endif
