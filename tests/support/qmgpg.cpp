// Throwaway GnuPG homes and the program runner (see qmgpg.h).
#include "qmgpg.h"

#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>

// Runs child programs with their three standard streams captured, and builds on that to create,
// query and dispose of temporary GnuPG homes. Calls to gpg go through the home's Gpg method, which
// adds the fixed options and hands over to RunProgram; the key methods then parse the
// colon-separated listings that come back. A failure while setting up a home, making a key or
// importing is kept as text in the home's error string, which is what Ok() tests. The directory
// path doubles as the sign that there is something to clean up.
extern char** environ;

namespace qmtest {

namespace {

// Resetting to -1 lets the variable double as the "still open" flag: the poll loop in RunProgram
// ends on it, and a second call does nothing.
void CloseIfOpen(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    // The comparison includes the "=", so an extra "HOMEDIR=/x" does not displace an inherited
    // "HOME=/y".
    for (const std::string& x : extra) replaced = replaced || x.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Writes, with SIGPIPE blocked on this thread, and takes back a SIGPIPE the write raised,
// so a program that stops reading cannot end the test.
ssize_t WriteNoSigpipe(int fd, const char* data, size_t length) {
  sigset_t pipeSet, old;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  ssize_t n = write(fd, data, length);
  // A blocked SIGPIPE stays pending and would be delivered as soon as the old mask returns, so it
  // is consumed first. The zero timeout keeps this from waiting when none is pending.
  if (n < 0 && errno == EPIPE) {
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The caller tells EAGAIN and EINTR from real errors by errno, which sigtimedwait can overwrite.
  int saved = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Callback for nftw; a nonzero result stops the walk. An entry that is already gone counts as
// removed, since an ending agent may delete its own sockets meanwhile.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (remove(path) != 0 && errno != ENOENT) return -1;
  return 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// Field n (from 0) of a --with-colons record.
std::string Field(const std::string& record, int n) {
  // For "sub:u:255:18:ABCD:" and n = 4, the loop steps past four colons and the field runs up to
  // the fifth, giving "ABCD". A record with too few fields gives an empty string.
  size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    pos = record.find(':', pos);
    if (pos == std::string::npos) return std::string();
    ++pos;
  }
  size_t end = record.find(':', pos);
  return record.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace

ProgramRun RunProgram(const std::vector<std::string>& argv, const std::string& input,
                      const std::vector<std::string>& extraEnv) {
  ProgramRun run;
  if (argv.empty()) {
    run.err = "no program";
    return run;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  // Close-on-exec leaves the child only the copies dup2 makes on 0, 1 and 2. If it also inherited
  // the write end of its own input, it would never see end of file there.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    run.err = std::string("pipe: ") + strerror(errno);
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &err[0], &err[1]}) CloseIfOpen(fd);
    return run;
  }
  // These arrays point into argv and envStrings, so both must stay alive and unchanged until the
  // spawn returns.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = MergedEnvironment(extraEnv);
  std::vector<char*> env;
  for (const std::string& e : envStrings) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Blocked and ignored signals survive exec, so the child is given an empty mask and the default
  // SIGPIPE action whatever the test has set.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int spawnError = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent must drop the child's ends: while it held the write ends of out and err, reading
  // them would never reach end of file.
  CloseIfOpen(&in[0]);
  CloseIfOpen(&out[1]);
  CloseIfOpen(&err[1]);
  if (spawnError != 0) {
    run.err = "cannot run " + argv[0] + ": " + strerror(spawnError);
    for (int* fd : {&in[1], &out[0], &err[0]}) CloseIfOpen(fd);
    return run;
  }

  // Non-blocking, so that a write never waits while the program waits for us to read.
  fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) CloseIfOpen(&in[1]);
  // Runs until all three pipes are closed, so a descendant that keeps the output open prolongs it
  // even after the program itself exits.
  while (out[0] >= 0 || err[0] >= 0 || in[1] >= 0) {
    struct pollfd fds[3];
    int count = 0;
    for (int fd : {out[0], err[0]}) {
      if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
    }
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      // Any event counts, not just POLLIN or POLLOUT: a hang-up or error is noticed through the
      // read or write that follows.
      if (!fds[i].revents) continue;
      if (fds[i].fd == in[1]) {
        ssize_t n = WriteNoSigpipe(in[1], input.data() + written, input.size() - written);
        if (n > 0) written += (size_t)n;
        // Closing after the last byte is what gives the program end of file. If 65536 of 100000
        // bytes went through, the pipe stays open and a later round offers the other 34464. A hard
        // error such as EPIPE drops the rest of the input.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written == input.size()) CloseIfOpen(&in[1]);
        continue;
      }
      char buffer[16384];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = fds[i].fd == out[0] ? run.out : run.err;
      if (n > 0) {
        sink.append(buffer, (size_t)n);
      } else {
        CloseIfOpen(fds[i].fd == out[0] ? &out[0] : &err[0]);
      }
    }
  }
  for (int* fd : {&in[1], &out[0], &err[0]}) CloseIfOpen(fd);
  // Reaping comes after the output is drained; waiting first could deadlock with a program blocked
  // on a full pipe. Exit status 2 gives 2, death by signal 9 gives 137.
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return run;
}

std::string GpgProgram() {
  const char* setting = getenv("QUILMIME_GPG");
  return setting && *setting ? setting : "gpg";
}

GpgHome::GpgHome(const std::vector<std::string>& addresses) {
  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/qmgpg.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {  // made with mode 0700
    mError = std::string("mkdtemp: ") + strerror(errno);
    return;
  }
  mDir = buffer.data();
  // Keys are looked up in the home only: a test never reaches the network.
  static const char kConf[] = "auto-key-locate local\nno-auto-key-retrieve\n";
  std::string conf = mDir + "/gpg.conf";
  int fd = open(conf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, kConf, sizeof kConf - 1) != (ssize_t)(sizeof kConf - 1)) {
    mError = "cannot write " + conf;
  }
  if (fd >= 0) close(fd);
  for (const std::string& address : addresses) {
    // Stops at the first failure, so the error string keeps the original cause.
    if (!mError.empty() || !MakeKey(address)) break;
  }
}

