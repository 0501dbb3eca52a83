// Stream listener throughput: a 64 MiB body pushed through the MIME listener (plain, and
// base64-decoded) and the pipe filter listener (an armored block) in 1024-byte writes, by
// Write and by OnDataAvailable, into a listener that copies what it is given. The ceiling
// is the same copy done in 1024-byte pieces without a listener in between. Each figure is
// the best of several rounds, taken in alternation. Prints MB/s of body and each
// listener's fraction of the ceiling.
//
//   bench_listener [MIB] [ROUNDS]      (defaults 64 and 5)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ipc/nsPipeFilterListener.h"
#include "mime/TransferCodec.h"
#include "mime/nsQuilMimeListener.h"

namespace {

// The ceiling copy and the listeners are cut into pieces of this one size, so each listener's
// fraction of the ceiling compares equal piece counts for equal bytes.
const PRUint32 kPiece = 1024;

double Now() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The downstream listener: copies every byte it is offered into one buffer.
class SinkListener final : public nsIStreamListener {
 public:
  // The buffer gets its full size here and never grows, so no run pays for a reallocation.
  explicit SinkListener(size_t capacity) : mBuffer(capacity) {}
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override {
    static const QITableEntry kTable[] = {NS_QI_ENTRY(SinkListener, nsIStreamListener),
                                          NS_QI_ENTRY_VIA(SinkListener, nsIRequestObserver, nsIStreamListener),
                                          NS_QI_ENTRY_VIA(SinkListener, nsISupports, nsIStreamListener), {nullptr, 0}};
    return NS_TableDrivenQI(this, kTable, iid, result);
  }
  NS_IMETHOD_(nsrefcnt) AddRef() override { return ++mRefCnt; }
  NS_IMETHOD_(nsrefcnt) Release() override {
    // The count is kept in a local because the object is gone after the delete. Setting mRefCnt
    // back to 1 first keeps a paired AddRef and Release during destruction from reaching zero
    // again and deleting twice.
    nsrefcnt count = --mRefCnt;
    if (count == 0) {
      mRefCnt = 1;
      delete this;
    }
    return count;
  }
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports*) override { return NS_OK; }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports*, nsresult) override { return NS_OK; }
  NS_IMETHOD OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32, PRUint32 count) override {
    // A piece that does not fit is refused whole, before Read is handed a raw pointer into the
    // buffer. mUsed then grows by what Read reported, not by count, so a short read leaves no gap.
    if (mUsed + count > mBuffer.size()) return NS_ERROR_OUT_OF_MEMORY;
    PRUint32 read = 0;
    nsresult rv = stream->Read(mBuffer.data() + mUsed, count, &read);
    mUsed += read;
    return rv;
  }
  // Only rewinds: the memory stays allocated for the next run, and old bytes past mUsed are never
  // returned by Text.
  void Reset() { mUsed = 0; }
  std::string Text() const { return std::string(mBuffer.data(), mUsed); }

 private:
  // Private, so the sink must live on the heap and end through Release. The count starts at 0, and
  // the first owner's AddRef makes it 1.
  ~SinkListener() = default;
  nsrefcnt mRefCnt = 0;
  std::vector<char> mBuffer;
  size_t mUsed = 0;
};

// A producer's stream over one piece of a buffer at a time, reused for every piece.
class PieceStream final : public nsIInputStream {
 public:
  NS_IMETHOD QueryInterface(REFNSIID, void** result) override {
    *result = nullptr;
    return NS_ERROR_NO_INTERFACE;
  }
  // The counts are constants because the one PieceStream is a local of main: a listener may take
  // and drop references, but none of them may delete it. Neither value is zero, so no caller sees
  // a last release.
  NS_IMETHOD_(nsrefcnt) AddRef() override { return 2; }
  NS_IMETHOD_(nsrefcnt) Release() override { return 1; }
  // Borrows the bytes without copying, so they must outlive the reads. Whatever was left of the
  // previous piece is dropped.
  void Point(const char* bytes, PRUint32 length) {
    mBytes = bytes;
    mLeft = length;
  }
  NS_IMETHOD Close() override {
    mLeft = 0;
    return NS_OK;
  }
  NS_IMETHOD Available(PRUint32* count) override {
    *count = mLeft;
    return NS_OK;
  }
  // Gives at most what is left: with 1024 bytes pointed at, reads of 1000 return 1000, then 24,
  // then 0. The end is NS_OK with a zero count, not an error.
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    *read = count < mLeft ? count : mLeft;
    memcpy(buffer, mBytes, *read);
    mBytes += *read;
    mLeft -= *read;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_TRUE;
    return NS_OK;
  }

 private:
  const char* mBytes = nullptr;
  PRUint32 mLeft = 0;
};

