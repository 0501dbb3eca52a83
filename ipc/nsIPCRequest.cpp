// nsIPCRequest: watching and ending one asynchronous execution.
#include "ipc/nsIPCRequest.h"

#include <utility>

#include "nsMemory.h"
#include "qmLog.h"
#include "nsNoThrow.h"

namespace {
const qmLog sLog("nsIPCRequest");

// The stored object with a new reference; NS_ERROR_FAILURE when either is missing.
template <class T>
nsresult HandOut(const nsCOMPtr<T>& object, T** result) {
  // Init accepts null listeners and Close empties all three members, so a getter can fail on a
  // live request; *result is then left unwritten.
  if (!result || !object) return NS_ERROR_FAILURE;
  return object.CopyTo(result);
}
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS1(nsIPCRequest, nsIIPCRequest)

nsIPCRequest::nsIPCRequest() { sLog.Ctor(this, false); }

nsIPCRequest::~nsIPCRequest() { sLog.Dtor(this, false); }

// ExecAsync calls this before it passes the request to a listener as observer context, so
// callbacks find the members already set.
NS_IMETHODIMP nsIPCRequest::Init(const char* command, nsIPipeTransport* pipeTransport, nsIPipeListener* stdoutConsole,
                                 nsIPipeListener* stderrConsole) try {
  QM_DEBUG(sLog, "Init", "%s\n", command ? command : "");
  mCommand.Assign(command);
  mPipeTransport = pipeTransport;
  mStdoutConsole = stdoutConsole;
  mStderrConsole = stderrConsole;
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCRequest::IsPending(PRBool* pending) {
  if (!pending) return NS_ERROR_NULL_POINTER;
  *pending = PR_FALSE;
  // Before Init and after Close there is no transport, which counts as not pending rather than as
  // an error.
  if (!mPipeTransport) return NS_OK;
  return mPipeTransport->IsAttached(pending);
}

// A repeated or re-entrant call finds the members already empty, does nothing more and still gives
// NS_OK.
NS_IMETHODIMP nsIPCRequest::Close(PRBool abort) {
  QM_DEBUG(sLog, "Close", "%d\n", abort);
  mCommand.Truncate();
  // Each reference is taken out first: the calls below may reach back into this request
  // (a listener's observer holds it as its context).
  nsCOMPtr<nsIPipeTransport> transport = std::move(mPipeTransport);
  nsCOMPtr<nsIPipeListener> stdoutConsole = std::move(mStdoutConsole);
  nsCOMPtr<nsIPipeListener> stderrConsole = std::move(mStderrConsole);
  if (transport) transport->Terminate();
  // Without abort the listeners are only released, not shut down, as when ExecAsync backs out of a
  // failed start.
  if (abort) {
    if (stdoutConsole) stdoutConsole->Shutdown();
    if (stderrConsole) stderrConsole->Shutdown();
  }
  return NS_OK;
}

// The caller gets its own copy; after Close it is a copy of the emptied string.
NS_IMETHODIMP nsIPCRequest::GetCommand(char** command) try {
  if (!command) return NS_ERROR_NULL_POINTER;
  *command = mCommand.ToNewBuffer();
  return *command ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsIPCRequest::GetPipeTransport(nsIPipeTransport** pipeTransport) {
  return HandOut(mPipeTransport, pipeTransport);
}

// Fails when ExecAsync was given no output listener, although the output then goes to the
// service's console.
NS_IMETHODIMP nsIPCRequest::GetStdoutConsole(nsIPipeListener** stdoutConsole) {
  return HandOut(mStdoutConsole, stdoutConsole);
}

NS_IMETHODIMP nsIPCRequest::GetStderrConsole(nsIPipeListener** stderrConsole) {
  return HandOut(mStderrConsole, stderrConsole);
}
