// Incoming messages end to end: `quilmime verify` and `quilmime decrypt` of a 1 MiB
// OpenPGP/MIME message, each run 20 times, against gpg doing the same cryptographic work
// alone in the same run: `gpg --verify` of the detached signature over the signed part,
// and `gpg --decrypt` of the armored encrypted part. Runs alternate between ours and the
// baseline so that both see the same machine. Prints the median time per run (and the
// mean), the ratio and the milliseconds we add, and report lines for
// scripts/bench-report.sh. Beside them, in the same rotation, the floor under every
// command: `quilmime components`, which starts, loads and registers the library and ends,
// against /bin/true; each figure is also given over gpg's time plus that floor (target:
// at most 1.10).
//
//   build/release/bin/bench_incoming [RUNS]
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs argv with its standard output captured (or sent to /dev/null) and its standard
// error captured; stdin is /dev/null. A program that cannot start gives status -1.
Run Spawn(const std::vector<std::string>& argv, bool keepOutput) {
  Run run;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    run.err = "pipe2 failed\n";
    return run;
  }
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    run.err = "pipe2 failed\n";
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (keepOutput)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    run.err = std::string("cannot start ") + args[0] + ": " + strerror(rc) + "\n";
    return run;
  }
  // Both pipes are drained together, so that neither can fill up and stall the child.
  int fds[2] = {out[0], err[0]};
  std::string* into[2] = {&run.out, &run.err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    fd_set set;
    FD_ZERO(&set);
    int top = -1;
    for (int fd : fds)
      if (fd >= 0) {
        FD_SET(fd, &set);
        top = fd > top ? fd : top;
      }
    if (select(top + 1, &set, nullptr, nullptr, nullptr) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !FD_ISSET(fds[i], &set)) continue;
      ssize_t n = read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        into[i]->append(buffer, (size_t)n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i]);
        fds[i] = -1;
        --open;
      }
    }
  }
  while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

int ExitCode(const Run& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128; }

double NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The working directory and its GnuPG home, ended on every way out.
std::string gDir, gHome;

// Ends the home's agent and removes the directory. An agent writes its last files as it
// goes, after gpgconf has returned, so the removal is tried again until it sticks.
void CleanUp() {
  if (gDir.empty()) return;
  if (!gHome.empty()) Spawn({"gpgconf", "--homedir", gHome, "--kill", "all"}, true);
  for (int attempt = 0; attempt < 100; ++attempt) {
    nftw(gDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (access(gDir.c_str(), F_OK) != 0) break;
    usleep(20000);
  }
  gDir.clear();
}

void Die(const std::string& what, const Run& run) {
  fprintf(stderr, "bench_incoming: %s failed (exit %d)\n%s%s", what.c_str(), ExitCode(run), run.out.c_str(),
          run.err.c_str());
  CleanUp();
  exit(2);
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  bool ok = file && fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && fclose(file) != 0) ok = false;
  return ok;
}

std::string BinDir() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string dir(path);
  return dir.substr(0, dir.rfind('/'));
}

// The bytes between the boundary line "--boundary" number `index` (0-based) and the line
// break before the next boundary line, as RFC 3156 defines a part.
std::string Part(const std::string& message, size_t index) {
  size_t param = message.find("boundary=\"");
  if (param == std::string::npos) return std::string();
  size_t start = param + 10;
  std::string delimiter = "\r\n--" + message.substr(start, message.find('"', start) - start);
  size_t at = message.find(delimiter);
  for (size_t i = 0; i < index && at != std::string::npos; ++i) at = message.find(delimiter, at + delimiter.size());
  if (at == std::string::npos) return std::string();
  size_t begin = message.find("\r\n", at + delimiter.size()) + 2;
  size_t end = message.find(delimiter, begin);
  return end == std::string::npos ? std::string() : message.substr(begin, end - begin);
}

// A part's body: what follows its header block.
std::string BodyOf(const std::string& part) {
  size_t blank = part.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : part.substr(blank + 4);
}

struct Timing {
  std::vector<double> ours, baseline;
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double Mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return sum / values.size();
}