// The fixed seed and the plain remainders, instead of a library distribution, give the same text
// on every run. Lines are 40 to 78 characters plus CR LF.
std::string MailText(size_t size) {
  std::mt19937 random(11);
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz     ,.-";
  std::string text;
  // The last line can overshoot size by at most 79 bytes, so the spare 100 avoid a reallocation.
  text.reserve(size + 100);
  while (text.size() < size) {
    size_t width = 40 + random() % 39;
    for (size_t i = 0; i < width; ++i) text += kLetters[random() % (sizeof(kLetters) - 1)];
    text += "\r\n";
  }
  // Cuts to exactly size, possibly inside a line, so the body need not end with a line break.
  text.resize(size);
  return text;
}

PRInt32 Append(const char* bytes, PRInt32 length, void* closure) {
  static_cast<std::string*>(closure)->append(bytes, (size_t)length);
  return 0;
}

std::string Base64Lines(const std::string& bytes) {
  std::string out;
  TransferEncoder* encoder = TransferEncoder_NewBase64(Append, &out);
  TransferEncoder_Write(encoder, bytes.data(), (PRInt32)bytes.size());
  TransferEncoder_Destroy(encoder, PR_FALSE);
  return out;
}

// Feeds stream in 1024-byte pieces, by Write or by OnDataAvailable.
template <class Listener>
void Push(Listener* listener, const std::string& stream, bool byWrite, PieceStream& pieces) {
  // Return values are ignored here; a listener that fails shows up when the contender's check
  // compares the sink with the expected text. A stream of 2500 bytes goes in as 1024, 1024 and
  // 452.
  listener->OnStartRequest(nullptr, nullptr);
  for (size_t at = 0; at < stream.size(); at += kPiece) {
    PRUint32 n = (PRUint32)std::min<size_t>(kPiece, stream.size() - at);
    if (byWrite) {
      listener->Write(stream.data() + at, n, nullptr, nullptr);
    } else {
      pieces.Point(stream.data() + at, n);
      listener->OnDataAvailable(nullptr, nullptr, &pieces, (PRUint32)at, n);
    }
  }
  listener->OnStopRequest(nullptr, nullptr, NS_OK);
}

// run does one whole pass and is what gets timed; check compares the result of the latest pass.
// best holds seconds and starts so high that the first timed round replaces it.
struct Contender {
  std::string name;
  std::function<void()> run;
  std::function<bool()> check;
  double best = 1e30;
};

}  // namespace

