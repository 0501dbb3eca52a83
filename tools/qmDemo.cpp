// quilmime demo: the whole mission in one run. It makes a throwaway GnuPG home with keys
// for two people, then has this same program sign a sample message, verify it, verify a
// copy altered in one byte, encrypt it, decrypt it and show it as its reader sees it, each
// step printed as it runs, and ends with a table of the steps and their outcome. Every program (gpg for the keys, and
// quilmime for each step) is started through the library's own pipe transport.
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsMemory.h"
#include "tools/qmCommands.h"
#include "tools/qmCompose.h"
#include "tools/qmEnding.h"

// Carries out a fixed chain of steps in a GnuPG home and judges each by a child program's exit
// status and output, or by the files it leaves. qmCommandDemo sets up the components and hands
// over to a Demo, whose steps open with Begin, mostly start programs through RunChild, and close
// with End, which adds the row that the final table and exit status are computed from. Data passes
// between steps as files in the home: message.eml is signed into signed.eml and encrypted into
// encrypted.eml, which later steps read. A step whose input is missing is skipped. A temporary
// home can also be removed by RemoveHomeAtEnding, which depends only on static buffers filled when
// the home is made.
extern char** environ;

namespace {

const char kUsage[] =
    "usage: quilmime demo [--gnupghome DIR]\n"
    "Makes a throwaway GnuPG home with keys for alice@example.org and bob@example.org, then\n"
    "signs a sample message, verifies it, verifies a copy altered in one byte, encrypts it,\n"
    "decrypts it and shows it as its reader sees it, printing each step, and ends with a\n"
    "table of the steps.\n"
    "  --gnupghome DIR   make the keys in DIR (created if missing; it must hold no keys yet)\n"
    "                    and leave it in place; by default a temporary home is made and removed\n"
    "Exit status: 0 when every step went as it should, 1 otherwise, 2 bad usage.\n";

// Serves as the user ID of the key, as the --from argument and as the sample's From address, so
// the three must stay the same.
const char kAlice[] = "alice@example.org";
const char kBob[] = "bob@example.org";

// The sample: a line beginning with a hyphen and one with "From ", which signing must
// keep intact, and a signature separator with its trailing blank.
const char kSample[] =
    "From: Alice <alice@example.org>\n"
    "To: Bob <bob@example.org>\n"
    "Subject: The quilmime demo\n"
    "\n"
    "Hello Bob,\n"
    "\n"
    "-- this line begins with two hyphens\n"
    "From here on the message is signed and sealed.\n"
    "\n"
    "-- \n"
    "Alice\n";
// Must remain, letter for letter, a line of kSample: Decrypt and ShowAsRead take its presence in
// the output as proof that the text came back.
const char kSampleMark[] = "From here on the message is signed and sealed.";

// exitCode stays -1 for a program that was never started, and err then holds the reason instead of
// the program's own error text.
struct ChildRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs argv through a pipe transport, its standard error kept by an IPC buffer; false
// (with run->err saying why) when it could not be started.
bool RunChild(const std::vector<std::string>& argv, ChildRun* run) {
  nsresult rv;
  nsCOMPtr<nsIPipeTransport> transport = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
  nsCOMPtr<nsIIPCBuffer> errors = do_CreateInstance(NS_IPCBUFFER_CONTRACTID, &rv);
  // The second creation overwrites rv, so the two pointers are tested rather than the code.
  if (!transport || !errors || NS_FAILED(errors->Open(1 << 20, PR_FALSE))) {
    run->err = "no pipe transport";
    return false;
  }
  // The program name goes to Init separately, so the arguments start at index 1. They point into
  // argv's strings, which outlive this call.
  std::vector<const char*> args;
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(argv[i].c_str());
  rv = transport->Init(argv[0].c_str(), args.data(), (PRUint32)args.size(), nullptr, 0, 0, nullptr, PR_FALSE,
                       PR_FALSE, errors);
  if (NS_FAILED(rv)) {
    run->err = "cannot start " + argv[0];
    return false;
  }
  // The child is sent nothing; with its input closed, a program that reads it meets the end
  // instead of waiting.
  transport->CloseStdin();
  nsCOMPtr<nsIInputStream> output;
  rv = transport->OpenInputStream(0, PR_UINT32_MAX, 0, getter_AddRefs(output));
  char buffer[4096];
  PRUint32 read = 0;
  // Output is drained before the exit code is asked for, since a child with more to write than a
  // pipe holds would otherwise block and not exit. A failed OpenInputStream skips the loop and
  // leaves out empty.
  while (NS_SUCCEEDED(rv) && NS_SUCCEEDED(rv = output->Read(buffer, sizeof buffer, &read)) && read > 0)
    run->out.append(buffer, read);
  if (NS_FAILED(transport->ExitCode(&run->exitCode))) {
    transport->Terminate();
    transport->ExitCode(&run->exitCode);
  }
  transport->Terminate();
  // Joined before the data is taken, so that error text still on its way is included.
  errors->Join();
  PRUint32 count = 0;
  char* data = nullptr;
  if (NS_SUCCEEDED(errors->GetByteData(&count, &data)) && data) {
    run->err.assign(data, count);
    nsMemory::Free(data);
  }
  errors->Shutdown();
  // True says only that the program was started; callers check exitCode themselves.
  return true;
}

// readlink adds no terminating zero, hence the byte held back in the size and the zero stored at
// path[n]. When the link cannot be read, the bare program name is used.
std::string SelfPath() {
  char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "quilmime";
  path[n] = 0;
  return path;
}

// A QUILMIME_GPG that is set but empty counts as not set.
std::string GpgProgram() {
  const char* set = getenv("QUILMIME_GPG");
  return set && *set ? set : "gpg";
}

// gpgconf beside a gpg given by path, else on PATH.
std::string GpgconfProgram() {
  std::string gpg = GpgProgram();
  size_t slash = gpg.rfind('/');
  // For example, /opt/gnupg/bin/gpg gives /opt/gnupg/bin/gpgconf, used only if it can be executed.
  // This keeps the two tools from the same installation.
  if (slash != std::string::npos) {
    std::string beside = gpg.substr(0, slash + 1) + "gpgconf";
    if (access(beside.c_str(), X_OK) == 0) return beside;
  }
  return "gpgconf";
}

// The result of fclose counts too, because buffered text may fail to reach the disk only then.
bool WriteFile(const std::string& path, const std::string& text) {
  FILE* file = fopen(path.c_str(), "wb");
  bool ok = file && fwrite(text.data(), 1, text.size(), file) == text.size();
  if (file && fclose(file) != 0) ok = false;
  return ok;
}

// Callback for nftw: remove takes both files and empty directories, and its nonzero result on
// failure stops the walk, leaving the rest to the caller's next attempt.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The throwaway home and the gpgconf that ends its agent, kept apart from the demo's own
// state for an early end (a signal, memory run out), which removes the home on its own
// thread while the demo may be anywhere.
char sEndingHome[PATH_MAX];
char sEndingGpgconf[PATH_MAX];

// Works from the static buffers and starts gpgconf with posix_spawnp, because the Demo object and
// the pipe transport may be in the middle of a step on another thread. An empty sEndingHome means
// there is nothing to remove.
void RemoveHomeAtEnding(void*) {
  if (!sEndingHome[0]) return;
  char homedir[] = "--homedir", kill[] = "--kill", all[] = "all";
  char* argv[] = {sEndingGpgconf, homedir, sEndingHome, kill, all, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask of the thread that starts it; the empty mask keeps signals
  // blocked here from staying blocked in gpgconf.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  if (posix_spawnp(&pid, sEndingGpgconf, &actions, &attributes, argv, environ) == 0) {
    // Bounded: a gpgconf that hangs does not keep the process from ending.
    int status;
    // waitpid gives 0 while the child runs, so the wait lasts at most 500 times 10 ms, about 5
    // seconds; an error ends it as well.
    for (int waited = 0; waited < 500 && waitpid(pid, &status, WNOHANG) == 0; ++waited) usleep(10000);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // As in RemoveHome: the agent may still write its last files for a moment.
  for (int attempt = 0; attempt < 100 && access(sEndingHome, F_OK) == 0; ++attempt) {
    if (attempt) usleep(20000);
    // FTW_DEPTH visits a directory after its contents, so it is empty when removed. FTW_PHYS does
    // not follow symbolic links, so nothing they point to outside the home is touched.
    nftw(sEndingHome, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

// The last non-empty line of text that does not come from the MIME library's hooks.
std::string LastLine(const std::string& text) {
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // For "gpg: failed", "MimeX" and an empty line, the result is "gpg: failed"; it is empty when
    // no line qualifies.
    if (!line.empty() && line.compare(0, 4, "Mime") != 0) last = line;
    start = end + 1;
  }
  return last;
}

// Prints text indented, at most maxLines of it.
void Show(const std::string& text, size_t maxLines) {
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Counted before printing, so a text of exactly maxLines lines is shown whole; with a limit of
    // 20, the 21st line becomes the dots and ends the output.
    if (++lines > maxLines) {
      printf("   | ...\n");
      return;
    }
    printf("   | %s\n", line.c_str());
    start = end + 1;
  }
}

// Holds the state of one run. Each step method calls Begin once and End once on whichever path it
// leaves by, which keeps the printed step numbers in line with the rows of mSteps.
class Demo {
 public:
  int Run(const std::string& chosenHome) {
    printf("quilmime demo: OpenPGP/MIME through libquilmime.so and GnuPG\n\n");
    bool home = MakeHome(chosenHome);
    bool alice = home && MakeKey(kAlice);
    bool bob = home && MakeKey(kBob);
    std::string signedMessage, encrypted;
    if (alice) Sign(&signedMessage);
    // An empty string is how Sign reports failure; without signed.eml neither check has anything
    // to read. The encrypted string below works the same way.
    if (!signedMessage.empty()) {
      Verify();
      VerifyAltered(signedMessage);
    }
    // Needs both keys: bob's to encrypt to and alice's to sign with.
    if (alice && bob) Encrypt(&encrypted);
    if (!encrypted.empty()) Decrypt();
    if (!encrypted.empty()) ShowAsRead();
    if (home && mRemoveHome) RemoveHome();
    return PrintTable();
  }

 private:
  struct Step {
    std::string name;
    bool good;
    std::string detail;
  };

  void Begin(const std::string& name) {
    printf("== %zu. %s\n", mSteps.size() + 1, name.c_str());
    // Flushed so that the heading is visible while a slow program, such as key generation, is
    // still running.
    fflush(stdout);
  }
  // Hands good back so that a step can record its outcome and return it in one statement.
  bool End(const std::string& name, bool good, const std::string& detail) {
    mSteps.push_back({name, good, detail});
    printf("   %s: %s\n\n", good ? "good" : "FAILED", detail.c_str());
    fflush(stdout);
    return good;
  }
  // Runs a program, shown as its command line with the home shortened.
  bool Run(const std::vector<std::string>& argv, ChildRun* run) {
    std::string shown;
    for (const std::string& arg : argv) {
      std::string a = arg == mSelf ? "quilmime" : arg.empty() ? "''" : arg;
      // Only the printed copy changes: with the home /tmp/d, /tmp/d/signed.eml is shown as
      // $HOME_DIR/signed.eml. An empty mHome must be excluded, as it would match the start of
      // every argument.
      if (!mHome.empty() && a.compare(0, mHome.size(), mHome) == 0) a = "$HOME_DIR" + a.substr(mHome.size());
      shown += (shown.empty() ? "" : " ") + a;
    }
    printf("   $ %s\n", shown.c_str());
    return RunChild(argv, run);
  }
  // Names the home explicitly, so the user's own keyring is not used, and keeps gpg from asking
  // questions on a terminal.
  std::vector<std::string> Gpg(std::vector<std::string> args) {
    args.insert(args.begin(), {GpgProgram(), "--homedir", mHome, "--batch", "--no-tty"});
    return args;
  }
  std::vector<std::string> Self(const std::string& command, std::vector<std::string> args) {
    args.insert(args.begin(), {mSelf, command, "--gnupghome", mHome});
    return args;
  }

  bool MakeHome(const std::string& chosen) {
    const char* step = "make a throwaway GnuPG home";
    Begin(step);
    if (!chosen.empty()) {
      mHome = chosen;
      mRemoveHome = false;
      // A directory that exists already is accepted; a new one is open to its owner only, as GnuPG
      // expects of a home.
      if (mkdir(mHome.c_str(), 0700) != 0 && errno != EEXIST) return End(step, false, mHome + ": " + strerror(errno));
      // These are GnuPG's public keyring files, in the keybox and the older format; either one
      // means the home is in use.
      if (access((mHome + "/pubring.kbx").c_str(), F_OK) == 0 || access((mHome + "/pubring.gpg").c_str(), F_OK) == 0)
        return End(step, false, mHome + " holds keys already; the demo makes its own");
    } else {
      const char* tmp = getenv("TMPDIR");
      std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/quilmime-demo.XXXXXX";
      // mkdtemp writes the final name over the X characters, so it needs a writable copy ending in
      // a zero.
      std::vector<char> name(templ.begin(), templ.end());
      name.push_back('\0');
      if (!mkdtemp(name.data())) return End(step, false, std::string("mkdtemp: ") + strerror(errno));
      mHome = name.data();
      std::string gpgconf = GpgconfProgram();
      // The strict comparison leaves room for the terminating zero. If either path is too long, no
      // ending step is set and only RemoveHome removes the home.
      if (mHome.size() < sizeof sEndingHome && gpgconf.size() < sizeof sEndingGpgconf) {
        memcpy(sEndingHome, mHome.c_str(), mHome.size() + 1);
        memcpy(sEndingGpgconf, gpgconf.c_str(), gpgconf.size() + 1);
        // Set after both buffers are filled, since the step may run on another thread from this
        // moment on.
        qmSetEndingStep(RemoveHomeAtEnding, nullptr);
      }
    }
    printf("   $HOME_DIR = %s\n", mHome.c_str());
    // Keys are looked up in the home only: the demo never reaches the network.
    mMessage = mHome + "/message.eml";
    bool ok = WriteFile(mHome + "/gpg.conf", "auto-key-locate local\nno-auto-key-retrieve\n") &&
              WriteFile(mMessage, kSample);
    printf("   the sample message, $HOME_DIR/message.eml:\n");
    Show(kSample, 40);
    return End(step, ok, ok ? mHome : "cannot write into " + mHome);
  }

  // Makes a signing-only primary key, looks up its fingerprint, then adds an encryption subkey,
  // because --quick-add-key identifies the key by fingerprint.
  bool MakeKey(const char* address) {
    std::string step = std::string("make keys for ") + address;
    Begin(step);
    ChildRun run;
    if (!Run(Gpg({"--passphrase", "", "--quick-gen-key", address, "ed25519", "sign", "never"}), &run) ||
        run.exitCode != 0)
      return End(step, false, "signing key: " + LastLine(run.err));
    ChildRun listed;
    std::string fingerprint;
    // The leading "=" asks gpg for an exact user ID match, not a substring.
    if (Run(Gpg({"--with-colons", "--list-keys", std::string("=") + address}), &listed)) {
      // The first fpr record is the primary key's; the newline in the pattern ties the match to
      // the start of a line.
      size_t at = listed.out.find("\nfpr:");
      if (at != std::string::npos) {
        size_t end = listed.out.find('\n', at + 1);
        std::string line = listed.out.substr(at + 1, end - at - 1);
        // A record such as "fpr:::::::::ABCD:" loses its last colon here, so that the text after
        // the last remaining one is "ABCD".
        if (line.size() > 1 && line.back() == ':') line.pop_back();
        fingerprint = line.substr(line.rfind(':') + 1);
      }
    }
    // A version 4 fingerprint has 40 hexadecimal digits; a listing that failed or held no record
    // leaves the string empty and is caught here too.
    if (fingerprint.size() != 40) return End(step, false, "no fingerprint for the new key");
    ChildRun added;
    if (!Run(Gpg({"--passphrase", "", "--quick-add-key", fingerprint, "cv25519", "encr", "never"}), &added) ||
        added.exitCode != 0)
      return End(step, false, "encryption subkey: " + LastLine(added.err));
    // Dropping 24 of the 40 digits leaves the last 16, the long key ID.
    return End(step, true, "ed25519 signing key " + fingerprint.substr(24) + " with a cv25519 encryption subkey");
  }

  // Stores the message only on success, which requires a multipart/signed type in the output
  // besides exit status 0.
  void Sign(std::string* signedMessage) {
    const char* step = "sign the sample as alice (multipart/signed)";
    Begin(step);
    ChildRun run;
    bool ok = Run(Self("sign", {"--from", kAlice, mMessage}), &run) && run.exitCode == 0 &&
              run.out.find("multipart/signed") != std::string::npos;
    if (ok) {
      *signedMessage = run.out;
      WriteFile(mHome + "/signed.eml", run.out);
      Show(run.out, 40);
    }
    End(step, ok, ok ? std::to_string(run.out.size()) + " bytes" : LastLine(run.err));
  }

  void Verify() {
    const char* step = "verify the signed message";
    Begin(step);
    ChildRun run;
    bool ok = Run(Self("verify", {mHome + "/signed.eml"}), &run) && run.exitCode == 0;
    // On failure the error text is appended after the output, so its last line is preferred and
    // the output's is used when there is none.
    End(step, ok, ok ? LastLine(run.out) : "exit " + std::to_string(run.exitCode) + ": " + LastLine(run.out + run.err));
  }

  // Succeeds when verification fails in the right way: exit status 1 could have another cause, so
  // the output must also begin with the 13 characters of "BAD signature".
  void VerifyAltered(const std::string& signedMessage) {
    const char* step = "verify a copy altered in one byte of the signed part";
    Begin(step);
    std::string altered = signedMessage;
    size_t at = altered.find("Hello Bob");
    if (at == std::string::npos) {
      End(step, false, "the signed part is not where it should be");
      return;
    }
    // One letter replaces another, so the length and the MIME structure stay the same and only the
    // signed content differs.
    altered[at] = 'J';
    WriteFile(mHome + "/altered.eml", altered);
    printf("   (\"Hello Bob\" made \"Jello Bob\")\n");
    ChildRun run;
    // The check must fail, with a bad signature.
    bool ok = Run(Self("verify", {mHome + "/altered.eml"}), &run) && run.exitCode == 1 &&
              run.out.compare(0, 13, "BAD signature") == 0;
    End(step, ok, ok ? "refused: " + LastLine(run.out) : "exit " + std::to_string(run.exitCode) + ": " +
                                                              LastLine(run.out + run.err));
  }

  // Starts from the plain sample, not from signed.eml; the signature is made in the same command
  // through --sign.
  void Encrypt(std::string* encrypted) {
    const char* step = "encrypt the sample to bob, signed by alice (multipart/encrypted)";
    Begin(step);
    ChildRun run;
    bool ok = Run(Self("encrypt", {"--to", kBob, "--sign", "--from", kAlice, mMessage}), &run) &&
              run.exitCode == 0 && run.out.find("multipart/encrypted") != std::string::npos;
    if (ok) {
      *encrypted = run.out;
      WriteFile(mHome + "/encrypted.eml", run.out);
      Show(run.out, 20);
    }
    End(step, ok, ok ? std::to_string(run.out.size()) + " bytes" : LastLine(run.err));
  }

  // The one home holds both people's secret keys, so bob's part comes from the message being
  // encrypted to his key. The detail is taken from standard error, where decrypt prints its result
  // line.
  void Decrypt() {
    const char* step = "decrypt the encrypted message as bob";
    Begin(step);
    ChildRun run;
    bool ok = Run(Self("decrypt", {mHome + "/encrypted.eml"}), &run) && run.exitCode == 0 &&
              run.out.find(kSampleMark) != std::string::npos;
    if (ok) {
      printf("   decrypted entity:\n");
      Show(run.out, 40);
    }
    End(step, ok, ok ? LastLine(run.err) : "exit " + std::to_string(run.exitCode) + ": " + LastLine(run.err));
  }

  void ShowAsRead() {
    const char* step = "show the encrypted message as bob reads it";
    Begin(step);
    ChildRun run;
    bool ok = Run(Self("show", {mHome + "/encrypted.eml"}), &run) && run.exitCode == 0 &&
              run.out.find(kSampleMark) != std::string::npos;
    if (ok) {
      printf("   the message as shown:\n");
      Show(run.out, 40);
      printf("   the summary:\n");
      Show(run.err, 10);
    }
    // The first line of the summary is the detail; without a newline, find gives npos and substr
    // takes the whole text.
    End(step, ok, ok ? run.err.substr(0, run.err.find('\n')) : "exit " + std::to_string(run.exitCode) + ": " +
                                                                   LastLine(run.err));
  }

  void RemoveHome() {
    const char* step = "end the GnuPG home's agent and remove the home";
    Begin(step);
    ChildRun run;
    // The result is not examined: the step is judged by whether the home is gone.
    Run({GpgconfProgram(), "--homedir", mHome, "--kill", "all"}, &run);
    // The agent writes its last files as it goes, after gpgconf has returned: the removal
    // is tried again, for a while, until nothing is left.
    bool ok = false;
    for (int attempt = 0; attempt < 100 && !ok; ++attempt) {
      if (attempt) usleep(20000);
      nftw(mHome.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
      ok = access(mHome.c_str(), F_OK) != 0;
    }
    // Cleared only after the attempts, so that an early end during the removal still finishes it.
    qmSetEndingStep(nullptr, nullptr);
    End(step, ok, ok ? "removed" : mHome + " is left behind");
  }

  int PrintTable() {
    // Starts at the length of the heading "step", so the column is never narrower than its title.
    size_t width = 4;
    for (const Step& s : mSteps) width = std::max(width, s.name.size());
    printf("%-3s %-*s  %-7s %s\n", "#", (int)width, "step", "outcome", "detail");
    bool all = !mSteps.empty();
    for (size_t i = 0; i < mSteps.size(); ++i) {
      const Step& s = mSteps[i];
      printf("%-3zu %-*s  %-7s %s\n", i + 1, (int)width, s.name.c_str(), s.good ? "good" : "FAILED", s.detail.c_str());
      all = all && s.good;
    }
    // Nine steps are the home, two keys, sign, two verifications, encrypt, decrypt and show;
    // removing a temporary home is the tenth. Skipped steps leave no row, so a short table counts
    // as failure. Adding a step means changing these numbers.
    const size_t expected = mRemoveHome ? 10 : 9;
    if (mSteps.size() < expected) all = false;
    printf("\n%s\n", all ? "every step good" : "some steps failed");
    return all ? 0 : 1;
  }

  std::vector<Step> mSteps;
  std::string mSelf = SelfPath();
  std::string mHome, mMessage;
  // Cleared for a home chosen by the user, which also lowers the number of steps PrintTable
  // expects.
  bool mRemoveHome = true;
};

}  // namespace

int qmCommandDemo(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  std::string gnupgHome;
  std::string missing;
  for (size_t i = 0; i < args.size(); ++i) {
    if (qmOptionValue(args, &i, "--gnupghome", &gnupgHome, &missing)) {
      if (!missing.empty()) return qmMissingValue(missing);
    } else {
      fprintf(stderr, "quilmime: unknown argument '%s'\n%s", args[i].c_str(), kUsage);
      return 2;
    }
  }
  // Must come before Run, whose RunChild creates its transport and buffer through the component
  // manager. The demo's home is not passed here, since each child gets it on its command line.
  if (!qmSetUpCrypto(std::string())) return 2;
  return Demo().Run(gnupgHome);
}
