// qm-test-child: the child program that the process and transport tests start. It runs a
// sequence of modes given on its command line, separated by "--", in order, then exits 0:
//
//   qm-test-child write 10 -- stderr 'oops\n' -- exit 3
//
// Modes (TEXT arguments understand the escapes \n \r \t \0 \\ and \xNN):
//   echo                    copy standard input to standard output until end of input,
//                           each piece written as soon as it is read (no buffering)
//   drain                   read standard input until its end and discard it
//   count                   read standard input until its end, print "<bytes>\n"
//   until TEXT              read standard input line by line until a line equal to TEXT
//                           (without its newline) or the end of input
//   write N [BYTE]          write N bytes to standard output: BYTE (one character) each, or
//                           by default the pattern byte i % 251 at position i
//   ewrite N [BYTE]         the same bytes to standard error
//   stdout TEXT             write TEXT to standard output (no newline added)
//   stderr TEXT             write TEXT to standard error (no newline added)
//   interleave N            N times: "out <i>\n" to standard output, then "err <i>\n" to
//                           standard error, each written at once
//   args [ARG]...           print every following argument on a line of its own as
//                           "[ARG]\n", escaped (see below); takes the rest of the command line
//   env                     print every environment entry as "[NAME=VALUE]\n", escaped
//   fds                     print "<fd> <target>\n" for every open descriptor but the one
//                           used to list them, in ascending order (not on Windows)
//   handle HEX              Windows: print "open\n" when the handle value HEX is a handle of
//                           this process, else "closed\n"
//   cwd                     print the working directory and a newline
//   pid                     print the process id and a newline
//   sleep MS                sleep MS milliseconds
//   exit CODE               exit at once with CODE
//   kill SIG                raise signal SIG; if the process survives, exit with 99
//   close-stdin             close standard input
//   close-stdout            close standard output
//   close-stderr            close standard error
//   close-stdout-and-sleep [MS]   close standard output, then sleep MS (default 30000) ms
//   ignore-stdin            never read standard input, wait until killed
//
// Escaped output: a backslash is written as "\\", a newline as "\n", and every other byte
// outside printable ASCII as "\xNN", so an empty argument shows as "[]".
// Usage errors exit with 2 and a message on standard error. Writes that fail (a reader that
// has gone) end the program with 3; the default SIGPIPE disposition applies first.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dirent.h>
#endif

#include <algorithm>
#include <string>
#include <vector>

#ifdef _WIN32
namespace {
// The arguments and the environment as UTF-8, from their UTF-16 originals (main's own
// would be in the ANSI code page).
std::vector<std::string> gUtf8Strings;
std::vector<char*> gEnvironment;

std::string Utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? static_cast<size_t>(size) : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(strlen(out.c_str()));
  return out;
}
}  // namespace
#undef environ
#define environ (gEnvironment.data())
#else
extern char** environ;
#endif

namespace {

[[noreturn]] void Usage(const std::string& message) {
  std::string text = "qm-test-child: " + message + "\n";
  ssize_t ignored = write(2, text.data(), text.size());
  (void)ignored;
  _exit(2);
}

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) _exit(3);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

void WriteAll(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

ssize_t ReadSome(int fd, char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

long Number(const char* text, const char* what) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 0);
  if (errno != 0 || end == text || *end != '\0') Usage(std::string("bad ") + what + ": " + text);
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    if (*p != '\\' || p[1] == '\0') {
      out += *p;
      continue;
    }
    ++p;
    switch (*p) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case '0': out += '\0'; break;
      case '\\': out += '\\'; break;
      case 'x':
        if (HexDigit(p[1]) >= 0 && HexDigit(p[2]) >= 0) {
          out += static_cast<char>(HexDigit(p[1]) * 16 + HexDigit(p[2]));
          p += 2;
          break;
        }
        out += "\\x";
        break;
      default:
        out += '\\';
        out += *p;
    }
  }
  return out;
}

std::string Escape(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
    if (*p == '\\') {
      out += "\\\\";
    } else if (*p == '\n') {
      out += "\\n";
    } else if (*p < 0x20 || *p >= 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", *p);
      out += hex;
    } else {
      out += static_cast<char>(*p);
    }
  }
  return out;
}

void SleepMs(long ms) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(ms));
  return;
#endif
  struct timespec rest = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

void Echo() {
  char buffer[65536];
  ssize_t n;
  while ((n = ReadSome(0, buffer, sizeof buffer)) > 0) WriteAll(1, buffer, static_cast<size_t>(n));
}

long long Drain() {
  char buffer[65536];
  long long total = 0;
  ssize_t n;
  while ((n = ReadSome(0, buffer, sizeof buffer)) > 0) total += n;
  return total;
}

// Reads one byte at a time so that nothing after the matching line is consumed.
void Until(const std::string& wanted) {
  std::string line;
  char c;
  while (ReadSome(0, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line == wanted) return;
    line.clear();
  }
}

void WriteBytes(int fd, long count, const char* byte) {
  std::string chunk;
  chunk.reserve(65536);
  for (long i = 0; i < count; ++i) {
    chunk += byte ? byte[0] : static_cast<char>(i % 251);
    if (chunk.size() == 65536) {
      WriteAll(fd, chunk);
      chunk.clear();
    }
  }
  WriteAll(fd, chunk);
}

#ifdef _WIN32
void ListFds() { Usage("fds is not available on Windows"); }

