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

// Every option that takes a value is given as "NAME VALUE" or "NAME=VALUE". True when
// args[*i] is option name (such as "--from"): then *value holds its value and *i is on the
// last word used; with no value (the last word, or an empty "NAME="), *missing names the
// option instead and *value is left alone.
bool qmOptionValue(const qmArgs& args, size_t* i, const char* name, std::string* value, std::string* missing);

// Flushes standard output; false, after saying why (the system's reason), when any of the
// command's output could not be written.
bool qmFlushOutput();

// Says that option name needs a value; returns the exit status for bad usage.
int qmMissingValue(const std::string& name);

#endif
