// quilmime verify: checks the signature of a multipart/signed OpenPGP/MIME message with
// the library's verifier, which reads the message through a file: channel on the main
// queue and reports to the header sink of the window it is given.
#include <cstdio>

#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsIIOService.h"
#include "nsPlatformCID.h"
#include "pgpmime/engine/nsQuilpostFlags.h"
#include "pgpmime/nsIQuilMimeVerify.h"
#include "tools/qmCommands.h"
#include "tools/qmCompose.h"
#include "tools/qmIncoming.h"
#include "tools/qmInput.h"
#include "tools/qmShow.h"
#include "tools/qmEntity.h"

namespace {

const char kUsage[] =
    "usage: quilmime verify [--gnupghome DIR] MESSAGE|-\n"
    "Checks the signature of MESSAGE, a multipart/signed OpenPGP/MIME message or a\n"
    "text/plain one holding a clear-signed block, and prints one line: good or bad\n"
    "signature, the signer and the key ID. A good signature counts\n"
    "only when the signer's user ID has the address of the message's one From field.\n"
    "  --gnupghome DIR   the GnuPG home with the signer's public key (default: GNUPGHOME)\n"
    "Exit status: 0 good signature by the sender, 1 any other outcome of the check (a bad\n"
    "signature, an unknown key, a signer who is not the sender, GnuPG failing), 2 bad\n"
    "usage or a message that is not OpenPGP/MIME signed.\n";

// Runs the main queue until the sink has a result or nothing is left to run. The file:
// channel posts each step of its delivery before the step before it returns, so an idle
// queue means the channel has stopped; a verifier that stopped without a result has
// nothing more to say.
void RunUntilResultOrIdle(qhCryptoResultSink* sink) {
  nsCOMPtr<nsIEventQueue> queue;
  if (NS_FAILED(NS_GetCurrentEventQueue(getter_AddRefs(queue))) || !queue) return;
  while (sink->Results().empty()) {
    PRBool processed = PR_FALSE;
    if (NS_FAILED(queue->ProcessNextEvent(0, &processed)) || !processed) return;
  }
}

// Why a message gave no result, from the engine's calls.
int ExplainMissingResult(const std::string& name, const std::string& path, const qmEngineCalls& calls) {
  if (calls.starts == 0) {
    fprintf(stderr,
            "quilmime: %s is not an OpenPGP/MIME signed message (multipart/signed with protocol "
            "application/pgp-signature, a known micalg and matching boundaries; this one is %s); nothing was "
            "verified\n",
            name.c_str(), qmDescribeContentType(path).c_str());
    return 2;
  }
  if (calls.startFailures > 0) {
    fprintf(stderr, "quilmime: nothing was verified: %s\n",
            calls.startError.empty() ? "the OpenPGP program could not be started" : calls.startError.c_str());
    return 1;
  }
  if (calls.finishFailures > 0) {
    std::string reason = calls.finishError.empty() ? qmTemporaryFileTrouble() : calls.finishError;
    fprintf(stderr, "quilmime: the verification could not be finished: %s\n",
            reason.empty() ? "no reason given" : reason.c_str());
    return 1;
  }
  fprintf(stderr,
          "quilmime: %s is malformed: its signature part is not an armored OpenPGP signature, or the "
          "message ends before its closing boundary; nothing was verified\n",
          name.c_str());
  return 2;
}

// A text/plain message with a clear-signed block: checked by the engine. -1 when the
// message is not one.
int VerifyInline(const std::string& name, const std::string& path, qmResultWindow* window, const std::string& spec,
                 const qmEngineCalls& calls, const std::string& gnupgHome) {
  std::string text, error;
  qmEntity top;
  if (!qmReadMessage(path, &text) || !qmParseEntity(text, &top, &error) || top.MediaType() != "text/plain") return -1;
  qmInlineOutcome outcome;
  if (!qmReadInline(text, window, spec, &outcome) || !outcome.found || !outcome.isSigned) return -1;
  if (outcome.status == "malformed") {
    fprintf(stderr, "quilmime: %s is malformed: %s; nothing was verified\n", name.c_str(), outcome.detail.c_str());
    return 2;
  }
  printf("%s\n", outcome.detail.empty() ? "No signature could be checked" : outcome.detail.c_str());
  if (!outcome.good) return 1;
  std::string why;
  if (!qmSignatureIsSenders(path, qmSignerUserIds(calls, gnupgHome, outcome.userId), outcome.userId, &why)) {
    fprintf(stderr, "quilmime: %s\n", why.c_str());
    return 1;
  }
  if (!outcome.whole) {
    fprintf(stderr, "quilmime: text before or after the clear-signed block is not signed\n");
    return 1;
  }
  return 0;
}

}  // namespace

