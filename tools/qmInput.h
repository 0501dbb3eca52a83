// How the commands that read a message take it in: a regular file is read where it lies;
// "-", a pipe, /dev/stdin or any other file that cannot be read twice is copied once into
// an unnamed temporary file, so that the library can open it by a file: URI like any
// other. Also the command's hold on its standard error while the library's classes trace
// into it. Main thread.
#ifndef QUILMIME_TOOLS_QMINPUT_H
#define QUILMIME_TOOLS_QMINPUT_H

#include <cstdio>
#include <string>

class qmMessageInput {
 public:
  qmMessageInput() = default;
  ~qmMessageInput();
  qmMessageInput(const qmMessageInput&) = delete;
  qmMessageInput& operator=(const qmMessageInput&) = delete;

  // Takes MESSAGE as given on the command line. False with a message printed.
  bool Open(const std::string& argument);
  // A path that opens the message, as often as needed; absolute for a copy.
  const std::string& Path() const { return mPath; }
  // The message's name in the command's messages ("standard input" for "-").
  const std::string& Name() const { return mName; }

 private:
  int mCopy = -1;  // the unnamed copy, when one was made
  std::string mPath, mName;
};

// Says that the message called name (a path, or "standard input") is empty: bad input
// for every command that reads one.
void qmSayEmpty(const std::string& name);

// While it lives (quiet true), what is written through the C library's stderr stream goes
// nowhere, so that the library's classes, which trace every hook there, stay out of the
// user's way; the stream is put back when it ends. Descriptor 2 itself is left alone:
// what the command writes there directly (the message of an early end, out of memory or
// on a signal) still reaches the user.
class qmQuietStderr {
 public:
  explicit qmQuietStderr(bool quiet);
  ~qmQuietStderr();
  qmQuietStderr(const qmQuietStderr&) = delete;
  qmQuietStderr& operator=(const qmQuietStderr&) = delete;

 private:
  FILE* mSaved = nullptr;
};

#endif
