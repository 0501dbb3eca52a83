// nsProcessInfo: the process-information component. Stateless but for its count;
// callable from any thread.
#ifndef QUILMIME_IPC_NSPROCESSINFO_H
#define QUILMIME_IPC_NSPROCESSINFO_H

#include "ipc/interfaces/nsIProcessInfo.h"

class nsProcessInfo final : public nsIProcessInfo {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsProcessInfo() = default;
  NS_IMETHOD GetEnv(const char* name, char** value) override;

 private:
  ~nsProcessInfo() = default;
};

#endif
