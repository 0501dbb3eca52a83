// The engine's interface methods when memory runs out: every allocation of the test's
// thread in turn is made to fail (this program replaces the global operator new), and
// each call must come back with a result code, NS_ERROR_OUT_OF_MEMORY or its usual one,
// never with an exception, and must hand out no transport on failure.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "engine/qeEngine.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "qmtest.h"

#include "qmfailingnew.h"

namespace {

class EngineOutOfMemoryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(NS_OK, nsComponentManager::LoadModule(qmtest::LibPath("libquilmime.so").c_str()))
        << nsComponentManager::LastLoadError();
    ASSERT_EQ(NS_OK, QE_RegisterEngine());
  }
  void SetUp() override {
    engine = do_GetService(NS_QUILPOST_CONTRACTID);
    ASSERT_TRUE(engine);
    // No program is ever started: the calls do only their own work with strings.
    QE_SetGpgProgram("/nonexistent/gpg");
  }
  void TearDown() override { QE_SetGpgProgram(nullptr); }

  // Runs call with the k-th allocation failing, for k = 0, 1, ... until a run no longer
  // reaches the failure; result checks each run's result code.
  template <class Call, class Check>
  static void EveryAllocationFails(Call call, Check check) {
    for (long k = 0;; ++k) {
      SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
      qmtest::tFailAllocationAt = k;
      nsresult rv = NS_OK;
      bool escaped = false;
      try {
        rv = call();
      } catch (...) {
        escaped = true;
      }
      bool reached = qmtest::tFailAllocationAt < 0;
      qmtest::tFailAllocationAt = -1;
      ASSERT_FALSE(escaped) << "an exception crossed the interface";
      check(rv, reached);
      if (!reached) return;
      ASSERT_LT(k, 10000) << "no end to the allocations";
    }
  }

  nsCOMPtr<nsIQuilpost> engine;
};

TEST_F(EngineOutOfMemoryTest, StartCallsGiveResultCodes) {
  for (bool decrypt : {true, false}) {
    SCOPED_TRACE(decrypt ? "StartDecryptVerify" : "StartSignEncrypt");
    nsCOMPtr<nsIStreamListener> noListener;
    EveryAllocationFails(
        [&]() -> nsresult {
          PRUnichar* error = nullptr;
          nsIPipeTransport* transport = nullptr;
          nsresult rv = decrypt ? engine->StartDecryptVerify(nullptr, nullptr, PR_FALSE, PR_FALSE, nullptr, PR_FALSE,
                                                             &error, &transport)
                                : engine->StartSignEncrypt(nullptr, nullptr, 0, nsCString("a@example.org"),
                                                           nsCString("b@example.org"), nsCString("sha256"), 0x83,
                                                           noListener, PR_TRUE, &error, &transport);
          EXPECT_EQ(nullptr, transport);
          if (transport) transport->Release();
          nsMemory::Free(error);
          return rv;
        },
        [&](nsresult rv, bool reached) {
          const nsresult usual = decrypt ? NS_ERROR_FILE_EXECUTION_FAILED : NS_ERROR_NULL_POINTER;
          if (reached) {
            EXPECT_TRUE(rv == NS_ERROR_OUT_OF_MEMORY || rv == usual) << std::hex << rv;
          } else {
            EXPECT_EQ(usual, rv);
          }
        });
  }
}

TEST_F(EngineOutOfMemoryTest, FinishCallsGiveResultCodesAndNoSuccess) {
  EveryAllocationFails(
      [&]() -> nsresult {
        PRUint32 flags = 0;
        PRInt32 exitCode = 0;
        PRUnichar *d1 = nullptr, *d2 = nullptr, *error = nullptr;
        nsresult rv =
            engine->FinishDecryptVerify(QP_DECRYPT_PGP_MIME, 0, nullptr, PR_FALSE, PR_FALSE, &flags, &d1, &d2, &error,
                                        &exitCode);
        EXPECT_NE(0, exitCode);
        nsMemory::Free(d1);
        nsMemory::Free(d2);
        nsMemory::Free(error);
        return rv;
      },
      [](nsresult rv, bool) { EXPECT_TRUE(rv == NS_ERROR_OUT_OF_MEMORY || rv == NS_ERROR_NULL_POINTER) << rv; });
}

}  // namespace
