// The command's composer on any message: qmComposeMessage takes the message apart into
// its top-level header lines and its body entity, prepares the entity for the form asked
// for and drives the library's compose hook, with the echo engine sealing what its
// program is given. The first byte picks the job (bit 0 sign, bit 1 encrypt, both clear:
// sign; bit 2 the inline form); the rest is the message. What must hold for any message:
// - it is refused (2, nothing written, no program) exactly when it cannot be taken
//   apart; otherwise it is composed (0) by one program, started and finished once, with
//   the send flags of the job;
// - the output's header section is the message's top-level header lines, MIME-Version
//   and the hook's header lines: its first empty line is the one that ends the hook's;
// - encrypted: the program gets the whole entity (its header block, then its content,
//   line ends aside), and the output holds, beside the top-level lines and the program's
//   sealed output, only framing that does not depend on the message: no byte of the body
//   in the clear;
// - signed as multipart/signed: the clear copy in the message is byte for byte what the
//   program signed;
// - nothing is left in the temporary directory.
#include <cstdio>
#include <cstring>

#include "fuzz_engine.h"
#include "host/qhHostComponents.h"
#include "tools/qmCommands.h"
#include "tools/qmCompose.h"
#include "tools/qmEntity.h"

// The command loads the library through the component manager; here its rows are
// registered by fuzz::StartPlatform already.
bool qmLoadLibrary() { return true; }

