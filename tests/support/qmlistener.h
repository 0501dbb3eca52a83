// A stream listener for channel tests: records each call (with its thread, offset,
// count and status) and the bytes it reads, and can be told to fail, to read only part
// of what it is offered, or to run a hook. Used on one thread at a time, like a channel's
// listener; Done() tells a run loop when OnStopRequest has come.
#ifndef QUILMIME_TESTS_SUPPORT_QMLISTENER_H
#define QUILMIME_TESTS_SUPPORT_QMLISTENER_H

#include <prthread.h>

#include <functional>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIRequest.h"

namespace qmtest {

class RecordingListener final : public nsIStreamListener {
 public:
  struct Call {
    std::string what;  // "start", "data" or "stop"
    PRThread* thread;
    nsIRequest* request;
    nsISupports* context;
    PRUint32 offset = 0;
    PRUint32 count = 0;
    PRUint32 read = 0;      // bytes this data call read
    PRUint32 available = 0; // Available() at the start of a data call
    nsresult status = NS_OK;
    bool pending = false;   // the request's IsPending during the call
  };

  // Settings, before the listener is used.
  nsresult failStart = NS_OK;   // OnStartRequest's result
  int failDataCall = -1;        // the data call (0, 1, ...) that fails with failDataWith
  nsresult failDataWith = NS_ERROR_FAILURE;
  PRUint32 readLimit = PR_UINT32_MAX;  // bytes to read per data call, at most
  std::function<void(RecordingListener&, nsIRequest*)> onStart, onData;

  std::vector<Call> calls;
  std::string data;

  bool Done() const { return !calls.empty() && calls.back().what == "stop"; }
  int DataCalls() const { return mDataCalls; }  // kept as a count: long streams make many calls
  // "start data data stop" for the calls so far.
  std::string Sequence() const {
    std::string out;
    for (const Call& c : calls) out += (out.empty() ? "" : " ") + c.what;
    return out;
  }

  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(RecordingListener, nsIStreamListener),
                                          NS_QI_ENTRY_VIA(RecordingListener, nsIRequestObserver, nsIStreamListener),
                                          NS_QI_ENTRY_VIA(RecordingListener, nsISupports, nsIStreamListener),
                                          {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt = 1;
      delete this;
    }
    return count;
  }

  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override {
    Record("start", request, context);
    if (onStart) onStart(*this, request);
    return failStart;
  }
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override {
    Call& call = Record("data", request, context);
    ++mDataCalls;
    call.offset = offset;
    call.count = count;
    stream->Available(&call.available);
    // Asks for more than offered: the stream must stop at count.
    PRUint32 want = readLimit < count ? readLimit : count + 100;
    std::string piece(want, '\0');
    PRUint32 read = 0;
    stream->Read(&piece[0], want, &read);
    call.read = read;
    data.append(piece, 0, read);
    int index = DataCalls() - 1;
    if (onData) onData(*this, request);
    return index == failDataCall ? failDataWith : NS_OK;
  }
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override {
    Record("stop", request, context).status = status;
    return NS_OK;
  }

 private:
  ~RecordingListener() = default;
  Call& Record(const char* what, nsIRequest* request, nsISupports* context) {
    Call call;
    call.what = what;
    call.thread = PR_GetCurrentThread();
    call.request = request;
    call.context = context;
    PRBool pending = PR_FALSE;
    if (request) request->IsPending(&pending);
    call.pending = pending;
    calls.push_back(call);
    return calls.back();
  }
  nsrefcnt mRefCnt = 0;
  int mDataCalls = 0;
};

}  // namespace qmtest

#endif
