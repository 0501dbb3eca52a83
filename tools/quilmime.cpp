// The quilmime command-line host: starts the platform, loads libquilmime.so through the
// component manager and runs one subcommand on the main thread.
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include <prlog.h>

#include "compat/nsFilePath.h"
#include "compat/nsSystemDirectory.h"
#include "nsXPCOM.h"
#include "tools/qmCommands.h"
#include "tools/qmEnding.h"

namespace {

const char kUsage[] =
    "usage: quilmime COMMAND [ARGS...]\n"
    "\n"
    "commands:\n"
    "  components          list the library's registered components\n"
    "  env NAME            print an environment variable through the process-information component\n"
    "  run -- PROGRAM ...  run a program through the IPC service, passing on its output and exit status\n"
    "  sign [MESSAGE]      sign a message (multipart/signed, or inline)\n"
    "  encrypt [MESSAGE]   encrypt a message (multipart/encrypted, or inline), signed too if asked\n"
    "  verify MESSAGE      check the signature of an OpenPGP/MIME signed message\n"
    "  decrypt MESSAGE     decrypt an OpenPGP/MIME encrypted message\n"
    "  show MESSAGE        show a message as a reader should see it, with one verdict for it\n"
    "  version             print the library's version (also --version)\n"
    "  demo                two keys in a throwaway GnuPG home; sign, verify, encrypt, decrypt\n"
    "\n"
    "Run 'quilmime COMMAND --help' for a command's own options. An option that takes a\n"
    "value takes it as the next word or after '=' (--from ADDR, --from=ADDR).\n"
    "\n"
#ifdef _WIN32
    "On Windows only components, env and run are available so far.\n"
    "\n"
    "Every command exits with 2 when its memory runs out, with 130 when Ctrl+C or Ctrl+Break\n"
    "stops it and with 129 when its console is closed; either way its children are ended and\n"
    "its temporary files removed first.\n";
#else
    "Every command exits with 2 when its memory runs out, and with 128 + N when signal N\n"
    "(SIGTERM, SIGINT, SIGHUP) stops it; either way its children are ended and its\n"
    "temporary files removed first.\n";
#endif

struct Command {
  const char* name;
  int (*run)(const qmArgs& args);
};

#ifdef _WIN32
// The message commands need the test engine's and the composer's POSIX pieces, which the
// Windows build does not have yet.
int NotAvailable(const qmArgs&) { return 2; }
#define qmCommandSign NotAvailable
#define qmCommandEncrypt NotAvailable
#define qmCommandVerify NotAvailable
#define qmCommandDecrypt NotAvailable
#define qmCommandShow NotAvailable
#define qmCommandDemo NotAvailable
#endif

const Command kCommands[] = {
    {"components", qmCommandComponents},
    {"env", qmCommandEnv},
    {"run", qmCommandRun},
    {"sign", qmCommandSign},
    {"encrypt", qmCommandEncrypt},
    {"verify", qmCommandVerify},
    {"decrypt", qmCommandDecrypt},
    {"show", qmCommandShow},
    {"demo", qmCommandDemo},
    {"version", qmCommandVersion},
};

#ifdef _WIN32
std::string Utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
  out.resize(static_cast<size_t>(size) - 1);
  return out;
}

// The library sits beside the command, libquilmime.dll in the same folder
// (QUILMIME_LIBRARY overrides).
std::string LibraryPath() {
  const char* set = getenv("QUILMIME_LIBRARY");
  if (set && *set) return set;
  wchar_t exe[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH * 2);
  if (n == 0 || n >= MAX_PATH * 2) return "libquilmime.dll";
  exe[n] = 0;
  std::string dir = Utf8(exe);
  return dir.substr(0, dir.find_last_of("\\/") + 1) + "libquilmime.dll";
}

// The arguments as UTF-8, from the wide command line: the interfaces take UTF-8, and the
// narrow argv main gets is in the ANSI code page. Kept for the life of the process.
std::vector<std::string> WideArguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}
#else
// The library sits in ../lib beside bin/ in the build tree (QUILMIME_LIBRARY overrides).
std::string LibraryPath() {
  const char* set = getenv("QUILMIME_LIBRARY");
  if (set && *set) return set;
  char exe[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "libquilmime.so";
  exe[n] = 0;
  std::string dir(exe);
  dir = dir.substr(0, dir.rfind('/'));
  return dir.substr(0, dir.rfind('/')) + "/lib/libquilmime.so";
}
#endif

}  // namespace

