// The IPC buffer: memory limit and overflow, the spill to a private temporary file and
// its removal on every path, reading back through the stream face (Read, ReadSegments
// writers that take part of an offer), its pipe and reader thread fed by a child, the
// observer's notifications, and a stream reader on another thread while the buffer is
// shut down.
// test-labels: threaded
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/interfaces/nsIIPCBuffer.h"
#include "ipc/nsIPCBuffer.h"
#include "nsIIOService.h"
#include "ipc/process.h"
#include "module/nsQuilContractIDs.h"
#include "nsIRunnable.h"
#include "nsIThread.h"
#include "nsMemory.h"
#include "qmipc.h"
#include "qmleak.h"
#include "qmscratch.h"

namespace {

// The variable that names the temporary directory: TMPDIR here, TMP on Windows (the
// first the system looks at). _putenv_s changes the runtime's copy and the system's.
#ifdef _WIN32
const char kTempVar[] = "TMP";
void SetTempVar(const char* value) { _putenv_s(kTempVar, value); }
void UnsetTempVar() { _putenv_s(kTempVar, ""); }
#else
const char kTempVar[] = "TMPDIR";
void SetTempVar(const char* value) { setenv(kTempVar, value, 1); }
void UnsetTempVar() { unsetenv(kTempVar); }
#endif

// The last name of a path (Windows paths may end in either separator).
std::string LeafName(const std::string& path) { return path.substr(path.find_last_of("/\\") + 1); }

// A pattern with NUL bytes and every other byte value in it.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return s;
}

// Counts its notifications; the contexts it was given are compared by identity.
class RecordingObserver final : public nsIRequestObserver {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  NS_IMETHOD OnStartRequest(nsIRequest*, nsISupports* context) override {
    ++starts;
    startContext = context;
    return startResult;
  }
  NS_IMETHOD OnStopRequest(nsIRequest*, nsISupports* context, nsresult status) override {
    ++stops;
    stopContext = context;
    stopStatus = status;
    return NS_OK;
  }
  std::atomic<int> starts{0};
  std::atomic<int> stops{0};
  nsISupports* startContext = nullptr;
  nsISupports* stopContext = nullptr;
  nsresult stopStatus = NS_ERROR_UNEXPECTED;
  nsresult startResult = NS_OK;

 private:
  ~RecordingObserver() = default;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(RecordingObserver, nsIRequestObserver)

// A context object that says when it is destroyed.
class Tracked final : public nsISupports {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit Tracked(bool* destroyed) : mDestroyed(destroyed) {}

 private:
  ~Tracked() { *mDestroyed = true; }
  bool* mDestroyed;
};
NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(Tracked, NS_QI_ENTRY(Tracked, nsISupports))

class IPCBufferTest : public qmtest::LeakCheckedTest {
 protected:
  // Every temporary file of this suite goes into a scratch directory, so a test can see
  // exactly what is left there.
  static void SetUpTestSuite() {
    qmtest::RegisterLibraryModule();
    sScratch = new qmtest::ScratchDir();
    const char* old = getenv(kTempVar);
    sOldTmpDir = old ? new std::string(old) : nullptr;
    SetTempVar(sScratch->Path().c_str());
  }
  static void TearDownTestSuite() {
    if (sOldTmpDir) {
      SetTempVar(sOldTmpDir->c_str());
    } else {
      UnsetTempVar();
    }
    delete sOldTmpDir;
    delete sScratch;
  }
  void TearDown() override {
    EXPECT_EQ(std::set<std::string>(), Leftovers()) << "files left in the temporary directory";
    qmtest::LeakCheckedTest::TearDown();
  }

  // What is in the temporary directory besides the files a test planted itself.
  std::set<std::string> Leftovers() const {
    std::set<std::string> names = sScratch->Entries();
    for (const std::string& planted : mPlanted) names.erase(planted);
    return names;
  }
  std::string TempPath(const std::string& name) const { return sScratch->File(name); }

  nsCOMPtr<nsIIPCBuffer> MakeBuffer(PRInt32 maxBytes, bool overflowFile) {
    nsCOMPtr<nsIIPCBuffer> buffer = do_CreateInstance(NS_IPCBUFFER_CONTRACTID);
    EXPECT_TRUE(buffer);
    if (buffer) {
      EXPECT_EQ(NS_OK, buffer->Open(maxBytes, overflowFile));
    }
    return buffer;
  }

