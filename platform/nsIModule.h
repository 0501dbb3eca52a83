// Component modules: the generic-module descriptor records that a library fills
// statically, the nsIModule interface, and the generic module and factory built from
// them. Loading a module library is nsComponentManager::LoadModule.
#ifndef QUILMIME_PLATFORM_NSIMODULE_H
#define QUILMIME_PLATFORM_NSIMODULE_H

#include "nsIFactory.h"

class nsIComponentManager;
class nsIFile;  // never defined here: module locations are passed as null
class nsIModule;

typedef nsresult (*NSConstructorProcPtr)(nsISupports* outer, REFNSIID iid, void** result);
typedef nsresult (*NSRegisterSelfProcPtr)(nsIComponentManager* compMgr, nsIFile* path, const char* registryLocation,
                                          const char* componentType, const struct nsModuleComponentInfo* info);
typedef nsresult (*NSUnregisterSelfProcPtr)(nsIComponentManager* compMgr, nsIFile* path,
                                            const char* registryLocation, const struct nsModuleComponentInfo* info);
typedef void (*NSFactoryDestructorProcPtr)();
typedef nsresult (*NSGetInterfacesProcPtr)(PRUint32* countp, nsIID*** array);
typedef nsresult (*NSGetLanguageHelperProcPtr)(PRUint32 language, nsISupports** helper);
typedef nsresult (*nsModuleConstructorProc)(nsIModule* self);
typedef void (*nsModuleDestructorProc)(nsIModule* self);

// One registered component class.
struct nsModuleComponentInfo {
  const char* mDescription;
  nsCID mCID;
  const char* mContractID;
  NSConstructorProcPtr mConstructor;
  NSRegisterSelfProcPtr mRegisterSelfProc;
  NSUnregisterSelfProcPtr mUnregisterSelfProc;
  NSFactoryDestructorProcPtr mFactoryDestructor;
  NSGetInterfacesProcPtr mGetInterfacesProc;
  NSGetLanguageHelperProcPtr mGetLanguageHelperProc;
  void* mClassInfoGlobal;
  PRUint32 mFlags;
};

// The version of the descriptor that carries a library dependency list.
#define NS_MODULEINFO_VERSION 0x00015000UL

struct nsModuleInfo {
  PRUint32 mVersion;
  const char* mModuleName;
  const nsModuleComponentInfo* mComponents;
  PRUint32 mCount;
  nsModuleConstructorProc mCtor;
  nsModuleDestructorProc mDtor;
  // Libraries to load before the module's rows are registered, in order; null-terminated.
  const char** mLibraryDependencies;
};

class nsIModule : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x0864ec5b, 0x8e5f, 0x4f67, {0x94, 0x06, 0xfb, 0xf9, 0xc5, 0x92, 0xba, 0x82}})
  // The factory of class cid queried for iid; NS_ERROR_FACTORY_NOT_REGISTERED for a
  // class the module does not have.
  NS_IMETHOD GetClassObject(nsIComponentManager* compMgr, REFNSCID cid, REFNSIID iid, void** result) = 0;
  // Registers every row's factory with the component manager (replacing older ones).
  NS_IMETHOD RegisterSelf(nsIComponentManager* compMgr, nsIFile* location, const char* registryLocation,
                          const char* componentType) = 0;
  NS_IMETHOD UnregisterSelf(nsIComponentManager* compMgr, nsIFile* location, const char* registryLocation) = 0;
  NS_IMETHOD CanUnload(nsIComponentManager* compMgr, PRBool* result) = 0;
};

// The generic module's own descriptor, reachable by a query for this interface so that a
// loader can read the dependency list and the rows before it registers them.
class nsIModuleInfoSource : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x97f7a278, 0x45e3, 0x4ebe, {0x9e, 0xa1, 0xcb, 0xb8, 0xa9, 0xc8, 0x19, 0xdd}})
  NS_IMETHOD GetModuleInfo(const nsModuleInfo** info) = 0;
};

// The signature of the one function a module library exports.
typedef nsresult (*nsGetModuleProc)(nsIComponentManager* compMgr, nsIFile* location, nsIModule** result);

// Builds the platform's generic module over a static descriptor (which must outlive it).
// NS_ERROR_INVALID_ARG for a descriptor of another version, NS_ERROR_NULL_POINTER for a
// null argument.
nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result);

// A factory whose CreateInstance calls the row's constructor.
nsresult NS_NewGenericFactory(nsIFactory** result, const nsModuleComponentInfo* info);


// The factory constructor every component row uses: set the result to null, refuse
// aggregation, make the object (NS_ERROR_OUT_OF_MEMORY), hold it, run its Init when the
// class asks for one (a failure is returned and nothing is handed out), query it for
// iid, drop the hold (so an object whose Init or query failed is destroyed here).
template <class T, bool kWithInit = false>
nsresult NS_GenericConstructor(nsISupports* outer, REFNSIID iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  if (outer) return NS_ERROR_NO_AGGREGATION;
  T* object = new (std::nothrow) T();
  if (!object) return NS_ERROR_OUT_OF_MEMORY;
  object->AddRef();
  nsresult rv = NS_OK;
  if constexpr (kWithInit) rv = object->Init();
  if (NS_SUCCEEDED(rv)) rv = object->QueryInterface(iid, result);
  object->Release();
  return rv;
}

#endif
