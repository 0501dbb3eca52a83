// quilmime run: runs one program through the library's pipe transport, with its input from
// a file or standard input, and passes on its output bytes and its error text as they
// arrive, and its exit status. The main thread starts the program and feeds its input; the
// transport's reader thread writes the output; a thread of this file's reads the error
// text. The library is reached through the component manager only.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#include <stdlib.h>
#define STDIN_FILENO 0
#define STDOUT_FILENO 1
#define STDERR_FILENO 2
#else
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <prlock.h>
#include <prcvar.h>
#include <prthread.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIPipeListener.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsCOMPtr.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "nsNoThrow.h"
#include "tools/qmCommands.h"

#ifdef _WIN32
// The error text's reader looks for data at most this far apart once the pipe is quiet
// (no overlapped reads on an anonymous pipe).
const DWORD kLongestLookMs = 16;
#else
extern char** environ;
#endif

namespace {

const char kUsage[] =
    "usage: quilmime run [--shell] [--input FILE] [--stderr] [--env NAME=VALUE]... -- PROGRAM [ARG]...\n"
    "Runs PROGRAM with its arguments through the library's pipe transport and writes its output\n"
    "to standard output, byte for byte, as it arrives.\n"
    "\n"
#ifdef _WIN32
    "  --shell          run the words after -- as one command of cmd.exe /c (joined by spaces)\n"
#else
    "  --shell          run the words after -- as one command of /bin/sh -c (joined by spaces)\n"
#endif
    "  --input FILE     give the contents of FILE to the program as its standard input\n"
    "                   ('-': this command's standard input); without it the program's input\n"
    "                   is closed at once\n"
    "  --stderr         write the program's error text to standard error as it arrives; without\n"
    "                   it the text is shown only when the program fails (exits other than 0)\n"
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
// Error text kept to be shown on failure; what comes past it is counted, not kept.
const size_t kMaxKeptErrorText = 2000000;
// How long the end of the error text is waited for once the program's output has ended,
// and again once it has been reaped: a process that outlives it (a background grandchild)
// may hold the error pipe open for ever.
const PRUint32 kErrorTextWaitMs = 200;
const size_t kInputPiece = 65536;

struct RunOptions {
  bool shell = false;
  bool showStderr = false;
  bool haveInput = false;
  std::string inputPath;
  std::vector<std::string> env;  // NAME=VALUE, in the order given
  std::vector<std::string> words;
};

int Usage(const char* problem) {
  fprintf(stderr, "quilmime: %s\n%s", problem, kUsage);
  return kExitUsage;
}

// Options up to "--" (or the first word that is not an option); the rest is the program.
bool ParseOptions(const qmArgs& args, RunOptions& options, std::string& problem) {
  std::string missing, value;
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
    } else if (qmOptionValue(args, &i, "--input", &options.inputPath, &missing)) {
      if (!missing.empty()) break;
      options.haveInput = true;
    } else if (qmOptionValue(args, &i, "--env", &value, &missing)) {
      if (!missing.empty()) break;
      size_t equals = value.find('=');
      if (equals == std::string::npos || equals == 0) {
        problem = "--env takes NAME=VALUE, not '" + value + "'";
        return false;
      }
      options.env.push_back(value);
    } else {
      problem = "unknown option '" + a + "'";
      return false;
    }
  }
  if (!missing.empty()) {
    problem = "option " + missing + " needs a value";
    return false;
  }
  options.words.assign(args.begin() + (long)i, args.end());
  if (options.words.empty()) {
    problem = "no program given";
    return false;
  }
  return true;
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

// Writes all of data to descriptor fd; false with errno set when it cannot.
bool WriteFully(int fd, const char* data, size_t length) {
  while (length > 0) {
#ifdef _WIN32
    int n = _write(fd, data, length > 0x40000000 ? 0x40000000u : (unsigned)length);
#else
    ssize_t n = write(fd, data, length);
#endif
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    length -= (size_t)n;
  }
  return true;
}

