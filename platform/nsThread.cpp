// Worker threads over NSPR global threads. A thread object is shared by its creator and
// the thread itself: the running thread holds a reference until its runnable returns, so
// an unjoinable thread's object lives as long as the thread. mLock guards mRunning and
// mJoined, so Interrupt never reaches a PRThread that has already gone away.
#include <prlock.h>
#include <prthread.h>
#include <prinit.h>

#include "nsCOMPtr.h"
#include "nsIThread.h"

namespace {

PRThread* gMainThread = nullptr;
PRInt32 gLiveThreads = 0;

class nsThread;

// The calling thread's object: set by Main for platform threads; made on first request
// for other threads, and then owned by tForeign, which drops it when the thread ends.
thread_local nsThread* tCurrent = nullptr;
struct ForeignHolder {
  nsIThread* wrapper = nullptr;
  ~ForeignHolder() {
    if (wrapper) wrapper->Release();
  }
};
thread_local ForeignHolder tForeign;

class nsThread final : public nsIThread {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsThread(nsIRunnable* runnable, PRThreadState state) : mRunnable(runnable), mState(state), mLock(PR_NewLock()) {}

  NS_IMETHOD Join() override;
  NS_IMETHOD Interrupt() override;
  NS_IMETHOD GetState(PRThreadState* state) override {
    if (!state) return NS_ERROR_NULL_POINTER;
    *state = mState;
    return NS_OK;
  }
  NS_IMETHOD GetPRThread(PRThread** thread) override;
  NS_IMETHOD IsRunning(PRBool* running) override;

  nsresult Start(PRUint32 stackSize, PRThreadPriority priority, PRThreadScope scope);
  // Wraps a thread the platform did not start (the main thread, a foreign thread).
  void Adopt(PRThread* thread) {
    mThread = thread;
    mRunning = true;
    mForeign = true;
  }

 private:
  ~nsThread() {
    if (mLock) PR_DestroyLock(mLock);
  }
  static void Main(void* arg);

  nsCOMPtr<nsIRunnable> mRunnable;
  PRThreadState mState;
  PRLock* mLock;
  PRThread* mThread = nullptr;
  bool mRunning = false;
  bool mJoined = false;
  bool mForeign = false;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsThread, nsIThread)

nsresult nsThread::Start(PRUint32 stackSize, PRThreadPriority priority, PRThreadScope scope) {
  if (!mLock) return NS_ERROR_OUT_OF_MEMORY;
  AddRef();  // the thread's own reference, dropped in Main
  PR_Lock(mLock);
  mRunning = true;
  PR_ATOMIC_INCREMENT(&gLiveThreads);
  mThread = PR_CreateThread(PR_USER_THREAD, Main, this, priority, scope, mState, stackSize);
  bool started = mThread != nullptr;
  if (!started) mRunning = false;
  PR_Unlock(mLock);
  if (!started) {
    PR_ATOMIC_DECREMENT(&gLiveThreads);
    Release();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  return NS_OK;
}

void nsThread::Main(void* arg) {
  nsThread* self = static_cast<nsThread*>(arg);
  // Wait until Start has stored mThread, so GetPRThread and Interrupt see it.
  PR_Lock(self->mLock);
  PR_Unlock(self->mLock);
  tCurrent = self;
  nsCOMPtr<nsIRunnable> runnable;
  runnable.adopt(self->mRunnable.forget());
  if (runnable) runnable->Run();
  runnable = nullptr;
  tCurrent = nullptr;
  PR_Lock(self->mLock);
  self->mRunning = false;
  if (self->mState == PR_UNJOINABLE_THREAD) self->mThread = nullptr;
  PR_Unlock(self->mLock);
  PR_ATOMIC_DECREMENT(&gLiveThreads);
  self->Release();
}

NS_IMETHODIMP nsThread::Join() {
  if (mForeign || mState != PR_JOINABLE_THREAD) return NS_ERROR_FAILURE;
  PR_Lock(mLock);
  PRThread* thread = mJoined ? nullptr : mThread;
  mJoined = true;
  PR_Unlock(mLock);
  if (!thread || thread == PR_GetCurrentThread()) return NS_ERROR_FAILURE;
  return PR_JoinThread(thread) == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsThread::Interrupt() {
  PR_Lock(mLock);
  // A joinable thread's PRThread lives until it is joined; an unjoinable one's until its
  // runnable returns (mThread is cleared then).
  PRStatus status = PR_SUCCESS;
  if (mThread && (mRunning || (mState == PR_JOINABLE_THREAD && !mJoined))) status = PR_Interrupt(mThread);
  PR_Unlock(mLock);
  return status == PR_SUCCESS ? NS_OK : NS_ERROR_FAILURE;
}

NS_IMETHODIMP nsThread::GetPRThread(PRThread** thread) {
  if (!thread) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *thread = mThread;
  PR_Unlock(mLock);
  return NS_OK;
}

NS_IMETHODIMP nsThread::IsRunning(PRBool* running) {
  if (!running) return NS_ERROR_NULL_POINTER;
  PR_Lock(mLock);
  *running = mRunning;
  PR_Unlock(mLock);
  return NS_OK;
}

}  // namespace

nsresult NS_NewThread(nsIThread** result, nsIRunnable* runnable, PRUint32 stackSize, PRThreadState state,
                      PRThreadPriority priority, PRThreadScope scope) {
  if (!runnable) return NS_ERROR_NULL_POINTER;
  nsCOMPtr<nsThread> thread = new (std::nothrow) nsThread(runnable, state);
  if (!thread) return NS_ERROR_OUT_OF_MEMORY;
  nsresult rv = thread->Start(stackSize, priority, scope);
  if (NS_FAILED(rv)) return rv;
  if (result) *result = thread.forget();
  return NS_OK;
}

nsresult NS_GetCurrentThread(nsIThread** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  nsThread* current = tCurrent;
  if (!current) {
    // A thread the platform did not start: wrap it once and keep the wrapper for the
    // thread's life (it is small, and a thread asks only once).
    current = new (std::nothrow) nsThread(nullptr, PR_UNJOINABLE_THREAD);
    if (!current) return NS_ERROR_OUT_OF_MEMORY;
    current->Adopt(PR_GetCurrentThread());
    current->AddRef();
    tCurrent = current;
    tForeign.wrapper = current;
  }
  current->AddRef();
  *result = current;
  return NS_OK;
}

void NS_SetMainThread() { gMainThread = PR_GetCurrentThread(); }
PRBool NS_IsMainThread() { return gMainThread && PR_GetCurrentThread() == gMainThread; }
PRInt32 NS_GetLiveThreadCount() { return PR_ATOMIC_ADD(&gLiveThreads, 0); }