  static qmtest::ScratchDir* sScratch;
  static std::string* sOldTmpDir;
  std::set<std::string> mPlanted;
};
qmtest::ScratchDir* IPCBufferTest::sScratch = nullptr;
std::string* IPCBufferTest::sOldTmpDir = nullptr;

std::string ByteData(nsIIPCBuffer* buffer) {
  PRUint32 count = 0;
  char* bytes = nullptr;
  EXPECT_EQ(NS_OK, buffer->GetByteData(&count, &bytes));
  if (!bytes) return "<null>";
  std::string s(bytes, count);
  EXPECT_EQ('\0', bytes[count]);
  nsMemory::Free(bytes);
  return s;
}

PRUint32 TotalBytes(nsIIPCBuffer* buffer) {
  PRUint32 total = 0;
  EXPECT_EQ(NS_OK, buffer->GetTotalBytes(&total));
  return total;
}

bool Overflowed(nsIIPCBuffer* buffer) {
  PRBool overflowed = PR_FALSE;
  EXPECT_EQ(NS_OK, buffer->GetOverflowed(&overflowed));
  return overflowed;
}

void WriteAll(nsIIPCBuffer* buffer, const std::string& data, size_t piece) {
  for (size_t at = 0; at < data.size(); at += piece) {
    size_t n = std::min(piece, data.size() - at);
    ASSERT_EQ(NS_OK, buffer->WriteBuf(data.data() + at, (PRUint32)n));
  }
}

nsCOMPtr<nsIInputStream> Stop(nsIIPCBuffer* buffer) {
  EXPECT_EQ(NS_OK, buffer->OnStopRequest(nullptr, nullptr, NS_OK));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_OK, buffer->OpenInputStream(getter_AddRefs(stream)));
  return stream;
}

// Reads the stream to its end with Read in pieces of piece bytes.
std::string ReadToEnd(nsIInputStream* stream, PRUint32 piece) {
  std::string data;
  std::vector<char> chunk(piece);
  for (;;) {
    PRUint32 read = 0;
    nsresult rv = stream->Read(chunk.data(), piece, &read);
    EXPECT_EQ(NS_OK, rv);
    if (NS_FAILED(rv) || read == 0) break;
    data.append(chunk.data(), read);
  }
  return data;
}

// A ReadSegments writer that takes at most `take` bytes of each offer and refuses every
// `refuseEvery`-th offer outright (0: never), as slow consumers do.
struct PartialWriter {
  PRUint32 take;
  int refuseEvery;
  int offers = 0;
  std::string data;
  std::vector<PRUint32> offsets;

  static nsresult Write(nsIInputStream*, void* closure, const char* from, PRUint32 toOffset, PRUint32 count,
                        PRUint32* written) {
    PartialWriter* self = static_cast<PartialWriter*>(closure);
    ++self->offers;
    self->offsets.push_back(toOffset);
    if (self->refuseEvery && self->offers % self->refuseEvery == 0) {
      *written = 0;
      return NS_OK;
    }
    PRUint32 n = std::min(count, self->take);
    self->data.append(from, n);
    *written = n;
    return NS_OK;
  }
};

// Drains the stream with ReadSegments calls of up to `count` bytes each.
void DrainBySegments(nsIInputStream* stream, PartialWriter& writer, PRUint32 count) {
  for (int calls = 0; calls < 1000000; ++calls) {
    PRUint32 available = 0;
    ASSERT_EQ(NS_OK, stream->Available(&available));
    if (available == 0) return;
    PRUint32 read = 0;
    ASSERT_EQ(NS_OK, stream->ReadSegments(PartialWriter::Write, &writer, count, &read));
  }
  FAIL() << "ReadSegments made no progress";
}

// ---------------------------------------------------------------------------------------

TEST_F(IPCBufferTest, AnswersItsInterfacesInOrder) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, false);
  nsCOMPtr<nsIStreamListener> listener = do_QueryInterface(buffer.get());
  nsCOMPtr<nsIPipeListener> pipeListener = do_QueryInterface(buffer.get());
  nsCOMPtr<nsIInputStream> stream = do_QueryInterface(buffer.get());
  nsCOMPtr<nsIRunnable> runnable = do_QueryInterface(buffer.get());
  EXPECT_TRUE(listener && pipeListener && stream && runnable);
  void* other = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(NS_ERROR_NO_INTERFACE, buffer->QueryInterface(NS_GET_IID(nsIThread), &other));
  EXPECT_EQ(nullptr, other);
}

struct MemoryCase {
  const char* name;
  PRInt32 maxBytes;
  std::vector<std::string> writes;
  std::string kept;
  PRUint32 total;
  bool overflowed;
};

const MemoryCase kMemoryCases[] = {
    {"fits", 10, {"abcd", "efgh"}, "abcdefgh", 8, false},
    {"exactly the limit", 10, {"abcde", "fghij"}, "abcdefghij", 10, false},
    {"one write past the limit", 10, {"abcdefghijklmno"}, "abcdefghij", 15, true},
    {"later writes are dropped", 10, {"abcdefgh", "ijkl", "mnop"}, "abcdefghij", 16, true},
    {"a zero-byte buffer only counts", 0, {"abc", "de"}, "", 5, true},
    {"empty writes change nothing", 4, {"", "ab", ""}, "ab", 2, false},
    {"NUL bytes are kept", 8, {std::string("a\0b\0", 4)}, std::string("a\0b\0", 4), 4, false},
};

