// nsIThread: a worker thread over an NSPR global thread. Join waits for a joinable
// thread once; Interrupt is PR_Interrupt, which wakes the thread from its current (or
// next) interruptible NSPR wait. Both may be called from any thread.
#ifndef QUILMIME_PLATFORM_NSITHREAD_H
#define QUILMIME_PLATFORM_NSITHREAD_H

#include <prthread.h>
#include "nsIRunnable.h"

class nsIThread : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xdb1da312, 0xdada, 0x48ad, {0x82, 0xd3, 0x50, 0x07, 0x9d, 0x37, 0xf7, 0x00}})
  // NS_ERROR_FAILURE for an unjoinable thread, a second Join, or a join of oneself.
  NS_IMETHOD Join() = 0;
  // Interrupting a thread that has already ended does nothing and returns NS_OK.
  NS_IMETHOD Interrupt() = 0;
  NS_IMETHOD GetState(PRThreadState* state) = 0;
  // The NSPR thread, or null once an unjoinable thread has ended.
  NS_IMETHOD GetPRThread(PRThread** thread) = 0;
  // True while the runnable has not returned.
  NS_IMETHOD IsRunning(PRBool* running) = 0;
};

// Starts runnable on a new NSPR global thread. stackSize 0 picks the default.
nsresult NS_NewThread(nsIThread** result, nsIRunnable* runnable, PRUint32 stackSize = 0,
                      PRThreadState state = PR_JOINABLE_THREAD,
                      PRThreadPriority priority = PR_PRIORITY_NORMAL, PRThreadScope scope = PR_GLOBAL_THREAD);

// The nsIThread of the calling thread (the main thread, a thread made by NS_NewThread, or
// a wrapper made on first call for any other NSPR thread).
nsresult NS_GetCurrentThread(nsIThread** result);

// True on the thread that started the platform.
PRBool NS_IsMainThread();

// Number of threads made by NS_NewThread whose runnable has not yet returned; tests use
// it to check that no worker is left behind.
PRInt32 NS_GetLiveThreadCount();

#endif
