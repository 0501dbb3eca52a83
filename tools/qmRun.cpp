// quilmime run: runs one program through the IPC service's ExecPipe, with its input from
// a file or standard input, and passes on its output bytes, its error text and its exit
// status. The library is reached through the component manager only.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCService.h"
#include "module/nsQuilContractIDs.h"
#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "tools/qmCommands.h"

extern char** environ;

namespace {

const char kUsage[] =
    "usage: quilmime run [--shell] [--input FILE] [--stderr] [--env NAME=VALUE]... -- PROGRAM [ARG]...\n"
    "Runs PROGRAM with its arguments through the library's IPC service and writes its output\n"
    "to standard output, byte for byte (at most 2,000,000 bytes).\n"
    "\n"
    "  --shell          run the words after -- as one command of /bin/sh -c (joined by spaces)\n"
    "  --input FILE     give the contents of FILE to the program as its standard input\n"
    "                   ('-': this command's standard input); without it the program's input\n"
    "                   is closed at once\n"
    "  --stderr         write the program's error text to standard error; without it the\n"
    "                   text is shown only when the program fails (exits other than 0)\n"
    "  --env NAME=VALUE set an environment variable for the program (repeatable); the rest of\n"
    "                   this command's environment is passed on too\n"
    "\n"
    "Exit status: the program's own; 128 + N when a signal N ended it (137 when it was\n"
    "killed); 127 when it cannot be started; 125 when the run itself failed or the program's\n"
    "exit status could not be collected; 2 for bad usage.\n";

const int kExitUsage = 2;
const int kExitRunFailed = 125;
const int kExitCannotStart = 127;
// The transport reports a child it had to kill, or that was killed, as 256.
const PRInt32 kKilledStatus = 256;

struct RunOptions {
  bool shell = false;
  bool showStderr = false;
  bool haveInput = false;
  std::string inputPath;
  std::vector<std::string> env;  // NAME=VALUE, in the order given
  std::vector<std::string> words;
};

int Usage(const char* problem) {
  fprintf(stderr, "quilmime run: %s\n%s", problem, kUsage);
  return kExitUsage;
}

// Options up to "--" (or the first word that is not an option); the rest is the program.
bool ParseOptions(const qmArgs& args, RunOptions& options, std::string& problem) {
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.empty() || a[0] != '-') break;
    if (a == "--shell") {
      options.shell = true;
    } else if (a == "--stderr") {
      options.showStderr = true;
    } else if (a == "--input" || a == "--env") {
      if (i + 1 >= args.size()) {
        problem = a + " needs a value";
        return false;
      }
      const std::string& value = args[++i];
      if (a == "--input") {
        options.haveInput = true;
        options.inputPath = value;
      } else {
        size_t equals = value.find('=');
        if (equals == std::string::npos || equals == 0) {
          problem = "--env takes NAME=VALUE, not '" + value + "'";
          return false;
        }
        options.env.push_back(value);
      }
    } else {
      problem = "unknown option '" + a + "'";
      return false;
    }
  }
  options.words.assign(args.begin() + (long)i, args.end());
  if (options.words.empty()) {
    problem = "no program given";
    return false;
  }
  return true;
}

bool ReadInput(const std::string& path, std::string& data) {
  FILE* file = path == "-" ? stdin : fopen(path.c_str(), "rb");
  if (!file) return false;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, file)) > 0) data.append(chunk, n);
  bool ok = !ferror(file);
  if (file != stdin) fclose(file);
  return ok;
}

// One word of a command line that the transport splits back into exactly this word: in
// single quotes, with a backslash before each backslash and quote (a backslash takes the
// next character as it is, also inside quotes).
std::string QuoteWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

std::string BuildCommand(const RunOptions& options) {
  std::string command;
  for (const std::string& word : options.words) {
    if (!command.empty()) command += ' ';
    command += options.shell ? word : QuoteWord(word);
  }
  return command;
}

// This process's environment with the --env settings put in (a later one wins).
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& settings) {
  std::vector<std::string> result;
  std::map<std::string, size_t> index;
  auto put = [&](const std::string& entry) {
    std::string name = entry.substr(0, entry.find('='));
    auto found = index.find(name);
    if (found != index.end()) {
      result[found->second] = entry;
    } else {
      index[name] = result.size();
      result.push_back(entry);
    }
  };
  for (char** e = environ; e && *e; ++e) put(*e);
  for (const std::string& s : settings) put(s);
  return result;
}

bool WriteAll(FILE* to, const char* data, PRUint32 length) {
  if (length && fwrite(data, 1, length, to) != length) return false;
  return fflush(to) == 0;
}

// Whether this process could open the descriptors a run needs (the child's three pipes
// and the error buffer's, eight in all) just now; when not, the system's error. A run that
// failed while this holds did not fail for want of descriptors.
bool DescriptorsToSpare(int* error) {
  int fds[8];
  int opened = 0;
  *error = 0;
  while (opened < 8) {
    if (pipe2(fds + opened, O_CLOEXEC) != 0) {
      *error = errno;
      break;
    }
    opened += 2;
  }
  for (int i = 0; i < opened; ++i) close(fds[i]);
  return *error == 0;
}