TEST_F(IPCBufferTest, MemoryModeKeepsTheFirstMaxBytesAndCountsEverything) {
  for (const MemoryCase& c : kMemoryCases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(c.maxBytes, false);
    for (const std::string& w : c.writes) EXPECT_EQ(NS_OK, buffer->WriteBuf(w.data(), (PRUint32)w.size()));
    EXPECT_EQ(c.kept, ByteData(buffer));
    EXPECT_EQ(c.total, TotalBytes(buffer));
    EXPECT_EQ(c.overflowed, Overflowed(buffer));

    // The stream face hands out only what was kept, never past it, then ends.
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    ASSERT_TRUE(stream);
    PRBool nonBlocking = PR_FALSE;
    EXPECT_EQ(NS_OK, stream->IsNonBlocking(&nonBlocking));
    EXPECT_TRUE(nonBlocking);
    PRUint32 available = 1234;
    EXPECT_EQ(NS_OK, stream->Available(&available));
    EXPECT_EQ(c.kept.size(), available);
    EXPECT_EQ(c.kept, ReadToEnd(stream, 3));
    char byte;
    PRUint32 read = 99;
    EXPECT_EQ(NS_OK, stream->Read(&byte, 1, &read));
    EXPECT_EQ(0u, read);
  }
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(IPCBufferTest, TextAndBytesShowNulsDifferently) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(100, false);
  ASSERT_EQ(NS_OK, buffer->WriteBuf("x\0y\0", 4));
  char* text = nullptr;
  ASSERT_EQ(NS_OK, buffer->GetData(&text));
  EXPECT_STREQ("x0y0", text);
  nsMemory::Free(text);
  EXPECT_EQ(std::string("x\0y\0", 4), ByteData(buffer));
  EXPECT_EQ(NS_OK, buffer->Write("z"));
  EXPECT_EQ(NS_OK, buffer->Write(""));
  EXPECT_EQ(5u, TotalBytes(buffer));
}

TEST_F(IPCBufferTest, NullPointersAndEarlyStreamAreRefused) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, false);
  PRUint32 count;
  char* data;
  EXPECT_EQ(NS_ERROR_NULL_POINTER, buffer->GetByteData(nullptr, &data));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, buffer->GetByteData(&count, nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, buffer->GetData(nullptr));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, buffer->GetFileDesc(nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, buffer->GetStopped(nullptr));
  EXPECT_EQ(NS_ERROR_INVALID_ARG, buffer->GetTotalBytes(nullptr));
  nsCOMPtr<nsIInputStream> stream;
  EXPECT_EQ(NS_ERROR_NOT_INITIALIZED, buffer->OpenInputStream(getter_AddRefs(stream)));
  EXPECT_FALSE(stream);
  PRBool stopped = PR_TRUE;
  EXPECT_EQ(NS_OK, buffer->GetStopped(&stopped));
  EXPECT_FALSE(stopped);
}

TEST_F(IPCBufferTest, SpillsToAPrivateFileAndRemovesItAtTheEnd) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, true);
  ASSERT_EQ(NS_OK, buffer->WriteBuf("0123", 4));
  EXPECT_TRUE(Leftovers().empty()) << "no file before the overflow";
  ASSERT_EQ(NS_OK, buffer->WriteBuf("456789ab", 8));
  EXPECT_TRUE(Overflowed(buffer));
  EXPECT_EQ("0123456789", ByteData(buffer));
  EXPECT_EQ(12u, TotalBytes(buffer));
  ASSERT_EQ(std::set<std::string>{"nsquil.tmp"}, Leftovers());
#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(0, lstat(TempPath("nsquil.tmp").c_str(), &info));
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(0600u, info.st_mode & 0777);
#endif

  nsCOMPtr<nsIInputStream> stream = Stop(buffer);
  ASSERT_TRUE(stream);
  EXPECT_EQ("0123456789ab", qmtest::ScratchDir::Read(TempPath("nsquil.tmp")));
  PRBool nonBlocking = PR_TRUE;
  EXPECT_EQ(NS_OK, stream->IsNonBlocking(&nonBlocking));
  EXPECT_FALSE(nonBlocking);
  char chunk[11];
  PRUint32 read = 0;
  ASSERT_EQ(NS_OK, stream->Read(chunk, 11, &read));
  EXPECT_EQ(std::string("0123456789a"), std::string(chunk, read));
  EXPECT_EQ(std::set<std::string>{"nsquil.tmp"}, Leftovers()) << "still reading";
  ASSERT_EQ(NS_OK, stream->Read(chunk, 11, &read));
  EXPECT_EQ("b", std::string(chunk, read));
  EXPECT_TRUE(Leftovers().empty()) << "the last byte removes the file";
  ASSERT_EQ(NS_OK, stream->Read(chunk, 11, &read));
  EXPECT_EQ(0u, read);
}

