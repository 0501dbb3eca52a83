// A crypto engine for the verifier and decryptor suites: it records every call, starts a
// chosen program (the test child) through the library's real pipe transport, tees what
// that program writes (with a listener) so the test sees what the program was fed, and
// finishes with a chosen result around the program's own exit code. Also: a header sink
// and window to hear results, log capture for a class's trace module, and running the
// main queue until it is idle. Main thread, but the tee, which the transport's reader
// thread feeds.
#ifndef QUILMIME_TESTS_PGPMIME_QMTESTENGINE_H
#define QUILMIME_TESTS_PGPMIME_QMTESTENGINE_H

#include <gtest/gtest.h>
#include <prlog.h>

#include <mutex>
#include <string>
#include <vector>

#include "host/qhCryptoResultSink.h"
#include "host/qhMsgHeaderSink.h"
#include "host/qhMsgWindow.h"
#include "ipc/interfaces/nsIPipeTransport.h"
#include "module/nsQuilContractIDs.h"
#include "nsIComponentManager.h"
#include "nsIEventQueue.h"
#include "nsMemory.h"
#include "pgpmime/engine/nsIQuilpost.h"
#include "qmLog.h"
#include "qmscratch.h"
#include "tests/ipc/qmipc.h"

namespace qmtest {

// Passes a stream on to listener and keeps a copy of its bytes. Called on the
// transport's reader thread.
class TeeListener final : public nsIStreamListener {
 public:
  explicit TeeListener(nsIStreamListener* listener) : mListener(listener) {}
  NS_DECL_THREADSAFE_ISUPPORTS
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    return mListener->OnStartRequest(request, context);
  }
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override {
    return mListener->OnStopRequest(request, context, status);
  }
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    std::string piece(count, '\0');
    PRUint32 read = 0;
    nsresult rv = stream->Read(&piece[0], count, &read);
    if (NS_FAILED(rv)) return rv;
    {
      std::lock_guard<std::mutex> hold(mLock);
      mBytes.append(piece, 0, read);
    }
    nsCOMPtr<nsIInputStream> copy;
    char* buffer = static_cast<char*>(nsMemory::Clone(piece.data(), read));
    rv = NS_NewByteArrayInputStream(getter_AddRefs(copy), buffer, read);
    if (NS_FAILED(rv)) return rv;
    return mListener->OnDataAvailable(request, context, copy, offset, read);
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> hold(mLock);
    return mBytes;
  }

 private:
  ~TeeListener() = default;
  nsCOMPtr<nsIStreamListener> mListener;
  std::mutex mLock;
  std::string mBytes;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(TeeListener, NS_QI_ENTRY(TeeListener, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(TeeListener, nsIRequestObserver, nsIStreamListener),
                                   NS_QI_ENTRY_VIA(TeeListener, nsISupports, nsIStreamListener))

inline PRUnichar* NewWide(const std::string& text) {
  return ToNewUnicode(NS_ConvertUTF8toUTF16(nsCString(text.c_str())));
}

class TestEngine final : public nsIQuilpost {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  // What to do.
  struct Settings {
    std::vector<std::string> program;  // the program each start call runs, with arguments
    nsresult startResult = NS_OK;      // a failure is returned without a program
    bool giveTransport = true;         // false: NS_OK without a transport
    std::string startError = "no program for you";
    PRUint32 statusFlags = QP_STATUS_GOOD_SIGNATURE;
    std::string detail1 = "Good signature from Tester", detail2, finishError;
    nsresult finishResult = NS_OK;
  } set;
  // What was asked.
  struct Record {
    int starts = 0, finishes = 0;
    PRBool signatureOnly = PR_FALSE, skipOutput = PR_FALSE, noProxy = PR_FALSE;
    bool hadListener = false;
    nsIPrompt* prompter = nullptr;  // compared only
    PRUint32 finishFlags = 0;
    PRInt32 outputLength = -1;
    PRBool finishSignatureOnly = PR_FALSE, finishSkipOutput = PR_TRUE;
    PRInt32 programExitCode = -1;
    nsCOMPtr<TeeListener> tee;
  } got;

  void Reset() {
    set = Settings();
    got = Record();
  }
  // What the program was fed (it echoes its input) when the start call had a listener.
  std::string ProgramInput() { return got.tee ? got.tee->Bytes() : std::string(); }

  NS_IMETHOD StartSignEncrypt(nsISupports*, nsIPrompt*, PRUint32, const nsACString&, const nsACString&,
                              const nsACString&, PRUint32, nsIStreamListener*, PRBool, PRUnichar**,
                              nsIPipeTransport**) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }
  NS_IMETHOD FinishSignEncrypt(nsISupports*, nsIPrompt*, PRUint32, PRUint32, PRInt32, nsIPipeTransport*, PRUint32*,
                               PRUnichar**, PRInt32*) override {
    return NS_ERROR_NOT_IMPLEMENTED;
  }

  NS_IMETHOD StartDecryptVerify(nsISupports*, nsIPrompt* prompt, PRBool sigOnly, PRBool skip,
                                nsIStreamListener* listener, PRBool noProxyMode, PRUnichar** errorMsg,
                                nsIPipeTransport** transport) override {
    ++got.starts;
    got.signatureOnly = sigOnly;
    got.skipOutput = skip;
    got.noProxy = noProxyMode;
    got.hadListener = listener != nullptr;
    got.prompter = prompt;
    *transport = nullptr;
    *errorMsg = NewWide(set.startError);
    if (NS_FAILED(set.startResult) || !set.giveTransport) return set.startResult;
    nsresult rv;
    nsCOMPtr<nsIPipeTransport> pipe = do_CreateInstance(NS_PIPETRANSPORT_CONTRACTID, &rv);
    if (!pipe) return rv;
    std::vector<std::string> args(set.program.begin() + 1, set.program.end());
    CStrings argv(args);
    rv = pipe->Init(set.program[0].c_str(), argv.Get(), argv.Count(), nullptr, 0, 0, nullptr, noProxyMode, PR_FALSE,
                    nullptr);
    if (NS_FAILED(rv)) return rv;
    if (listener) {
      got.tee = new TeeListener(listener);
      nsCOMPtr<nsIRequest> request;
      rv = pipe->AsyncRead(got.tee, nullptr, 0, PR_UINT32_MAX, 0, getter_AddRefs(request));
      if (NS_FAILED(rv)) {
        pipe->Terminate();
        return rv;
      }
    }
    *transport = pipe.forget();
    return NS_OK;
  }

  NS_IMETHOD FinishDecryptVerify(PRUint32 flags, PRInt32 length, nsIPipeTransport* transport, PRBool sigOnly,
                                 PRBool skip, PRUint32* status, PRUnichar** resultDetail1, PRUnichar** resultDetail2,
                                 PRUnichar** errorMsg, PRInt32* exitCode) override {
    ++got.finishes;
    got.finishFlags = flags;
    got.outputLength = length;
    got.finishSignatureOnly = sigOnly;
    got.finishSkipOutput = skip;
    transport->CloseStdin();
    if (NS_FAILED(transport->ExitCode(&got.programExitCode))) {
      transport->Terminate();
      transport->ExitCode(&got.programExitCode);
    }
    *status = set.statusFlags;
    *resultDetail1 = NewWide(set.detail1);
    *resultDetail2 = NewWide(set.detail2);
    *errorMsg = NewWide(set.finishError);
    *exitCode = got.programExitCode;
    return set.finishResult;
  }

 private:
  ~TestEngine() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(TestEngine, nsIQuilpost)

// The one engine of the suite, registered as the crypto engine service.
inline TestEngine* TheTestEngine() {
  static TestEngine* engine = [] {
    TestEngine* made = new TestEngine();
    made->AddRef();  // kept for the process's life
    return made;
  }();
  return engine;
}

inline nsresult NewTestEngine(nsISupports* outer, REFNSIID iid, void** result) {
  if (outer) return NS_ERROR_NO_AGGREGATION;
  return TheTestEngine()->QueryInterface(iid, result);
}

inline void RegisterTestEngine() {
  static const nsCID kTestEngineCID = {0x2f0c5a4e, 0x9b17, 0x4d6e, {0xa3, 0x11, 0x5c, 0x7e, 0x02, 0x9d, 0x64, 0xb8}};
  static const nsModuleComponentInfo kRow = {"Test engine", kTestEngineCID, NS_QUILPOST_CONTRACTID, NewTestEngine,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  nsCOMPtr<nsIFactory> factory;
  ASSERT_EQ(NS_OK, NS_NewGenericFactory(getter_AddRefs(factory), &kRow));
  ASSERT_EQ(NS_OK, nsComponentManager::RegisterFactory(kTestEngineCID, kRow.mDescription, kRow.mContractID, factory,
                                                       PR_TRUE));
}

// A message window whose header sink's security information collects crypto results.
struct ResultWindow {
  nsCOMPtr<qhMsgWindow> window = new qhMsgWindow();
  nsCOMPtr<qhCryptoResultSink> sink = new qhCryptoResultSink();
  ResultWindow() {
    nsCOMPtr<qhMsgHeaderSink> headerSink = new qhMsgHeaderSink();
    headerSink->SetSecurityInfo(static_cast<nsIQuilMimeHeaderSink*>(sink.get()));
    window->SetMsgHeaderSink(headerSink);
  }
};

// Runs the main queue until nothing is left in it: a file: channel posts its next step
// before the current one returns, so an idle queue means the channel has stopped.
inline void RunUntilIdle() {
  nsCOMPtr<nsIEventQueue> queue = MainQueue();
  ASSERT_TRUE(queue);
  for (;;) {
    PRBool processed = PR_FALSE;
    ASSERT_EQ(NS_OK, queue->ProcessNextEvent(0, &processed));
    if (!processed) return;
  }
}

// Sends a class's trace module, at debug level, to a file for the life of the suite.
class TraceCapture {
 public:
  TraceCapture(const char* moduleName, const std::string& path) : mPath(path) {
    EXPECT_TRUE(PR_SetLogFile(path.c_str()));
    qmGetLogModule(moduleName)->level = PR_LOG_DEBUG;
  }
  // What was written since the last call.
  std::string Take() {
    PR_LogFlush();
    std::string all = ScratchDir::Read(mPath);
    std::string fresh = all.substr(mSeen < all.size() ? mSeen : all.size());
    mSeen = all.size();
    return fresh;
  }

 private:
  std::string mPath;
  size_t mSeen = 0;
};

}  // namespace qmtest

#endif
