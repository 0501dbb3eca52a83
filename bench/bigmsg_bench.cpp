// Big messages: time and peak memory of `quilmime sign`, `verify` and `decrypt` against gpg
// alone doing the same work on the same body entity, with the arguments the crypto engine
// gives it (qeArgs). The messages are a short text and a base64 attachment: one of 14 MB
// (a 10 MiB attachment; sign only, target ours/gpg at most 1.25), and ones of 64 MiB and
// 256 MiB (sign, verify, decrypt; target: the command's peak memory at most 64 MiB at
// 256 MiB). Peak memory is the largest resident size (ru_maxrss, which counts the shared
// pages a process has mapped too) of the process and the children it waited for.
//
//   bench_bigmsg [ROUNDS] [SIZES...]   (defaults 3, and the sizes 14 64 256 in MB/MiB)
//
// Runs in a throwaway GnuPG home (TMPDIR or /tmp) with one fast key, ended with gpgconf
// and removed with its files.
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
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

struct RunResult {
  int code = -1;
  double seconds = 0;
  long peakKiB = 0;  // the largest resident size of the process or a child it waited for
};

// Runs argv with standard input from inputPath and standard output to outputPath
// (standard error to /dev/null).
RunResult Run(const std::vector<std::string>& argv, const std::string& inputPath = "/dev/null",
              const std::string& outputPath = "/dev/null") {
  RunResult result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  double start = Now();
  int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (failed) return result;
  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(pid, &status, 0, &usage) < 0) {
  }
  result.seconds = Now() - start;
  result.peakKiB = usage.ru_maxrss;
  result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string BinDir() {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  exe[n] = 0;
  std::string dir(exe);
  return dir.substr(0, dir.rfind('/'));
}

// Writes the body entity to each of files: a short text and a base64 attachment of
// attachmentBytes bytes that do not compress, in lines of 76 with CR LF; clean for
// signing, so the command passes it on as it is. Written in pieces: this process stays
// small, and a child's peak resident size (taken while it still shares this process's
// memory, before it runs its program) is its own.
bool WriteEntity(size_t attachmentBytes, const std::vector<FILE*>& files) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string piece =
      "Content-Type: multipart/mixed; boundary=\"bench-boundary\"\r\n\r\n"
      "--bench-boundary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
      "The file is attached.\r\n"
      "--bench-boundary\r\nContent-Type: application/octet-stream\r\n"
      "Content-Disposition: attachment; filename=\"data.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  const size_t encoded = (attachmentBytes + 2) / 3 * 4;
  unsigned state = 2024;
  bool ok = true;
  for (size_t done = 0; done < encoded && ok; done += 76) {
    size_t n = std::min<size_t>(76, encoded - done);
    for (size_t i = 0; i < n; ++i) {
      state = state * 1103515245u + 12345u;
      piece += kAlphabet[(state >> 16) & 63];
    }
    piece += "\r\n";
    if (piece.size() >= 65536) {
      for (FILE* file : files) ok = ok && fwrite(piece.data(), 1, piece.size(), file) == piece.size();
      piece.clear();
    }
  }
  piece += "--bench-boundary--\r\n";
  for (FILE* file : files) ok = ok && fwrite(piece.data(), 1, piece.size(), file) == piece.size();
  return ok;
}

