// The component manager: the registry of factories by class ID and contract ID, the
// loader of module libraries, and the service table (one instance per class, made on
// first use, kept until the platform stops). Every operation may be called from any
// thread; factories and constructors are always called with no registry lock held.
#ifndef QUILMIME_PLATFORM_NSICOMPONENTMANAGER_H
#define QUILMIME_PLATFORM_NSICOMPONENTMANAGER_H

#include "nsCOMPtr.h"
#include "nsIModule.h"

class nsIComponentManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x970ec851, 0x5bae, 0x49ca, {0x9c, 0xe5, 0x13, 0x60, 0x56, 0x4f, 0xe0, 0xf9}})
  NS_IMETHOD GetClassObject(REFNSCID cid, REFNSIID iid, void** result) = 0;
  NS_IMETHOD GetClassObjectByContractID(const char* contractID, REFNSIID iid, void** result) = 0;
  NS_IMETHOD CreateInstance(REFNSCID cid, nsISupports* outer, REFNSIID iid, void** result) = 0;
  NS_IMETHOD CreateInstanceByContractID(const char* contractID, nsISupports* outer, REFNSIID iid,
                                        void** result) = 0;
};

class nsIServiceManager : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0xf12a4e80, 0x6133, 0x4b6b, {0x82, 0x10, 0x91, 0x57, 0x89, 0x79, 0x68, 0xa1}})
  NS_IMETHOD GetService(REFNSCID cid, REFNSIID iid, void** result) = 0;
  NS_IMETHOD GetServiceByContractID(const char* contractID, REFNSIID iid, void** result) = 0;
  NS_IMETHOD IsServiceInstantiated(REFNSCID cid, REFNSIID iid, PRBool* result) = 0;
};

// Static entry points over the one component manager of the process.
class nsComponentManager {
 public:
  // Errors: NS_ERROR_FACTORY_NOT_REGISTERED for an unknown class or contract, else
  // whatever the factory returns.
  static nsresult CreateInstance(REFNSCID cid, nsISupports* outer, REFNSIID iid, void** result);
  static nsresult CreateInstance(const char* contractID, nsISupports* outer, REFNSIID iid, void** result);
  static nsresult FindFactory(REFNSCID cid, nsIFactory** result);
  static nsresult ContractIDToClassID(const char* contractID, nsCID* result);

  // Registers factory for cid, under contractID when that is not null. With replace false
  // an existing registration of cid gives NS_ERROR_FACTORY_EXISTS; with replace true it
  // is replaced. A contract ID always names the class registered for it last.
  static nsresult RegisterFactory(REFNSCID cid, const char* className, const char* contractID,
                                  nsIFactory* factory, PRBool replace);
  static nsresult UnregisterFactory(REFNSCID cid, nsIFactory* factory);

  // Loads a module library: dlopen, call its NSGetModule, load the module's dependency
  // list in order (each by file name, looked for beside the module first), then register
  // its rows. A missing library, a missing entry point or a failing NSGetModule gives
  // NS_ERROR_FAILURE with a message naming what is missing (see LastLoadError). The
  // library stays loaded until the process ends.
  static nsresult LoadModule(const char* path, nsIModule** result = nullptr);
  // Registers the rows of a module that is already in the process (linked in).
  static nsresult RegisterModule(nsIModule* module);
  // The message of the last LoadModule failure on this thread ("" after a success).
  static const char* LastLoadError();

  // Calls visit for every registered factory, in registration order.
  typedef void (*Visitor)(void* closure, const char* className, const char* contractID, const nsCID& cid);
  static void EnumerateFactories(Visitor visit, void* closure);

  // The service of class cid (or of the class registered for contractID), made on first
  // use and kept until NS_ShutdownXPCOM.
  static nsresult GetService(REFNSCID cid, REFNSIID iid, void** result);
  static nsresult GetService(const char* contractID, REFNSIID iid, void** result);

  static nsIComponentManager* GetManager();         // not addrefed
  static nsIServiceManager* GetServiceManager();  // not addrefed
};

// Assignable into nsCOMPtr<T>: nsCOMPtr<nsIFoo> foo = do_CreateInstance(kFooContractID, &rv);
class nsCreateInstanceHelper final : public nsCOMPtr_helper {
 public:
  nsCreateInstanceHelper(const char* contractID, const nsCID* cid, nsresult* rv)
      : mContractID(contractID), mCID(cid), mResult(rv) {}
  nsresult operator()(REFNSIID iid, void** result) const override;

 private:
  const char* mContractID;
  const nsCID* mCID;
  nsresult* mResult;
};

class nsGetServiceHelper final : public nsCOMPtr_helper {
 public:
  nsGetServiceHelper(const char* contractID, const nsCID* cid, nsresult* rv)
      : mContractID(contractID), mCID(cid), mResult(rv) {}
  nsresult operator()(REFNSIID iid, void** result) const override;

 private:
  const char* mContractID;
  const nsCID* mCID;
  nsresult* mResult;
};

inline nsCreateInstanceHelper do_CreateInstance(const char* contractID, nsresult* rv = nullptr) {
  return nsCreateInstanceHelper(contractID, nullptr, rv);
}
inline nsCreateInstanceHelper do_CreateInstance(const nsCID& cid, nsresult* rv = nullptr) {
  return nsCreateInstanceHelper(nullptr, &cid, rv);
}
inline nsGetServiceHelper do_GetService(const char* contractID, nsresult* rv = nullptr) {
  return nsGetServiceHelper(contractID, nullptr, rv);
}
inline nsGetServiceHelper do_GetService(const nsCID& cid, nsresult* rv = nullptr) {
  return nsGetServiceHelper(nullptr, &cid, rv);
}

#endif
