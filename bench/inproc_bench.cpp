// The library where its real user meets it: inside one long-lived host process. This
// program plays the mail application: it starts the platform, loads libquilmime.so once
// through the component manager, registers the host's stand-ins and the crypto engine (as
// the quilmime command does), and then signs, verifies and decrypts a 1 MiB message 20
// times each through the components, with the command's own code for each job. Each job
// is paired with gpg alone, started from this same process with the arguments the engine
// gives it for that job, on the same bytes: the body entity on standard input for sign,
// the signed part and its detached signature for verify, the armored encrypted part for
// decrypt. The two alternate; the figures are medians (target: ours/gpg at most 1.10),
// with the processor time this process itself spent on each job beside them.
//
//   bench_inproc [RUNS]      (default 20)
//
// Runs in a throwaway GnuPG home with two fast keys, ended with gpgconf and removed.
#include <fcntl.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/qeArgs.h"
#include "nsIComponentManager.h"
#include "nsXPCOM.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "qmbench.h"
#include "tools/qmCommands.h"

namespace {

const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";

std::string gLibrary;

double OwnCpuMs() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  bool ok = file && fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && fclose(file) != 0) ok = false;
  return ok;
}

std::string ReadFile(const std::string& path) {
  std::string text;
  FILE* file = fopen(path.c_str(), "rb");
  if (!file) return text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  fclose(file);
  return text;
}

