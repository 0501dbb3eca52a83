// In-process pipes (NS_NewPipe2). One nsPipe holds the ring of segments and every piece
// of state under one lock; its two ends are objects of their own that keep the pipe alive,
// and dropping the last reference to an end closes it. The reader and the writer may be
// on different threads (one thread at a time per end). Bytes are copied with the lock
// released: the reader only touches bytes below the write position and the writer only
// bytes above it, and the positions move under the lock.
#include <prcvar.h>
#include <prerror.h>
#include <prlock.h>
#include <prsystem.h>
#include <sched.h>
#include <time.h>

#include <cstring>

#include "nsIAsyncStream.h"
#include "nsMemory.h"
#include "qmLog.h"

namespace {

const qmLog sLog("nsPipe");

const PRUint32 kDefaultSegmentSize = 4096;
const PRUint32 kDefaultSegmentCount = 16;
// How long a blocked end may watch for the other end before it sleeps (see
// SpinUntilMoved): each pipe starts at the most and halves its bound after a watch that
// saw nothing (the other end was not running), down to the least, and doubles it after
// one that paid off.
const long kMostSpinNanoseconds = 8000;
const long kLeastSpinNanoseconds = 250;

// Stores of the positions and statuses, which a spinning end reads without the lock.
template <class T>
void Publish(T* field, T value) {
  __atomic_store_n(field, value, __ATOMIC_RELEASE);
}
template <class T>
T Peek(const T* field) {
  return __atomic_load_n(field, __ATOMIC_ACQUIRE);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

long long MonotonicNanoseconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Watching helps only when the two ends can run at the same time: this process may run on
// more than one processor.
bool SpinningHelps() {
  static const bool helps = [] {
#ifndef _WIN32
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set) > 1;
#endif
    return PR_GetNumberOfProcessors() > 1;
  }();
  return helps;
}

class nsPipe;
class nsPipeInputStream;
class nsPipeOutputStream;

// A pipe end's reference count; the pipe may take a reference for a callback only while
// the count is above zero (under the pipe lock), so a dying end is never handed out.
class nsPipeEndCount {
 public:
  nsrefcnt AddRef() { return (nsrefcnt)__atomic_add_fetch(&mCount, 1, __ATOMIC_ACQ_REL); }
  nsrefcnt Release() { return (nsrefcnt)__atomic_sub_fetch(&mCount, 1, __ATOMIC_ACQ_REL); }
  bool TryAddRef() {
    PRInt32 count = __atomic_load_n(&mCount, __ATOMIC_ACQUIRE);
    while (count > 0)
      if (__atomic_compare_exchange_n(&mCount, &count, count + 1, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return true;
    return false;
  }
  void Stabilize() { __atomic_store_n(&mCount, 1, __ATOMIC_RELEASE); }

 private:
  PRInt32 mCount = 0;
};

// A registered readiness callback of one end.
template <class Callback>
struct nsPipeWait {
  nsCOMPtr<Callback> callback;
  nsCOMPtr<nsIEventTarget> target;
  PRUint32 flags = 0;
  bool dispatching = false;  // a thread runs this end's callback loop
};

// Runs a callback on the target's thread.
template <class Callback, class Stream>
class nsPipeCallbackEvent final : public nsIRunnable {
  NS_DECL_THREADSAFE_ISUPPORTS
 public:
  nsPipeCallbackEvent(Callback* callback, Stream* stream) : mCallback(callback), mStream(stream) {}
  NS_IMETHOD Run() override { return Notify(mCallback, mStream); }

 private:
  ~nsPipeCallbackEvent() = default;
  static nsresult Notify(nsIInputStreamCallback* callback, nsIAsyncInputStream* stream) {
    return callback->OnInputStreamReady(stream);
  }
  static nsresult Notify(nsIOutputStreamCallback* callback, nsIAsyncOutputStream* stream) {
    return callback->OnOutputStreamReady(stream);
  }
  nsCOMPtr<Callback> mCallback;
  nsCOMPtr<Stream> mStream;
};

template <class Callback, class Stream>
NS_IMETHODIMP_(nsrefcnt) nsPipeCallbackEvent<Callback, Stream>::AddRef() {
  return (nsrefcnt)PR_ATOMIC_INCREMENT((PRInt32*)&mRefCnt);
}
template <class Callback, class Stream>
NS_IMETHODIMP_(nsrefcnt) nsPipeCallbackEvent<Callback, Stream>::Release() {
  nsrefcnt count = (nsrefcnt)PR_ATOMIC_DECREMENT((PRInt32*)&mRefCnt);
  if (count == 0) {
    PR_ATOMIC_SET((PRInt32*)&mRefCnt, 1);
    delete this;
  }
  return count;
}
template <class Callback, class Stream>
NS_IMETHODIMP nsPipeCallbackEvent<Callback, Stream>::QueryInterface(REFNSIID iid, void** result) {
  static const QITableEntry kTable[] = {NS_QI_ENTRY(nsPipeCallbackEvent, nsIRunnable),
                                        NS_QI_ENTRY_VIA(nsPipeCallbackEvent, nsISupports, nsIRunnable), {nullptr, 0}};
  return NS_TableDrivenQI(this, kTable, iid, result);
}

class nsPipe {
 public:
  nsPipe(PRUint32 segmentSize, PRUint32 segmentCount, bool nonBlockingInput, bool nonBlockingOutput);
  bool IsValid() const { return mLock && mReadCond && mWriteCond && mSegments; }
  void AddRef() { PR_ATOMIC_INCREMENT(&mRefCnt); }
  void Release() {
    if (PR_ATOMIC_DECREMENT(&mRefCnt) == 0) delete this;
  }
  void SetEnds(nsPipeInputStream* input, nsPipeOutputStream* output) {
    mInput = input;
    mOutput = output;
  }

  // The reading end.
  nsresult Available(PRUint32* count);
  nsresult ReadSegments(nsIInputStream* self, nsWriteSegmentFun writer, void* closure, PRUint32 count,
                        PRUint32* read);
  nsresult CloseInput(nsresult status, bool endGone);
  nsresult AsyncWaitInput(nsIInputStreamCallback* callback, PRUint32 flags, nsIEventTarget* target);
  bool NonBlockingInput() const { return mNonBlockingInput; }
  void SetReadBatch(PRUint32 bytes);

  // The writing end.
  nsresult WriteSegments(nsIOutputStream* self, nsReadSegmentFun reader, void* closure, PRUint32 count,
                         PRUint32* written);
  nsresult CloseOutput(nsresult status, bool endGone);
  nsresult AsyncWaitOutput(nsIOutputStreamCallback* callback, PRUint32 flags, nsIEventTarget* target);
  bool NonBlockingOutput() const { return mNonBlockingOutput; }

 private:
  ~nsPipe();
  PRUint64 Buffered() const { return mWritePos - mReadPos; }
  PRUint64 Room() const { return mCapacity - Buffered(); }
  bool InputReady() const {
    return NS_FAILED(mInputStatus) || NS_FAILED(mOutputStatus) ||
           (!(mInputWait.flags & nsIAsyncInputStream::WAIT_CLOSURE_ONLY) && Buffered() > 0);
  }
  bool OutputReady() const {
    return NS_FAILED(mInputStatus) || NS_FAILED(mOutputStatus) ||
           (!(mOutputWait.flags & nsIAsyncOutputStream::WAIT_CLOSURE_ONLY) && Room() > 0);
  }
  // Waits on cond (the lock held). NS_ERROR_ABORT when the thread is interrupted.
  static nsresult Wait(PRCondVar* cond, bool* waiting);
  // Before an end sleeps it watches, with the lock released, for the other end's next
  // step for a few microseconds: that end is usually that close to it, and a sleep and a
  // wake-up cost more. After a watch that saw nothing, and on one processor in place of
  // the watch, it yields once, so the other end can take its turn before this one has to
  // be woken. Called with the lock held; returns with it
  // held.
  void SpinUntilMoved(const PRUint64* position);
  // Run with the lock held and return with it held; callbacks run with it released.
  void DispatchInput();
  void DispatchOutput();
  void WakeAll();

  PRInt32 mRefCnt = 0;
  PRLock* mLock;
  PRCondVar* mReadCond = nullptr;   // a blocking reader waits here for data or a close
  PRCondVar* mWriteCond = nullptr;  // a blocking writer waits here for room or a close
  const PRUint32 mSegmentSize;
  const PRUint32 mSegmentCount;
  const PRUint64 mCapacity;
  char** mSegments;  // made as the writer first reaches each; kept until the pipe goes
  PRUint64 mReadPos = 0;   // bytes read since the start
  PRUint64 mWritePos = 0;  // bytes written since the start
  nsresult mInputStatus = NS_OK;   // a failure once the reading end is closed
  nsresult mOutputStatus = NS_OK;  // a failure once the writing end is closed
  bool mReaderWaiting = false;
  bool mWriterWaiting = false;
  PRUint64 mWriterWakeRoom = 1;  // room that is worth waking the blocked writer for
  PRUint64 mReaderWakeData = 1;  // data that is worth waking the blocked reader for
  long mSpinNanoseconds = kMostSpinNanoseconds;
  const bool mNonBlockingInput;
  const bool mNonBlockingOutput;
  nsPipeWait<nsIInputStreamCallback> mInputWait;
  nsPipeWait<nsIOutputStreamCallback> mOutputWait;
  nsPipeInputStream* mInput = nullptr;    // cleared when the end goes
  nsPipeOutputStream* mOutput = nullptr;  // likewise
};

class nsPipeInputStream final : public nsIAsyncInputStream {
 public:
  explicit nsPipeInputStream(nsPipe* pipe) : mPipe(pipe) { mPipe->AddRef(); }
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return mCount.AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = mCount.Release();
    if (count == 0) {
      mPipe->CloseInput(NS_BASE_STREAM_CLOSED, true);  // unreachable for callbacks from here on
      mCount.Stabilize();
      delete this;
    }
    return count;
  }
  bool TryAddRef() { return mCount.TryAddRef(); }
  nsPipe* Pipe() const { return mPipe; }

  NS_IMETHOD Close() override { return mPipe->CloseInput(NS_BASE_STREAM_CLOSED, false); }
  NS_IMETHOD Available(PRUint32* count) override { return mPipe->Available(count); }
  NS_IMETHOD Read(char* buffer, PRUint32 count, PRUint32* read) override {
    if (!buffer && count) return NS_ERROR_NULL_POINTER;
    return mPipe->ReadSegments(this, NS_CopySegmentToBuffer, buffer, count, read);
  }
  NS_IMETHOD ReadSegments(nsWriteSegmentFun writer, void* closure, PRUint32 count, PRUint32* read) override {
    return mPipe->ReadSegments(this, writer, closure, count, read);
  }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = mPipe->NonBlockingInput();
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult status) override { return mPipe->CloseInput(status, false); }
  NS_IMETHOD AsyncWait(nsIInputStreamCallback* callback, PRUint32 flags, PRUint32,
                       nsIEventTarget* target) override {
    return mPipe->AsyncWaitInput(callback, flags, target);
  }