// Writers that take part of what they are offered get the rest offered again, in memory
// and in file mode alike, also across more than one piece of the file.
TEST_F(IPCBufferTest, ReadSegmentsOffersWhatAWriterLeftAgain) {
  struct Case {
    const char* name;
    bool spill;
    PRUint32 take;
    int refuseEvery;
    PRUint32 count;
  };
  const Case cases[] = {
      {"memory, takes 3", false, 3, 0, 100000},
      {"memory, refuses every 4th offer", false, 700, 4, 5000},
      {"memory, small calls", false, 1000, 0, 7},
      {"file, takes 3", true, 3, 0, 100000},
      {"file, refuses every 3rd offer", true, 1500, 3, 100000},
      {"file, small calls", true, 1000, 0, 600},
  };
  const std::string data = Pattern(3000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(c.spill ? 100 : 4000, c.spill);
    WriteAll(buffer, data, 333);
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    ASSERT_TRUE(stream);
    PartialWriter writer{c.take, c.refuseEvery, 0, {}, {}};
    DrainBySegments(stream, writer, c.count);
    EXPECT_EQ(data.size(), writer.data.size());
    EXPECT_TRUE(writer.data == data) << "the bytes came back changed";
    // Offsets count from the start of the data and never go back.
    for (size_t i = 1; i < writer.offsets.size(); ++i) ASSERT_LE(writer.offsets[i - 1], writer.offsets[i]);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(IPCBufferTest, ReadAfterAPartialReadSegmentsContinuesAtTheRightByte) {
  const std::string data = Pattern(2500);
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "file" : "memory");
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(spill ? 10 : 5000, spill);
    WriteAll(buffer, data, 1000);
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    PartialWriter writer{5, 0, 0, {}, {}};
    PRUint32 read = 0;
    ASSERT_EQ(NS_OK, stream->ReadSegments(PartialWriter::Write, &writer, 12, &read));
    EXPECT_EQ(12u, read);
    std::string rest = ReadToEnd(stream, 700);
    EXPECT_TRUE(writer.data + rest == data);
  }
}

TEST_F(IPCBufferTest, AWriterFailureIsReturned) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(100, false);
  WriteAll(buffer, "abcdef", 6);
  nsCOMPtr<nsIInputStream> stream = Stop(buffer);
  auto failing = [](nsIInputStream*, void*, const char*, PRUint32, PRUint32, PRUint32* written) -> nsresult {
    *written = 0;
    return NS_ERROR_ABORT;
  };
  PRUint32 read = 9;
  EXPECT_EQ(NS_ERROR_ABORT, stream->ReadSegments(failing, nullptr, 6, &read));
  EXPECT_EQ(0u, read);
  EXPECT_EQ("abcdef", ReadToEnd(stream, 100)) << "nothing was consumed";
}

// Files or links already at the name are never opened, truncated or followed: the next
// free variant is made instead.
TEST_F(IPCBufferTest, PlantedFilesAndLinksAreNeverUsed) {
#ifdef _WIN32
  GTEST_SKIP() << "plants POSIX symbolic links";
#else
  qmtest::ScratchDir elsewhere;  // made in the temporary directory too
  elsewhere.Write("victim", "precious");
  mPlanted = {"nsquil.tmp", "nsquil-1.tmp", "nsquil-2.tmp"};
  mPlanted.insert(LeafName(elsewhere.Path()));
  ASSERT_EQ(0, symlink(elsewhere.File("victim").c_str(), TempPath("nsquil.tmp").c_str()));
  ASSERT_EQ(0, symlink(elsewhere.File("missing").c_str(), TempPath("nsquil-1.tmp").c_str()));
  sScratch->Write("nsquil-2.tmp", "someone else's");

  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(2, true);
  ASSERT_EQ(NS_OK, buffer->WriteBuf("spilled", 7));
  EXPECT_EQ(std::set<std::string>{"nsquil-3.tmp"}, Leftovers());
  EXPECT_EQ("spilled", qmtest::ScratchDir::Read(TempPath("nsquil-3.tmp")));
  EXPECT_EQ("precious", qmtest::ScratchDir::Read(elsewhere.File("victim")));
  EXPECT_EQ(std::set<std::string>{"victim"}, elsewhere.Entries()) << "the dangling link was followed";
  EXPECT_EQ("someone else's", qmtest::ScratchDir::Read(TempPath("nsquil-2.tmp")));

  nsCOMPtr<nsIInputStream> stream = Stop(buffer);
  EXPECT_EQ("spilled", ReadToEnd(stream, 100));
  EXPECT_TRUE(Leftovers().empty());
  for (const char* planted : {"nsquil.tmp", "nsquil-1.tmp", "nsquil-2.tmp"}) unlink(TempPath(planted).c_str());
#endif
}

