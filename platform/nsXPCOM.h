// Starting and stopping the platform. The thread that calls NS_InitXPCOM is the main
// thread. NS_ShutdownXPCOM (main thread) notifies "xpcom-shutdown", runs the shutdown
// tasks (the main event queue's last events among them), then releases every service and
// factory. Modules stay loaded and NSPR is not cleaned up, since unjoinable workers may
// still be running.
#ifndef QUILMIME_PLATFORM_NSXPCOM_H
#define QUILMIME_PLATFORM_NSXPCOM_H

#include "nsIComponentManager.h"

// NS_ERROR_ALREADY_INITIALIZED when the platform is running already.
nsresult NS_InitXPCOM(nsIServiceManager** result = nullptr);
nsresult NS_ShutdownXPCOM(nsIServiceManager* servMgr = nullptr);
PRBool NS_IsXPCOMRunning();

// Work that must run at shutdown after the "xpcom-shutdown" notification and before the
// services are released, in the order it was added (used by the event queues).
typedef void (*nsShutdownTask)();
void NS_AddShutdownTask(nsShutdownTask task);

#endif
