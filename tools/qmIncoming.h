// What the verify, decrypt and show commands share: the message window whose header sink
// hears the result, a recording front on the crypto engine (which tells why no result
// came: the program never started, or the message's structure stopped the library before
// the engine's finish call; and what each job's status lines said), the file: URI of a
// message, and the result's words. Main thread, with the platform started and the
// library, the host's components and the engine registered (qmSetUpCrypto).
#ifndef QUILMIME_TOOLS_QMINCOMING_H
#define QUILMIME_TOOLS_QMINCOMING_H

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/qeStatus.h"
#include "host/qhCryptoResultSink.h"
#include "nsCOMPtr.h"
#include "nsIMsgWindow.h"
#include "tools/qmCommands.h"

// The arguments of verify, decrypt and show: "--gnupghome DIR" (or "--gnupghome=DIR"),
// the flags the command takes (null: none) and one MESSAGE path ("-": standard input).
// False after printing usage to standard error.
struct qmIncomingFlags {
  bool* verbose = nullptr;  // "--verbose"
  bool* json = nullptr;     // "--json"
};
bool qmParseIncomingArgs(const qmArgs& args, const char* usage, std::string* gnupgHome, std::string* path,
                         const qmIncomingFlags& flags = qmIncomingFlags());

// The engine's calls of one command, as the front saw them.
struct qmEngineCalls {
  int starts = 0;          // start calls
  int startFailures = 0;   // start calls that gave no program
  std::string startError;  // the engine's words for the last of those
  int finishes = 0;        // finish calls
  int finishFailures = 0;  // finish calls that failed outright
  std::string finishError;
  // What the status lines of each decrypt-and-verify job said, one per finish call in
  // their order (an empty report when its lines could not be read): the signing key's
  // fingerprint and the like, which the engine's result texts leave out.
  std::vector<qeStatusReport> reports;
};

// Puts the front before the crypto engine registered now, so that every later lookup of
// the engine gets it. False with a message printed.
bool qmWatchEngine(qmEngineCalls* calls);

// A message window (prompter and header sink) whose sink's security information collects
// the crypto results.
struct qmResultWindow {
  nsCOMPtr<nsIMsgWindow> window;
  nsCOMPtr<qhCryptoResultSink> sink;
};
// False with a message printed.
bool qmMakeResultWindow(qmResultWindow* made);

// The file: URI spec of path (made absolute; a copy's path stays as it is). False with a message printed.
bool qmFileUriSpec(const std::string& path, std::string* spec);

// The top-level Content-Type of the message in path, for a message saying what it is
// ("multipart/mixed; protocol ..." as written, or "text/plain" when it has none).
std::string qmDescribeContentType(const std::string& path);

// The texts that are not empty, as UTF-8, joined by "; ", on one line.
std::string qmJoinTexts(std::initializer_list<const nsString*> texts);
// A failed result's error text to standard error, one "quilmime: " line per line.
void qmPrintError(const qhCryptoResultSink::Result& result);

#endif
