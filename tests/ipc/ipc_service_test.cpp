// The IPC service: the shared console it opens and shuts down at "xpcom-shutdown", the
// version, random digits and the cookie (which no trace may show).
// test-labels: threaded
#include <gtest/gtest.h>

#include <prlog.h>
#include <prrng.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "ipc/nsIPCService.h"
#include "module/nsQuilContractIDs.h"
#include "nsIObserver.h"
#include "nsMemory.h"
#include "qmLog.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmscratch.h"

namespace {

std::string TakeString(char* text) {
  std::string s = text ? text : "<null>";
  nsMemory::Free(text);
  return s;
}

bool IsLowerHex(const std::string& s) {
  for (char c : s)
    if (!isxdigit((unsigned char)c) || isupper((unsigned char)c)) return false;
  return true;
}

class IPCServiceTest : public qmtest::LeakCheckedTest {
 protected:
  static void SetUpTestSuite() { qmtest::RegisterLibraryModule(); }
  // The random source stays open once it has been used.
  void WarmUp() override {
    char noise[4];
    PR_GetRandomNoise(noise, sizeof noise);
  }

  // A service of the test's own, not the process-wide one. The observer service holds
  // it until it shuts down, which TearDown makes sure of before the leak check.
  nsCOMPtr<nsIPCService> MakeService() {
    nsCOMPtr<nsIPCService> service = new nsIPCService();
    EXPECT_EQ(NS_OK, service->Init());
    mServices.push_back(service);
    return service;
  }
  void TearDown() override {
    for (nsCOMPtr<nsIPCService>& service : mServices) service->Shutdown();
    mServices.clear();
    qmtest::LeakCheckedTest::TearDown();
  }

 private:
  std::vector<nsCOMPtr<nsIPCService>> mServices;
};

TEST_F(IPCServiceTest, InitOpensTheSharedConsoleAndShutdownEndsIt) {
  nsCOMPtr<nsIPCService> service = new nsIPCService();
  nsCOMPtr<nsIPipeConsole> console;
  EXPECT_EQ(NS_ERROR_FAILURE, service->GetConsole(getter_AddRefs(console)));
  EXPECT_EQ(NS_OK, service->Init());
  EXPECT_EQ(NS_OK, service->Init());
  ASSERT_EQ(NS_OK, service->GetConsole(getter_AddRefs(console)));
  EXPECT_EQ(NS_ERROR_FAILURE, service->GetConsole(nullptr));

  // 500 rows of 80 columns, not joinable, with a pipe for children.
  PRBool joinable = PR_TRUE;
  EXPECT_EQ(NS_OK, console->GetJoinable(&joinable));
  EXPECT_FALSE(joinable);
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(NS_OK, console->GetFileDesc(&fd));
  std::string line(100, 'y');
  for (int i = 0; i < 600; ++i) console->Write((line + "\n").c_str());
  char* text = nullptr;
  ASSERT_EQ(NS_OK, console->GetData(&text));
  std::string data = TakeString(text);
  // Each line wraps into 80 and 20 bytes; the last 500 lines stay.
  EXPECT_EQ(250u * (81 + 21), data.size());

  EXPECT_EQ(NS_OK, service->Shutdown());
  nsCOMPtr<nsIPipeConsole> after;
  EXPECT_EQ(NS_ERROR_FAILURE, service->GetConsole(getter_AddRefs(after)));
  EXPECT_EQ(NS_ERROR_FAILURE, console->GetFileDesc(&fd));
  EXPECT_EQ(NS_OK, service->Shutdown());
}

TEST_F(IPCServiceTest, ShutsDownOnXpcomShutdownOnly) {
  nsCOMPtr<nsIPCService> service = MakeService();
  nsCOMPtr<nsIPipeConsole> console;
  EXPECT_EQ(NS_OK, service->Observe(nullptr, "some-other-topic", nullptr));
  EXPECT_EQ(NS_OK, service->GetConsole(getter_AddRefs(console)));

  // Through the observer service, as the platform's shutdown notifies it.
  nsCOMPtr<nsIObserverService> observers = do_GetService(NS_OBSERVERSERVICE_CONTRACTID);
  ASSERT_TRUE(observers);
  EXPECT_EQ(NS_OK, observers->NotifyObservers(nullptr, "xpcom-shutdown-not", nullptr));
  EXPECT_EQ(NS_OK, service->GetConsole(getter_AddRefs(console)));
  EXPECT_EQ(NS_OK, observers->NotifyObservers(nullptr, NS_XPCOM_SHUTDOWN_OBSERVER_ID, nullptr));
  EXPECT_EQ(NS_ERROR_FAILURE, service->GetConsole(getter_AddRefs(console)));
  // It has unregistered itself: the observer service no longer holds it.
  EXPECT_EQ(NS_ERROR_FAILURE, observers->RemoveObserver(service, NS_XPCOM_SHUTDOWN_OBSERVER_ID));
}

TEST_F(IPCServiceTest, Version) {
  nsCOMPtr<nsIPCService> service = MakeService();
  char* version = nullptr;
  EXPECT_EQ(NS_OK, service->GetVersion(&version));
  EXPECT_EQ("1.0.2.0", TakeString(version));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, service->GetVersion(nullptr));
}

