// The component manager: registration and its replace flag, creation by class and by
// contract, services, module loading and its failures, the interface-query table and the
// smart pointer.
// test-labels: threaded
#include <gtest/gtest.h>

#include <string>

#include "nsIComponentManager.h"
#include "nsIObserver.h"
#include "nsIThread.h"
#include "nsPlatformCID.h"
#include "qmtest.h"

namespace {

// Checks the component manager, the observer service and the thread functions with small classes
// defined here. The fixture registers Counter before each of its tests and unregisters it
// afterwards, and the tests reach it by class ID or by contract. The loading test uses fixture
// libraries instead. The remaining tests hand CountingObserver or Flag to a service or a thread
// and then read what the object recorded.
const nsCID kCounterCID = {0x0c1e2f30, 0x2222, 0x4a4b, {0x81, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
const char kCounterContract[] = "@test.local/counter;1";

class nsICounter : public nsISupports {
 public:
  // Each interface needs an ID of its own, since queries go by ID alone. This one and nsIOther's
  // differ from the class ID only in a few digits, so take care when copying them.
  NS_DECLARE_STATIC_IID_ACCESSOR({0x0c1e2f31, 0x2222, 0x4a4b, {0x81, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x67}})
  NS_IMETHOD Value(int* out) = 0;
};

class nsIOther : public nsISupports {
 public:
  NS_DECLARE_STATIC_IID_ACCESSOR({0x0c1e2f32, 0x2222, 0x4a4b, {0x81, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x68}})
  NS_IMETHOD Other() = 0;
};

int gLive = 0;
// Runs on across tests and is never reset, so a test must compare it with a value taken
// beforehand.
int gMade = 0;

// Two faces, so the table's offsets matter.
class Counter final : public nsICounter, public nsIOther {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  // Each instance takes the next number as its value, so two pointers that give the same value
  // lead to the same object.
  Counter() : mValue(++gMade) { ++gLive; }
  NS_IMETHOD Value(int* out) override {
    *out = mValue;
    return NS_OK;
  }
  NS_IMETHOD Other() override { return NS_OK; }

 private:
  ~Counter() { --gLive; }
  int mValue;
};
// Both bases derive from nsISupports, so a direct cast would be ambiguous. Going through
// nsICounter settles it and gives the same nsISupports pointer each time, which identity
// comparison needs.
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Counter, NS_QI_ENTRY(Counter, nsICounter), NS_QI_ENTRY(Counter, nsIOther),
                                   NS_QI_ENTRY_VIA(Counter, nsISupports, nsICounter))

const nsModuleComponentInfo kCounterRow = {"Counter", kCounterCID, kCounterContract, NS_GenericConstructor<Counter>,
                                           nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};

class ComponentManagerTest : public testing::Test {
 protected:
  void SetUp() override {
    nsCOMPtr<nsIFactory> factory;
    ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kCounterRow));
    // The replace flag lets the setup succeed even if the class is already registered.
    ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kCounterCID, "Counter", kCounterContract, factory, PR_TRUE));
  }
  void TearDown() override { nsComponentManager::UnregisterFactory(kCounterCID, nullptr); }
};

TEST_F(ComponentManagerTest, CreatesByClassAndContractAndQueriesEveryFace) {
  nsCOMPtr<nsICounter> byContract = do_CreateInstance(kCounterContract);
  nsCOMPtr<nsICounter> byClass = do_CreateInstance(kCounterCID);
  ASSERT_TRUE(byContract);
  ASSERT_TRUE(byClass);
  EXPECT_NE(byContract.get(), byClass.get());
  nsCOMPtr<nsIOther> other = do_QueryInterface(byContract.get());
  ASSERT_TRUE(other);
  EXPECT_EQ(NS_OK, other->Other());
  int a = 0, b = 0;
  // Going to the second interface and back must end at the same object, which the equal values
  // then show.
  nsCOMPtr<nsICounter> back = do_QueryInterface(other.get());
  back->Value(&a);
  byContract->Value(&b);
  EXPECT_EQ(a, b);
  // Starts as success, so the error checked below must have been written by the failed query.
  nsresult rv = NS_OK;
  nsCOMPtr<nsIObserver> none = do_QueryInterface(byContract.get(), &rv);
  EXPECT_FALSE(none);
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, rv);
}

TEST_F(ComponentManagerTest, ReplaceFlagAndUnknownClasses) {
  nsCOMPtr<nsIFactory> factory;
  ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kCounterRow));
  // The fixture has already registered this class, so without the replace flag the call is
  // refused, and with it the same call succeeds.
  EXPECT_EQ(NS_ERROR_FACTORY_EXISTS,
            nsComponentManager::RegisterFactory(kCounterCID, "Counter", kCounterContract, factory, PR_FALSE));
  EXPECT_EQ(NS_OK, nsComponentManager::RegisterFactory(kCounterCID, "Counter", kCounterContract, factory, PR_TRUE));
  nsresult rv = NS_OK;
  nsCOMPtr<nsICounter> missing = do_CreateInstance("@test.local/none;1", &rv);
  EXPECT_FALSE(missing);
  EXPECT_EQ(NS_ERROR_FACTORY_NOT_REGISTERED, rv);
}