// The program's output: each piece the transport's reader thread hands over is written
// to standard output at once. A write that fails ends the reading (the transport then
// closes the program's output); the error is kept for the main thread.
class OutputWriter final : public nsIStreamListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    if (!stream) return NS_ERROR_NULL_POINTER;
    PRUint32 read = 0;
    nsresult rv = stream->ReadSegments(WriteSegment, this, count, &read);
    if (mWriteError.load(std::memory_order_relaxed)) return NS_ERROR_FAILURE;
    return rv;
  }
  // The errno of the failed write to standard output, or 0.
  int WriteError() const { return mWriteError.load(std::memory_order_relaxed); }

 private:
  ~OutputWriter() = default;
  static nsresult WriteSegment(nsIInputStream*, void* closure, const char* from, PRUint32, PRUint32 count,
                               PRUint32* taken) {
    OutputWriter* self = static_cast<OutputWriter*>(closure);
    if (!WriteFully(STDOUT_FILENO, from, count)) {
      self->mWriteError.store(errno ? errno : EIO, std::memory_order_relaxed);
      *taken = 0;
      return NS_ERROR_FAILURE;
    }
    *taken = count;
    return NS_OK;
  }
  std::atomic<int> mWriteError{0};
};

NS_IMPL_THREADSAFE_ISUPPORTS2(OutputWriter, nsIStreamListener, nsIRequestObserver)

// The program's error text, read from a pipe of its own on a thread of its own: passed on
// to standard error piece by piece as it comes, or kept to be shown when the program
// fails. The main thread opens and finishes it; the transport's reader thread joins it at
// the end of the output; the lock guards the kept text and the reader's state.
class ErrorText final : public nsIPipeListener {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS
  explicit ErrorText(bool passOn) : mPassOn(passOn) {}