bool WriteMessage(size_t attachmentBytes, const std::string& entityPath, const std::string& messagePath) {
  FILE* entity = fopen(entityPath.c_str(), "wb");
  FILE* message = fopen(messagePath.c_str(), "wb");
  bool ok = entity && message &&
            fputs("From: Alice <alice@example.org>\r\nTo: alice@example.org\r\nSubject: benchmark\r\n"
                  "MIME-Version: 1.0\r\n",
                  message) >= 0 &&
            WriteEntity(attachmentBytes, {entity, message});
  if (entity) ok = fclose(entity) == 0 && ok;
  if (message) ok = fclose(message) == 0 && ok;
  return ok;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Pair {
  std::vector<double> ours, gpg;
  long oursPeak = 0, gpgPeak = 0;
  bool ok = true;
};

// Rounds of ours then gpg alone, alternating.
Pair Measure(int rounds, const std::vector<std::string>& ours, const std::string& oursInput,
             const std::vector<std::string>& gpg, const std::string& gpgInput) {
  Pair pair;
  for (int i = 0; i < rounds && pair.ok; ++i) {
    RunResult a = Run(ours, oursInput);
    RunResult b = Run(gpg, gpgInput);
    pair.ok = a.code == 0 && b.code == 0;
    pair.ours.push_back(a.seconds);
    pair.gpg.push_back(b.seconds);
    pair.oursPeak = std::max(pair.oursPeak, a.peakKiB);
    pair.gpgPeak = std::max(pair.gpgPeak, b.peakKiB);
  }
  return pair;
}

void Print(const char* what, const std::string& size, int rounds, const Pair& pair, const char* target) {
  double ours = Median(pair.ours), gpg = Median(pair.gpg);
  printf("%s %s: quilmime %.1f ms, %.1f MiB peak; gpg alone %.1f ms, %.1f MiB peak; time ratio %.3f (%s)\n", what,
         size.c_str(), ours * 1000, pair.oursPeak / 1024.0, gpg * 1000, pair.gpgPeak / 1024.0, ours / gpg, target);
  printf("report\t%s %s message, median of %d (wall; peak resident)\t%.1f ms, %.1f MiB\tgpg alone %.1f ms, %.1f MiB\t%.3f\t%s\n",
         what, size.c_str(), rounds, ours * 1000, pair.oursPeak / 1024.0, gpg * 1000, pair.gpgPeak / 1024.0, ours / gpg,
         target);
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(atoi(argv[i]));
  if (sizes.empty()) sizes = {14, 64, 256};
  if (rounds <= 0 || std::find_if(sizes.begin(), sizes.end(), [](int s) { return s <= 0; }) != sizes.end()) {
    fprintf(stderr, "usage: bench_bigmsg [ROUNDS] [SIZES...]\n");
    return 2;
  }
  const char* tmp = getenv("TMPDIR");
  std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_bigmsg.XXXXXX";
  if (!mkdtemp(&home[0])) {
    perror("bench_bigmsg: mkdtemp");
    return 2;
  }
  const std::string gpg = getenv("QUILMIME_GPG") && *getenv("QUILMIME_GPG") ? getenv("QUILMIME_GPG") : "gpg";
  const std::string quilmime = BinDir() + "/quilmime";
  const std::string entityPath = home + "/entity", messagePath = home + "/message.eml";
  const std::string signedPath = home + "/signed.eml", encryptedPath = home + "/encrypted.eml";
  const std::string signaturePath = home + "/entity.asc", cipherPath = home + "/entity.gpg";
  int code = 1;
  do {
    if (Run({gpg, "--homedir", home, "--batch", "--no-tty", "--passphrase", "", "--quick-gen-key", kSender, "ed25519",
             "sign", "never"}).code != 0) {
      fprintf(stderr, "bench_bigmsg: cannot make a key in %s\n", home.c_str());
      break;
    }
    // The encryption subkey: quick-add-key wants the fingerprint, which --with-colons gives.
    {
      std::string listing = home + "/listing";
      Run({gpg, "--homedir", home, "--batch", "--with-colons", "--list-keys", kSender}, "/dev/null", listing);
      FILE* file = fopen(listing.c_str(), "r");
      char row[1024];
      std::string fingerprint;
      while (file && fgets(row, sizeof row, file)) {
        if (strncmp(row, "fpr:", 4) == 0 && fingerprint.empty()) {
          std::string text(row);
          size_t end = text.rfind(':', text.size() - 2);
          size_t begin = text.rfind(':', end - 1);
          fingerprint = text.substr(begin + 1, end - begin - 1);
        }
      }
      if (file) fclose(file);
      if (fingerprint.empty() || Run({gpg, "--homedir", home, "--batch", "--no-tty", "--passphrase", "",
                                      "--quick-add-key", fingerprint, "cv25519", "encr", "never"}).code != 0) {
        fprintf(stderr, "bench_bigmsg: cannot add an encryption key in %s\n", home.c_str());
        break;
      }
    }
    std::vector<std::string> base = qeBaseArgs(home);
    std::vector<std::string> signArgs = {gpg}, encryptArgs = {gpg};
    {
      std::vector<std::string> args = base;
      qeJob job;
      std::string error;
      if (!qeBuildSignEncryptArgs(0, kSender, "", "sha256", QP_SEND_SIGNED | QP_SEND_PGP_MIME, &args, &job, &error)) {
        fprintf(stderr, "bench_bigmsg: %s\n", error.c_str());
        break;
      }
      signArgs.insert(signArgs.end(), args.begin(), args.end());
      args = base;
      if (!qeBuildSignEncryptArgs(0, kSender, kSender, "sha256", QP_SEND_ENCRYPTED | QP_SEND_PGP_MIME, &args, &job,
                                  &error)) {
        fprintf(stderr, "bench_bigmsg: %s\n", error.c_str());
        break;
      }
      encryptArgs.insert(encryptArgs.end(), args.begin(), args.end());
    }
    std::vector<std::string> verifyArgs = base, decryptArgs = base;
    verifyArgs.insert(verifyArgs.begin(), gpg);
    verifyArgs.insert(verifyArgs.end(), {"--verify", signaturePath, entityPath});
    decryptArgs.insert(decryptArgs.begin(), gpg);
    decryptArgs.insert(decryptArgs.end(), {"--decrypt", cipherPath});
    const std::vector<std::string> sign = {quilmime, "sign", "--gnupghome", home, "--from", kSender, messagePath};
    const std::vector<std::string> verify = {quilmime, "verify", "--gnupghome", home, signedPath};
    const std::vector<std::string> decrypt = {quilmime, "decrypt", "--gnupghome", home, encryptedPath};
    const std::vector<std::string> encrypt = {quilmime, "encrypt", "--gnupghome", home, "--to", kSender, messagePath};

    bool ok = true;
    for (int size : sizes) {
      // 14 stands for the 14 MB message of a 10 MiB attachment; other sizes are the whole
      // message in MiB.
      const bool small = size == 14;
      const size_t attachment = small ? (size_t)10 << 20 : ((size_t)size << 20) / 4 * 3 - 1024;
      const std::string label = small ? "14 MB (10 MiB base64 attachment)" : std::to_string(size) + " MiB";
      ok = WriteMessage(attachment, entityPath, messagePath);
      if (!ok) {
        fprintf(stderr, "bench_bigmsg: cannot write the message\n");
        break;
      }
      // One of each first: the agent starts and the files are in the page cache.
      ok = Run(sign, "/dev/null", signedPath).code == 0 && Run(signArgs, entityPath, signaturePath).code == 0;
      if (!ok) {
        fprintf(stderr, "bench_bigmsg: a first signing run failed\n");
        break;
      }
      const int n = small ? rounds : std::max(1, rounds / 2);
      Pair pair = Measure(n, sign, "/dev/null", signArgs, entityPath);
      if (!(ok = pair.ok)) break;
      Print("sign", label, n, pair, small ? "<= 1.25" : size == 256 ? "peak <= 64 MiB" : "for information");
      if (small) continue;

      ok = Run(encrypt, "/dev/null", encryptedPath).code == 0 && Run(encryptArgs, entityPath, cipherPath).code == 0;
      if (!ok) {
        fprintf(stderr, "bench_bigmsg: encrypting the message failed\n");
        break;
      }
      pair = Measure(n, verify, "/dev/null", verifyArgs, "/dev/null");
      if (!(ok = pair.ok)) break;
      Print("verify", label, n, pair, size == 256 ? "peak <= 64 MiB" : "for information");
      pair = Measure(n, decrypt, "/dev/null", decryptArgs, "/dev/null");
      if (!(ok = pair.ok)) break;
      Print("decrypt", label, n, pair, size == 256 ? "peak <= 64 MiB" : "for information");
    }
    if (!ok) {
      fprintf(stderr, "bench_bigmsg: a run failed\n");
      break;
    }
    code = 0;
  } while (false);
  Run({"gpgconf", "--homedir", home, "--kill", "all"});
  Run({"rm", "-rf", "--", home});
  return code;
}