TEST_F(IPCServiceTest, RandomHexDigits) {
  nsCOMPtr<nsIPCService> service = MakeService();
  char* hex = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, service->GetRandomHex(0, &hex));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, service->GetRandomHex(4, nullptr));
  for (PRUint32 digits : {1u, 2u, 7u, 8u, 33u}) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(NS_OK, service->GetRandomHex(digits, &hex));
      std::string s = TakeString(hex);
      EXPECT_EQ(digits, s.size()) << s;
      EXPECT_TRUE(IsLowerHex(s)) << s;
      seen.insert(s);
    }
    // Twenty draws of 8 or more digits that repeat would mean the source is not random.
    if (digits >= 8) {
      EXPECT_EQ(20u, seen.size());
    }
  }
}

TEST_F(IPCServiceTest, RandomTimeCarriesTheClock) {
  nsCOMPtr<nsIPCService> service = MakeService();
  EXPECT_EQ(NS_ERROR_NULL_POINTER, service->GetRandomTime(nullptr));
  PRUint32 value = 0;
  EXPECT_EQ(NS_OK, service->GetRandomTime(&value));
  PRExplodedTime now;
  PR_ExplodeTime(PR_Now(), PR_LocalTimeParameters, &now);
  // The top bits are the seconds and microseconds of the minute, shifted by 12 bits.
  PRUint32 microsOfMinute = (value >> 12);
  PRUint32 nowMicros = ((PRUint32)now.tm_sec * 1000000u + (PRUint32)now.tm_usec) & 0xFFFFFu;
  // (The minute may have turned over in between.)
  bool close = ((nowMicros - microsOfMinute) & 0xFFFFFu) < 1000000u ||
               ((nowMicros + 60000000u - microsOfMinute) & 0xFFFFFu) < 1000000u;
  EXPECT_TRUE(close) << value;
}

TEST_F(IPCServiceTest, CookieIsFixedForTheServicesLife) {
  nsCOMPtr<nsIPCService> service = MakeService();
  EXPECT_EQ(NS_ERROR_NULL_POINTER, service->GetCookie(nullptr));
  char* cookie = nullptr;
  ASSERT_EQ(NS_OK, service->GetCookie(&cookie));
  std::string first = TakeString(cookie);
  EXPECT_EQ(8u, first.size());
  EXPECT_TRUE(IsLowerHex(first)) << first;
  ASSERT_EQ(NS_OK, service->GetCookie(&cookie));
  EXPECT_EQ(first, TakeString(cookie));
  EXPECT_EQ(NS_OK, service->Shutdown());
  ASSERT_EQ(NS_OK, service->GetCookie(&cookie));
  EXPECT_EQ(first, TakeString(cookie));
  // Another service draws another cookie (equal ones would mean a guessable source).
  std::set<std::string> cookies{first};
  for (int i = 0; i < 10; ++i) {
    nsCOMPtr<nsIPCService> other = MakeService();
    ASSERT_EQ(NS_OK, other->GetCookie(&cookie));
    cookies.insert(TakeString(cookie));
    other->Shutdown();
  }
  EXPECT_EQ(11u, cookies.size());
}

// With every trace of the service switched on, neither the cookie nor random digits show.
TEST(IPCServiceLog, NoTraceShowsTheCookieOrRandomValues) {
  qmtest::RegisterLibraryModule();
  qmtest::ScratchDir scratch;
  std::string logPath = scratch.File("service.log");
  ASSERT_TRUE(PR_SetLogFile(logPath.c_str()));
  PRLogModuleInfo* module = qmGetLogModule("nsIPCService");
  PRLogModuleLevel saved = module->level;
  qmtest::ResourceSnapshot before = qmtest::ResourceSnapshot::Take();
  module->level = PR_LOG_DEBUG;

  nsCOMPtr<nsIPCService> service = new nsIPCService();
  EXPECT_EQ(NS_OK, service->Init());
  char* cookie = nullptr;
  char* hex = nullptr;
  PRUint32 time = 0;
  ASSERT_EQ(NS_OK, service->GetCookie(&cookie));
  ASSERT_EQ(NS_OK, service->GetRandomHex(16, &hex));
  ASSERT_EQ(NS_OK, service->GetRandomTime(&time));
  service->Shutdown();
  service = nullptr;
  // The console's reader logs too: it must be gone before the level is put back.
  EXPECT_EQ("", qmtest::WaitForBaseline(before));
  PR_LogFlush();
  module->level = saved;

  std::string log = qmtest::ScratchDir::Read(logPath);
  EXPECT_NE(std::string::npos, log.find("nsIPCService::GetRandomHex: 16")) << log;
  std::string cookieText = TakeString(cookie), hexText = TakeString(hex);
  EXPECT_EQ(std::string::npos, log.find(cookieText)) << log;
  EXPECT_EQ(std::string::npos, log.find(hexText)) << log;
  EXPECT_EQ(std::string::npos, log.find(std::to_string(time))) << log;
}

// The process-wide service and its console stay until the platform stops, so this runs
// outside the leak-checked fixture, after it.
TEST(IPCServiceProcessWide, MadeOnceAsAServiceWithItsConsole) {
  qmtest::RegisterLibraryModule();
  nsCOMPtr<nsIIPCService> first = do_GetService(NS_IPCSERVICE_CONTRACTID);
  nsCOMPtr<nsIIPCService> second = do_GetService(NS_IPCSERVICE_CONTRACTID);
  ASSERT_TRUE(first);
  EXPECT_EQ(first.get(), second.get());
  nsCOMPtr<nsIPipeConsole> console;
  EXPECT_EQ(NS_OK, first->GetConsole(getter_AddRefs(console)));
  nsCOMPtr<nsIObserver> observer = do_QueryInterface(first.get());
  EXPECT_TRUE(observer);
}

}  // namespace