 private:
  ~nsPipeInputStream() { mPipe->Release(); }
  nsPipeEndCount mCount;
  nsPipe* mPipe;
};

NS_IMPL_QUERY_INTERFACE_TABLE(nsPipeInputStream, NS_QI_ENTRY(nsPipeInputStream, nsIAsyncInputStream),
                              NS_QI_ENTRY_VIA(nsPipeInputStream, nsIInputStream, nsIAsyncInputStream),
                              NS_QI_ENTRY_VIA(nsPipeInputStream, nsISupports, nsIAsyncInputStream))

class nsPipeOutputStream final : public nsIAsyncOutputStream {
 public:
  explicit nsPipeOutputStream(nsPipe* pipe) : mPipe(pipe) { mPipe->AddRef(); }
  NS_IMETHOD QueryInterface(REFNSIID iid, void** result) override;
  NS_IMETHOD_(nsrefcnt) AddRef() override { return mCount.AddRef(); }
  NS_IMETHOD_(nsrefcnt) Release() override {
    nsrefcnt count = mCount.Release();
    if (count == 0) {
      mPipe->CloseOutput(NS_BASE_STREAM_CLOSED, true);
      mCount.Stabilize();
      delete this;
    }
    return count;
  }
  bool TryAddRef() { return mCount.TryAddRef(); }

