// The component manager: factory registry, module loading, services, and the generic
// module and factory. mLock (one PRLock for the registry) is held only around the tables;
// every factory, constructor and module call runs with it released.
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <prlock.h>

#include <string>
#include <vector>

#include "nsIComponentManager.h"
#include "nsNoThrow.h"
#include "nsPlatformInternal.h"
#include "nsString.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsComponentManager");

// RegisterFactory keeps at most one entry per CID: a second registration either fails or
// overwrites the factory in place. Lookups by CID can therefore stop at the first match.
struct FactoryEntry {
  nsCID cid;
  std::string className;
  std::string contractID;  // "" when registered without one
  nsCOMPtr<nsIFactory> factory;
};

// RegisterFactory appends a row without looking for an earlier one with the same contract ID, so
// duplicates are normal and their order matters to FindCID.
struct ContractEntry {
  std::string contractID;
  nsCID cid;
};

// Keyed by CID alone, so two contract IDs that map to one CID share a single service instance.
struct ServiceEntry {
  nsCID cid;
  nsCOMPtr<nsISupports> instance;
};

// All registry state; lives for the whole process (it is small), so late callers on
// worker threads never touch freed memory.
struct Registry {
  PRLock* lock = PR_NewLock();
  std::vector<FactoryEntry> factories;
  std::vector<ContractEntry> contracts;
  std::vector<ServiceEntry> services;
  // These references keep registered modules alive until NS_ReleaseComponentRegistry; for a
  // generic module that also puts off its mDtor hook.
  std::vector<nsCOMPtr<nsIModule>> modules;
  // Borrowed pointers to the callers' rows, which must outlive the registry.
  // NS_ReleaseComponentRegistry leaves this list alone, so the built-in rows can be registered
  // again afterwards.
  std::vector<const nsModuleComponentInfo*> builtins;
};

// Created on first use, so a caller that runs during static initialization still finds a complete
// registry.
Registry& GetRegistry() {
  static Registry* registry = new Registry();
  return *registry;
}

// Holds the registry lock for one scope. A PRLock cannot be taken twice by the same thread, so
// code inside such a scope must work on the tables directly and not call FindCID, FindFactory or
// RegisterFactory, which lock for themselves.
class Lock {
 public:
  Lock() : mLock(GetRegistry().lock) { PR_Lock(mLock); }
  ~Lock() { PR_Unlock(mLock); }

 private:
  PRLock* mLock;
};

// One text per thread, so a failed load on one thread does not overwrite the message another
// thread is about to read.
thread_local std::string tLastLoadError;

// Searches from the newest row back, so the latest registration of a contract ID wins. If "x" is
// registered for CID A and then for CID B, the answer is B; once B is unregistered its rows are
// gone and "x" leads to A again. On failure *cid is left untouched.
bool FindCID(const char* contractID, nsCID* cid) {
  if (!contractID) return false;
  Lock guard;
  auto& contracts = GetRegistry().contracts;
  for (auto it = contracts.rbegin(); it != contracts.rend(); ++it) {
    if (it->contractID == contractID) {
      *cid = it->cid;
      return true;
    }
  }
  return false;
}

