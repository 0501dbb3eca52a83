// The IPC service: the shared console it opens and shuts down at "xpcom-shutdown", the
// version, random digits and the cookie (which no trace may show).
// test-labels: threaded
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <prlog.h>
#include <prrng.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/nsIPCService.h"
#include "mime/nsQuilMimeListener.h"
#include "nsIChannel.h"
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

TEST_F(IPCServiceTest, RandomHexRefusesAbsurdCounts) {
  nsCOMPtr<nsIPCService> service = MakeService();
  for (PRUint32 digits : {4294967295u, 4294967294u, (1u << 26) + 1}) {
    SCOPED_TRACE(digits);
    char* hex = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(NS_ERROR_INVALID_ARG, service->GetRandomHex(digits, &hex));
    EXPECT_EQ(nullptr, hex);
  }
  // A large count that is still sensible is served whole.
  char* hex = nullptr;
  ASSERT_EQ(NS_OK, service->GetRandomHex((1u << 20) + 1, &hex));
  std::string s = TakeString(hex);
  EXPECT_EQ((1u << 20) + 1, s.size());
  EXPECT_TRUE(IsLowerHex(s));
}

// ---------------------------------------------------------------------------------------
// Running out of memory: no C++ exception may leave a component's method. The calls run
// in a forked child whose address space is held close to what it already uses; the child
// reports each broken expectation as a line on a pipe (written without allocating), and
// says so when an exception escapes a call.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QM_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QM_TEST_SANITIZED 1
#endif
#endif

#ifndef QM_TEST_SANITIZED

class LimitedChild {
 public:
  explicit LimitedChild(int reportFd) : mFd(reportFd) {}
  // Reports name when rv is not one of the allowed results.
  void Expect(const char* name, nsresult rv, nsresult allowed, nsresult alsoAllowed) {
    if (rv == allowed || rv == alsoAllowed) return;
    char line[256];
    int n = snprintf(line, sizeof line, "%s: result %08x\n", name, (unsigned)rv);
    if (n > 0 && write(mFd, line, (size_t)n) < 0) _exit(4);
  }
  void Expect(const char* name, nsresult rv, nsresult allowed) { Expect(name, rv, allowed, allowed); }
  void ExpectTrue(const char* name, bool ok) {
    if (!ok) Expect(name, NS_ERROR_UNEXPECTED, NS_OK);
  }
  // Holds the address space to what the process uses now plus headroom bytes.
  static bool Limit(size_t headroom) {
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return false;
    unsigned long pages = 0;
    bool read = fscanf(statm, "%lu", &pages) == 1;
    fclose(statm);
    if (!read) return false;
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = pages * (rlim_t)sysconf(_SC_PAGESIZE) + headroom;
    return setrlimit(RLIMIT_AS, &limit) == 0;
  }

 private:
  int mFd;
};

// Takes every block of memory malloc still hands out (from 1 MiB down to 16 bytes), kept
// in a list threaded through the blocks themselves; Release gives them back.
class MemoryHog {
 public:
  MemoryHog() {
    for (size_t size = 1 << 20; size >= 16; size /= 2) {
      while (void* block = malloc(size)) {
        *static_cast<void**>(block) = mHead;
        mHead = block;
      }
    }
  }
  ~MemoryHog() {
    while (mHead) {
      void* next = *static_cast<void**>(mHead);
      free(mHead);
      mHead = next;
    }
  }

 private:
  void* mHead = nullptr;
};

