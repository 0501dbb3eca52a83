// qhMsgMailSession: the mail session stand-in.
#include "host/qhMsgMailSession.h"
#include "nsNoThrow.h"

#include <algorithm>

// Keeps an ordered list of open windows and treats the last entry as the topmost. Adding puts a
// window at the end; removing the last one makes the window before it topmost again.
NS_IMPL_THREADSAFE_ISUPPORTS1(qhMsgMailSession, nsIMsgMailSession)

NS_IMETHODIMP qhMsgMailSession::GetTopmostMsgWindow(nsIMsgWindow** window) {
  if (!window) return NS_ERROR_NULL_POINTER;
  *window = nullptr;
  if (mWindows.empty()) return NS_ERROR_NOT_AVAILABLE;
  return mWindows.back().CopyTo(window);
}

NS_IMETHODIMP qhMsgMailSession::AddMsgWindow(nsIMsgWindow* window) {
  return NS_NoThrow([&]() -> nsresult {
    if (!window) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsIMsgWindow> held(window);
    // Erasing an earlier entry first keeps a window in the list once, so adding it again moves it
    // to the top: A, B plus A gives B, A.
    mWindows.erase(std::remove(mWindows.begin(), mWindows.end(), held), mWindows.end());
    mWindows.push_back(held);
    return NS_OK;
  });
}

NS_IMETHODIMP qhMsgMailSession::RemoveMsgWindow(nsIMsgWindow* window) {
  return NS_NoThrow([&]() -> nsresult {
    auto it = std::find(mWindows.begin(), mWindows.end(), nsCOMPtr<nsIMsgWindow>(window));
    if (!window || it == mWindows.end()) return NS_ERROR_INVALID_ARG;
    // The window may be released here; take it out of the list first.
    nsCOMPtr<nsIMsgWindow> removed = *it;
    mWindows.erase(it);
    return NS_OK;
  });
}