// nsIComponentManager and nsIServiceManager faces of the static API.
class nsComponentManagerImpl final : public nsIComponentManager, public nsIServiceManager {
 public:
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    // The class inherits nsISupports twice, once through each interface. Routing nsISupports
    // through nsIComponentManager gives the object one fixed identity pointer, whichever face is
    // asked.
    static const QITableEntry kTable[] = {NS_QI_ENTRY(nsComponentManagerImpl, nsIComponentManager),
                                          NS_QI_ENTRY(nsComponentManagerImpl, nsIServiceManager),
                                          NS_QI_ENTRY_VIA(nsComponentManagerImpl, nsISupports, nsIComponentManager),
                                          {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  // A process-wide object: never freed, counts are not kept.
  NS_IMETHOD_(nsrefcnt) AddRef() override { return 2; }
  NS_IMETHOD_(nsrefcnt) Release() override { return 1; }

  NS_IMETHOD GetClassObject(REFNSCID cid, REFNSIID iid, void** result) override {
    nsCOMPtr<nsIFactory> factory;
    nsresult rv = nsComponentManager::FindFactory(cid, getter_AddRefs(factory));
    if (NS_FAILED(rv)) return rv;
    return factory->QueryInterface(iid, result);
  }
  NS_IMETHOD GetClassObjectByContractID(const char* contractID, REFNSIID iid, void** result) override {
    nsCID cid;
    if (!FindCID(contractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
    return GetClassObject(cid, iid, result);
  }
  NS_IMETHOD CreateInstance(REFNSCID cid, nsISupports* outer, REFNSIID iid, void** result) override {
    return nsComponentManager::CreateInstance(cid, outer, iid, result);
  }
  NS_IMETHOD CreateInstanceByContractID(const char* contractID, nsISupports* outer, REFNSIID iid,
                                        void** result) override {
    return nsComponentManager::CreateInstance(contractID, outer, iid, result);
  }
  NS_IMETHOD GetService(REFNSCID cid, REFNSIID iid, void** result) override {
    return nsComponentManager::GetService(cid, iid, result);
  }
  NS_IMETHOD GetServiceByContractID(const char* contractID, REFNSIID iid, void** result) override {
    return nsComponentManager::GetService(contractID, iid, result);
  }
  // Never creates the service. The answer is also false when an instance exists but does not
  // support iid.
  NS_IMETHOD IsServiceInstantiated(REFNSCID cid, REFNSIID iid, PRBool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    nsCOMPtr<nsISupports> instance;
    {
      Lock guard;
      // Copying the pointer adds a reference, so the instance stays alive for the query below,
      // which runs after the lock is released.
      for (auto& s : GetRegistry().services)
        if (s.cid.Equals(cid)) instance = s.instance;
    }
    *result = PR_FALSE;
    if (instance) {
      void* face = nullptr;
      // The query is just a test, so the reference it adds is dropped at once.
      if (NS_SUCCEEDED(instance->QueryInterface(iid, &face))) {
        static_cast<nsISupports*>(face)->Release();
        *result = PR_TRUE;
      }
    }
    return NS_OK;
  }
};

nsComponentManagerImpl gManager;

// The generic factory: CreateInstance is the row's constructor.
class nsGenericFactory final : public nsIFactory {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // The row is borrowed, not copied, so it must outlive the factory.
  explicit nsGenericFactory(const nsModuleComponentInfo* info) : mInfo(info) {}
  NS_IMETHOD CreateInstance(nsISupports* outer, REFNSIID iid, void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    // A row may come without a constructor; it can still be registered, but creating an instance
    // from it fails here.
    if (!mInfo->mConstructor) {
      *result = nullptr;
      return NS_ERROR_FACTORY_NOT_REGISTERED;
    }
    return mInfo->mConstructor(outer, iid, result);
  }
  NS_IMETHOD LockFactory(PRBool) override { return NS_OK; }

 private:
  // The hook runs once for each factory object that dies, not once per row: GetClassObject and
  // RegisterSelf both make a new factory every time they are called.
  ~nsGenericFactory() {
    if (mInfo->mFactoryDestructor) mInfo->mFactoryDestructor();
  }
  const nsModuleComponentInfo* mInfo;
};

NS_IMPL_THREADSAFE_ISUPPORTS1(nsGenericFactory, nsIFactory)

// The generic module over a static descriptor.
class nsGenericModule final : public nsIModule, public nsIModuleInfoSource {
 public:
  explicit nsGenericModule(const nsModuleInfo* info) : mInfo(info) {}
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(nsGenericModule, nsIModule),
                                          NS_QI_ENTRY(nsGenericModule, nsIModuleInfoSource),
                                          NS_QI_ENTRY_VIA(nsGenericModule, nsISupports, nsIModule), {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return (nsrefcnt)PR_ATOMIC_INCREMENT((PRInt32*)&mRefCnt); }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = (nsrefcnt)PR_ATOMIC_DECREMENT((PRInt32*)&mRefCnt);
    if (count == 0) {
      // The count is set back to 1 because the destructor passes this object to mDtor. If that
      // hook adds and drops a reference, the count goes 1, 2, 1; starting from 0 it would reach 0
      // again and delete the object a second time.
      PR_ATOMIC_SET((PRInt32*)&mRefCnt, 1);
      delete this;
    }
    return count;
  }

  // Builds a new factory straight from the descriptor and does not consult the registry, so it
  // works before RegisterSelf and ignores any factory that has since replaced this module's row.
  NS_IMETHOD GetClassObject(nsIComponentManager*, REFNSCID cid, REFNSIID iid, void** result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = nullptr;
    nsresult rv = Initialize();
    if (NS_FAILED(rv)) return rv;
    for (PRUint32 i = 0; i < mInfo->mCount; ++i) {
      const nsModuleComponentInfo* row = &mInfo->mComponents[i];
      if (!row->mCID.Equals(cid)) continue;
      nsCOMPtr<nsIFactory> factory;
      rv = NS_NewGenericFactory(getter_AddRefs(factory), row);
      if (NS_FAILED(rv)) return rv;
      // The query adds the caller's reference; the local pointer then drops its own, so a failed
      // query also frees the factory.
      return factory->QueryInterface(iid, result);
    }
    return NS_ERROR_FACTORY_NOT_REGISTERED;
  }
  NS_IMETHOD RegisterSelf(nsIComponentManager*, nsIFile*, const char*, const char*) override {
    nsresult rv = Initialize();
    if (NS_FAILED(rv)) return rv;
    for (PRUint32 i = 0; i < mInfo->mCount; ++i) {
      const nsModuleComponentInfo* row = &mInfo->mComponents[i];
      nsCOMPtr<nsIFactory> factory;
      rv = NS_NewGenericFactory(getter_AddRefs(factory), row);
      if (NS_FAILED(rv)) return rv;
      // Registering with replace set means a second RegisterSelf overwrites the factories instead
      // of failing with NS_ERROR_FACTORY_EXISTS.
      rv = nsComponentManager::RegisterFactory(row->mCID, row->mDescription, row->mContractID, factory, PR_TRUE);
      if (NS_FAILED(rv)) return rv;
    }
    return NS_OK;
  }
  NS_IMETHOD UnregisterSelf(nsIComponentManager*, nsIFile*, const char*) override {
    // The null factory matches whatever is registered for the CID. Results are ignored, so a row
    // that is already gone does not keep the later ones registered.
    for (PRUint32 i = 0; i < mInfo->mCount; ++i) nsComponentManager::UnregisterFactory(mInfo->mComponents[i].mCID, nullptr);
    return NS_OK;
  }
  NS_IMETHOD CanUnload(nsIComponentManager*, PRBool* result) override {
    if (!result) return NS_ERROR_NULL_POINTER;
    *result = PR_FALSE;
    return NS_OK;
  }
  // Hands out the borrowed descriptor pointer. LoadModule uses it to find the libraries the module
  // depends on.
  NS_IMETHOD GetModuleInfo(const nsModuleInfo** info) override {
    if (!info) return NS_ERROR_NULL_POINTER;
    *info = mInfo;
    return NS_OK;
  }

 private:
  ~nsGenericModule() {
    // mDtor is paired with a successful Initialize: a module that was created but never used, or
    // whose mCtor failed, is destroyed without it.
    if (mInitialized && mInfo->mDtor) mInfo->mDtor(this);
  }
  // Runs mCtor lazily, on the first GetClassObject or RegisterSelf. A failure leaves mInitialized
  // false, so the next call tries again.
  nsresult Initialize() {
    if (mInitialized) return NS_OK;
    if (mInfo->mCtor) {
      nsresult rv = mInfo->mCtor(this);
      if (NS_FAILED(rv)) return rv;
    }
    mInitialized = true;
    return NS_OK;
  }
  const nsModuleInfo* mInfo;
  nsrefcnt mRefCnt = 0;
  bool mInitialized = false;
};

#ifdef _WIN32
// Libraries on Windows: LoadLibraryExW with the UTF-8 path made UTF-16, searched from the
// library's own folder for the libraries it needs in turn. A module's symbols are its own
// on Windows whatever the flags, so the dlopen flags are not needed.
const int RTLD_NOW = 0, RTLD_GLOBAL = 0, RTLD_LOCAL = 0;
thread_local std::string tDlError;

void* dlopen(const char* path, int) {
  // The length of -1 makes the count include the terminating null, so a valid path gives at least
  // 1, even an empty one, and 0 means the conversion failed.
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
  if (size <= 0) {
    tDlError = "the path is not valid UTF-8";
    return nullptr;
  }
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, &wide[0], size);
  // A bare library name has no folder of its own to search from, so it is loaded with flag 0 and
  // the system's standard search.
  const bool hasFolder = wide.find_first_of(L"\\/") != std::wstring::npos;
  HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, hasFolder ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
  if (!module) tDlError = "system error " + std::to_string(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* dlsym(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}

const char* dlerror() { return tDlError.empty() ? nullptr : tDlError.c_str(); }
#endif

// Keeps the trailing slash so that a file name can be appended directly: "/opt/app/mod.so" gives
// "/opt/app/". A path without a slash gives an empty string, which LoadDependency takes as no
// folder to try.
std::string DirectoryOf(const char* path) {
  std::string p(path);
#ifdef _WIN32
  size_t slash = p.find_last_of("/\\");
#else
  size_t slash = p.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

// Tries the module's own folder first, then the name as given. With dir "/opt/app/" and name
// "libdep.so" it tries "/opt/app/libdep.so", then "libdep.so". A name that contains a slash is
// already a path and skips the first try. The error text describes the second attempt.
bool LoadDependency(const std::string& dir, const char* name, std::string* error) {
  if (!dir.empty() && std::string(name).find('/') == std::string::npos) {
    std::string beside = dir + name;
    // RTLD_GLOBAL makes the library's symbols visible to libraries loaded later. The handle is not
    // kept, so a dependency stays loaded.
    if (dlopen(beside.c_str(), RTLD_NOW | RTLD_GLOBAL)) return true;
  }
  if (dlopen(name, RTLD_NOW | RTLD_GLOBAL)) return true;
  const char* why = dlerror();
  *error = std::string("cannot load library \"") + name + "\" that the module needs: " + (why ? why : "not found");
  return false;
}

}  // namespace

nsresult NS_NewGenericFactory(nsIFactory** result, const nsModuleComponentInfo* info) {
  if (!result || !info) return NS_ERROR_NULL_POINTER;
  nsGenericFactory* factory = new (std::nothrow) nsGenericFactory(info);
  if (!factory) return NS_ERROR_OUT_OF_MEMORY;
  factory->AddRef();
  *result = factory;
  return NS_OK;
}

nsresult NS_NewGenericModule2(const nsModuleInfo* info, nsIModule** result) {
  if (!info || !result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  // The version is checked before any other field of the descriptor is read, since a different
  // version could mean a different layout.
  if (info->mVersion != NS_MODULEINFO_VERSION) return NS_ERROR_INVALID_ARG;
  nsGenericModule* module = new (std::nothrow) nsGenericModule(info);
  if (!module) return NS_ERROR_OUT_OF_MEMORY;
  module->AddRef();
  *result = module;
  return NS_OK;
}

nsresult nsComponentManager::FindFactory(REFNSCID cid, nsIFactory** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  Lock guard;
  for (auto& f : GetRegistry().factories) {
    // CopyTo adds the caller's reference while the lock is still held, so another thread cannot
    // unregister and free the factory in between.
    if (f.cid.Equals(cid)) return f.factory.CopyTo(result);
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

nsresult nsComponentManager::ContractIDToClassID(const char* contractID, nsCID* result) {
  if (!contractID || !result) return NS_ERROR_NULL_POINTER;
  return FindCID(contractID, result) ? NS_OK : NS_ERROR_FACTORY_NOT_REGISTERED;
}

nsresult nsComponentManager::CreateInstance(REFNSCID cid, nsISupports* outer, REFNSIID iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsIFactory> factory;
  nsresult rv = FindFactory(cid, getter_AddRefs(factory));
  if (NS_FAILED(rv)) return rv;
  // The lock was released when FindFactory returned, so the constructor may use the component
  // manager itself. The local reference keeps the factory alive during the call, even if it is
  // unregistered meanwhile.
  return factory->CreateInstance(outer, iid, result);
}

nsresult nsComponentManager::CreateInstance(const char* contractID, nsISupports* outer, REFNSIID iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid;
  if (!FindCID(contractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return CreateInstance(cid, outer, iid, result);
}

// Adds a factory, or with replace swaps a new one into the existing entry. A service already
// created from the old factory stays in the service table, so GetService keeps returning it.
nsresult nsComponentManager::RegisterFactory(REFNSCID cid, const char* className, const char* contractID,
                                             nsIFactory* factory, PRBool replace) try {
  if (!factory) return NS_ERROR_NULL_POINTER;
  // Everything that allocates is done before the tables change, so a registration that
  // runs out of memory leaves them as they were.
  FactoryEntry entry{cid, className ? className : "", contractID ? contractID : "", factory};
  ContractEntry contract{contractID ? contractID : "", cid};
  nsCOMPtr<nsIFactory> replaced;  // released after the lock is dropped
  {
    Lock guard;
    Registry& r = GetRegistry();
    FactoryEntry* existing = nullptr;
    for (auto& f : r.factories)
      if (f.cid.Equals(cid)) existing = &f;
    if (existing && !replace) return NS_ERROR_FACTORY_EXISTS;
    // Both reserves come before the first change, so the push_back calls below need no allocation
    // and cannot fail halfway with one table updated and the other not.
    if (contractID) r.contracts.reserve(r.contracts.size() + 1);
    if (!existing) r.factories.reserve(r.factories.size() + 1);
    if (existing) {
      // This second reference keeps the old factory from being destroyed by the assignment on the
      // next line, where its destructor hook would run under the lock.
      replaced = existing->factory;
      existing->factory = factory;
      // Swapping cannot throw, unlike copying, and leaves the old text in entry, which is freed
      // after the lock scope ends.
      existing->className.swap(entry.className);
      // With a null contract ID the entry keeps the one it had, and the existing contract rows
      // stay valid because the CID has not changed.
      if (contractID) existing->contractID.swap(entry.contractID);
    } else {
      r.factories.push_back(std::move(entry));
    }
    if (contractID) r.contracts.push_back(std::move(contract));
  }
  QM_DEBUG(sLog, "RegisterFactory", "%s -> %s\n", className ? className : "", contractID ? contractID : "");
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult nsComponentManager::UnregisterFactory(REFNSCID cid, nsIFactory* factory) {
  // Declared before the guard and so destroyed after it: the last release of the factory happens
  // with the lock already dropped.
  nsCOMPtr<nsIFactory> removed;
  Lock guard;
  auto& factories = GetRegistry().factories;
  for (auto it = factories.begin(); it != factories.end(); ++it) {
    // A null factory removes whatever is registered for the CID. A non-null one must be the
    // registered factory itself, so a caller whose factory was replaced cannot remove its
    // successor.
    if (it->cid.Equals(cid) && (!factory || it->factory.get() == factory)) {
      removed = it->factory;
      factories.erase(it);
      // All contract rows of the CID go too, otherwise FindCID would keep returning a CID that has
      // no factory. A service already made from it is not touched.
      auto& contracts = GetRegistry().contracts;
      for (auto c = contracts.begin(); c != contracts.end();)
        c = c->cid.Equals(cid) ? contracts.erase(c) : c + 1;
      return NS_OK;
    }
  }
  return NS_ERROR_FACTORY_NOT_REGISTERED;
}

nsresult nsComponentManager::RegisterModule(nsIModule* module) try {
  if (!module) return NS_ERROR_NULL_POINTER;
  // Must run before the lock is taken, because RegisterSelf of a generic module calls
  // RegisterFactory for each row and that takes the lock itself.
  nsresult rv = module->RegisterSelf(&gManager, nullptr, nullptr, nullptr);
  if (NS_FAILED(rv)) return rv;
  Lock guard;
  GetRegistry().modules.push_back(module);
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult nsComponentManager::LoadModule(const char* path, nsIModule** result) try {
  // Cleared first, so after a successful load LastLoadError does not return the text of an earlier
  // failure. The pointer it returns is good until the next LoadModule on the same thread.
  tLastLoadError.clear();
  if (result) *result = nullptr;
  if (!path) return NS_ERROR_NULL_POINTER;
  // RTLD_LOCAL keeps the module's own symbols out of the global scope, so that the NSGetModule of
  // one module cannot stand in for another's.
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    tLastLoadError = std::string("cannot load module \"") + path + "\": " + (why ? why : "unknown error");
    QM_ERROR(sLog, "LoadModule", "%s\n", tLastLoadError.c_str());
    return NS_ERROR_FAILURE;
  }
  nsGetModuleProc getModule = reinterpret_cast<nsGetModuleProc>(dlsym(handle, "NSGetModule"));
  if (!getModule) {
    tLastLoadError = std::string("module \"") + path + "\" has no NSGetModule entry point";
    QM_ERROR(sLog, "LoadModule", "%s\n", tLastLoadError.c_str());
    return NS_ERROR_FAILURE;
  }
  nsCOMPtr<nsIModule> module;
  nsresult rv = getModule(&gManager, nullptr, getter_AddRefs(module));
  // A module that reports success but returns no object counts as a failure too, with
  // NS_ERROR_FAILURE since its own code says success.
  if (NS_FAILED(rv) || !module) {
    tLastLoadError = std::string("NSGetModule of \"") + path + "\" failed";
    QM_ERROR(sLog, "LoadModule", "%s (%x)\n", tLastLoadError.c_str(), rv);
    return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  }
  // The dependency list comes with the descriptor, so it is read after NSGetModule and
  // loaded, in order, before any row is registered.
  nsCOMPtr<nsIModuleInfoSource> source = do_QueryInterface(module.get());
  const nsModuleInfo* info = nullptr;
  // A module that does not answer to nsIModuleInfoSource, or lists no libraries, goes straight to
  // registration.
  if (source && NS_SUCCEEDED(source->GetModuleInfo(&info)) && info && info->mLibraryDependencies) {
    std::string dir = DirectoryOf(path);
    // The list ends with a null pointer. The first library that cannot be loaded ends the whole
    // load, with no row registered.
    for (const char** dep = info->mLibraryDependencies; *dep; ++dep) {
      if (!LoadDependency(dir, *dep, &tLastLoadError)) {
        QM_ERROR(sLog, "LoadModule", "%s\n", tLastLoadError.c_str());
        return NS_ERROR_FAILURE;
      }
    }
  }
  rv = RegisterModule(module);
  if (NS_FAILED(rv)) {
    tLastLoadError = std::string("registering the rows of \"") + path + "\" failed";
    return rv;
  }
  // The registry holds its own reference by now, so this one can go to the caller; without a
  // result pointer it is simply dropped.
  if (result) *result = module.forget();
  return NS_OK;
}
QM_CATCH_ALLOC

const char* nsComponentManager::LastLoadError() { return tLastLoadError.c_str(); }

// Visits a snapshot, so the visitor runs without the lock and may register or unregister
// factories; such changes do not show in the current pass. The strings belong to the snapshot and
// must be copied if they are needed after the call.
void nsComponentManager::EnumerateFactories(Visitor visit, void* closure) {
  std::vector<FactoryEntry> copy;
  try {
    Lock guard;
    copy = GetRegistry().factories;
  } catch (const std::exception&) {
    return;  // out of memory: nothing to visit
  }
  // An entry stores an empty string when it was registered without a contract ID; the visitor
  // receives null for it.
  for (auto& f : copy) visit(closure, f.className.c_str(), f.contractID.empty() ? nullptr : f.contractID.c_str(), f.cid);
}

nsresult nsComponentManager::GetService(REFNSCID cid, REFNSIID iid, void** result) try {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCOMPtr<nsISupports> instance;
  {
    Lock guard;
    for (auto& s : GetRegistry().services)
      if (s.cid.Equals(cid)) instance = s.instance;
  }
  if (!instance) {
    // Made with no lock held (its constructor may ask for other services). Should two
    // threads race here, the first one stored wins and the other instance is dropped.
    nsCOMPtr<nsISupports> made;
    // Asks for nsISupports, not iid, because the table stores one instance for callers of every
    // interface. If the object lacks iid, it is still stored as the service and the final query
    // reports the failure.
    nsresult rv = CreateInstance(cid, nullptr, NS_GET_IID(nsISupports), getter_AddRefs(made));
    if (NS_FAILED(rv)) return rv;
    // The guard is declared after made, so it is destroyed first: an instance that lost the race
    // is released with the lock already dropped.
    Lock guard;
    // The second look is needed because another thread may have stored its instance while this one
    // was being built; without it the CID could get two entries.
    for (auto& s : GetRegistry().services)
      if (s.cid.Equals(cid)) instance = s.instance;
    if (!instance) {
      GetRegistry().services.push_back(ServiceEntry{cid, made});
      instance = made;
    }
  }
  return instance->QueryInterface(iid, result);
}
QM_CATCH_ALLOC

nsresult nsComponentManager::GetService(const char* contractID, REFNSIID iid, void** result) {
  if (!result) return NS_ERROR_NULL_POINTER;
  *result = nullptr;
  nsCID cid;
  if (!FindCID(contractID, &cid)) return NS_ERROR_FACTORY_NOT_REGISTERED;
  return GetService(cid, iid, result);
}

// Returned without adding a reference, which is harmless as the manager ignores its counts.
nsIComponentManager* nsComponentManager::GetManager() { return &gManager; }
nsIServiceManager* nsComponentManager::GetServiceManager() { return &gManager; }

// Called by nsCOMPtr on assignment with the interface ID of its own type. The CID is used when
// there is one, else the contract ID. The pointer becomes null on failure, so mResult is how the
// caller learns the reason.
nsresult nsCreateInstanceHelper::operator()(REFNSIID iid, void** result) const {
  nsresult rv = mCID ? nsComponentManager::CreateInstance(*mCID, nullptr, iid, result)
                     : nsComponentManager::CreateInstance(mContractID, nullptr, iid, result);
  if (mResult) *mResult = rv;
  return rv;
}

nsresult nsGetServiceHelper::operator()(REFNSIID iid, void** result) const {
  nsresult rv = mCID ? nsComponentManager::GetService(*mCID, iid, result)
                     : nsComponentManager::GetService(mContractID, iid, result);
  if (mResult) *mResult = rv;
  return rv;
}

void NS_AddPlatformComponent(const nsModuleComponentInfo* info) { GetRegistry().builtins.push_back(info); }

nsresult NS_RegisterPlatformComponents() try {
  // Works on a copy because RegisterFactory takes the lock for each row.
  std::vector<const nsModuleComponentInfo*> builtins;
  {
    Lock guard;
    builtins = GetRegistry().builtins;
  }
  for (const nsModuleComponentInfo* info : builtins) {
    nsCOMPtr<nsIFactory> factory;
    nsresult rv = NS_NewGenericFactory(getter_AddRefs(factory), info);
    // Replacing is allowed, so calling this again renews the built-in factories instead of failing
    // on the first row.
    if (NS_SUCCEEDED(rv)) rv = nsComponentManager::RegisterFactory(info->mCID, info->mDescription, info->mContractID, factory, PR_TRUE);
    if (NS_FAILED(rv)) return rv;
  }
  return NS_OK;
}
QM_CATCH_ALLOC

void NS_ReleaseComponentRegistry() {
  // Services first, in reverse order of creation, each released with no lock held.
  for (;;) {
    nsCOMPtr<nsISupports> last;
    {
      Lock guard;
      auto& services = GetRegistry().services;
      // The table is checked afresh on each pass, so a service that gets created while another is
      // being released is taken down as well.
      if (services.empty()) break;
      // The reference moves to a local declared outside the locked scope, so the service's
      // destructor runs after unlocking and may call the component manager.
      last = services.back().instance;
      services.pop_back();
    }
  }
  std::vector<FactoryEntry> factories;
  std::vector<nsCOMPtr<nsIModule>> modules;
  {
    Lock guard;
    // Swapping empties the tables under the lock while the objects move to locals that outlive it.
    // Factory and module hooks then run unlocked and find the registry already empty.
    factories.swap(GetRegistry().factories);
    GetRegistry().contracts.clear();
    modules.swap(GetRegistry().modules);
  }
}