  // Makes the pipe and starts the reader; 0, or the system's error.
  int Open() {
    mLock = PR_NewLock();
    mReaderEnded = mLock ? PR_NewCondVar(mLock) : nullptr;
    if (!mReaderEnded) return ENOMEM;
#ifdef _WIN32
    // The write end is inheritable, for the program's error handle; the read end is not.
    if (IPC_CreateInheritablePipe(&mReadPipe, &mWritePipe, PR_FALSE, PR_TRUE) != 0) return EMFILE;
    mWake = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!mWake) return EMFILE;
#else
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return errno;
    mReadFd = fds[0];
    mWriteFd = fds[1];
    mWakeFd = eventfd(0, EFD_CLOEXEC);
    if (mWakeFd < 0) return errno;
#endif
    AddRef();  // the reader's own reference, let go by Finish
    mReader = PR_CreateThread(PR_USER_THREAD, ReaderMain, this, PR_PRIORITY_NORMAL, PR_GLOBAL_THREAD,
                              PR_JOINABLE_THREAD, 0);
    if (!mReader) {
      // Where a thread cannot be made it is its stack that cannot be had.
      Release();
      return ENOMEM;
    }
    return 0;
  }

  // Waits (up to the bound) for the rest of the text, then stops the reader and joins
  // it. Main thread, once; afterwards Kept() holds the kept text.
  void Finish() {
    if (!mReader) {
      CloseWriteEnd();  // never opened, or opened only in part
      return;
    }
    WaitForEnd(PR_MillisecondsToInterval(kErrorTextWaitMs));
#ifdef _WIN32
    SetEvent(mWake);
#else
    uint64_t one = 1;
    (void)!write(mWakeFd, &one, sizeof one);
#endif
    PR_JoinThread(mReader);
    mReader = nullptr;
    Release();
  }
  const std::string& Kept() const { return mKept; }
  size_t Dropped() const { return mDropped; }

  // nsIStreamListener: text handed over directly is treated as text from the pipe.
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    if (!stream) return NS_ERROR_NULL_POINTER;
    char piece[4096];
    while (count > 0) {
      PRUint32 read = 0;
      nsresult rv = stream->Read(piece, count < sizeof piece ? count : (PRUint32)sizeof piece, &read);
      if (NS_FAILED(rv)) return rv;
      if (read == 0) break;
      Take(piece, read);
      count -= read;
    }
    return NS_OK;
  }
  // nsIPipeListener
  NS_IMETHOD Observe(nsIRequestObserver*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD GetJoinable(PRBool* joinable) override {
    if (!joinable) return NS_ERROR_NULL_POINTER;
    *joinable = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD Join() override {
    WaitForEnd(PR_MillisecondsToInterval(kErrorTextWaitMs));
    return NS_OK;
  }
  NS_IMETHOD Shutdown() override {
    CloseWriteEnd();
    return NS_OK;
  }
  NS_IMETHOD GetByteData(PRUint32* count, char** data) override {
    if (!count || !data) return NS_ERROR_NULL_POINTER;
    PR_Lock(mLock);
    *data = static_cast<char*>(nsMemory::Clone(mKept.c_str(), mKept.size() + 1));
    *count = *data ? (PRUint32)mKept.size() : 0;
    PR_Unlock(mLock);
    return *data ? NS_OK : NS_ERROR_OUT_OF_MEMORY;
  }
  NS_IMETHOD GetOverflowed(PRBool* overflowed) override {
    if (!overflowed) return NS_ERROR_NULL_POINTER;
    PR_Lock(mLock);
    *overflowed = mDropped > 0;
    PR_Unlock(mLock);
    return NS_OK;
  }
  NS_IMETHOD Write(const char* text) override { return text ? WriteBuf(text, (PRUint32)strlen(text)) : NS_OK; }
  NS_IMETHOD WriteBuf(const char* buffer, PRUint32 count) override {
    if (!buffer && count) return NS_ERROR_NULL_POINTER;
    Take(buffer, count);
    return NS_OK;
  }
  NS_IMETHOD GetFileDesc(PRFileDesc** fd) override {
    if (!fd) return NS_ERROR_NULL_POINTER;
    PR_Lock(mLock);
#ifdef _WIN32
    *fd = mWritePipe;
#else
    *fd = mWriteFd >= 0 ? IPC_PipeFromNative(mWriteFd) : nullptr;
#endif
    PR_Unlock(mLock);
    return *fd ? NS_OK : NS_ERROR_FAILURE;
  }

 private:
  ~ErrorText() {
    CloseWriteEnd();
#ifdef _WIN32
    if (mReadPipe) IPC_Close(mReadPipe);
    if (mWake) CloseHandle(mWake);
#else
    if (mReadFd >= 0) close(mReadFd);
    if (mWakeFd >= 0) close(mWakeFd);
#endif
    if (mReaderEnded) PR_DestroyCondVar(mReaderEnded);
    if (mLock) PR_DestroyLock(mLock);
  }

  void CloseWriteEnd() {
    if (!mLock) return;
    PR_Lock(mLock);
#ifdef _WIN32
    PRFileDesc* pipe = mWritePipe;
    mWritePipe = nullptr;
    PR_Unlock(mLock);
    if (pipe) IPC_Close(pipe);
#else
    int fd = mWriteFd;
    mWriteFd = -1;
    PR_Unlock(mLock);
    if (fd >= 0) close(fd);
#endif
  }

  // Closes this side's write end, so that the reader sees the end of the text once every
  // process that has the pipe has closed it, and waits for that up to timeout.
  void WaitForEnd(PRIntervalTime timeout) {
    CloseWriteEnd();
    PRIntervalTime start = PR_IntervalNow();
    PR_Lock(mLock);
    while (!mEnded) {
      PRIntervalTime waited = (PRIntervalTime)(PR_IntervalNow() - start);
      if (waited >= timeout) break;
      PR_WaitCondVar(mReaderEnded, timeout - waited);
    }
    PR_Unlock(mLock);
  }

  // Passed on at once, or kept up to the bound. The pieces come from one thread at a time
  // in practice, but the lock keeps them whole whatever thread gives them.
  void Take(const char* data, size_t length) {
    PR_Lock(mLock);
    if (mPassOn) {
      (void)WriteFully(STDERR_FILENO, data, length);
    } else {
      size_t room = kMaxKeptErrorText - mKept.size();
      size_t kept = length < room ? length : room;
      // Out of memory the text is counted as dropped: it is only shown on failure.
      if (NS_FAILED(NS_NoThrow([&]() -> nsresult {
            mKept.append(data, kept);
            return NS_OK;
          })))
        kept = 0;
      mDropped += length - kept;
    }
    PR_Unlock(mLock);
  }

  static void ReaderMain(void* arg) {
    ErrorText* self = static_cast<ErrorText*>(arg);
    char piece[4096];
#ifdef _WIN32
    // A read waits only once the pipe has data or has ended, so that Finish can end the
    // reader while another process still holds a write end: between looks the reader
    // waits on the wake event, backing off to kLongestLookMs.
    HANDLE readHandle = reinterpret_cast<HANDLE>(IPC_NativeFromPipe(self->mReadPipe));
    DWORD pause = 1;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(readHandle, nullptr, 0, nullptr, &available, nullptr)) break;  // ended
      if (available == 0) {
        if (WaitForSingleObject(self->mWake, pause) == WAIT_OBJECT_0) break;
        if (pause < kLongestLookMs) pause *= 2;
        continue;
      }
      pause = 1;
      PRInt32 r = IPC_Read(self->mReadPipe, piece, (PRInt32)(available < sizeof piece ? available : sizeof piece));
      if (r <= 0) break;
      self->Take(piece, (size_t)r);
    }
#else
    for (;;) {
      struct pollfd fds[2] = {{self->mReadFd, POLLIN, 0}, {self->mWakeFd, POLLIN, 0}};
      int n = poll(fds, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN)) break;
      ssize_t r = read(self->mReadFd, piece, sizeof piece);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      self->Take(piece, (size_t)r);
    }
