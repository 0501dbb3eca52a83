// Feeding stream listeners in tests: a request and a context that only stand for
// themselves, a producer that offers each piece of an input as a stream of exactly that
// piece, and a trace of what a recording listener heard in which consecutive data calls
// are joined, so that traces of the same input cut in different ways compare equal.
#ifndef QUILMIME_TESTS_SUPPORT_QMFEED_H
#define QUILMIME_TESTS_SUPPORT_QMFEED_H

#include <cstring>
#include <string>
#include <vector>

#include "nsCOMPtr.h"
#include "nsIInputStream.h"
#include "nsIRequest.h"
#include "nsMemory.h"
#include "qmlistener.h"

namespace qmtest {

class StubRequest final : public nsIRequest {
 public:
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(StubRequest, nsIRequest),
                                          NS_QI_ENTRY_VIA(StubRequest, nsISupports, nsIRequest), {nullptr, 0}};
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
  NS_IMETHOD GetName(nsACString& name) override {
    name.Assign("stub");
    return NS_OK;
  }
  NS_IMETHOD IsPending(PRBool* pending) override {
    *pending = PR_TRUE;
    return NS_OK;
  }
  NS_IMETHOD GetStatus(nsresult* status) override {
    *status = NS_OK;
    return NS_OK;
  }
  NS_IMETHOD Cancel(nsresult) override { return NS_OK; }
  NS_IMETHOD Suspend() override { return NS_OK; }
  NS_IMETHOD Resume() override { return NS_OK; }
  NS_IMETHOD GetLoadGroup(nsILoadGroup** group) override {
    *group = nullptr;
    return NS_OK;
  }
  NS_IMETHOD SetLoadGroup(nsILoadGroup*) override { return NS_OK; }
  NS_IMETHOD GetLoadFlags(nsLoadFlags* flags) override {
    *flags = 0;
    return NS_OK;
  }
  NS_IMETHOD SetLoadFlags(nsLoadFlags) override { return NS_OK; }

 private:
  ~StubRequest() = default;
  nsrefcnt mRefCnt = 0;
};

class StubContext final : public nsISupports {
 public:
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {{&NS_GET_IID(nsISupports), 0}, {nullptr, 0}};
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

 private:
  ~StubContext() = default;
  nsrefcnt mRefCnt = 0;
};

// A stream over a copy of bytes, holding exactly them.
inline nsCOMPtr<nsIInputStream> StreamOf(const char* bytes, size_t length) {
  char* copy = static_cast<char*>(nsMemory::Clone(bytes, length ? length : 1));
  nsCOMPtr<nsIInputStream> stream;
  NS_NewByteArrayInputStream(getter_AddRefs(stream), copy, (PRUint32)length);
  return stream;
}

// The calls a recording listener heard, as "start R C / data R C / stop R C status",
// with R and C named by the given request and context ("req", "ctx", "null", "other")
// and consecutive data calls of the same request and context joined.
inline std::string Trace(const RecordingListener& listener, nsIRequest* request, nsISupports* context) {
  auto name = [&](const void* p, const void* known, const char* knownName) -> std::string {
    if (!p) return "null";
    return p == known ? knownName : "other";
  };
  std::string out;
  std::string lastData;
  for (const RecordingListener::Call& call : listener.calls) {
    std::string entry = call.what + " " + name(call.request, request, "req") + " " +
                        name(call.context, context, "ctx");
    if (call.what == "stop") {
      char status[16];
      std::snprintf(status, sizeof status, " %x", call.status);
      entry += status;
    }
    if (call.what == "data") {
      if (entry == lastData) continue;
      lastData = entry;
    } else {
      lastData.clear();
    }
    out += (out.empty() ? "" : " / ") + entry;
  }
  return out;
}

}  // namespace qmtest

#endif
