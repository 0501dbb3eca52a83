// The main of every suite: starts the platform, runs the tests, stops the platform.
#include <gtest/gtest.h>

#include "nsXPCOM.h"
#include "qmtest.h"

namespace qmtest {
std::string BinPath(const char* name) { return std::string(QM_TEST_BIN_DIR) + "/" + name; }
std::string LibPath(const char* name) { return std::string(QM_TEST_LIB_DIR) + "/" + name; }
}  // namespace qmtest

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (NS_FAILED(NS_InitXPCOM())) return 2;
  int result = RUN_ALL_TESTS();
  NS_ShutdownXPCOM();
  return result;
}