// Why ExecPipe failed, when the result code does not say it.
std::string DescribeRunFailure(nsresult rv) {
  int error = 0;
  if (rv != NS_ERROR_OUT_OF_MEMORY && !DescriptorsToSpare(&error)) {
    std::string why = std::string("no file descriptors to spare for its pipes: ") + strerror(error);
    struct rlimit limit;
    if (error == EMFILE && getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      why += " (the limit is " + std::to_string((unsigned long long)limit.rlim_cur) + ")";
    return why;
  }
  if (rv == NS_ERROR_OUT_OF_MEMORY) return "out of memory";
  if (rv == NS_ERROR_FAILURE) return "its output could not be read, or is larger than 2,000,000 bytes";
  return std::string();
}

// True when this process has the children's ends ignored (SIGCHLD set to be ignored, or
// SA_NOCLDWAIT): the kernel then reaps them at once, and no exit status can be collected.
bool ChildStatusIgnored() {
  struct sigaction current;
  if (sigaction(SIGCHLD, nullptr, &current) != 0) return false;
  return current.sa_handler == SIG_IGN || (current.sa_flags & SA_NOCLDWAIT);
}

int ExitCodeOf(PRInt32 status) {
  if (status == kKilledStatus) return 128 + SIGKILL;
  if (status < 0 || status > 255) return kExitRunFailed;
  return status;
}

}  // namespace

int qmCommandRun(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  RunOptions options;
  std::string problem;
  if (!ParseOptions(args, options, problem)) return Usage(problem.c_str());

  std::string input;
  if (options.haveInput && !ReadInput(options.inputPath, input)) {
    fprintf(stderr, "quilmime run: cannot read input '%s': %s\n", options.inputPath.c_str(), strerror(errno));
    return kExitUsage;
  }
  if (input.size() > PR_UINT32_MAX) {
    fprintf(stderr, "quilmime run: input '%s' is too large\n", options.inputPath.c_str());
    return kExitUsage;
  }
  if (!qmLoadLibrary()) return kExitRunFailed;
  nsresult rv = NS_OK;
  nsCOMPtr<nsIIPCService> service = do_GetService(NS_IPCSERVICE_CONTRACTID, &rv);
  if (!service) {
    fprintf(stderr, "quilmime run: cannot get the IPC service (0x%08x)\n", rv);
    return kExitRunFailed;
  }

  std::string command = BuildCommand(options);
  std::vector<std::string> environment;
  std::vector<const char*> env;
  if (!options.env.empty()) {
    environment = BuildEnvironment(options.env);
    for (const std::string& e : environment) env.push_back(e.c_str());
  }
  char* output = nullptr;
  PRUint32 outputLength = 0;
  char* errors = nullptr;
  PRUint32 errorLength = 0;
  PRInt32 status = 0;
  rv = service->ExecPipe(command.c_str(), options.shell, nullptr, options.haveInput ? input.data() : nullptr,
                         (PRUint32)input.size(), env.empty() ? nullptr : env.data(), (PRUint32)env.size(), &output,
                         &outputLength, &errors, &errorLength, &status);
  // The program ran, but how it ended is not known: its output is passed on, and the
  // run is not reported as the program's success.
  const bool statusUnknown = rv == NS_ERROR_NOT_AVAILABLE || (NS_SUCCEEDED(rv) && ChildStatusIgnored());
  if (NS_FAILED(rv) && !statusUnknown) {
    if (rv == NS_ERROR_FILE_EXECUTION_FAILED) {
      fprintf(stderr, "quilmime run: cannot start '%s': no such program, or it cannot be run\n",
              options.words[0].c_str());
      return kExitCannotStart;
    }
    std::string why = DescribeRunFailure(rv);
    fprintf(stderr, "quilmime run: running '%s' failed (0x%08x)%s%s\n", options.words[0].c_str(), rv,
            why.empty() ? "" : ": ", why.c_str());
    return kExitRunFailed;
  }

  int code = statusUnknown ? kExitRunFailed : ExitCodeOf(status);
  bool wroteOutput = WriteAll(stdout, output, outputLength);
  if (options.showStderr || code != 0) WriteAll(stderr, errors, errorLength);
  nsMemory::Free(output);
  nsMemory::Free(errors);
  if (statusUnknown) {
    fprintf(stderr,
            "quilmime run: the exit status of '%s' is unknown: it could not be collected (is SIGCHLD ignored?)\n",
            options.words[0].c_str());
  }
  if (!wroteOutput) {
    fprintf(stderr, "quilmime run: cannot write the output: %s\n", strerror(errno));
    return kExitRunFailed;
  }
  return code;
}