// The median run of each side (a run that a busy machine slowed moves it least), with
// the means beside it; then the same figure over gpg's time plus the command's floor
// (`quilmime components`, a command that starts, loads the library and ends): what the
// command adds beyond starting itself and running gpg.
void Report(const char* figure, const char* baselineName, const Timing& t, double floor) {
  double ours = Median(t.ours), base = Median(t.baseline);
  printf("%-8s ours %6.1f ms per run (mean %.1f), %s %6.1f ms (mean %.1f); ratio %.3f; added %.1f ms; "
         "over gpg + floor (%.1f ms) %.3f\n",
         figure, ours, Mean(t.ours), baselineName, base, Mean(t.baseline), ours / base, ours - base, floor,
         ours / (base + floor));
  printf("report\t%s a 1 MiB message (median ms per run)\t%.1f ms (+%.1f ms)\t%s %.1f ms\t%.3f\t<= 1.4\n", figure, ours,
         ours - base, baselineName, base, ours / base);
  printf("report\t%s a 1 MiB message over gpg + the command's floor\t%.1f ms\tgpg %.1f + floor %.1f ms\t%.3f\t<= 1.10\n",
         figure, ours, base, floor, ours / (base + floor));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 20;
  if (runs <= 0) {
    fprintf(stderr, "usage: bench_incoming [RUNS]\n");
    return 2;
  }
  const char* gpgSetting = getenv("QUILMIME_GPG");
  const std::string gpg = gpgSetting && *gpgSetting ? gpgSetting : "gpg";
  const std::string quilmime = BinDir() + "/quilmime";

  const char* tmp = getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench-incoming.XXXXXX";
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) {
    perror("mkdtemp");
    return 2;
  }
  const std::string dir = name.data();
  const std::string home = dir + "/gnupg";
  gDir = dir;
  gHome = home;
  mkdir(home.c_str(), 0700);
  WriteFile(home + "/gpg.conf", "auto-key-locate local\nno-auto-key-retrieve\n");
  auto Gpg = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {gpg, "--homedir", home, "--batch", "--no-tty", "--status-fd", "2"});
    return args;
  };

  for (const char* address : {"alice@example.org", "bob@example.org"}) {
    Run made = Spawn(Gpg({"--passphrase", "", "--quick-gen-key", address, "ed25519", "sign", "never"}), true);
    if (ExitCode(made) != 0) Die("key generation", made);
    Run listed = Spawn(Gpg({"--with-colons", "--list-keys", std::string("=") + address}), true);
    size_t fpr = listed.out.find("\nfpr:");
    if (fpr == std::string::npos) Die("key listing", listed);
    std::string line = listed.out.substr(fpr + 1, listed.out.find('\n', fpr + 1) - fpr - 1);
    line.pop_back();
    Run added = Spawn(Gpg({"--passphrase", "", "--quick-add-key", line.substr(line.rfind(':') + 1), "cv25519",
                           "encr", "never"}),
                      true);
    if (ExitCode(added) != 0) Die("subkey generation", added);
  }

  // The message: 1 MiB of text lines, signed and (separately) encrypted by our commands.
  std::string message = "From: alice@example.org\r\nTo: bob@example.org\r\nSubject: a MiB\r\n\r\n";
  while (message.size() < (1u << 20)) message += "line " + std::to_string(message.size()) + " of a message of 1 MiB\r\n";
  WriteFile(dir + "/message.eml", message);
  Run signedRun = Spawn({quilmime, "sign", "--gnupghome", home, "--from", "alice@example.org", dir + "/message.eml"},
                        true);
  if (ExitCode(signedRun) != 0) Die("quilmime sign", signedRun);
  Run encryptedRun =
      Spawn({quilmime, "encrypt", "--gnupghome", home, "--to", "bob@example.org", dir + "/message.eml"}, true);
  if (ExitCode(encryptedRun) != 0) Die("quilmime encrypt", encryptedRun);
  WriteFile(dir + "/signed.eml", signedRun.out);
  WriteFile(dir + "/encrypted.eml", encryptedRun.out);
  // The baselines' inputs: the signed part with its detached signature, and the armored
  // encrypted part alone.
  WriteFile(dir + "/signed-part", Part(signedRun.out, 0));
  WriteFile(dir + "/signature.asc", BodyOf(Part(signedRun.out, 1)));
  WriteFile(dir + "/encrypted.asc", BodyOf(Part(encryptedRun.out, 1)));

  const std::vector<std::string> oursVerify = {quilmime, "verify", "--gnupghome", home, dir + "/signed.eml"};
  const std::vector<std::string> gpgVerify = Gpg({"--verify", dir + "/signature.asc", dir + "/signed-part"});
  const std::vector<std::string> oursDecrypt = {quilmime, "decrypt", "--gnupghome", home, dir + "/encrypted.eml"};
  const std::vector<std::string> gpgDecrypt = Gpg({"--decrypt", dir + "/encrypted.asc"});
  // The floor under both: a quilmime command that starts, loads and registers the
  // library and ends, doing no work, against a process that does nothing at all.
  const std::vector<std::string> oursIdle = {quilmime, "components"};
  const std::vector<std::string> bareIdle = {"/bin/true"};

  // One untimed round: the agent starts, the files are in the page cache.
  for (const auto* command : {&oursVerify, &gpgVerify, &oursDecrypt, &gpgDecrypt, &oursIdle, &bareIdle}) {
    Run warm = Spawn(*command, false);
    if (ExitCode(warm) != 0) Die((*command)[0] + " " + (*command)[1], warm);
  }

  Timing verify, decrypt, idle;
  for (int i = 0; i < runs; ++i) {
    struct Pair {
      const std::vector<std::string>* command;
      std::vector<double>* times;
    } order[] = {{&oursVerify, &verify.ours},
                 {&gpgVerify, &verify.baseline},
                 {&oursDecrypt, &decrypt.ours},
                 {&gpgDecrypt, &decrypt.baseline},
                 {&oursIdle, &idle.ours},
                 {&bareIdle, &idle.baseline}};
    for (const Pair& p : order) {
      double start = NowMs();
      Run run = Spawn(*p.command, false);
      p.times->push_back(NowMs() - start);
      if (ExitCode(run) != 0) Die((*p.command)[0], run);
    }
  }

  printf("%d runs each, 1 MiB message (%zu bytes signed, %zu bytes encrypted)\n", runs, signedRun.out.size(),
         encryptedRun.out.size());
  double idleOurs = Median(idle.ours), idleBare = Median(idle.baseline);
  Report("verify", "gpg --verify detached", verify, idleOurs);
  Report("decrypt", "gpg --decrypt armored part", decrypt, idleOurs);
  printf("idle     quilmime components %.2f ms per run, /bin/true %.2f ms: the command's own start and end add "
         "%.2f ms to each of the figures above\n",
         idleOurs, idleBare, idleOurs - idleBare);
  printf("report\tquilmime command doing no work: start, library load, end (median ms per run)\t%.2f ms (+%.2f ms)\t"
         "/bin/true %.2f ms\t%.3f\t-\n",
         idleOurs, idleOurs - idleBare, idleBare, idleOurs / idleBare);

  CleanUp();
  return 0;
}