  NS_IMETHOD Close() override { return mPipe->CloseOutput(NS_BASE_STREAM_CLOSED, false); }
  NS_IMETHOD Flush() override { return NS_OK; }
  NS_IMETHOD Write(const char* buffer, PRUint32 count, PRUint32* written) override {
    if (!buffer && count) return NS_ERROR_NULL_POINTER;
    return mPipe->WriteSegments(this, CopyFromBuffer, const_cast<char*>(buffer), count, written);
  }
  NS_IMETHOD WriteFrom(nsIInputStream* from, PRUint32 count, PRUint32* written) override {
    if (!from) return NS_ERROR_NULL_POINTER;
    return mPipe->WriteSegments(this, ReadFromStream, from, count, written);
  }
  NS_IMETHOD WriteSegments(nsReadSegmentFun reader, void* closure, PRUint32 count, PRUint32* written) override {
    return mPipe->WriteSegments(this, reader, closure, count, written);
  }
  NS_IMETHOD IsNonBlocking(PRBool* nonBlocking) override {
    if (!nonBlocking) return NS_ERROR_NULL_POINTER;
    *nonBlocking = mPipe->NonBlockingOutput();
    return NS_OK;
  }
  NS_IMETHOD CloseWithStatus(nsresult status) override { return mPipe->CloseOutput(status, false); }
  NS_IMETHOD AsyncWait(nsIOutputStreamCallback* callback, PRUint32 flags, PRUint32,
                       nsIEventTarget* target) override {
    return mPipe->AsyncWaitOutput(callback, flags, target);
  }