namespace {

struct Composed {
  int code = -1;
  std::string output;
};

// Runs the composer with standard output collected in memory and its messages to
// standard error (a refused message says why) dropped. Only the FILE objects are swapped:
// the sanitizers and libFuzzer keep writing to the real descriptors.
Composed Compose(std::string_view message, const qmComposeJob& job) {
  static FILE* const sNowhere = std::fopen("/dev/null", "w");
  FUZZ_CHECK(sNowhere, "/dev/null");
  char* bytes = nullptr;
  size_t length = 0;
  FILE* collected = open_memstream(&bytes, &length);
  FUZZ_CHECK(collected, "an output in memory");
  FILE* const realOut = stdout;
  FILE* const realErr = stderr;
  stdout = collected;
  stderr = sNowhere;
  Composed composed;
  composed.code = qmComposeMessage(message, job);
  stdout = realOut;
  stderr = realErr;
  std::fclose(collected);
  composed.output.assign(bytes, length);
  std::free(bytes);
  fuzz::RunUntilIdle();
  return composed;
}

bool StartsWith(const std::string& text, const std::string& start) { return text.compare(0, start.size(), start) == 0; }
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The value of the boundary parameter in the hook's header lines ("" when there is none).
std::string BoundaryOf(const std::string& hookOutput) {
  const std::string key = "boundary=\"";
  size_t at = hookOutput.find(key);
  if (at == std::string::npos) return std::string();
  at += key.size();
  size_t end = hookOutput.find('"', at);
  return end == std::string::npos ? std::string() : hookOutput.substr(at, end - at);
}

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with) {
  if (what.empty()) return text;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// The encrypted form's framing with the program's output and the boundary taken out:
// nothing of it may depend on the message.
std::string Skeleton(const std::string& hookOutput, const std::string& programOutput) {
  std::string skeleton = hookOutput;
  size_t at = skeleton.find(programOutput);
  if (at != std::string::npos) skeleton.replace(at, programOutput.size(), "<program output>");
  return ReplaceAll(skeleton, BoundaryOf(hookOutput), "<boundary>");
}

// The skeleton of the encrypted form, from a message with nothing odd about it.
const std::string& EncryptedSkeleton() {
  static const std::string skeleton = [] {
    qmComposeJob job;
    job.encrypt = true;
    job.to = "bob@example.org";
    Composed composed = Compose("From: alice@example.org\r\nSubject: s\r\n\r\nhello\r\n", job);
    FUZZ_CHECK(composed.code == 0, "a plain message is encrypted");
    const std::string top = "From: alice@example.org\r\nSubject: s\r\nMIME-Version: 1.0\r\n";
    FUZZ_CHECK(StartsWith(composed.output, top), "the plain message's header lines come first");
    const std::string hook = composed.output.substr(top.size());
    std::string made = Skeleton(hook, fuzz::TheEngine()->transport->Output());
    FUZZ_CHECK(made.find("<program output>") != std::string::npos, "the program's output is in the message");
    FUZZ_CHECK(made.find("<boundary>") != std::string::npos, "the encrypted form has a boundary");
    return made;
  }();
  return skeleton;
}

void CheckComposed(const qmMessage& split, const qmComposeJob& job, const Composed& composed) {
  fuzz::EchoEngine* engine = fuzz::TheEngine();
  FUZZ_CHECK(engine->starts == 1 && engine->finishes == 1, "one program, started and finished");
  // The composer prepares the entity for the form it picks; the hook may still choose
  // OpenPGP/MIME for an entity it does not read as text/plain (it reads the last of two
  // Content-Type fields, the composer the first), and the message is made in that form.
  const bool preparedForPgpMime = !job.inlineForm || split.entity.MediaType() != "text/plain";
  const bool pgpMime = (engine->sendFlags & QP_SEND_PGP_MIME) != 0;
  FUZZ_CHECK(!(engine->sendFlags & QP_SEND_SIGNED) == !job.sign, "the sign flag is the job's");
  FUZZ_CHECK(!(engine->sendFlags & QP_SEND_ENCRYPTED) == !job.encrypt, "the encrypt flag is the job's");
  FUZZ_CHECK(pgpMime || !preparedForPgpMime, "an entity prepared for OpenPGP/MIME is sent so");

  std::string top;
  for (const qmHeaderField& field : split.topLevel) top += qmCanonicalLineEnds(field.text) + "\r\n";
  top += "MIME-Version: 1.0\r\n";
  const std::string& output = composed.output;
  FUZZ_CHECK(StartsWith(output, top), "the top-level header lines come first, as they were");
  const std::string hook = output.substr(top.size());
  const size_t hookHeaderEnd = hook.find("\r\n\r\n");
  FUZZ_CHECK(hookHeaderEnd != std::string::npos, "the hook ends the header section");
  FUZZ_CHECK(output.find("\r\n\r\n") == top.size() + hookHeaderEnd,
             "the header section ends where the hook's header lines end");

  const std::string programInput = engine->ProgramInput();
  const std::string programOutput = engine->transport->Output();
  if (!pgpMime) {
    // The entity's header block, then the program's output: in the encrypted form that
    // is all of the body there is.
    FUZZ_CHECK(EndsWith(hook, programOutput), "the program's output ends the inline form");
    FUZZ_CHECK(hookHeaderEnd + 4 == hook.size() - programOutput.size(),
               "nothing but the entity's header block comes before the program's output");
    return;
  }
  if (job.encrypt) {
    if (preparedForPgpMime) {
      const std::string entityHeader = split.entity.HeaderBlock();
      FUZZ_CHECK(StartsWith(programInput, entityHeader), "the program gets the entity's header block first");
      FUZZ_CHECK(qmCanonicalLineEnds(programInput.substr(entityHeader.size())) ==
                     qmCanonicalLineEnds(std::string(split.Body())),
                 "the program gets the whole body, line ends aside");
    }
    FUZZ_CHECK(Skeleton(hook, programOutput) == EncryptedSkeleton(),
               "the encrypted form holds nothing of the message but the program's output");
    return;
  }
  // multipart/signed: the first part is the signed entity, in the clear.
  const std::string boundary = BoundaryOf(hook);
  FUZZ_CHECK(!boundary.empty(), "the signed form has a boundary");
  const std::string delimiter = "--" + boundary + "\r\n";
  size_t first = hook.find(delimiter);
  FUZZ_CHECK(first != std::string::npos, "the signed form has a first part");
  first += delimiter.size();
  FUZZ_CHECK(hook.compare(first, programInput.size(), programInput) == 0 &&
                 hook.compare(first + programInput.size(), delimiter.size() + 2, "\r\n" + delimiter) == 0,
             "the clear copy is what was signed");
  FUZZ_CHECK(EndsWith(hook, programOutput + "\r\n--" + boundary + "--\r\n"), "the signature part ends the message");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::StartPlatform();
  FUZZ_CHECK(NS_SUCCEEDED(QH_RegisterHostComponents()), "the host's components");
  EncryptedSkeleton();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  qmComposeJob job;
  job.sign = (data[0] & 1) || !(data[0] & 2);
  job.encrypt = (data[0] & 2) != 0;
  job.inlineForm = (data[0] & 4) != 0;
  job.to = "bob@example.org";
  const std::string message(reinterpret_cast<const char*>(data + 1), size - 1);

  qmMessage split;
  std::string error;
  const bool takenApart = qmSplitMessageInPlace(message, &split, &error);
  fuzz::EchoEngine* engine = fuzz::TheEngine();
  engine->Reset();
  Composed composed = Compose(message, job);
  if (!takenApart) {
    FUZZ_CHECK(composed.code == 2, "a message that cannot be taken apart is refused");
    FUZZ_CHECK(composed.output.empty(), "a refused message writes nothing");
    FUZZ_CHECK(engine->starts == 0, "a refused message starts no program");
  } else {
    FUZZ_CHECK(composed.code == 0, "a message that can be taken apart is composed");
    CheckComposed(split, job, composed);
  }
  engine->Reset();
  FUZZ_CHECK(fuzz::TempEntries().empty(), "nothing is left in the temporary directory");
  return 0;
}