GpgHome::~GpgHome() {
  if (mDir.empty()) return;
  // The agent is stopped before its home is deleted under it. FTW_DEPTH then visits contents
  // before their directory, which remove() needs empty, and FTW_PHYS removes symbolic links
  // without following them.
  RunProgram({"gpgconf", "--homedir", mDir, "--kill", "all"});
  nftw(mDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

// Makes the signing key, reads back its fingerprint, adds the encryption subkey by that
// fingerprint and lists again for the subkey's ID. The record enters the map only after every step
// succeeds, so Key() never returns a half-filled one.
bool GpgHome::MakeKey(const std::string& address) {
  ProgramRun made = Gpg({"--passphrase", "", "--quick-gen-key", address, "ed25519", "sign", "never"});
  if (made.exitCode != 0) {
    mError = "key generation for " + address + " failed: " + made.err;
    return false;
  }
  GpgKey key;
  key.address = address;
  // The "=" prefix asks gpg for an exact user ID match, so an address contained in another one
  // does not pick up the wrong key.
  ProgramRun listed = Gpg({"--with-colons", "--list-keys", "=" + address});
  for (const std::string& line : Lines(listed.out)) {
    if (line.compare(0, 4, "fpr:") == 0 && key.fingerprint.empty()) key.fingerprint = Field(line, 9);
  }
  if (key.fingerprint.size() != 40) {
    mError = "no fingerprint for " + address + ": " + listed.err;
    return false;
  }
  // The long key ID is the tail of the fingerprint: 40 digits from offset 24 leave the last 16.
  key.keyId = key.fingerprint.substr(24);
  ProgramRun added = Gpg({"--passphrase", "", "--quick-add-key", key.fingerprint, "cv25519", "encr", "never"});
  if (added.exitCode != 0) {
    mError = "subkey generation for " + address + " failed: " + added.err;
    return false;
  }
  listed = Gpg({"--with-colons", "--list-keys", key.fingerprint});
  for (const std::string& line : Lines(listed.out)) {
    if (line.compare(0, 4, "sub:") == 0) key.encryptionKeyId = Field(line, 4);
  }
  if (key.encryptionKeyId.size() != 16) {
    mError = "no encryption subkey for " + address;
    return false;
  }
  mKeys[address] = key;
  return true;
}

const GpgKey& GpgHome::Key(const std::string& address) const {
  static const GpgKey kNone;
  auto found = mKeys.find(address);
  return found == mKeys.end() ? kNone : found->second;
}

ProgramRun GpgHome::Gpg(const std::vector<std::string>& args, const std::string& input) const {
  // Status lines go to standard error, which keeps standard output clean for exported keys and
  // listings.
  std::vector<std::string> argv = {GpgProgram(), "--homedir", mDir, "--batch", "--no-tty", "--status-fd", "2"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, input);
}

std::string GpgHome::ExportPublic(const std::vector<std::string>& addresses) const {
  std::vector<std::string> args = {"--armor", "--export"};
  // An address without a key made here, such as an imported one, is passed to gpg as it stands.
  for (const std::string& a : addresses) args.push_back(Key(a).fingerprint.empty() ? a : Key(a).fingerprint);
  return Gpg(args).out;
}

std::string GpgHome::ExportSecret(const std::string& address) const {
  return Gpg({"--armor", "--export-secret-keys", Key(address).fingerprint.empty() ? address : Key(address).fingerprint})
      .out;
}

bool GpgHome::Import(const std::string& armoredKeys, bool trust) {
  // import-show prints the imported keys as colon records, from which the fingerprints are taken
  // below.
  ProgramRun imported = Gpg({"--import", "--import-options", "import-show", "--with-colons"}, armoredKeys);
  if (imported.exitCode != 0) {
    mError = "import failed: " + imported.err;
    return false;
  }
  if (!trust) return true;
  // Owner trust "ultimate" (6) makes each imported key valid without a certification.
  std::string ownerTrust;
  std::vector<std::string> lines = Lines(imported.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, 4, "pub:") != 0) continue;
    // The search ends at the next "pub:" record and takes only the first "fpr:", so subkey
    // fingerprints are skipped and no key is credited with another's.
    for (size_t j = i + 1; j < lines.size() && lines[j].compare(0, 4, "pub:") != 0; ++j) {
      if (lines[j].compare(0, 4, "fpr:") == 0) {
        ownerTrust += Field(lines[j], 9) + ":6:\n";
        break;
      }
    }
  }
  if (ownerTrust.empty()) return true;
  ProgramRun trusted = Gpg({"--import-ownertrust"}, ownerTrust);
  if (trusted.exitCode != 0) {
    mError = "ownertrust failed: " + trusted.err;
    return false;
  }
  return true;
}

}  // namespace qmtest
