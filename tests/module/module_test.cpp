// The component module: every row created through the component manager after loading
// libquilmime.so, the factory constructor's rules, and the exported symbol set.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "ipc/interfaces/nsIProcessInfo.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "qmtest.h"

const nsModuleInfo* QM_GetModuleInfo();

namespace {

class ModuleTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(qmtest::LibPath("libquilmime.so").c_str()))
        << nsComponentManager::LastLoadError();
  }
};

TEST_F(ModuleTest, DescriptorHasTheStoredNameAndDependencies) {
  const nsModuleInfo* info = QM_GetModuleInfo();
  EXPECT_EQ(NS_MODULEINFO_VERSION, info->mVersion);
  EXPECT_STREQ("\"nsQuilModule\"", info->mModuleName);
  EXPECT_EQ(14u, std::string(info->mModuleName).size());
  EXPECT_EQ(nullptr, info->mCtor);
  EXPECT_EQ(nullptr, info->mDtor);
  const char* expected[] = {"libxpcom.so", "libxpcom_compat.so", "libnspr4.so", "libplc4.so", "libplds4.so"};
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(expected[i], info->mLibraryDependencies[i]);
  EXPECT_EQ(nullptr, info->mLibraryDependencies[5]);
}

TEST_F(ModuleTest, EveryRowIsCreatedByContractAndRefusesAggregation) {
  const nsModuleInfo* info = QM_GetModuleInfo();
  for (PRUint32 i = 0; i < info->mCount; ++i) {
    const nsModuleComponentInfo& row = info->mComponents[i];
    SCOPED_TRACE(row.mDescription);
    EXPECT_EQ(nullptr, row.mRegisterSelfProc);
    EXPECT_EQ(nullptr, row.mFactoryDestructor);
    EXPECT_EQ(0u, row.mFlags);
    nsCID cid;
    ASSERT_EQ(NS_OK, nsComponentManager::ContractIDToClassID(row.mContractID, &cid));
    EXPECT_TRUE(cid.Equals(row.mCID));
    nsISupports* object = nullptr;
    // The IPC service is a service: it is made once, below, not per instance.
    if (std::string(row.mContractID) != NS_IPCSERVICE_CONTRACTID) {
      ASSERT_EQ(NS_OK, nsComponentManager::CreateInstance(row.mContractID, nullptr, NS_GET_IID(nsISupports),
                                                          reinterpret_cast<void**>(&object)));
      ASSERT_NE(nullptr, object);
      // A foreign interface: refused, and the result is nulled.
      void* other = reinterpret_cast<void*>(0x1);
      EXPECT_EQ(NS_ERROR_NO_INTERFACE, object->QueryInterface(NS_GET_IID(nsIComponentManager), &other));
      EXPECT_EQ(nullptr, other);
      object->Release();
    }
    nsISupports* aggregated = reinterpret_cast<nsISupports*>(0x1);
    nsISupports* outer = nsComponentManager::GetManager();
    EXPECT_EQ(NS_ERROR_NO_AGGREGATION, nsComponentManager::CreateInstance(row.mCID, outer, NS_GET_IID(nsISupports),
                                                                          reinterpret_cast<void**>(&aggregated)));
    EXPECT_EQ(nullptr, aggregated);
  }
}

TEST_F(ModuleTest, ComponentsAreListedWithTheirDescriptions) {
  std::set<std::string> seen;
  nsComponentManager::EnumerateFactories(
      [](void* closure, const char* className, const char*, const nsCID&) {
        static_cast<std::set<std::string>*>(closure)->insert(className);
      },
      &seen);
  const nsModuleInfo* info = QM_GetModuleInfo();
  for (PRUint32 i = 0; i < info->mCount; ++i) EXPECT_EQ(1u, seen.count(info->mComponents[i].mDescription));
}

// A row whose Init fails hands out nothing, and the object is destroyed at once.
struct FailingInit : public nsISupports {
  static int sLive;
  NS_DECL_ISUPPORTS
  FailingInit() { ++sLive; }
  virtual ~FailingInit() { --sLive; }
  nsresult Init() { return NS_ERROR_NOT_AVAILABLE; }
};
int FailingInit::sLive = 0;
NS_IMPL_THREADSAFE_ADDREF(FailingInit)
NS_IMPL_THREADSAFE_RELEASE(FailingInit)
NS_IMPL_QUERY_INTERFACE_TABLE(FailingInit, NS_QI_ENTRY(FailingInit, nsISupports))

TEST(ModuleConstructor, FailingInitHandsOutNothing) {
  void* result = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, (NS_GenericConstructor<FailingInit, true>(nullptr, NS_GET_IID(nsISupports), &result)));
  EXPECT_EQ(nullptr, result);
  EXPECT_EQ(0, FailingInit::sLive);
}

TEST(ModuleExports, OnlyNSGetModuleIsExported) {
  std::string command = "nm -D --defined-only " + qmtest::LibPath("libquilmime.so") + " | awk '$2 ~ /[TDBRVW]/ {print $3}'";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(nullptr, pipe);
  std::set<std::string> symbols;
  char line[512];
  while (fgets(line, sizeof line, pipe)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty() && s.rfind("_", 0) != 0) symbols.insert(s);
  }
  pclose(pipe);
  EXPECT_EQ(std::set<std::string>{"NSGetModule"}, symbols);
}

TEST_F(ModuleTest, ProcessInfoReadsTheEnvironment) {
  nsCOMPtr<nsIProcessInfo> info = do_CreateInstance(NS_PROCESSINFO_CONTRACTID);
  ASSERT_TRUE(info);
  setenv("QM_TEST_SET", "  a $HOME b  ", 1);
  setenv("QM_TEST_EMPTY", "", 1);
  unsetenv("QM_TEST_UNSET");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {{"QM_TEST_SET", "  a $HOME b  "}, {"QM_TEST_EMPTY", ""}, {"QM_TEST_UNSET", ""}};
  for (const Case& c : cases) {
    char* value = nullptr;
    EXPECT_EQ(NS_OK, info->GetEnv(c.name, &value)) << c.name;
    EXPECT_STREQ(c.expected, value) << c.name;
    nsMemory::Free(value);
  }
  EXPECT_EQ(NS_ERROR_NULL_POINTER, info->GetEnv("HOME", nullptr));
}

}  // namespace
