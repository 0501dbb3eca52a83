// The quilmime command as a new user meets it: its version, how options take their
// values, the form of its messages, its exit status, and what it says for each.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qmgpg.h"
#include "qmscratch.h"
#include "qmtest.h"

namespace {

struct Case {
  std::vector<std::string> args;  // after "quilmime"
  std::string input;              // standard input
  int exitCode;
  std::string outHas;  // standard output contains this (empty: output is empty)
  std::string errHas;  // standard error contains this (empty: says nothing)
};

qmtest::ProgramRun Quilmime(std::vector<std::string> args, const std::string& input = std::string()) {
  args.insert(args.begin(), qmtest::BinPath("quilmime"));
  return qmtest::RunProgram(args, input);
}

std::string Words(const std::vector<std::string>& args) {
  std::string out = "quilmime";
  for (const std::string& a : args) out += " " + a;
  return out;
}

void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(Words(c.args));
    qmtest::ProgramRun run = Quilmime(c.args, c.input);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    if (c.outHas.empty())
      EXPECT_EQ("", run.out);
    else
      EXPECT_NE(std::string::npos, run.out.find(c.outHas)) << run.out;
    if (c.errHas.empty())
      EXPECT_EQ("", run.err);
    else
      EXPECT_NE(std::string::npos, run.err.find(c.errHas)) << run.err;
  }
}

TEST(CommandLineTest, VersionIsPrintedEitherWay) {
  Check({
      {{"--version"}, "", 0, "quilmime 1.0.2.0\n", ""},
      {{"version"}, "", 0, "quilmime 1.0.2.0\n", ""},
      {{"version", "--help"}, "", 0, "usage: quilmime version", ""},
      {{"version", "extra"}, "", 2, "", "usage: quilmime version"},
  });
  // Exactly one line, nothing else.
  EXPECT_EQ("quilmime 1.0.2.0\n", Quilmime({"--version"}).out);
}

// Every option that takes a value takes it as the next word or after "=", and says so
// when it has none. (An unreadable GnuPG home or message then fails later, with exit 2:
// the value was taken.)
TEST(CommandLineTest, OptionValuesEitherWay) {
  const std::string nowhere = "/nonexistent/quilmime-cli";
  Check({
      {{"run", "--env=GREETING=hi", "--", "sh", "-c", "echo $GREETING"}, "", 0, "hi\n", ""},
      {{"run", "--env", "GREETING=hi", "--", "sh", "-c", "echo $GREETING"}, "", 0, "hi\n", ""},
      {{"run", "--input=" + nowhere, "--", "cat"}, "", 2, "", nowhere},
      {{"run", "--input"}, "", 2, "", "quilmime: option --input needs a value"},
      {{"run", "--env="}, "", 2, "", "quilmime: option --env needs a value"},
      {{"sign", "--from"}, "", 2, "", "quilmime: option --from needs a value"},
      {{"sign", "--from="}, "", 2, "", "quilmime: option --from needs a value"},
      {{"sign", "--hash"}, "", 2, "", "quilmime: option --hash needs a value"},
      {{"sign", "--gnupghome"}, "", 2, "", "quilmime: option --gnupghome needs a value"},
      {{"sign", "--from=a@example.org", nowhere}, "", 2, "", nowhere},
      {{"sign", "--hash=sha512", nowhere}, "", 2, "", nowhere},
      {{"encrypt", "--to"}, "", 2, "", "quilmime: option --to needs a value"},
      {{"encrypt", "--to="}, "", 2, "", "quilmime: option --to needs a value"},
      {{"encrypt", "--to=b@example.org", "--sign", "--from"}, "", 2, "", "quilmime: option --from needs a value"},
      {{"encrypt", "--to=b@example.org", nowhere}, "", 2, "", nowhere},
      {{"encrypt", "--to", "b@example.org", "--from=a@example.org"}, "", 2, "", "--from is for --sign"},
      {{"verify", "--gnupghome"}, "", 2, "", "quilmime: option --gnupghome needs a value"},
      {{"decrypt", "--gnupghome="}, "", 2, "", "quilmime: option --gnupghome needs a value"},
      {{"show", "--gnupghome"}, "", 2, "", "quilmime: option --gnupghome needs a value"},
      {{"demo", "--gnupghome"}, "", 2, "", "quilmime: option --gnupghome needs a value"},
      {{"verify", "--gnupghome=" + nowhere, nowhere}, "", 2, "", nowhere},
      {{"show", "--gnupghome", nowhere, nowhere}, "", 2, "", nowhere},
      // A longer word that only begins with an option's name is not that option.
      {{"sign", "--fromage"}, "", 2, "", "'--fromage'"},
      {{"run", "--envy", "--", "true"}, "", 2, "", "'--envy'"},
  });
}

