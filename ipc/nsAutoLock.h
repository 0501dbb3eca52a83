// nsAutoLock: holds a PRLock for the life of a scope (the one RAII lock holder of the
// ipc classes). Unlock() lets go early, for the calls that must be made without it. A
// null lock (an object whose lock could not be made, which then refuses to start any
// thread) is not taken.
#ifndef QUILMIME_IPC_NSAUTOLOCK_H
#define QUILMIME_IPC_NSAUTOLOCK_H

#include <prlock.h>

class nsAutoLock {
 public:
  explicit nsAutoLock(PRLock* lock) : mLock(lock), mLocked(lock != nullptr) {
    if (mLocked) PR_Lock(mLock);
  }
  ~nsAutoLock() { Unlock(); }
  void Unlock() {
    if (mLocked) {
      mLocked = false;
      PR_Unlock(mLock);
    }
  }
  nsAutoLock(const nsAutoLock&) = delete;
  nsAutoLock& operator=(const nsAutoLock&) = delete;

 private:
  PRLock* mLock;
  bool mLocked;
};

#endif