// Runs one of the command's jobs in this process with its standard output going to
// outputPath (and its standard error to /dev/null); its exit code.
int InProcess(int (*command)(const qmArgs&), const qmArgs& args, const char* outputPath = "/dev/null") {
  fflush(stdout);
  fflush(stderr);
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  int out = open(outputPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (savedOut < 0 || savedErr < 0 || out < 0 || null < 0) return -1;
  dup2(out, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  int code = command(args);
  fflush(stdout);
  fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  for (int fd : {savedOut, savedErr, out, null}) close(fd);
  return code;
}

// The bytes between the boundary line number index (0-based) and the line break before
// the next boundary line, as RFC 3156 defines a part.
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

std::string BodyOf(const std::string& part) {
  size_t blank = part.find("\r\n\r\n");
  return blank == std::string::npos ? std::string() : part.substr(blank + 4);
}

// A text body the composer passes on unchanged: 7-bit lines with CR LF.
std::string Entity(size_t size) {
  std::string entity = "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
  const std::string line = "All work and no play makes a long message for the benchmark, line ";
  for (int i = 0; entity.size() < size; ++i) entity += line + std::to_string(i) + "\r\n";
  return entity;
}

struct JobTimes {
  qmbench::PairTimes wall;
  std::vector<double> ownCpu;  // this process's processor time per job
};

// One job of ours in this process against its gpg alone, in turns.
bool TimeJob(int (*command)(const qmArgs&), const qmArgs& args, const std::vector<std::string>& gpg,
             const char* gpgInput, int runs, JobTimes* times) {
  if (InProcess(command, args) != 0 || qmbench::RunQuietly(gpg, gpgInput) != 0) return false;
  for (int i = 0; i < runs; ++i) {
    for (int turn = 0; turn < 2; ++turn) {
      bool oursNow = (turn == 0) == (i % 2 == 0);
      double cpu = OwnCpuMs();
      double start = qmbench::NowMs();
      int code = oursNow ? InProcess(command, args) : qmbench::RunQuietly(gpg, gpgInput);
      double wall = qmbench::NowMs() - start;
      if (oursNow) {
        times->wall.ours.push_back(wall);
        times->ownCpu.push_back(OwnCpuMs() - cpu);
      } else {
        times->wall.baseline.push_back(wall);
      }
      if (code != 0) return false;
    }
  }
  return true;
}

void Report(const char* job, const char* baseline, const JobTimes& t, int runs) {
  printf("%-8s in process %6.2f ms per message (own cpu %.2f ms), gpg alone %6.2f ms: ratio %.3f (target <= 1.10)\n",
         job, t.wall.OursMedian(), qmbench::Median(t.ownCpu), t.wall.BaselineMedian(), t.wall.Ratio());
  printf("report\t%s a 1 MiB message in one host process, median of %d (own cpu %.2f ms)\t%.2f ms\t%s %.2f ms\t%.3f\t"
         "<= 1.10\n",
         job, runs, qmbench::Median(t.ownCpu), t.wall.OursMedian(), baseline, t.wall.BaselineMedian(), t.wall.Ratio());
}

std::string gDir, gHome;

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

void CleanUp() {
  if (gDir.empty()) return;
  qmbench::RunQuietly({"gpgconf", "--homedir", gHome, "--kill", "all"});
  for (int attempt = 0; attempt < 100; ++attempt) {
    nftw(gDir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (access(gDir.c_str(), F_OK) != 0) break;
    usleep(20000);
  }
}

// Makes the keys and the messages; false with a message printed.
bool Prepare(const std::string& gpg) {
  mkdir(gHome.c_str(), 0700);
  WriteFile(gHome + "/gpg.conf", "auto-key-locate local\nno-auto-key-retrieve\n");
  for (const char* address : {kAlice, kBob}) {
    std::vector<std::string> base = {gpg, "--homedir", gHome, "--batch", "--no-tty", "--passphrase", ""};
    std::vector<std::string> make = base, add = base;
    make.insert(make.end(), {"--quick-gen-key", address, "ed25519", "sign", "never"});
    if (qmbench::RunQuietly(make) != 0) {
      fprintf(stderr, "bench_inproc: cannot make a key for %s\n", address);
      return false;
    }
    // The encryption subkey is added to the key of that address ("=" takes it exactly).
    std::string fingerprint;
    std::string listing = gDir + "/listing";
    std::vector<std::string> list = {"/bin/sh", "-c",
                                     "\"$0\" --homedir \"$1\" --with-colons --list-keys \"=$2\" > \"$3\"", gpg, gHome,
                                     address, listing};
    if (qmbench::RunQuietly(list) != 0) return false;
    std::string keys = ReadFile(listing);
    size_t fpr = keys.find("\nfpr:");
    if (fpr == std::string::npos) return false;
    std::string line = keys.substr(fpr + 1, keys.find('\n', fpr + 1) - fpr - 1);
    line.pop_back();
    add.insert(add.end(), {"--quick-add-key", line.substr(line.rfind(':') + 1), "cv25519", "encr", "never"});
    if (qmbench::RunQuietly(add) != 0) {
      fprintf(stderr, "bench_inproc: cannot add an encryption key for %s\n", address);
      return false;
    }
  }
  const std::string entity = Entity(1u << 20);
  if (!WriteFile(gDir + "/entity", entity) ||
      !WriteFile(gDir + "/message.eml", std::string("From: Alice <") + kAlice + ">\r\nTo: " + kBob +
                                            "\r\nSubject: benchmark\r\nMIME-Version: 1.0\r\n" + entity)) {
    fprintf(stderr, "bench_inproc: cannot write the message\n");
    return false;
  }
  if (InProcess(qmCommandSign, {"--gnupghome", gHome, "--from", kAlice, gDir + "/message.eml"},
                (gDir + "/signed.eml").c_str()) != 0 ||
      InProcess(qmCommandEncrypt, {"--gnupghome", gHome, "--to", kBob, gDir + "/message.eml"},
                (gDir + "/encrypted.eml").c_str()) != 0) {
    fprintf(stderr, "bench_inproc: the first sign or encrypt failed\n");
    return false;
  }
  const std::string signedText = ReadFile(gDir + "/signed.eml"), encrypted = ReadFile(gDir + "/encrypted.eml");
  return WriteFile(gDir + "/signed-part", Part(signedText, 0)) &&
         WriteFile(gDir + "/signature.asc", BodyOf(Part(signedText, 1))) &&
         WriteFile(gDir + "/encrypted.asc", BodyOf(Part(encrypted, 1)));
}

}  // namespace

// What the command's main file gives its commands, as this host does it: the library is
// loaded once, by path, through the component manager.
bool qmLoadLibrary() {
  static int loaded = -1;
  if (loaded < 0) {
    loaded = NS_SUCCEEDED(nsComponentManager::LoadModule(gLibrary.c_str())) ? 1 : 0;
    if (!loaded) fprintf(stderr, "bench_inproc: %s\n", nsComponentManager::LastLoadError());
  }
  return loaded == 1;
}

bool qmWantsHelp(const qmArgs&, const char*) { return false; }

std::string qmTemporaryFileTrouble() { return std::string(); }

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 20;
  if (runs <= 0) {
    fprintf(stderr, "usage: bench_inproc [RUNS]\n");
    return 2;
  }
  const std::string bin = qmbench::BinDir();
  gLibrary = bin.substr(0, bin.rfind('/')) + "/lib/libquilmime.so";
  const char* gpgSetting = getenv("QUILMIME_GPG");
  const std::string gpg = gpgSetting && *gpgSetting ? gpgSetting : "gpg";
  const char* tmp = getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_inproc.XXXXXX";
  if (!mkdtemp(&dir[0])) {
    perror("bench_inproc: mkdtemp");
    return 2;
  }
  gDir = dir;
  gHome = dir + "/gnupg";
  if (NS_FAILED(NS_InitXPCOM())) {
    fprintf(stderr, "bench_inproc: cannot start the component platform\n");
    CleanUp();
    return 2;
  }
  int code = 1;
  do {
    if (!qmLoadLibrary() || !Prepare(gpg)) break;
    // gpg alone with the engine's own arguments for each job.
    std::vector<std::string> sign = {gpg}, verify = {gpg}, decrypt = {gpg};
    std::vector<std::string> base = qeBaseArgs(gHome);
    std::vector<std::string> signArgs = base;
    qeJob job;
    std::string error;
    if (!qeBuildSignEncryptArgs(0, kAlice, "", "sha256", QP_SEND_SIGNED | QP_SEND_PGP_MIME, &signArgs, &job,
                                &error)) {
      fprintf(stderr, "bench_inproc: %s\n", error.c_str());
      break;
    }
    sign.insert(sign.end(), signArgs.begin(), signArgs.end());
    verify.insert(verify.end(), base.begin(), base.end());
    verify.insert(verify.end(), {"--verify", gDir + "/signature.asc", gDir + "/signed-part"});
    decrypt.insert(decrypt.end(), base.begin(), base.end());
    decrypt.push_back("--decrypt");

    JobTimes signing, verifying, decrypting;
    if (!TimeJob(qmCommandSign, {"--gnupghome", gHome, "--from", kAlice, gDir + "/message.eml"}, sign,
                 (gDir + "/entity").c_str(), runs, &signing) ||
        !TimeJob(qmCommandVerify, {"--gnupghome", gHome, gDir + "/signed.eml"}, verify, "/dev/null", runs,
                 &verifying) ||
        !TimeJob(qmCommandDecrypt, {"--gnupghome", gHome, gDir + "/encrypted.eml"}, decrypt,
                 (gDir + "/encrypted.asc").c_str(), runs, &decrypting)) {
      fprintf(stderr, "bench_inproc: a run failed\n");
      break;
    }
    printf("%d runs of each job, 1 MiB message, library loaded once\n", runs);
    Report("sign", "gpg alone", signing, runs);
    Report("verify", "gpg --verify detached", verifying, runs);
    Report("decrypt", "gpg --decrypt", decrypting, runs);
    code = 0;
  } while (false);
  NS_ShutdownXPCOM();
  CleanUp();
  return code;
}