int qmCommandVerify(const qmArgs& args) {
  if (qmWantsHelp(args, kUsage)) return 0;
  std::string gnupgHome, path;
  if (!qmParseIncomingArgs(args, kUsage, &gnupgHome, &path)) return 2;
  qmMessageInput input;
  if (!input.Open(path)) return 2;
  path = input.Path();
  const std::string& name = input.Name();
  std::string spec;
  if (!qmSetUpCrypto(gnupgHome) || !qmFileUriSpec(path, &spec)) return 2;
  qmEngineCalls calls;
  qmResultWindow window;
  if (!qmWatchEngine(&calls) || !qmMakeResultWindow(&window)) return 2;
  int inlineCode = VerifyInline(name, path, &window, spec, calls, gnupgHome);
  if (inlineCode >= 0) return inlineCode;

  nsresult rv;
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID, &rv);
  nsCOMPtr<nsIURI> uri;
  if (io) rv = io->NewURI(nsCString(spec.c_str()), nullptr, nullptr, getter_AddRefs(uri));
  nsCOMPtr<nsIQuilMimeVerify> verifier = do_CreateInstance(NS_QUILMIMEVERIFY_CONTRACTID, &rv);
  if (!uri || !verifier) {
    fprintf(stderr, "quilmime: cannot make the verifier (0x%08x)\n", (unsigned)rv);
    return 2;
  }
  rv = verifier->Init(uri, window.window, nsCString(spec.c_str()), PR_TRUE, PR_FALSE);
  if (NS_FAILED(rv)) {
    fprintf(stderr, "quilmime: cannot read %s (0x%08x)\n", name.c_str(), (unsigned)rv);
    return 2;
  }
  // The channel keeps the verifier for as long as it reads; this reference is kept only to
  // ask it, at the end, whether it refused the message and why.
  RunUntilResultOrIdle(window.sink);

  if (window.sink->Results().empty()) {
    nsCString refusal;
    verifier->GetRefusal(refusal);
    if (!refusal.IsEmpty()) {
      fprintf(stderr, "quilmime: %s is refused: %s; nothing was verified\n", name.c_str(), refusal.get());
      return 2;
    }
    return ExplainMissingResult(name, path, calls);
  }
  const qhCryptoResultSink::Result& result = window.sink->Results().front();
  bool good = result.exitCode == 0 && (result.statusFlags & QP_STATUS_GOOD_SIGNATURE);
  std::string line = qmJoinTexts({&result.resultDetail1});
  if (line.empty()) line = good ? "Good signature" : "No signature could be checked";
  printf("%s\n", line.c_str());
  if (!good) qmPrintError(result);
  // A signature proves who signed, not who the message is from.
  std::string why;
  const std::string signer = qmSignerUserId(line);
  if (good && !qmSignatureIsSenders(path, qmSignerUserIds(calls, gnupgHome, signer), signer, &why)) {
    fprintf(stderr, "quilmime: %s\n", why.c_str());
    return 1;
  }
  return good ? 0 : 1;
}