 private:
  ~nsPipeOutputStream() { mPipe->Release(); }
  static nsresult CopyFromBuffer(nsIOutputStream*, void* closure, char* toSegment, PRUint32 fromOffset,
                                 PRUint32 count, PRUint32* readCount) {
    std::memcpy(toSegment, static_cast<const char*>(closure) + fromOffset, count);
    *readCount = count;
    return NS_OK;
  }
  static nsresult ReadFromStream(nsIOutputStream*, void* closure, char* toSegment, PRUint32, PRUint32 count,
                                 PRUint32* readCount) {
    return static_cast<nsIInputStream*>(closure)->Read(toSegment, count, readCount);
  }
  nsPipeEndCount mCount;
  nsPipe* mPipe;
};

NS_IMPL_QUERY_INTERFACE_TABLE(nsPipeOutputStream, NS_QI_ENTRY(nsPipeOutputStream, nsIAsyncOutputStream),
                              NS_QI_ENTRY_VIA(nsPipeOutputStream, nsIOutputStream, nsIAsyncOutputStream),
                              NS_QI_ENTRY_VIA(nsPipeOutputStream, nsISupports, nsIAsyncOutputStream))

nsPipe::nsPipe(PRUint32 segmentSize, PRUint32 segmentCount, bool nonBlockingInput, bool nonBlockingOutput)
    : mLock(PR_NewLock()),
      mSegmentSize(segmentSize),
      mSegmentCount(segmentCount),
      mCapacity(PRUint64(segmentSize) * segmentCount),
      mSegments(static_cast<char**>(nsMemory::Alloc(sizeof(char*) * segmentCount))),
      mNonBlockingInput(nonBlockingInput),
      mNonBlockingOutput(nonBlockingOutput) {
  if (mLock) {
    mReadCond = PR_NewCondVar(mLock);
    mWriteCond = PR_NewCondVar(mLock);
  }
  if (mSegments) std::memset(mSegments, 0, sizeof(char*) * segmentCount);
}

nsPipe::~nsPipe() {
  if (mSegments) {
    for (PRUint32 i = 0; i < mSegmentCount; ++i) nsMemory::Free(mSegments[i]);
    nsMemory::Free(mSegments);
  }
  if (mReadCond) PR_DestroyCondVar(mReadCond);
  if (mWriteCond) PR_DestroyCondVar(mWriteCond);
  if (mLock) PR_DestroyLock(mLock);
}

nsresult nsPipe::Wait(PRCondVar* cond, bool* waiting) {
  *waiting = true;
  PRStatus status = PR_WaitCondVar(cond, PR_INTERVAL_NO_TIMEOUT);
  *waiting = false;
  if (status != PR_SUCCESS && PR_GetError() == PR_PENDING_INTERRUPT_ERROR) return NS_ERROR_ABORT;
  return NS_OK;
}

void nsPipe::SpinUntilMoved(const PRUint64* position) {
  if (!SpinningHelps()) {
    // One processor: let the other end run now, before this one marks itself waiting.
    PR_Unlock(mLock);
    PR_Sleep(PR_INTERVAL_NO_WAIT);
    PR_Lock(mLock);
    return;
  }
  PRUint64 seen = *position;
  long long deadline = MonotonicNanoseconds() + mSpinNanoseconds;
  bool moved = false;
  PR_Unlock(mLock);
  while (!moved) {
    for (int i = 0; i < 32 && !moved; ++i) {
      moved = Peek(position) != seen || NS_FAILED(Peek(&mInputStatus)) || NS_FAILED(Peek(&mOutputStatus));
      CpuRelax();
    }
    if (MonotonicNanoseconds() >= deadline) break;
  }
  if (!moved) PR_Sleep(PR_INTERVAL_NO_WAIT);  // the other end may be waiting for a processor
  PR_Lock(mLock);
  if (moved)
    mSpinNanoseconds = mSpinNanoseconds * 2 > kMostSpinNanoseconds ? kMostSpinNanoseconds : mSpinNanoseconds * 2;
  else
    mSpinNanoseconds = mSpinNanoseconds / 2 < kLeastSpinNanoseconds ? kLeastSpinNanoseconds : mSpinNanoseconds / 2;
}

void nsPipe::WakeAll() {
  if (mReaderWaiting) PR_NotifyCondVar(mReadCond);
  if (mWriterWaiting) PR_NotifyCondVar(mWriteCond);
}

// The loop that serves a callback which registers again while the stream is still ready:
// the new registration is picked up here after the callback returns, so the stack of the
// thread that made the stream ready does not grow with each round. While a loop runs
// (on any thread), AsyncWait only stores the registration, and callbacks of one end never
// run at the same time.
void nsPipe::DispatchInput() {
  if (mInputWait.dispatching) return;
  mInputWait.dispatching = true;
  while (mInputWait.callback && InputReady()) {
    nsCOMPtr<nsIInputStreamCallback> callback;
    callback.adopt(mInputWait.callback.forget());
    nsCOMPtr<nsIEventTarget> target;
    target.adopt(mInputWait.target.forget());
    nsPipeInputStream* stream = mInput && mInput->TryAddRef() ? mInput : nullptr;
    PR_Unlock(mLock);
    if (stream) {
      if (target) {
        nsCOMPtr<nsIRunnable> event = new (std::nothrow)
            nsPipeCallbackEvent<nsIInputStreamCallback, nsIAsyncInputStream>(callback, stream);
        nsresult rv = event ? target->PostEvent(event) : NS_ERROR_OUT_OF_MEMORY;
        if (NS_FAILED(rv)) QM_WARN(sLog, "DispatchInput", "callback not posted: %x\n", rv);
      } else {
        callback->OnInputStreamReady(stream);
      }
      stream->Release();
    }
    callback = nullptr;
    target = nullptr;
    PR_Lock(mLock);
  }
  mInputWait.dispatching = false;
}

void nsPipe::DispatchOutput() {
  if (mOutputWait.dispatching) return;
  mOutputWait.dispatching = true;
  while (mOutputWait.callback && OutputReady()) {
    nsCOMPtr<nsIOutputStreamCallback> callback;
    callback.adopt(mOutputWait.callback.forget());
    nsCOMPtr<nsIEventTarget> target;
    target.adopt(mOutputWait.target.forget());
    nsPipeOutputStream* stream = mOutput && mOutput->TryAddRef() ? mOutput : nullptr;
    PR_Unlock(mLock);
    if (stream) {
      if (target) {
        nsCOMPtr<nsIRunnable> event = new (std::nothrow)
            nsPipeCallbackEvent<nsIOutputStreamCallback, nsIAsyncOutputStream>(callback, stream);
        nsresult rv = event ? target->PostEvent(event) : NS_ERROR_OUT_OF_MEMORY;
        if (NS_FAILED(rv)) QM_WARN(sLog, "DispatchOutput", "callback not posted: %x\n", rv);
      } else {
        callback->OnOutputStreamReady(stream);
      }
      stream->Release();
    }
    callback = nullptr;
    target = nullptr;
    PR_Lock(mLock);
  }
  mOutputWait.dispatching = false;
}

nsresult nsPipe::Available(PRUint32* count) {
  if (!count) return NS_ERROR_NULL_POINTER;
  *count = 0;
  PR_Lock(mLock);
  nsresult rv = NS_OK;
  PRUint64 buffered = Buffered();
  if (NS_FAILED(mInputStatus))
    rv = NS_BASE_STREAM_CLOSED;
  else if (buffered == 0 && NS_FAILED(mOutputStatus))
    rv = mOutputStatus;
  else
    *count = buffered > PR_UINT32_MAX ? PR_UINT32_MAX : PRUint32(buffered);
  PR_Unlock(mLock);
  return rv;
}

nsresult nsPipe::ReadSegments(nsIInputStream* self, nsWriteSegmentFun writer, void* closure, PRUint32 count,
                              PRUint32* read) {
  if (!read || !writer) return NS_ERROR_NULL_POINTER;
  *read = 0;
  nsresult rv = NS_OK;
  bool tookRoom = false;
  bool spun = false;
  PR_Lock(mLock);
  while (count > 0) {
    if (NS_FAILED(mInputStatus)) break;  // closed by its reader: end of stream
    PRUint64 buffered = Buffered();
    if (buffered == 0) {
      if (*read > 0) break;
      if (NS_FAILED(mOutputStatus)) {
        if (mOutputStatus != NS_BASE_STREAM_CLOSED) rv = mOutputStatus;
        break;
      }
      if (mNonBlockingInput) {
        rv = NS_BASE_STREAM_WOULD_BLOCK;
        break;
      }
      // A reader that waits for a batch sleeps at once once bytes flow (a watch for one
      // more write would not find enough); before the first byte it watches like any.
      if (!spun && (mReaderWakeData <= 1 || mWritePos == 0)) {
        spun = true;
        SpinUntilMoved(&mWritePos);
        continue;
      }
      rv = Wait(mReadCond, &mReaderWaiting);
      if (NS_FAILED(rv)) break;
      continue;
    }
    PRUint32 offset = PRUint32(mReadPos % mSegmentSize);
    const char* from = mSegments[(mReadPos / mSegmentSize) % mSegmentCount] + offset;
    PRUint64 span = mSegmentSize - offset;
    if (span > buffered) span = buffered;
    if (span > count) span = count;
    PR_Unlock(mLock);
    PRUint32 taken = 0;
    nsresult writerRv = writer(self, closure, from, *read, PRUint32(span), &taken);
    PR_Lock(mLock);
    if (NS_FAILED(writerRv) || taken == 0) {
      if (NS_FAILED(writerRv) && *read == 0) rv = writerRv;
      break;
    }
    if (taken > span) taken = PRUint32(span);  // a writer that claims more than it was offered
    Publish(&mReadPos, mReadPos + taken);
    *read += taken;
    count -= taken;
    tookRoom = true;
    if (mWriterWaiting && Room() >= mWriterWakeRoom) PR_NotifyCondVar(mWriteCond);
  }
  if (tookRoom) DispatchOutput();
  PR_Unlock(mLock);
  return rv;
}

nsresult nsPipe::WriteSegments(nsIOutputStream* self, nsReadSegmentFun reader, void* closure, PRUint32 count,
                               PRUint32* written) {
  if (!written || !reader) return NS_ERROR_NULL_POINTER;
  *written = 0;
  nsresult rv = NS_OK;
  bool gaveData = false;
  bool spun = false;
  PR_Lock(mLock);
  while (count > 0) {
    if (NS_FAILED(mOutputStatus)) {
      rv = NS_BASE_STREAM_CLOSED;
      break;
    }
    if (NS_FAILED(mInputStatus)) {
      rv = mInputStatus;
      break;
    }
    PRUint64 room = Room();
    if (room == 0) {
      if (mNonBlockingOutput) {
        rv = NS_BASE_STREAM_WOULD_BLOCK;
        break;
      }
      // Let an asynchronous reader take what is here before this writer sleeps.
      if (gaveData) {
        gaveData = false;
        DispatchInput();
        continue;
      }
      // Woken once there is room for the rest, or for half the pipe: fewer wake-ups than
      // one per segment the reader frees.
      if (!spun) {
        spun = true;
        SpinUntilMoved(&mReadPos);
        continue;
      }
      mWriterWakeRoom = count < mCapacity / 2 ? count : (mCapacity / 2 ? mCapacity / 2 : 1);
      rv = Wait(mWriteCond, &mWriterWaiting);
      if (NS_FAILED(rv)) break;
      continue;
    }
    PRUint32 index = PRUint32((mWritePos / mSegmentSize) % mSegmentCount);
    if (!mSegments[index]) {
      mSegments[index] = static_cast<char*>(nsMemory::Alloc(mSegmentSize));
      if (!mSegments[index]) {
        rv = NS_ERROR_OUT_OF_MEMORY;
        break;
      }
    }
    PRUint32 offset = PRUint32(mWritePos % mSegmentSize);
    char* to = mSegments[index] + offset;
    PRUint64 span = mSegmentSize - offset;
    if (span > room) span = room;
    if (span > count) span = count;
    PR_Unlock(mLock);
    PRUint32 taken = 0;
    nsresult readerRv = reader(self, closure, to, *written, PRUint32(span), &taken);
    PR_Lock(mLock);
    if (NS_FAILED(readerRv) || taken == 0) {
      if (NS_FAILED(readerRv) && *written == 0) rv = readerRv;
      break;
    }
    if (taken > span) taken = PRUint32(span);
    Publish(&mWritePos, mWritePos + taken);
    *written += taken;
    count -= taken;
    gaveData = true;
    if (mReaderWaiting && Buffered() >= mReaderWakeData) PR_NotifyCondVar(mReadCond);
  }
  if (gaveData) DispatchInput();
  PR_Unlock(mLock);
  // A non-blocking writer that placed some bytes has succeeded; a blocking one reports
  // why it could not place them all.
  if (*written > 0 && (rv == NS_BASE_STREAM_WOULD_BLOCK || (mNonBlockingOutput && NS_FAILED(rv)))) rv = NS_OK;
  return rv;
}

nsresult nsPipe::CloseInput(nsresult status, bool endGone) {
  if (NS_SUCCEEDED(status)) status = NS_BASE_STREAM_CLOSED;
  nsCOMPtr<nsIInputStreamCallback> dropped;
  nsCOMPtr<nsIEventTarget> droppedTarget;
  PR_Lock(mLock);
  if (endGone) mInput = nullptr;
  if (NS_SUCCEEDED(mInputStatus)) {
    Publish(&mInputStatus, status);
    WakeAll();
    DispatchInput();  // its own waiter hears of the close
    DispatchOutput();
  }
  if (endGone && !mInputWait.dispatching) {
    dropped.adopt(mInputWait.callback.forget());
    droppedTarget.adopt(mInputWait.target.forget());
  }
  PR_Unlock(mLock);
  return NS_OK;
}

nsresult nsPipe::CloseOutput(nsresult status, bool endGone) {
  if (NS_SUCCEEDED(status)) status = NS_BASE_STREAM_CLOSED;
  nsCOMPtr<nsIOutputStreamCallback> dropped;
  nsCOMPtr<nsIEventTarget> droppedTarget;
  PR_Lock(mLock);
  if (endGone) mOutput = nullptr;
  if (NS_SUCCEEDED(mOutputStatus)) {
    Publish(&mOutputStatus, status);
    WakeAll();
    DispatchInput();
    DispatchOutput();
  }
  if (endGone && !mOutputWait.dispatching) {
    dropped.adopt(mOutputWait.callback.forget());
    droppedTarget.adopt(mOutputWait.target.forget());
  }
  PR_Unlock(mLock);
  return NS_OK;
}

void nsPipe::SetReadBatch(PRUint32 bytes) {
  PR_Lock(mLock);
  mReaderWakeData = bytes == 0 ? 1 : (bytes > mCapacity ? mCapacity : bytes);
  PR_Unlock(mLock);
}

nsresult nsPipe::AsyncWaitInput(nsIInputStreamCallback* callback, PRUint32 flags, nsIEventTarget* target) {
  nsCOMPtr<nsIInputStreamCallback> replaced;
  nsCOMPtr<nsIEventTarget> replacedTarget;
  PR_Lock(mLock);
  replaced.adopt(mInputWait.callback.forget());
  replacedTarget.adopt(mInputWait.target.forget());
  mInputWait.callback = callback;
  mInputWait.target = callback ? target : nullptr;
  mInputWait.flags = flags;
  if (callback) DispatchInput();
  PR_Unlock(mLock);
  return NS_OK;
}

nsresult nsPipe::AsyncWaitOutput(nsIOutputStreamCallback* callback, PRUint32 flags, nsIEventTarget* target) {
  nsCOMPtr<nsIOutputStreamCallback> replaced;
  nsCOMPtr<nsIEventTarget> replacedTarget;
  PR_Lock(mLock);
  replaced.adopt(mOutputWait.callback.forget());
  replacedTarget.adopt(mOutputWait.target.forget());
  mOutputWait.callback = callback;
  mOutputWait.target = callback ? target : nullptr;
  mOutputWait.flags = flags;
  if (callback) DispatchOutput();
  PR_Unlock(mLock);
  return NS_OK;
}

}  // namespace

