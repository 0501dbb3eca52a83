// Hooks between the platform's own source files; not for the library or the host.
#ifndef QUILMIME_PLATFORM_NSPLATFORMINTERNAL_H
#define QUILMIME_PLATFORM_NSPLATFORMINTERNAL_H

#include "nsIModule.h"

void NS_SetMainThread();
// Gives the main thread its event queue and adds the shutdown task that runs its last
// events and closes every queue (nsEventQueue.cpp).
nsresult NS_InitEventQueues();
// Built-in components: each platform source file that has one names its static row with
// NS_PLATFORM_COMPONENT(row); NS_InitXPCOM registers them all, so adding a component
// touches only its own file.
void NS_AddPlatformComponent(const nsModuleComponentInfo* info);
struct nsPlatformComponentRegistrar {
  explicit nsPlatformComponentRegistrar(const nsModuleComponentInfo* info) { NS_AddPlatformComponent(info); }
};
#define NS_PLATFORM_COMPONENT_CAT2_(a, b) a##b
#define NS_PLATFORM_COMPONENT_CAT_(a, b) NS_PLATFORM_COMPONENT_CAT2_(a, b)
#define NS_PLATFORM_COMPONENT(info) \
  static nsPlatformComponentRegistrar NS_PLATFORM_COMPONENT_CAT_(sPlatformComponent, __LINE__)(&(info))
nsresult NS_RegisterPlatformComponents();
// Drops every service and factory (NS_ShutdownXPCOM's last step).
void NS_ReleaseComponentRegistry();

#endif