// Each way a buffer's life can end removes its temporary file.
TEST_F(IPCBufferTest, EveryEndingRemovesTheTemporaryFile) {
  struct Case {
    const char* name;
    void (*end)(nsCOMPtr<nsIIPCBuffer>& buffer);
  };
  const Case cases[] = {
      {"stream read to its end",
       [](nsCOMPtr<nsIIPCBuffer>& b) {
         nsCOMPtr<nsIInputStream> s = Stop(b);
         ReadToEnd(s, 4096);
       }},
      {"stream closed early",
       [](nsCOMPtr<nsIIPCBuffer>& b) {
         nsCOMPtr<nsIInputStream> s = Stop(b);
         char c;
         PRUint32 n;
         s->Read(&c, 1, &n);
         EXPECT_EQ(NS_OK, s->Close());
       }},
      {"stream opened, then shut down", [](nsCOMPtr<nsIIPCBuffer>& b) {
         nsCOMPtr<nsIInputStream> s = Stop(b);
         EXPECT_EQ(NS_OK, b->Shutdown());
       }},
      {"shut down while collecting", [](nsCOMPtr<nsIIPCBuffer>& b) { EXPECT_EQ(NS_OK, b->Shutdown()); }},
      {"released while collecting", [](nsCOMPtr<nsIIPCBuffer>& b) { b = nullptr; }},
      {"released after the stop", [](nsCOMPtr<nsIIPCBuffer>& b) {
         EXPECT_EQ(NS_OK, b->OnStopRequest(nullptr, nullptr, NS_OK));
         b = nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(16, true);
    WriteAll(buffer, Pattern(5000), 1000);
    ASSERT_EQ(1u, Leftovers().size());
    c.end(buffer);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(IPCBufferTest, NoFileIsMadeAfterShutdown) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(4, true);
  ASSERT_EQ(NS_OK, buffer->Shutdown());
  // Memory still takes bytes up to the limit; the overflow makes no file nobody removes.
  EXPECT_EQ(NS_OK, buffer->WriteBuf("abcdefgh", 8));
  EXPECT_EQ("abcd", ByteData(buffer));
  EXPECT_TRUE(Leftovers().empty());
}

// A spill that cannot be created, or whose writes fail part way, reports the failure,
// keeps what memory holds, and leaves no (incomplete) file behind.
TEST_F(IPCBufferTest, AFailedSpillIsReportedAndLeavesNoFile) {
  {
    SCOPED_TRACE("temporary directory missing");
    SetTempVar(TempPath("no-such-dir").c_str());
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(4, true);
    EXPECT_EQ(NS_ERROR_FAILURE, buffer->WriteBuf("abcdefgh", 8));
    SetTempVar(sScratch->Path().c_str());
    EXPECT_EQ("abcd", ByteData(buffer));
    EXPECT_EQ(NS_ERROR_FAILURE, buffer->WriteBuf("ij", 2)) << "later writes have nowhere to go";
    EXPECT_EQ(10u, TotalBytes(buffer));
    // The data is incomplete: no stream hands out what memory holds as if it were all.
    EXPECT_EQ(NS_OK, buffer->OnStopRequest(nullptr, nullptr, NS_OK));
    nsCOMPtr<nsIInputStream> stream;
    EXPECT_EQ(NS_ERROR_FAILURE, buffer->OpenInputStream(getter_AddRefs(stream)));
    EXPECT_EQ("abcd", ByteData(buffer));
  }
#ifndef _WIN32
  {
    SCOPED_TRACE("file size limit reached while spilling");
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit limit, saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &limit);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(8, true);
    nsresult first = buffer->WriteBuf("0123456789", 10);
    std::string big(100, 'x');
    nsresult second = buffer->WriteBuf(big.data(), (PRUint32)big.size());
    std::set<std::string> left = Leftovers();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_EQ(NS_OK, first);
    EXPECT_EQ(NS_ERROR_FAILURE, second);
    EXPECT_TRUE(left.empty()) << "an incomplete file was kept";
    EXPECT_EQ("01234567", ByteData(buffer));
  }
#endif
}

// The file was cut short behind the buffer's back: reading fails instead of ending early.
TEST_F(IPCBufferTest, AnUnreadableTemporaryFileIsAnError) {
  for (bool segments : {false, true}) {
    SCOPED_TRACE(segments ? "ReadSegments" : "Read");
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, true);
    WriteAll(buffer, Pattern(3000), 500);
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    ASSERT_EQ(1u, Leftovers().size());
    ASSERT_EQ(0, truncate(TempPath(*Leftovers().begin()).c_str(), 100));
    std::vector<char> chunk(4096);
    PRUint32 read = 0;
    nsresult rv = NS_OK;
    for (int i = 0; i < 10 && NS_SUCCEEDED(rv); ++i) {
      if (segments) {
        PartialWriter writer{4096, 0, 0, {}, {}};
        rv = stream->ReadSegments(PartialWriter::Write, &writer, 4096, &read);
      } else {
        rv = stream->Read(chunk.data(), 4096, &read);
      }
    }
    EXPECT_EQ(NS_ERROR_FAILURE, rv);
    EXPECT_EQ(NS_OK, stream->Close());
    EXPECT_TRUE(Leftovers().empty());
  }
}

// Hands out its bytes in reads of any size, then fails every read once `failAt` bytes
// are out (never, when failAt is past the end).
class FailingStream final : public nsIInputStream {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  FailingStream(std::string data, size_t failAt) : mData(std::move(data)), mFailAt(failAt) {}
  NS_IMETHOD Close() override { return NS_OK; }
  NS_IMETHOD Available(PRUint32* count) override {
    *count = (PRUint32)(mData.size() - mAt);
    return NS_OK;
  }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    *read = 0;
    if (mAt >= mFailAt) return NS_ERROR_FAILURE;
    size_t n = std::min({(size_t)count, mData.size() - mAt, mFailAt - mAt});
    memcpy(buffer, mData.data() + mAt, n);
    mAt += n;
    *read = (PRUint32)n;
    return NS_OK;
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun, void*, PRUint32, PRUint32*) override { return NS_ERROR_NOT_IMPLEMENTED; }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    *nonBlocking = PR_FALSE;
    return NS_OK;
  }

 private:
  ~FailingStream() = default;
  std::string mData;
  size_t mAt = 0;
  size_t mFailAt;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(FailingStream, nsIInputStream)