nsresult NS_NewPipe2(nsIAsyncInputStream** pipeIn, nsIAsyncOutputStream** pipeOut, PRBool nonBlockingInput,
                     PRBool nonBlockingOutput, PRUint32 segmentSize, PRUint32 segmentCount) {
  if (!pipeIn || !pipeOut) return NS_ERROR_NULL_POINTER;
  *pipeIn = nullptr;
  *pipeOut = nullptr;
  if (segmentSize == 0) segmentSize = kDefaultSegmentSize;
  if (segmentCount == 0) segmentCount = kDefaultSegmentCount;
  nsPipe* pipe = new (std::nothrow) nsPipe(segmentSize, segmentCount, nonBlockingInput, nonBlockingOutput);
  if (!pipe) return NS_ERROR_OUT_OF_MEMORY;
  pipe->AddRef();
  nsPipeInputStream* input = pipe->IsValid() ? new (std::nothrow) nsPipeInputStream(pipe) : nullptr;
  nsPipeOutputStream* output = input ? new (std::nothrow) nsPipeOutputStream(pipe) : nullptr;
  if (!output) {
    if (input) {
      input->AddRef();
      input->Release();
    }
    pipe->Release();
    return NS_ERROR_OUT_OF_MEMORY;
  }
  pipe->SetEnds(input, output);
  QM_DEBUG(sLog, "NS_NewPipe2", "pipe=%p, segments=%u x %u\n", static_cast<void*>(pipe), segmentCount, segmentSize);
  pipe->Release();  // the ends hold it now
  input->AddRef();
  output->AddRef();
  *pipeIn = input;
  *pipeOut = output;
  return NS_OK;
}

nsresult NS_SetPipeReadBatch(nsIInputStream* pipeIn, PRUint32 bytes) {
  nsPipeInputStream* input = dynamic_cast<nsPipeInputStream*>(pipeIn);
  if (!input) return NS_ERROR_INVALID_ARG;
  input->Pipe()->SetReadBatch(bytes);
  return NS_OK;
}