int main(int argc, char** argv) {
  const size_t size = (argc > 1 ? strtoul(argv[1], nullptr, 10) : 64) << 20;
  const int rounds = argc > 2 ? atoi(argv[2]) : 5;

  const std::string body = MailText(size);
  const std::string header = "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
  const std::string mimeStream = header + body;
  const std::string base64Stream =
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(body);
  const std::string armorStream = "text before\r\n-----BEGIN PGP MESSAGE-----\r\n\r\n" + body +
                                  "\r\n-----END PGP MESSAGE-----\r\ntext after\r\n";
  // What the filter must let through: the marker lines and all between them, without the text
  // before and after.
  const std::string armorSection = "-----BEGIN PGP MESSAGE-----\r\n\r\n" + body + "\r\n-----END PGP MESSAGE-----\r\n";

  // The extra 1 MiB leaves room for the armor marker lines, which the filter passes on along with
  // the body.
  nsCOMPtr<SinkListener> sink = new SinkListener(size + (1 << 20));
  PieceStream pieces;
  std::vector<char> copyTarget(size);

  std::vector<Contender> contenders;
  // The copy must stay first: the ceiling is read from contenders[0], and the report loop starts
  // at 1 to skip it.
  contenders.push_back({"copy in 1024-byte pieces (ceiling)",
                        [&] {
                          for (size_t at = 0; at < size; at += kPiece) {
                            memcpy(copyTarget.data() + at, body.data() + at, std::min<size_t>(kPiece, size - at));
                          }
                        },
                        [&] { return memcmp(copyTarget.data(), body.data(), size) == 0; }});
  for (bool byWrite : {true, false}) {
    const std::string how = byWrite ? "Write" : "OnDataAvailable";
    contenders.push_back({"MIME listener, " + how,
                          [&, byWrite] {
                            sink->Reset();
                            nsCOMPtr<nsQuilMimeListener> listener = new nsQuilMimeListener();
                            listener->Init(sink, nullptr, 16000, PR_TRUE, PR_FALSE, PR_FALSE);
                            Push(listener.get(), mimeStream, byWrite, pieces);
                          },
                          [&] { return sink->Text() == body; }});
    contenders.push_back({"MIME listener, base64 decoded, " + how,
                          [&, byWrite] {
                            sink->Reset();
                            nsCOMPtr<nsQuilMimeListener> listener = new nsQuilMimeListener();
                            listener->Init(sink, nullptr, 16000, PR_TRUE, PR_FALSE, PR_TRUE);
                            Push(listener.get(), base64Stream, byWrite, pieces);
                          },
                          [&] { return sink->Text() == body; }});
    contenders.push_back({"filter listener, " + how,
                          [&, byWrite] {
                            sink->Reset();
                            nsCOMPtr<nsPipeFilterListener> filter = new nsPipeFilterListener();
                            filter->Init(sink, nullptr, nsCString("-----BEGIN PGP "), nsCString("-----END PGP "), 0,
                                         PR_TRUE, PR_FALSE, nullptr);
                            Push(filter.get(), armorStream, byWrite, pieces);
                          },
                          [&] { return sink->Text() == armorSection; }});
  }

  // An untimed pass of each contender first, which also touches the buffers. The check must
  // directly follow its own run, since the listeners all share one sink.
  for (Contender& c : contenders) {
    c.run();
    if (!c.check()) {
      fprintf(stderr, "check failed: %s\n", c.name.c_str());
      return 1;
    }
  }
  // Rounds are the outer loop, so a slow spell of the machine falls on all contenders rather than
  // on one.
  for (int round = 0; round < rounds; ++round) {
    for (Contender& c : contenders) {
      double start = Now();
      c.run();
      double seconds = Now() - start;
      if (seconds < c.best) c.best = seconds;
    }
  }

  // This is a time, not a speed, so the fraction is ceiling over best: 0.01 s against 0.04 s is
  // 25%.
  const double ceiling = contenders[0].best;
  printf("%zu MiB body, 1024-byte writes\n", size >> 20);
  for (const Contender& c : contenders) {
    // Speed counts body bytes, not the longer base64 or armored stream, in units of a million: 64
    // MiB in 0.05 s is 1342.2 MB/s.
    printf("  %-44s %9.1f MB/s   %5.1f%% of the ceiling\n", c.name.c_str(), size / c.best / 1e6,
           100.0 * ceiling / c.best);
  }
  for (size_t i = 1; i < contenders.size(); ++i) {
    const Contender& c = contenders[i];
    printf("report\t%s (MB/s)\t%.0f MB/s\tcopy %.0f MB/s\t%.2f\t-\n", c.name.c_str(), size / c.best / 1e6,
           size / ceiling / 1e6, ceiling / c.best);
  }
  return 0;
}