#endif
    PR_Lock(self->mLock);
    self->mEnded = true;
    PR_NotifyAllCondVar(self->mReaderEnded);
    PR_Unlock(self->mLock);
  }

  const bool mPassOn;
  PRLock* mLock = nullptr;
  PRCondVar* mReaderEnded = nullptr;
  PRThread* mReader = nullptr;  // main thread only
#ifdef _WIN32
  PRFileDesc* mReadPipe = nullptr;   // the reader's
  PRFileDesc* mWritePipe = nullptr;  // under the lock
  HANDLE mWake = nullptr;
#else
  int mReadFd = -1;             // the reader's
  int mWriteFd = -1;            // under the lock
  int mWakeFd = -1;
#endif
  bool mEnded = false;          // under the lock
  std::string mKept;            // under the lock
  size_t mDropped = 0;          // under the lock
};

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(ErrorText, NS_QI_ENTRY(ErrorText, nsIPipeListener),
                                   NS_QI_ENTRY(ErrorText, nsIStreamListener),
                                   NS_QI_ENTRY(ErrorText, nsIRequestObserver),
                                   NS_QI_ENTRY_VIA(ErrorText, nsISupports, nsIPipeListener))

#ifdef _WIN32
// Handles have no small per-process limit here: a failed start is described by its code.
std::string DescribeRunFailure(nsresult rv) {
  return rv == NS_ERROR_OUT_OF_MEMORY ? "out of memory" : std::string();
}

// Windows keeps a child's exit code for whoever holds its handle: it can always be had.
bool ChildStatusIgnored() { return false; }

// A killed program is reported as a shell elsewhere reports SIGKILL.
int ExitCodeOf(PRInt32 status) {
  if (status == kKilledStatus) return 128 + 9;
  if (status < 0 || status > 255) return kExitRunFailed;
  return status;
}
#else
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