bool qmWantsHelp(const qmArgs& args, const char* usage) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

std::string qmTemporaryFileTrouble() {
  nsCString path;
  int error = 0;
  PRBool creating = PR_FALSE;
  if (nsFileSpec::GetLastUniqueFileFailure(&path, &error, &creating)) {
    return std::string(creating ? "cannot make a temporary file in " : "cannot write the temporary file ") +
           path.get() + ": " + strerror(error);
  }
  nsSpecialSystemDirectory directory(nsSpecialSystemDirectory::OS_TemporaryDirectory);
  const char* where = directory.GetNativePathCString();
#ifdef _WIN32
  DWORD attributes = GetFileAttributesA(where);
  if (attributes == INVALID_FILE_ATTRIBUTES) error = ENOENT;
  else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) error = ENOTDIR;
  else if (attributes & FILE_ATTRIBUTE_READONLY) error = EACCES;
#else
  struct stat info;
  if (stat(where, &info) != 0) error = errno;
  else if (!S_ISDIR(info.st_mode)) error = ENOTDIR;
  else if (access(where, W_OK | X_OK) != 0) error = errno;
#endif
  if (!error) return std::string();
  return std::string("the temporary directory ") + where + " cannot be used: " + strerror(error);
}

bool qmLoadLibrary() {
  static int loaded = -1;
  if (loaded >= 0) return loaded == 1;
  std::string path = LibraryPath();
  nsresult rv = nsComponentManager::LoadModule(path.c_str());
  loaded = NS_SUCCEEDED(rv) ? 1 : 0;
  if (!loaded) fprintf(stderr, "quilmime: %s\n", nsComponentManager::LastLoadError());
  return loaded == 1;
}

int main(int argc, char** argv) {
#ifdef _WIN32
  // Output is passed on byte for byte, with no CR put before each LF.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  static std::vector<std::string> wideArgs = WideArguments();
  static std::vector<char*> utf8Argv;
  if ((int)wideArgs.size() == argc) {
    for (std::string& a : wideArgs) utf8Argv.push_back(&a[0]);
    utf8Argv.push_back(nullptr);
    argv = utf8Argv.data();
  }
#endif
  if (argc < 2 || !strcmp(argv[1], "--help") || !strcmp(argv[1], "-h") || !strcmp(argv[1], "help")) {
    fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const char* name = strcmp(argv[1], "--version") ? argv[1] : "version";
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (!strcmp(c.name, name)) command = &c;
  if (!command) {
    fprintf(stderr, "quilmime: unknown command '%s'\n%s", argv[1], kUsage);
    return 2;
  }
#ifdef _WIN32
  if (command->run == NotAvailable) {
    fprintf(stderr, "quilmime: '%s' is not available on this platform\n", argv[1]);
    return 2;
  }
#endif
  // Before any thread exists: the signals that end the command are taken by its watcher.
  if (!qmInstallEndings()) return 2;
  if (NS_FAILED(NS_InitXPCOM())) {
    fprintf(stderr, "quilmime: cannot start the component platform\n");
    return 2;
  }
  int code = 2;
  try {
    qmArgs args(argv + 2, argv + argc);
    code = command->run(args);
    // Whatever the command, output that was not written is a failure it did not see.
    if (!qmFlushOutput() && code == 0) code = 1;
  } catch (const std::bad_alloc&) {
    qmEndOutOfMemory();
  } catch (const std::exception& e) {
    fprintf(stderr, "quilmime: internal error: %s\n", e.what());
    qmEndNow(2);
  }
  NS_ShutdownXPCOM();
  qmClaimOrdinaryExit();
  fflush(stdout);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // The command and the platform have ended; all an ordinary exit would add is every
  // library's static destructors giving back memory that goes with the process anyway.
  // With the output and the log flushed, the process ends here. Sanitizer builds take
  // the ordinary way, so that their checks at exit still run.
  fflush(nullptr);
  PR_LogFlush();
  _exit(code);
#else
  return code;
#endif
}