// What a command says of bad usage or a failure begins "quilmime: ", whichever it is.
TEST(CommandLineTest, MessagesHaveOneForm) {
  const std::vector<std::vector<std::string>> failing = {
      {"frobnicate"},
      {"run", "--frobnicate", "--", "true"},
      {"run", "--input", "/nonexistent/quilmime-cli", "--", "true"},
      {"run", "--", "/nonexistent/quilmime-cli"},
      {"sign", "--bogus"},
      {"sign", "--hash="},
      {"encrypt", "--bogus"},
      {"encrypt"},
      {"encrypt", "--to", "b@example.org", "--from", "a@example.org"},
      {"verify", "--bogus", "m"},
      {"decrypt", "a", "b"},
      {"show", "--bogus", "m"},
      {"demo", "--bogus"},
      {"verify", "/nonexistent/quilmime-cli"},
      {"sign", "/nonexistent/quilmime-cli"},
  };
  for (const std::vector<std::string>& args : failing) {
    SCOPED_TRACE(Words(args));
    qmtest::ProgramRun run = Quilmime(args);
    EXPECT_NE(0, run.exitCode) << run.err;
    EXPECT_EQ(0u, run.err.find("quilmime: ")) << run.err;
  }
}

// A command whose output cannot be written fails, and says why, whatever the command.
TEST(CommandLineTest, OutputThatCannotBeWrittenFails) {
  qmtest::GpgHome home({"alice@example.org", "bob@example.org"});
  ASSERT_TRUE(home.Ok()) << home.Error();
  const std::string message =
      "From: Alice <alice@example.org>\r\nTo: Bob <bob@example.org>\r\nSubject: hi\r\n\r\nHello Bob\r\n";
  qmtest::ProgramRun sign = Quilmime({"sign", "--gnupghome", home.Dir()}, message);
  ASSERT_EQ(0, sign.exitCode) << sign.err;
  qmtest::ProgramRun encrypt = Quilmime({"encrypt", "--gnupghome", home.Dir(), "--to", "bob@example.org"}, message);
  ASSERT_EQ(0, encrypt.exitCode) << encrypt.err;
  struct Full {
    std::vector<std::string> args;
    std::string input;
    int exitCode = 1;  // run passes on the program's own statuses: its failures are 125
  };
  const std::vector<Full> cases = {
      {{"version"}, ""},
      {{"components"}, ""},
      {{"env", "HOME"}, ""},
      {{"run", "--", "echo", "hello"}, "", 125},
      {{"sign", "--gnupghome", home.Dir()}, message},
      {{"encrypt", "--gnupghome", home.Dir(), "--to", "bob@example.org"}, message},
      {{"verify", "--gnupghome", home.Dir(), "-"}, sign.out},
      {{"decrypt", "--gnupghome", home.Dir(), "-"}, encrypt.out},
      {{"show", "--gnupghome", home.Dir(), "-"}, sign.out},
  };
  for (const Full& c : cases) {
    SCOPED_TRACE(Words(c.args));
    std::vector<std::string> argv = {"sh", "-c", "exec \"$@\" >/dev/full", "sh", qmtest::BinPath("quilmime")};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    qmtest::ProgramRun run = qmtest::RunProgram(argv, c.input);
    EXPECT_EQ(c.exitCode, run.exitCode) << run.err;
    EXPECT_NE(std::string::npos, run.err.find("quilmime: cannot write the output: No space left on device")) << run.err;
    // Said once.
    EXPECT_EQ(run.err.find("cannot write"), run.err.rfind("cannot write")) << run.err;
  }
}

// An empty message, on standard input or in a file, is bad input for every command that
// reads one; MD5 makes signatures that no reader accepts, so sign refuses it.
TEST(CommandLineTest, EmptyMessagesAndMd5AreRefused) {
  qmtest::ScratchDir files;
  files.Write("empty", "");
  const std::string empty = files.File("empty");
  const std::string message = "From: a@example.org\r\n\r\nhi\r\n";
  Check({
      {{"sign"}, "", 2, "", "quilmime: standard input is empty"},
      {{"sign", "--inline", empty}, "", 2, "", "quilmime: " + empty + " is empty"},
      {{"encrypt", "--to", "b@example.org"}, "", 2, "", "quilmime: standard input is empty"},
      {{"encrypt", "--to", "b@example.org", empty}, "", 2, "", "quilmime: " + empty + " is empty"},
      {{"verify", "-"}, "", 2, "", "quilmime: standard input is empty"},
      {{"verify", empty}, "", 2, "", "quilmime: " + empty + " is empty"},
      {{"decrypt", "-"}, "", 2, "", "quilmime: standard input is empty"},
      {{"decrypt", empty}, "", 2, "", "quilmime: " + empty + " is empty"},
      {{"show", "-"}, "", 2, "", "quilmime: standard input is empty"},
      {{"show", empty}, "", 2, "", "quilmime: " + empty + " is empty"},
      {{"sign", "--hash", "md5"}, message, 2, "", "quilmime: --hash md5 is refused: MD5 is broken"},
      {{"sign", "--hash=MD5"}, message, 2, "", "OpenPGP readers reject MD5 signatures"},
  });
}

}  // namespace
