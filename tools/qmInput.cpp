// Reading a message from a file, standard input or a pipe (see qmInput.h).
#include "tools/qmInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The directory for the unnamed copy: TMPDIR, else /tmp.
const char* TemporaryDirectory() {
  const char* dir = getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= (size_t)n;
  }
  return true;
}

}  // namespace

qmMessageInput::~qmMessageInput() {
  if (mCopy >= 0) close(mCopy);
}

bool qmMessageInput::Open(const std::string& argument) {
  bool useStdin = argument.empty() || argument == "-";
  mName = useStdin ? "standard input" : argument;
  int source = useStdin ? STDIN_FILENO : open(argument.c_str(), O_RDONLY | O_CLOEXEC);
  if (source < 0) {
    fprintf(stderr, "quilmime: cannot open %s: %s\n", mName.c_str(), strerror(errno));
    return false;
  }
  struct stat info;
  if (fstat(source, &info) == 0 && S_ISREG(info.st_mode) && !useStdin) {
    close(source);
    if (info.st_size == 0) {
      qmSayEmpty(mName);
      return false;
    }
    mPath = argument;
    return true;
  }
  // Read once, kept in a file that has no name (gone with the process, whatever happens).
  mCopy = open(TemporaryDirectory(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (mCopy < 0) {
    fprintf(stderr, "quilmime: cannot make a temporary file in %s: %s\n", TemporaryDirectory(), strerror(errno));
    if (!useStdin) close(source);
    return false;
  }
  char buffer[65536];
  bool ok = true;
  size_t total = 0;
  for (;;) {
    ssize_t n = read(source, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      fprintf(stderr, "quilmime: cannot read %s: %s\n", mName.c_str(), strerror(errno));
      ok = false;
      break;
    }
    if (n == 0) break;
    total += (size_t)n;
    if (!WriteAll(mCopy, buffer, (size_t)n)) {
      fprintf(stderr, "quilmime: cannot write the temporary copy of %s: %s\n", mName.c_str(), strerror(errno));
      ok = false;
      break;
    }
  }
  if (!useStdin) close(source);
  if (!ok) return false;
  if (total == 0) {
    qmSayEmpty(mName);
    return false;
  }
  mPath = "/proc/self/fd/" + std::to_string(mCopy);
  return true;
}

void qmSayEmpty(const std::string& name) {
  fprintf(stderr, "quilmime: %s is empty: there is no message to work on\n", name.c_str());
}

qmQuietStderr::qmQuietStderr(bool quiet) {
  if (!quiet) return;
  FILE* sink = fopen("/dev/null", "we");
  if (!sink) return;
  fflush(stderr);
  // The C library lets a program point its standard streams elsewhere; the library's
  // classes write through this same variable.
  mSaved = stderr;
  stderr = sink;
}

qmQuietStderr::~qmQuietStderr() {
  if (!mSaved) return;
  FILE* sink = stderr;
  stderr = mSaved;
  fclose(sink);
}