// However OnDataAvailable groups the pieces it reads, every byte read arrives once and in
// order, in memory and in the file alike, and a read error keeps what came before it.
TEST_F(IPCBufferTest, OnDataAvailableKeepsEveryByteItReads) {
  struct Case {
    const char* name;
    PRInt32 maxBytes;
    bool overflowFile;
    size_t size;      // bytes in the stream
    size_t failAt;    // the stream fails from here on
    PRUint32 first;   // the first call's count; a second call asks for the rest and more
    nsresult firstRv, secondRv;
  } cases[] = {
      {"memory, a short stream ends the call", 10000, false, 2600, SIZE_MAX, 2000, NS_OK, NS_OK},
      {"file, many pieces in one call", 1000, true, 100000, SIZE_MAX, 70001, NS_OK, NS_OK},
      {"file, the stream fails part way", 1000, true, 100000, 50003, 70001, NS_ERROR_FAILURE, NS_ERROR_FAILURE},
      {"memory, the stream fails in the first piece", 100000, false, 5000, 700, 5000, NS_ERROR_FAILURE,
       NS_ERROR_FAILURE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string data = Pattern(c.size);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(c.maxBytes, c.overflowFile);
    nsCOMPtr<nsIInputStream> source = new FailingStream(data, c.failAt);
    EXPECT_EQ(c.firstRv, buffer->OnDataAvailable(nullptr, nullptr, source, 0, c.first));
    EXPECT_EQ(c.secondRv, buffer->OnDataAvailable(nullptr, nullptr, source, c.first, (PRUint32)c.size));
    const std::string kept = data.substr(0, std::min(c.size, c.failAt));
    EXPECT_EQ(kept.size(), TotalBytes(buffer));
    if (!c.overflowFile) {
      EXPECT_TRUE(ByteData(buffer) == kept);
      continue;
    }
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    ASSERT_TRUE(stream);
    EXPECT_TRUE(ReadToEnd(stream, 4096) == kept);
  }
}

TEST_F(IPCBufferTest, TheObserverHearsStartAndStopWithItsContextOnceOnly) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, false);
  EXPECT_EQ(NS_OK, buffer->OnStartRequest(nullptr, nullptr)) << "no observer yet";
  nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
  bool contextGone = false;
  nsCOMPtr<nsISupports> context = new Tracked(&contextGone);
  nsCOMPtr<nsISupports> callerContext = new Tracked(&contextGone);
  ASSERT_EQ(NS_OK, buffer->Observe(observer, context));
  observer->startResult = NS_ERROR_ABORT;
  EXPECT_EQ(NS_ERROR_ABORT, buffer->OnStartRequest(nullptr, callerContext)) << "the observer's answer";
  EXPECT_EQ(context.get(), observer->startContext);
  EXPECT_EQ(NS_OK, buffer->OnStopRequest(nullptr, callerContext, NS_BINDING_ABORTED));
  EXPECT_EQ(context.get(), observer->stopContext);
  EXPECT_EQ(NS_BINDING_ABORTED, observer->stopStatus);
  // The stop lets go of the observer and its context: a context that holds the buffer
  // (as an ExecAsync request does) no longer keeps it alive.
  context = nullptr;
  EXPECT_TRUE(contextGone);
  EXPECT_EQ(NS_OK, buffer->OnStopRequest(nullptr, nullptr, NS_OK));
  EXPECT_EQ(1, observer->stops.load());
  PRBool stopped = PR_FALSE;
  EXPECT_EQ(NS_OK, buffer->GetStopped(&stopped));
  EXPECT_TRUE(stopped);
}

