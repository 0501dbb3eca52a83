// What the library adds to signing: signs a 1 MiB message with `quilmime sign` and, in the
// same run, runs gpg alone with the arguments the crypto engine gives it (qeArgs), fed the
// same body entity on standard input. Rounds alternate, so that drift in the machine's
// speed falls on both alike. Prints the wall times (in all, and the median per message),
// their ratio and the milliseconds the command adds per message. Target: ours/gpg at most
// 1.25; and over gpg plus the command's floor (`quilmime components`, run in the same
// rotation) at most 1.10.
//
//   bench_sign [MESSAGES] [MIB]      (defaults 20 and 1)
//
// Runs in a throwaway GnuPG home with one fast key, ended with gpgconf and removed.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/qeArgs.h"
#include "pgpmime/engine/nsQuilpostFlags.h"

extern char** environ;

namespace {

const char kSender[] = "alice@example.org";

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs argv with standard input from inputPath (or /dev/null) and standard output and
// error to /dev/null; its exit code, or -1.
int Run(const std::vector<std::string>& argv, const char* inputPath = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WriteFile(const std::string& path, const std::string& content) {
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = fwrite(content.data(), 1, content.size(), file) == content.size();
  return fclose(file) == 0 && ok;
}

// The folder of this program, where quilmime is built too.
std::string BinDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string dir(exe);
  return dir.substr(0, dir.rfind('/'));
}

// A text body the command passes on unchanged: 7-bit lines with CR LF, no trailing
// blanks, none beginning with "From ".
std::string Entity(size_t size) {
  std::string entity = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  const std::string line = "All work and no play makes a long message for the benchmark, line ";
  for (int i = 0; entity.size() < size; ++i) entity += line + std::to_string(i) + "\r\n";
  return entity;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int messages = argc > 1 ? atoi(argv[1]) : 20;
  const int mib = argc > 2 ? atoi(argv[2]) : 1;
  if (messages <= 0 || mib <= 0) {
    fprintf(stderr, "usage: bench_sign [MESSAGES] [MIB]\n");
    return 2;
  }
  const char* tmp = getenv("TMPDIR");
  std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_sign.XXXXXX";
  if (!mkdtemp(&home[0])) {
    perror("bench_sign: mkdtemp");
    return 2;
  }
  int code = 1;
  const std::string gpg = getenv("QUILMIME_GPG") && *getenv("QUILMIME_GPG") ? getenv("QUILMIME_GPG") : "gpg";
  const std::string entityPath = home + "/entity", messagePath = home + "/message.eml";
  const std::string entity = Entity((size_t)mib << 20);
  std::vector<std::string> gpgArgs = {gpg};
  std::vector<std::string> quilmime = {BinDir() + "/quilmime", "sign", "--gnupghome", home, "--from", kSender,
                                       messagePath};
  do {
    if (Run({gpg, "--homedir", home, "--batch", "--no-tty", "--passphrase", "", "--quick-gen-key", kSender, "ed25519",
             "sign", "never"}) != 0) {
      fprintf(stderr, "bench_sign: cannot make a key in %s\n", home.c_str());
      break;
    }
    if (!WriteFile(entityPath, entity) ||
        !WriteFile(messagePath, "From: Alice <alice@example.org>\r\nTo: bob@example.org\r\nSubject: benchmark\r\n"
                                "MIME-Version: 1.0\r\n" + entity)) {
      fprintf(stderr, "bench_sign: cannot write the message\n");
      break;
    }
    // The engine's own argument vector for this job, as it runs gpg for the command.
    std::vector<std::string> args = qeBaseArgs(home);
    qeJob job;
    std::string error;
    if (!qeBuildSignEncryptArgs(0, kSender, "", "sha256", QP_SEND_SIGNED | QP_SEND_PGP_MIME, &args, &job, &error)) {
      fprintf(stderr, "bench_sign: %s\n", error.c_str());
      break;
    }
    gpgArgs.insert(gpgArgs.end(), args.begin(), args.end());

    // One of each first: the agent starts, the key and the files are in the page cache.
    if (Run(quilmime) != 0 || Run(gpgArgs, entityPath.c_str()) != 0) {
      fprintf(stderr, "bench_sign: a first run failed (quilmime %s)\n", quilmime[0].c_str());
      break;
    }
    // Per message, in pairs; the figures are medians, which one stall of a busy machine
    // does not move, with the totals beside them.
    // The command's floor goes in the same rotation: `quilmime components` starts, loads
    // the library and ends, doing no work.
    std::vector<double> ours, baseline, floor;
    const std::vector<std::string> idle = {BinDir() + "/quilmime", "components"};
    bool ok = Run(idle) == 0;
    for (int i = 0; i < messages && ok; ++i) {
      double start = Now();
      ok = Run(quilmime) == 0;
      double middle = Now();
      ok = ok && Run(gpgArgs, entityPath.c_str()) == 0;
      double end = Now();
      ok = ok && Run(idle) == 0;
      floor.push_back(Now() - end);
      baseline.push_back(end - middle);
      ours.push_back(middle - start);
    }
    if (!ok) {
      fprintf(stderr, "bench_sign: a run failed\n");
      break;
    }
    double oursTotal = 0, baselineTotal = 0;
    for (int i = 0; i < messages; ++i) {
      oursTotal += ours[i];
      baselineTotal += baseline[i];
    }
    double oursMedian = Median(ours), baselineMedian = Median(baseline);
    double ratio = oursMedian / baselineMedian;
    printf("sign %d MiB x %d: quilmime sign %.1f ms in all, gpg alone %.1f ms in all (ratio %.3f)\n", mib,
           messages, oursTotal * 1000.0, baselineTotal * 1000.0, oursTotal / baselineTotal);
    printf("median per message: quilmime sign %.2f ms, gpg alone %.2f ms: ratio %.3f, added %.2f ms "
           "(target: ratio at most 1.25)\n",
           oursMedian * 1000.0, baselineMedian * 1000.0, ratio, (oursMedian - baselineMedian) * 1000.0);
    printf("report\tsign %d MiB message, median of %d (quilmime sign, wall)\t%.2f ms\tgpg alone %.2f ms\t%.3f\t<= 1.25\n",
           mib, messages, oursMedian * 1000.0, baselineMedian * 1000.0, ratio);
    // Over gpg plus the command's floor: what signing adds beyond starting the command.
    double floorMedian = Median(floor);
    printf("over gpg + the command's floor (quilmime components %.2f ms): ratio %.3f (target: at most 1.10)\n",
           floorMedian * 1000.0, oursMedian / (baselineMedian + floorMedian));
    printf("report\tsign %d MiB message over gpg + the command's floor\t%.2f ms\tgpg %.2f + floor %.2f ms\t%.3f\t"
           "<= 1.10\n",
           mib, oursMedian * 1000.0, baselineMedian * 1000.0, floorMedian * 1000.0,
           oursMedian / (baselineMedian + floorMedian));
    code = 0;
  } while (false);
  Run({"gpgconf", "--homedir", home, "--kill", "all"});
  Run({"rm", "-rf", "--", home});
  return code;
}