TEST_F(ComponentManagerTest, ServiceIsMadeOnceAndKept) {
  int before = gMade;
  nsCOMPtr<nsICounter> first = do_GetService(kCounterContract);
  nsCOMPtr<nsICounter> second = do_GetService(kCounterCID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  // Two lookups, one by contract and one by class, add only one instance: the second finds the
  // service the first one made.
  EXPECT_EQ(before + 1, gMade);
}

TEST(ComponentManagerLoading, LoadsModulesAndNamesWhatIsMissing) {
  // Each failing row names a text the load error must contain: the missing dependency, the missing
  // entry point or the absent library itself.
  struct Case {
    const char* library;
    nsresult expected;
    const char* errorMentions;
  } cases[] = {
      {"libqm_fixture_module.so", NS_OK, ""},
      {"libqm_fixture_missing_dep.so", NS_ERROR_FAILURE, "libqm-no-such-library.so"},
      {"libqm_fixture_no_entry.so", NS_ERROR_FAILURE, "NSGetModule"},
      {"libqm_fixture_absent.so", NS_ERROR_FAILURE, "libqm_fixture_absent.so"},
  };
  for (const Case& c : cases) {
    std::string path = qmtest::LibPath(c.library);
    EXPECT_EQ(c.expected, nsComponentManager::LoadModule(path.c_str())) << c.library;
    // The error is read straight after each load, before the next row can change it.
    EXPECT_NE(std::string::npos, std::string(nsComponentManager::LastLoadError()).find(c.errorMentions))
        << c.library << ": " << nsComponentManager::LastLoadError();
  }
  // Only the good module's row is registered; the one whose dependency is missing
  // registered nothing (both use the same class ID).
  nsCOMPtr<nsISupports> object = do_CreateInstance("@fixture.local/object;1");
  // The good module was loaded first, so this also shows that the failed loads after it did not
  // undo its registration.
  EXPECT_TRUE(object);
}

// Appends each topic with a semicolon, so the string shows both the order and the number of
// notifications.
class CountingObserver final : public nsIObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD Observe(nsISupports*, const char* topic, const PRUnichar*) override {
    mTopics += topic;
    mTopics += ";";
    return NS_OK;
  }
  std::string mTopics;

 private:
  ~CountingObserver() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(CountingObserver, nsIObserver)

TEST(ObserverService, NotifiesByTopicUntilRemoved) {
  nsCOMPtr<nsIObserverService> service = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(service);
  nsCOMPtr<CountingObserver> observer = new CountingObserver();
  EXPECT_EQ(NS_OK, service->AddObserver(observer, "topic-a", PR_FALSE));
  EXPECT_EQ(NS_OK, service->NotifyObservers(nullptr, "topic-a", nullptr));
  EXPECT_EQ(NS_OK, service->NotifyObservers(nullptr, "topic-b", nullptr));
  EXPECT_EQ(NS_OK, service->RemoveObserver(observer, "topic-a"));
  // The first removal took the entry away, so a second one has nothing to remove and must fail.
  EXPECT_EQ(NS_ERROR_FAILURE, service->RemoveObserver(observer, "topic-a"));
  EXPECT_EQ(NS_OK, service->NotifyObservers(nullptr, "topic-a", nullptr));
  // Three notifications were sent, but one was for another topic and one came after the removal.
  EXPECT_EQ("topic-a;", observer->mTopics);
}

class Flag final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD Run() override {
    // Incremented atomically because Run is called on the new thread while the test reads the
    // count from its own.
    PR_ATOMIC_INCREMENT(&mRuns);
    return NS_OK;
  }
  PRInt32 mRuns = 0;

 private:
  ~Flag() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(Flag, nsIRunnable)

TEST(Threads, JoinableRunsOnceAndJoinsOnce) {
  nsCOMPtr<Flag> flag = new Flag();
  nsCOMPtr<nsIThread> thread;
  ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), flag));
  EXPECT_EQ(NS_OK, thread->Join());
  // A thread can be joined once; the second attempt must return an error and not block.
  EXPECT_EQ(NS_ERROR_FAILURE, thread->Join());
  EXPECT_EQ(NS_OK, thread->Interrupt());  // after the end: harmless
  EXPECT_EQ(1, flag->mRuns);
  EXPECT_TRUE(NS_IsMainThread());
}

TEST(Threads, UnjoinableThreadEndsOnItsOwn) {
  nsCOMPtr<Flag> flag = new Flag();
  {
    // The inner block drops the test's reference while the thread may still be running, so the
    // thread has to manage without it.
    nsCOMPtr<nsIThread> thread;
    ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), flag, 0, PR_UNJOINABLE_THREAD));
    EXPECT_EQ(NS_ERROR_FAILURE, thread->Join());
  }
  // An unjoinable thread leaves only the live count to wait on. The loop gives it 2000 sleeps of a
  // millisecond, about two seconds, and the count covers other threads too, so earlier tests must
  // have joined theirs.
  for (int i = 0; i < 2000 && NS_GetLiveThreadCount() > 0; ++i) PR_Sleep(PR_MillisecondsToInterval(1));
  EXPECT_EQ(0, NS_GetLiveThreadCount());
  EXPECT_EQ(1, flag->mRuns);
}

}  // namespace