TEST_F(IPCBufferTest, ThePipeIsFedByAChildAndJoined) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(100000, false);
  PRBool joinable = PR_FALSE;
  EXPECT_EQ(NS_OK, buffer->GetJoinable(&joinable));
  EXPECT_TRUE(joinable);
  EXPECT_EQ(NS_OK, buffer->Join()) << "no thread yet";
  PRFileDesc* first = nullptr;
  PRFileDesc* second = nullptr;
  PRInt32 threads = NS_GetLiveThreadCount();
  ASSERT_EQ(NS_OK, buffer->GetFileDesc(&first));
  ASSERT_EQ(NS_OK, buffer->GetFileDesc(&second));
  EXPECT_EQ(first, second);
  EXPECT_EQ(threads + 1, NS_GetLiveThreadCount()) << "one reader thread";

  qmtest::CStrings argv({qmtest::ChildPath(), "write", "5000", "--", "stdout", "tail"});
  IPCProcess* child = IPC_CreateProcess(argv.Get()[0], argv.Get(), nullptr, nullptr, nullptr, first, nullptr);
  ASSERT_TRUE(child);
  PRInt32 code = -1;
  ASSERT_EQ(0, IPC_WaitForProcess(child, &code));
  EXPECT_EQ(0, code);
  ASSERT_EQ(NS_OK, buffer->Join());
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += static_cast<char>(i % 251);
  expected += "tail";
  EXPECT_TRUE(ByteData(buffer) == expected);
  EXPECT_EQ(NS_ERROR_FAILURE, buffer->GetFileDesc(&first)) << "joined";
  EXPECT_EQ(NS_OK, buffer->Join()) << "a second Join";
  EXPECT_EQ(NS_OK, buffer->Shutdown());
  EXPECT_EQ(NS_ERROR_FAILURE, buffer->GetFileDesc(&first));
}

// A buffer shut down while its reader still runs (as ExecAsync's Close(true) does) has the
// reader joined when it goes, so the joinable thread is not left behind unjoined.
TEST_F(IPCBufferTest, ShutdownWithoutJoinStillJoinsTheReaderAtTheEnd) {
  PRInt32 threads = NS_GetLiveThreadCount();
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(100, false);
  PRFileDesc* fd = nullptr;
  ASSERT_EQ(NS_OK, buffer->GetFileDesc(&fd));
  qmtest::CStrings argv({qmtest::ChildPath(), "sleep", "20", "--", "stdout", "late"});
  IPCProcess* child = IPC_CreateProcess(argv.Get()[0], argv.Get(), nullptr, nullptr, nullptr, fd, nullptr);
  ASSERT_TRUE(child);
  EXPECT_EQ(NS_OK, buffer->Shutdown());
  EXPECT_EQ(NS_OK, buffer->Join()) << "nothing to wait for after Shutdown";
  PRInt32 code = -1;
  ASSERT_EQ(0, IPC_WaitForProcess(child, &code));
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() <= threads; }));
  buffer = nullptr;
}

// A process that outlives the one it was started for (a background grandchild) may keep
// the pipe's write end open for ever: a bounded Join gives up with what has arrived, and
// Shutdown ends the reader while the pipe is still held.
TEST_F(IPCBufferTest, AReaderOnAPipeHeldOpenIsEndedByShutdown) {
  PRInt32 threads = NS_GetLiveThreadCount();
  nsCOMPtr<nsIPCBuffer> buffer = new nsIPCBuffer();
  ASSERT_EQ(NS_OK, buffer->Open(100, PR_FALSE));
  buffer->SetJoinTimeout(PR_MillisecondsToInterval(50));
  PRFileDesc* fd = nullptr;
  ASSERT_EQ(NS_OK, buffer->GetFileDesc(&fd));
  qmtest::CStrings argv({qmtest::ChildPath(), "stdout", "first", "--", "sleep", "30000"});
  IPCProcess* child = IPC_CreateProcess(argv.Get()[0], argv.Get(), nullptr, nullptr, nullptr, fd, nullptr);
  ASSERT_TRUE(child);
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return ByteData(buffer) == "first"; }));
  EXPECT_EQ(NS_ERROR_NOT_AVAILABLE, buffer->Join()) << "the child still holds the pipe";
  EXPECT_EQ("first", ByteData(buffer));
  EXPECT_EQ(NS_OK, buffer->Shutdown());
  buffer = nullptr;
  EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return NS_GetLiveThreadCount() <= threads; }, 5000))
      << "the reader still waits for the pipe";
  IPC_KillProcess(child);
  PRInt32 code = -1;
  EXPECT_EQ(0, IPC_WaitForProcess(child, &code));
}

TEST_F(IPCBufferTest, GetFileDescAfterShutdownFails) {
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(10, false);
  ASSERT_EQ(NS_OK, buffer->Shutdown());
  PRFileDesc* fd = nullptr;
  EXPECT_EQ(NS_ERROR_FAILURE, buffer->GetFileDesc(&fd));
}

