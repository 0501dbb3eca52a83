// Shared test support: every suite's main starts the platform on the main thread and stops
// it at the end; helpers for the paths of built programs and for leak checks.
#ifndef QUILMIME_TESTS_SUPPORT_QMTEST_H
#define QUILMIME_TESTS_SUPPORT_QMTEST_H

#include <string>

namespace qmtest {

// Path of a program built into the build tree's bin/ folder.
std::string BinPath(const char* name);
// Path of a library built into the build tree's lib/ folder.
std::string LibPath(const char* name);

}  // namespace qmtest

#endif
