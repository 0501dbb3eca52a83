// `quilmime demo` run as a program: every step good, the table at the end, and nothing
// left in the temporary directory; a chosen home that already holds keys is refused.
#include <gtest/gtest.h>

#include <string>

#include "qmgpg.h"
#include "qmscratch.h"
#include "qmtest.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DemoCommand, EveryStepIsGoodAndTheHomeIsRemoved) {
  // The command gets this directory as its TMPDIR, so whatever it makes and forgets there shows up
  // in the check of the entries at the end.
  qmtest::ScratchDir tmp;
  qmtest::ProgramRun run = qmtest::RunProgram({qmtest::BinPath("quilmime"), "demo"}, "", {"TMPDIR=" + tmp.Path()});
  EXPECT_EQ(0, run.exitCode) << run.out << run.err;
  // The leading line end ties the match to the start of a line. The steps are then looked for from
  // this offset on, so a name printed earlier, while the step was running, does not count as a row
  // of the table.
  size_t table = run.out.find("\n#   step");
  ASSERT_NE(std::string::npos, table) << run.out;
  const char* steps[] = {"make a throwaway GnuPG home", "make keys for alice@example.org",
                         "make keys for bob@example.org", "sign the sample as alice",
                         "verify the signed message", "verify a copy altered in one byte",
                         "encrypt the sample to bob", "decrypt the encrypted message as bob",
                         "show the encrypted message as bob reads it",
                         "end the GnuPG home's agent and remove the home"};
  for (const char* step : steps) EXPECT_TRUE(Contains(run.out.substr(table), step)) << step;
  EXPECT_FALSE(Contains(run.out, "FAILED")) << run.out;
  // The altered copy has to be refused, and that refusal is what makes its step good, so this line
  // appears in a run without any "FAILED".
  EXPECT_TRUE(Contains(run.out, "refused: BAD signature from \"alice@example.org\"")) << run.out;
  EXPECT_TRUE(Contains(run.out, "message: encryption full (decrypted), signature full, from alice@example.org: "
                                "nothing is wrong"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "\nevery step good\n")) << run.out;
  EXPECT_TRUE(tmp.Entries().empty()) << "the throwaway home was removed";
}

TEST(DemoCommand, ChosenHomeWithKeysIsLeftAlone) {
  qmtest::ScratchDir home;
  // The content is no real keybox, so the refusal must come without GnuPG having read a single key
  // from it.
  home.Write("pubring.kbx", "somebody's keys");
  qmtest::ProgramRun run =
      qmtest::RunProgram({qmtest::BinPath("quilmime"), "demo", "--gnupghome", home.Path()});
  EXPECT_EQ(1, run.exitCode) << run.out << run.err;
  EXPECT_TRUE(Contains(run.out, "holds keys already")) << run.out;
  EXPECT_EQ("somebody's keys", qmtest::ScratchDir::Read(home.File("pubring.kbx")));
  // The count catches a refusal that comes too late, after the command has already put files of
  // its own beside the keys.
  EXPECT_EQ(1u, home.Entries().size());

  // A wrong command line is told apart from a refused home: it exits with 2 and writes to standard
  // error, where the refusal exits with 1 and writes to standard output.
  qmtest::ProgramRun usage = qmtest::RunProgram({qmtest::BinPath("quilmime"), "demo", "extra"});
  EXPECT_EQ(2, usage.exitCode);
  EXPECT_TRUE(Contains(usage.err, "usage: quilmime demo")) << usage.err;
}

}  // namespace
