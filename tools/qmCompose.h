// The command's composer: takes a whole message apart, prepares its body entity for the
// form asked for, drives the library's compose hook (reached through the component
// manager) as a mail application's composer does, and prints the new message only when
// every step succeeded. Main thread, with the platform started and libquilmime.so loaded.
#ifndef QUILMIME_TOOLS_QMCOMPOSE_H
#define QUILMIME_TOOLS_QMCOMPOSE_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "tools/qmCommands.h"
#include "tools/qmEntity.h"

struct qmComposeJob {
  bool sign = false;
  bool encrypt = false;
  bool inlineForm = false;  // a text/plain body signed or encrypted inline
  std::string from;         // signing key; empty: the message's From address
  std::string to;           // recipients, separated by commas
  std::string hash = "sha256";
};

// Reads MESSAGE (a path, or standard input for "" and "-"); false with a message
// printed when it cannot be read.
bool qmReadMessage(const std::string& path, std::string* text);

// Applies "--gnupghome DIR" (the engine's home directory for every job) and registers the
// host's components and the crypto engine. False with a message printed.
bool qmSetUpCrypto(const std::string& gnupgHome);

// Where a message is read from, in pieces: read gives up to size bytes, 0 at the end, -1
// on a read error; name says what it is in messages ("standard input", a path).
struct qmMessageSource {
  std::function<long(char* buffer, size_t size)> read;
  std::string name;
  PRUint64 size = 0;  // the size expected (a regular file's), 0 when not known
};
// The message in path ("" or "-": standard input), opened; false with a message printed.
// The file is closed when the last copy of the source goes.
bool qmOpenMessage(const std::string& path, qmMessageSource* source);

// Runs the job over the message as source gives it, reading it once and holding none of
// it whole; the results and messages are those of qmComposeMessage.
int qmComposeMessageFrom(const qmMessageSource& source, qmComposeJob job);

// Runs the job over messageText; on success writes the whole new message to standard
// output and returns 0. 1 when the signing or encryption failed (the reason printed),
// 2 for a message that cannot be taken apart.
int qmComposeMessage(std::string_view messageText, qmComposeJob job);

#endif