// A stdin writer thread reads the stream face while the main thread shuts the buffer
// down, as the decryptor does: the reader sees the stream end, never a closed file.
class StreamReader final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  explicit StreamReader(nsIInputStream* stream) : mStream(stream) {}
  NS_IMETHOD Run() override {
    char chunk[2048];
    for (;;) {
      PRUint32 read = 0;
      result = mStream->Read(chunk, sizeof chunk, &read);
      if (NS_FAILED(result) || read == 0) break;
      bytes += read;
      if (bytes >= 4096) started = true;
    }
    done = true;
    return NS_OK;
  }
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  std::atomic<PRUint32> bytes{0};
  std::atomic<nsresult> result{NS_ERROR_UNEXPECTED};

 private:
  ~StreamReader() = default;
  nsCOMPtr<nsIInputStream> mStream;
};
NS_IMPL_THREADSAFE_ISUPPORTS1(StreamReader, nsIRunnable)

TEST_F(IPCBufferTest, AReaderOnAnotherThreadSurvivesShutdown) {
  for (bool spill : {false, true}) {
    SCOPED_TRACE(spill ? "file" : "memory");
    const std::string data = Pattern(4 << 20);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(spill ? 1000 : 8 << 20, spill);
    WriteAll(buffer, data, 1 << 16);
    nsCOMPtr<nsIInputStream> stream = Stop(buffer);
    nsCOMPtr<StreamReader> reader = new StreamReader(stream);
    stream = nullptr;
    nsCOMPtr<nsIThread> thread;
    ASSERT_EQ(NS_OK, NS_NewThread(getter_AddRefs(thread), reader));
    EXPECT_TRUE(qmtest::RunMainLoopUntil([&] { return reader->started || reader->done; }, 10000));
    EXPECT_TRUE(reader->started) << "the reader ended before it had read anything much";
    EXPECT_EQ(NS_OK, buffer->Shutdown());
    ASSERT_EQ(NS_OK, thread->Join());
    EXPECT_EQ(NS_OK, reader->result.load());
    EXPECT_LE(reader->bytes.load(), data.size());
    EXPECT_TRUE(Leftovers().empty());
    PRUint32 available = 7;
    nsCOMPtr<nsIInputStream> face = do_QueryInterface(buffer.get());
    EXPECT_EQ(NS_OK, face->Available(&available));
    EXPECT_EQ(0u, available);
  }
}

// Loading a file: URL into the buffer, blocking and through the main thread's queue; the
// observer hears the start and the stop with its own context, and a large file spills.
TEST_F(IPCBufferTest, OpenURILoadsAFileSynchronouslyAndAsynchronously) {
  qmtest::ScratchDir files;
  mPlanted.insert(LeafName(files.Path()));
  const std::string data = Pattern(5000);
  files.Write("data.bin", data);
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  ASSERT_TRUE(io);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(files.File("data.bin").c_str()), getter_AddRefs(uri)));
  struct Case {
    const char* name;
    bool synchronous;
    bool spill;
  };
  for (const Case& c : {Case{"synchronous, memory", true, false}, Case{"synchronous, spilled", true, true},
                        Case{"asynchronous, memory", false, false}, Case{"asynchronous, spilled", false, true}}) {
    SCOPED_TRACE(c.name);
    nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(0, c.spill);
    nsCOMPtr<RecordingObserver> observer = new RecordingObserver();
    bool gone = false;
    nsCOMPtr<nsISupports> context = new Tracked(&gone);
    ASSERT_EQ(NS_OK, buffer->OpenURI(uri, c.spill ? 1000 : 10000, c.synchronous, observer, context));
    if (!c.synchronous) {
      EXPECT_EQ(0, observer->stops.load()) << "an asynchronous load ends on the queue";
      ASSERT_TRUE(qmtest::RunMainLoopUntil([&] { return observer->stops.load() == 1; }));
    }
    EXPECT_EQ(1, observer->starts.load());
    EXPECT_EQ(1, observer->stops.load());
    EXPECT_EQ(context.get(), observer->startContext);
    EXPECT_EQ(context.get(), observer->stopContext);
    EXPECT_EQ(NS_OK, observer->stopStatus);
    EXPECT_EQ(data.size(), TotalBytes(buffer));
    EXPECT_EQ(c.spill, Overflowed(buffer));
    EXPECT_EQ(c.spill ? 1u : 0u, Leftovers().size());
    nsCOMPtr<nsIInputStream> stream;
    ASSERT_EQ(NS_OK, buffer->OpenInputStream(getter_AddRefs(stream)));
    EXPECT_TRUE(ReadToEnd(stream, 1024) == data);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(IPCBufferTest, OpenURIOfAMissingFileFails) {
  nsCOMPtr<nsIIOService> io = do_GetService(NS_IOSERVICE_CONTRACTID);
  nsCOMPtr<nsIURI> uri;
  ASSERT_EQ(NS_OK, io->NewFileURI(nsCString(TempPath("missing.bin").c_str()), getter_AddRefs(uri)));
  nsCOMPtr<nsIIPCBuffer> buffer = MakeBuffer(100, false);
  EXPECT_TRUE(NS_FAILED(buffer->OpenURI(uri, 100, PR_TRUE, nullptr, nullptr)));
  EXPECT_EQ(NS_ERROR_NULL_POINTER, buffer->OpenURI(nullptr, 100, PR_TRUE, nullptr, nullptr));
}

}  // namespace