// Runs body in a forked child under the address-space limit; returns what it reported,
// and how it ended when that was not a normal exit with status 0.
std::string RunUnderMemoryLimit(size_t headroom, void (*body)(LimitedChild&)) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return "fork failed";
  }
  if (pid == 0) {
    close(fds[0]);
    LimitedChild child(fds[1]);
    if (!LimitedChild::Limit(headroom)) _exit(5);
    try {
      body(child);
    } catch (...) {
      static const char kEscaped[] = "a C++ exception left a component's method\n";
      if (write(fds[1], kEscaped, sizeof kEscaped - 1) < 0) _exit(4);
      _exit(6);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  for (;;) {
    struct pollfd wait = {fds[0], POLLIN, 0};
    if (poll(&wait, 1, 60000) <= 0) {
      report += "no end within 60 s\n";
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, (size_t)n);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) report += "ended by signal " + std::to_string(WTERMSIG(status)) + "\n";
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    report += "exited with " + std::to_string(WEXITSTATUS(status)) + "\n";
  return report;
}

// The service made before the fork, for the child's calls.
nsIPCService* sLimitedService = nullptr;
#endif

TEST_F(IPCServiceTest, StringResultsUnderALowMemoryLimitFailCleanly) {
#ifdef QM_TEST_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than RLIMIT_AS lets a test give";
#else
  nsCOMPtr<nsIPCService> service = MakeService();
  sLimitedService = service;
  std::string report = RunUnderMemoryLimit(32 << 20, [](LimitedChild& child) {
    nsIPCService* service = sLimitedService;
    char* hex = reinterpret_cast<char*>(0x1);
    child.Expect("GetRandomHex(4294967295)", service->GetRandomHex(4294967295u, &hex), NS_ERROR_INVALID_ARG);
    child.Expect("GetRandomHex(4294967294)", service->GetRandomHex(4294967294u, &hex), NS_ERROR_INVALID_ARG);
    child.ExpectTrue("no digits handed out with a refusal", hex == nullptr);
    // Allowed, but more than the limit leaves room for.
    child.Expect("GetRandomHex(1 << 26)", service->GetRandomHex(1u << 26, &hex), NS_ERROR_OUT_OF_MEMORY);
    child.ExpectTrue("no digits handed out without memory", hex == nullptr);

    // A buffer whose limit is far above what memory holds: the write that cannot be kept
    // fails, and so does every later one (the data would have a hole).
    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    child.ExpectTrue("buffer made", buffer != nullptr);
    if (buffer) {
      buffer->Open(PR_INT32_MAX, PR_FALSE);
      static char block[1 << 20];
      nsresult rv = NS_OK;
      int written = 0;
      while (written < 256 && (rv = buffer->WriteBuf(block, sizeof block)) == NS_OK) ++written;
      child.Expect("WriteBuf beyond memory", rv, NS_ERROR_OUT_OF_MEMORY);
      child.Expect("WriteBuf after a lost write", buffer->WriteBuf("x", 1), NS_ERROR_OUT_OF_MEMORY);
      PRUint32 total = 0;
      buffer->GetTotalBytes(&total);
      child.ExpectTrue("every byte counted", total == (PRUint32)(written + 1) * sizeof block + 1);
      buffer->OnStopRequest(nullptr, nullptr, NS_OK);
      nsCOMPtr<nsIInputStream> stream;
      child.Expect("no stream of incomplete data", buffer->OpenInputStream(getter_AddRefs(stream)), NS_ERROR_FAILURE);
      buffer->Shutdown();
    }

    // Made while there is memory, used once there is none.
    nsCOMPtr<nsQuilMimeListener> mimeListener = new (std::nothrow) nsQuilMimeListener();
    nsCOMPtr<nsIIPCBuffer> body = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    // With nothing left to allocate at all, each call succeeds or says it is out of memory.
    MemoryHog hog;
    // A header block that must be held back grows a string of the MIME listener's.
    child.ExpectTrue("MIME listener made", mimeListener && body);
    if (mimeListener && body) {
      static char header[64 << 10];
      memset(header, 'x', sizeof header);
      memcpy(header, "X-Long: ", 8);
      child.Expect("MIME listener Init", mimeListener->Init(body, nullptr, sizeof header + 1, PR_TRUE, PR_FALSE, PR_FALSE),
                   NS_OK, NS_ERROR_OUT_OF_MEMORY);
      child.Expect("MIME listener Write", mimeListener->Write(header, sizeof header, nullptr, nullptr), NS_OK,
                   NS_ERROR_OUT_OF_MEMORY);
    }
    char* text = nullptr;
    child.Expect("GetVersion", service->GetVersion(&text), NS_OK, NS_ERROR_OUT_OF_MEMORY);
    if (text) nsMemory::Free(text);
    text = nullptr;
    child.Expect("GetCookie", service->GetCookie(&text), NS_OK, NS_ERROR_OUT_OF_MEMORY);
    if (text) nsMemory::Free(text);
    text = nullptr;
    child.Expect("GetRandomHex(64)", service->GetRandomHex(64, &text), NS_OK, NS_ERROR_OUT_OF_MEMORY);
    if (text) nsMemory::Free(text);
    nsCOMPtr<nsIChannel> channel;
    child.Expect("NewStringChannel",
                 service->NewStringChannel(nullptr, nsCString(), nsCString(), "some text served",
                                           getter_AddRefs(channel)),
                 NS_OK, NS_ERROR_OUT_OF_MEMORY);
  });
  sLimitedService = nullptr;
  EXPECT_EQ("", report);
#endif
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
