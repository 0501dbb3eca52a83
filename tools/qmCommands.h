// The quilmime command's subcommands. Each takes the arguments after its name and returns
// the process exit code: 0 success, 1 a failed check, 2 bad usage or broken input. (An
// early end, out of memory or on a signal, exits from qmEnding.h instead.)
#ifndef QUILMIME_TOOLS_QMCOMMANDS_H
#define QUILMIME_TOOLS_QMCOMMANDS_H

#include <string>
#include <vector>

typedef std::vector<std::string> qmArgs;

// Loads libquilmime.so through the component manager (once); false after printing why.
bool qmLoadLibrary();

int qmCommandComponents(const qmArgs& args);
int qmCommandEnv(const qmArgs& args);
int qmCommandRun(const qmArgs& args);
int qmCommandSign(const qmArgs& args);
int qmCommandEncrypt(const qmArgs& args);
int qmCommandVerify(const qmArgs& args);
int qmCommandDecrypt(const qmArgs& args);
int qmCommandShow(const qmArgs& args);
int qmCommandDemo(const qmArgs& args);
int qmCommandVersion(const qmArgs& args);

// What stands in the way of the temporary files a job may need: the last failure to make
// or write one (its path and the system's error), else what is wrong with the temporary
// directory itself; empty when nothing is known to be wrong.
std::string qmTemporaryFileTrouble();

// True (after printing usage to stdout) when args asks for help.
bool qmWantsHelp(const qmArgs& args, const char* usage);

#endif