void ReportHandle(const char* text) {
  char* end = nullptr;
  unsigned long long value = strtoull(text, &end, 16);
  if (!*text || *end) Usage(std::string("bad handle: ") + text);
  DWORD flags = 0;
  HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
  WriteAll(1, GetHandleInformation(handle, &flags) ? "open\n" : "closed\n");
}
#else
void ListFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) Usage("cannot list /proc/self/fd");
  std::vector<int> fds;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    int fd = atoi(entry->d_name);
    if (fd != dirfd(dir)) fds.push_back(fd);
  }
  std::sort(fds.begin(), fds.end());
  std::string out;
  for (int fd : fds) {
    char path[64], target[4096];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(path, target, sizeof target - 1);
    target[n > 0 ? n : 0] = '\0';
    out += std::to_string(fd) + " " + Escape(target) + "\n";
  }
  closedir(dir);
  WriteAll(1, out);
}
#endif

// Runs the mode at argv[index] with the arguments up to end.
void RunMode(char** argv, int index, int end) {
  const std::string mode = argv[index];
  const int argc = end - index - 1;
  char** args = argv + index + 1;
  auto need = [&](int count) {
    if (argc < count) Usage("mode " + mode + " needs " + std::to_string(count) + " argument(s)");
  };
  if (mode == "echo") {
    Echo();
  } else if (mode == "drain") {
    Drain();
  } else if (mode == "count") {
    WriteAll(1, std::to_string(Drain()) + "\n");
  } else if (mode == "until") {
    need(1);
    Until(Unescape(args[0]));
  } else if (mode == "write" || mode == "ewrite") {
    need(1);
    const char* byte = argc >= 2 ? args[1] : nullptr;
    if (byte && strlen(byte) != 1) Usage(mode + ": BYTE must be one character: " + byte);
    WriteBytes(mode == "write" ? 1 : 2, Number(args[0], "count"), byte);
  } else if (mode == "stdout" || mode == "stderr") {
    need(1);
    WriteAll(mode == "stdout" ? 1 : 2, Unescape(args[0]));
  } else if (mode == "interleave") {
    need(1);
    long count = Number(args[0], "count");
    for (long i = 0; i < count; ++i) {
      WriteAll(1, "out " + std::to_string(i) + "\n");
      WriteAll(2, "err " + std::to_string(i) + "\n");
    }
  } else if (mode == "args") {
    std::string out;
    for (int i = 0; i < argc; ++i) out += "[" + Escape(args[i]) + "]\n";
    WriteAll(1, out);
  } else if (mode == "env") {
    std::string out;
    for (char** entry = environ; entry && *entry; ++entry) out += "[" + Escape(*entry) + "]\n";
    WriteAll(1, out);
  } else if (mode == "fds") {
    ListFds();
#ifdef _WIN32
  } else if (mode == "handle") {
    need(1);
    ReportHandle(args[0]);
  } else if (mode == "cwd") {
    wchar_t buffer[4096];
    if (!GetCurrentDirectoryW(4096, buffer)) Usage("GetCurrentDirectory failed");
    WriteAll(1, Utf8(buffer) + "\n");
  } else if (mode == "pid") {
    WriteAll(1, std::to_string(GetCurrentProcessId()) + "\n");
#else
  } else if (mode == "cwd") {
    char buffer[4096];
    if (!getcwd(buffer, sizeof buffer)) Usage("getcwd failed");
    WriteAll(1, std::string(buffer) + "\n");
  } else if (mode == "pid") {
    WriteAll(1, std::to_string(getpid()) + "\n");
#endif
  } else if (mode == "sleep") {
    need(1);
    SleepMs(Number(args[0], "milliseconds"));
  } else if (mode == "exit") {
    need(1);
    _exit(static_cast<int>(Number(args[0], "exit code")));
  } else if (mode == "kill") {
    need(1);
#ifndef _WIN32
    raise(static_cast<int>(Number(args[0], "signal")));
#endif
    _exit(99);
  } else if (mode == "close-stdin" || mode == "close-stdout" || mode == "close-stderr") {
    close(mode == "close-stdin" ? 0 : mode == "close-stdout" ? 1 : 2);
  } else if (mode == "close-stdout-and-sleep") {
    close(1);
    SleepMs(argc >= 1 ? Number(args[0], "milliseconds") : 30000);
  } else if (mode == "ignore-stdin") {
#ifdef _WIN32
    for (;;) Sleep(INFINITE);
#else
    for (;;) pause();
#endif
  } else {
    Usage("unknown mode: " + mode);
  }
}

}  // namespace

#ifdef _WIN32
int RunModes(int argc, char** argv);

int wmain(int argc, wchar_t** wargv) {
  // Bytes in and out unchanged: no newline translation on the standard descriptors.
  for (int fd = 0; fd < 3; ++fd) _setmode(fd, _O_BINARY);
  for (int i = 0; i < argc; ++i) gUtf8Strings.push_back(Utf8(wargv[i]));
  if (wchar_t* block = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) gUtf8Strings.push_back(Utf8(entry));
    FreeEnvironmentStringsW(block);
  }
  // Pointers are taken once every string is in place.
  std::vector<char*> argv;
  for (int i = 0; i < argc; ++i) argv.push_back(&gUtf8Strings[static_cast<size_t>(i)][0]);
  argv.push_back(nullptr);
  for (size_t i = static_cast<size_t>(argc); i < gUtf8Strings.size(); ++i) gEnvironment.push_back(&gUtf8Strings[i][0]);
  gEnvironment.push_back(nullptr);
  return RunModes(argc, argv.data());
}

int RunModes(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  int index = 1;
  while (index < argc) {
    // "args" takes the rest of the line, "--" included.
    int end = index + 1;
    if (std::string(argv[index]) == "args") {
      end = argc;
    } else {
      while (end < argc && std::string(argv[end]) != "--") ++end;
    }
    RunMode(argv, index, end);
    index = end < argc ? end + 1 : end;
  }
  return 0;
}
