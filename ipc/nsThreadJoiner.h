// Joining a worker thread from wherever its last reference goes: on another thread the
// join happens at once; on the thread itself (which cannot join itself) it is handed to
// the main thread's queue. Any thread.
#ifndef QUILMIME_IPC_NSTHREADJOINER_H
#define QUILMIME_IPC_NSTHREADJOINER_H

#include "nsIThread.h"

// Joins thread now, or hands the join to the main thread when called on thread itself.
// The thread must be ending (its run is over or about to be), so the join is short.
// The join's failure, or NS_ERROR_FAILURE when it cannot be handed over.
nsresult NS_JoinThreadOrHandOff(nsIThread* thread);

#endif