// Why the run could not be started, when the result code does not say it.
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
#endif

// The program's input, read in pieces as it is given to the program.
class Input {
 public:
  ~Input() {
    if (mFile >= 0 && mFile != STDIN_FILENO) close(mFile);
  }
  // Opens path ('-': standard input); a directory is refused here, before the program
  // starts. Nothing is read yet: a program that prompts before it reads gets its prompt
  // out first. False with errno set.
  bool Open(const std::string& path) {
#ifdef _WIN32
    if (path == "-") _setmode(STDIN_FILENO, _O_BINARY);
    mFile = path == "-" ? STDIN_FILENO : _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    mFile = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (mFile < 0) return false;
    struct stat info;
    if (fstat(mFile, &info) != 0) return false;
    if (S_ISDIR(info.st_mode)) {
      errno = EISDIR;
      return false;
    }
    mPiece.resize(kInputPiece);
    return true;
  }
  // The piece read last (empty at the end of the input).
  const char* Data() const { return mPiece.data(); }
  size_t Length() const { return mLength; }
  // Reads the next piece; false with errno set on a read error.
  bool Next() {
    for (;;) {
#ifdef _WIN32
      int n = _read(mFile, &mPiece[0], (unsigned)mPiece.size());
#else
      ssize_t n = read(mFile, &mPiece[0], mPiece.size());
#endif
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        mLength = 0;
        return false;
      }
      mLength = (size_t)n;
      return true;
    }
  }

 private:
  int mFile = -1;
  std::string mPiece;
  size_t mLength = 0;
};

// Starts the program through a pipe transport of its own, with error as its console; the
// transport's start and stop calls run on its reader thread, so that nothing waits for
// this thread's event queue.
nsresult StartProgram(const RunOptions& options, nsIPipeListener* error, nsIPipeTransport** result) {
  nsresult rv = NS_OK;
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  if (!transport) return NS_FAILED(rv) ? rv : NS_ERROR_FAILURE;
  std::vector<std::string> environment;
  std::vector<const char*> env;
  if (!options.env.empty()) {
    environment = BuildEnvironment(options.env);
    for (const std::string& e : environment) env.push_back(e.c_str());
  }
  std::string command = BuildCommand(options);
  if (options.shell) {
#ifdef _WIN32
    const char* args[] = {"/c", command.c_str()};
    rv = transport->Init("cmd.exe", args,
#else
    const char* args[] = {"-c", command.c_str()};
    rv = transport->Init("/bin/sh", args,
#endif
                         2, env.empty() ? nullptr : env.data(), (PRUint32)env.size(), 0, "",
                         PR_TRUE, PR_FALSE, error);
  } else {
    rv = transport->InitCommand(command.c_str(), env.empty() ? nullptr : env.data(), (PRUint32)env.size(), 0, "",
                                PR_TRUE, PR_FALSE, error);
  }
  if (NS_FAILED(rv)) return rv;
  *result = transport.forget();
  return NS_OK;
}

// Gives the rest of input to the program, piece by piece, and closes its input. A program
// that stops reading its input ends the feeding quietly, as it would in a shell pipeline;
// false (errno set) only when the input itself cannot be read.
bool FeedInput(nsIPipeTransport* transport, Input* input) {
  bool ok = true;
  while (input) {
    if (!input->Next()) {
      ok = false;
      break;
    }
    if (input->Length() == 0) break;
    if (NS_FAILED(transport->WriteSync(input->Data(), (PRUint32)input->Length()))) break;
  }
  int saved = errno;
  transport->CloseStdin();
  errno = saved;
  return ok;
}

}  // namespace

