/*
 * Looks up environment variables through NSPR and hands out a fresh copy, giving an empty string
 * for unset or null names.
 */
#include "ipc/nsProcessInfo.h"

#include <plstr.h>
#include <prenv.h>

NS_IMPL_THREADSAFE_ISUPPORTS1(nsProcessInfo, nsIProcessInfo)

NS_IMETHODIMP nsProcessInfo::GetEnv(const char* name, char** value) {
  if (!value) return NS_ERROR_NULL_POINTER;
  const char* found = name ? PR_GetEnv(name) : nullptr;
  *value = PL_strdup(found ? found : "");
  return *value ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
}
