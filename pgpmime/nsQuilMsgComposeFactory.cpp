/*
 * Makes compose hooks on request: each CreateInstance call builds a new nsQuilMsgCompose and hands
 * it out through the interface the caller names, keeping no pointer to it afterwards.
 */
#include "pgpmime/nsQuilMsgComposeFactory.h"

#include "pgpmime/nsQuilMsgCompose.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsQuilMsgComposeFactory");
}  // namespace

NS_IMPL_ADDREF(nsQuilMsgComposeFactory)
NS_IMPL_RELEASE(nsQuilMsgComposeFactory)
NS_IMPL_QUERY_INTERFACE_TABLE(nsQuilMsgComposeFactory, NS_QI_ENTRY(nsQuilMsgComposeFactory, nsIFactory),
                              NS_QI_ENTRY_VIA(nsQuilMsgComposeFactory, nsISupports, nsIFactory))

nsQuilMsgComposeFactory::nsQuilMsgComposeFactory() { sLog.Ctor(this); }

nsQuilMsgComposeFactory::~nsQuilMsgComposeFactory() { sLog.Dtor(this); }

NS_IMETHODIMP nsQuilMsgComposeFactory::CreateInstance(nsISupports*, REFNSIID iid, void** result) {
  QM_DEBUG(sLog, "CreateInstance", "\n");
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsQuilMsgCompose* compose = new (std::nothrow) nsQuilMsgCompose();
  if (!compose) return NS_ERROR_OUT_OF_MEMORY;
  // Held for the query only: when the query fails, this release destroys the object.
  compose->AddRef();
  // A successful query leaves the caller a reference of its own, so the count goes from 1 to 2
  // here and back to 1 at the Release below.
  nsresult rv = compose->QueryInterface(iid, result);
  compose->Release();
  return rv;
}

NS_IMETHODIMP nsQuilMsgComposeFactory::LockFactory(PRBool) { return NS_OK; }