int qmCommandRun(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  RunOptions options;
  std::string problem;
  if (!ParseOptions(args, options, problem)) return Usage(problem.c_str());

  Input input;
  if (options.haveInput && !input.Open(options.inputPath)) {
    fprintf(stderr, "quilmime: cannot read input '%s': %s\n", options.inputPath.c_str(), strerror(errno));
    return kExitUsage;
  }
  if (!qmLoadLibrary()) return kExitRunFailed;
#ifndef _WIN32
  // This command is the host here: a write to an output nobody reads any more must fail,
  // not end the process (the program itself starts with the default disposition).
  signal(SIGPIPE, SIG_IGN);
#endif

  const char* program = options.words[0].c_str();
  nsCOMPtr<nsIPipeListener> errorConsole;
  ErrorText* errorText = new (std::nothrow) ErrorText(options.showStderr);
  errorConsole = errorText;
  int openError = errorText ? errorText->Open() : ENOMEM;
  nsCOMPtr<nsIPipeTransport> transport;
  nsresult rv = openError == 0 ? StartProgram(options, errorConsole, getter_AddRefs(transport))
                               : (openError == ENOMEM ? NS_ERROR_OUT_OF_MEMORY : NS_ERROR_FAILURE);
  nsCOMPtr<OutputWriter> output;
  if (NS_SUCCEEDED(rv)) {
    output = new (std::nothrow) OutputWriter();
    nsCOMPtr<nsIRequest> request;
    rv = output ? transport->AsyncRead(output, nullptr, 0, PR_UINT32_MAX, 0, getter_AddRefs(request))
                : NS_ERROR_OUT_OF_MEMORY;
    if (NS_FAILED(rv)) transport->Terminate();
  }
  if (NS_FAILED(rv)) {
    if (errorText) errorText->Finish();
    if (rv == NS_ERROR_FILE_EXECUTION_FAILED) {
      fprintf(stderr, "quilmime: cannot start '%s': no such program, or it cannot be run\n", program);
      return kExitCannotStart;
    }
    std::string why = DescribeRunFailure(rv);
    fprintf(stderr, "quilmime: running '%s' failed (0x%08x)%s%s\n", program, rv, why.empty() ? "" : ": ",
            why.c_str());
    return kExitRunFailed;
  }

  int inputError = 0;
  if (!FeedInput(transport, options.haveInput ? &input : nullptr)) inputError = errno;
  // The output is read to its end (and written) by the transport's reader thread; the
  // error text is waited for, for a bounded time, at that end and again once the program
  // has been reaped, so that all it wrote before it ended is in.
  transport->Join();
  PRInt32 status = 0;
  nsresult statusRv = transport->ExitCode(&status);
  if (NS_FAILED(statusRv) && statusRv != NS_ERROR_NOT_AVAILABLE) {
    transport->Terminate();
    statusRv = transport->ExitCode(&status);
  }
  errorText->Finish();
  transport->Terminate();

  // The program ran, but how it ended is not known: its output is passed on, and the
  // run is not reported as the program's success.
  const bool statusUnknown = NS_FAILED(statusRv) || ChildStatusIgnored();
  int code = statusUnknown ? kExitRunFailed : ExitCodeOf(status);
  if (!options.showStderr && code != 0) {
    (void)WriteFully(STDERR_FILENO, errorText->Kept().data(), errorText->Kept().size());
    if (errorText->Dropped())
      fprintf(stderr, "quilmime: %zu more bytes of the error text of '%s' were left out\n", errorText->Dropped(),
              program);
  }
  if (statusUnknown) {
    fprintf(stderr,
            "quilmime: the exit status of '%s' is unknown: it could not be collected (is SIGCHLD ignored?)\n",
            program);
  }
  if (output->WriteError()) {
    fprintf(stderr, "quilmime: cannot write the output: %s\n", strerror(output->WriteError()));
    return kExitRunFailed;
  }
  if (inputError) {
    fprintf(stderr, "quilmime: cannot read input '%s': %s\n", options.inputPath.c_str(), strerror(inputError));
    return kExitUsage;
  }
  return code;
}
