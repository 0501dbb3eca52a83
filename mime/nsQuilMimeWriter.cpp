// The MIME writer. Without forceCRLF bytes go to the stream unchanged; with it, runs of
// bytes between line breaks, CR LF pairs included, go out as they are and every other
// line break as CR LF, gathered so the stream sees large writes. A CR whose LF may come
// in the next write is written at the end of that Write; mLastWasCR remembers it, so the
// LF that follows (or Close) completes it.
#include "mime/nsQuilMimeWriter.h"

#include <cstring>

#include "nsListenerStreams.h"
#include "nsOutputFileStream.h"
#include "qmLog.h"

namespace {
const qmLog sLog("nsQuilMimeWriter");
// The most one stream write is asked to take (its count is signed).
const PRUint32 kMaxStreamWrite = 1u << 30;
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsQuilMimeWriter, NS_QI_ENTRY(nsQuilMimeWriter, nsIQuilMimeWriter),
                                   NS_QI_ENTRY_VIA(nsQuilMimeWriter, nsIRequestObserver, nsIQuilMimeWriter),
                                   NS_QI_ENTRY_VIA(nsQuilMimeWriter, nsIStreamListener, nsIQuilMimeWriter),
                                   NS_QI_ENTRY_VIA(nsQuilMimeWriter, nsISupports, nsIQuilMimeWriter))

nsQuilMimeWriter::nsQuilMimeWriter() { sLog.Ctor(this); }

nsQuilMimeWriter::~nsQuilMimeWriter() {
  sLog.Dtor(this);
  mStream = nullptr;
}

NS_IMETHODIMP nsQuilMimeWriter::Init(nsOutputFileStream* stream, PRBool forceCRLF) {
  QM_DEBUG(sLog, "Init", "stream=%p, forceCRLF=%d\n", (void*)stream, forceCRLF);
  if (!stream) return NS_ERROR_NULL_POINTER;
  mStream = stream;
  mForceCRLF = forceCRLF;
  return NS_OK;
}

nsresult nsQuilMimeWriter::WriteStream(const char* bytes, PRUint32 count) {
  if (!mStream) return NS_ERROR_NOT_INITIALIZED;
  while (count > 0) {
    PRInt32 written = mStream->write(bytes, (PRInt32)(count < kMaxStreamWrite ? count : kMaxStreamWrite));
    if (written <= 0) return NS_ERROR_FAILURE;
    mBytesWritten += (PRUint32)written;
    bytes += written;
    count -= (PRUint32)written;
  }
  return NS_OK;
}

// Gathers the converted bytes of one Write so that the stream sees a few large writes
// instead of two per line; runs longer than the buffer go to the stream directly.
class nsQuilMimeWriter::CRLFStaging {
 public:
  explicit CRLFStaging(nsQuilMimeWriter* writer) : mWriter(writer) {}
  nsresult Put(const char* bytes, PRUint32 count) {
    if (count > sizeof mBuffer - mUsed) {
      nsresult rv = Flush();
      if (NS_FAILED(rv)) return rv;
      if (count >= sizeof mBuffer) return mWriter->WriteStream(bytes, count);
    }
    std::memcpy(mBuffer + mUsed, bytes, count);
    mUsed += count;
    return NS_OK;
  }
  bool Empty() const { return mUsed == 0; }
  nsresult Flush() {
    PRUint32 used = mUsed;
    mUsed = 0;
    return used ? mWriter->WriteStream(mBuffer, used) : NS_OK;
  }

 private:
  nsQuilMimeWriter* mWriter;
  PRUint32 mUsed = 0;
  char mBuffer[8192];
};

NS_IMETHODIMP nsQuilMimeWriter::Write(const char* bytes, PRUint32 count) {
  QM_DEBUG(sLog, "Write", "count=%u\n", count);
  if (!bytes && count) return NS_ERROR_NULL_POINTER;
  if (!mForceCRLF) return WriteStream(bytes, count);
  if (count == 0) return NS_OK;

  CRLFStaging out(this);
  PRUint32 i = 0;
  while (i < count) {
    nsresult rv = NS_OK;
    const char c = bytes[i];
    if (c == '\n') {
      // After a CR (already written) the LF completes the pair; alone it becomes CR LF.
      rv = mLastWasCR ? out.Put("\n", 1) : out.Put("\r\n", 2);
      mLastWasCR = PR_FALSE;
      ++i;
    } else if (mLastWasCR) {
      // The CR before this byte is a line break of its own: complete it.
      rv = out.Put("\n", 1);
      mLastWasCR = PR_FALSE;
    } else if (c == '\r') {
      rv = out.Put("\r", 1);
      mLastWasCR = PR_TRUE;
      ++i;
    } else {
      // The run of bytes that pass unchanged: up to the next line-end byte, and on over
      // every CR LF pair, which is a line break already. Found with memchr, line by line.
      const char* end = bytes + count;
      const char* from = bytes + i + 1;
      for (;;) {
        const char* lf = static_cast<const char*>(memchr(from, '\n', (size_t)(end - from)));
        if (!lf) lf = end;
        const char* cr = static_cast<const char*>(memchr(from, '\r', (size_t)(lf - from)));
        if (lf == end || cr != lf - 1) {
          from = cr ? cr : lf;
          break;
        }
        from = lf + 1;
        if (from == end) break;
      }
      PRUint32 runEnd = (PRUint32)(from - bytes);
      // A run to the end of the input with nothing staged goes out as it is: text with
      // CR LF line breaks is not copied once more.
      rv = runEnd == count && out.Empty() ? WriteStream(bytes + i, runEnd - i) : out.Put(bytes + i, runEnd - i);
      i = runEnd;
    }
    if (NS_FAILED(rv)) return rv;
  }
  return out.Flush();
}

NS_IMETHODIMP nsQuilMimeWriter::GetBytesWritten(PRUint32* bytesWritten) {
  QM_DEBUG(sLog, "GetBytesWritten", "%u\n", mBytesWritten);
  if (!bytesWritten) return NS_ERROR_INVALID_ARG;
  *bytesWritten = mBytesWritten;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeWriter::Close() {
  QM_DEBUG(sLog, "Close", "closed=%d, lastWasCR=%d\n", mClosed, mLastWasCR);
  if (mClosed) return NS_OK;
  if (mLastWasCR) {
    nsresult rv = WriteStream("\n", 1);
    if (NS_FAILED(rv)) return rv;
    mLastWasCR = PR_FALSE;
  }
  mStream = nullptr;
  mClosed = PR_TRUE;
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeWriter::OnStartRequest(nsIRequest*, nsISupports*) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeWriter::OnStopRequest(nsIRequest*, nsISupports*, nsresult status) {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  return NS_OK;
}

NS_IMETHODIMP nsQuilMimeWriter::OnDataAvailable(nsIRequest*, nsISupports*, nsIInputStream* stream, PRUint32 offset,
                                                PRUint32 count) {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%u, count=%u\n", offset, count);
  if (!mStream) return NS_ERROR_NOT_INITIALIZED;
  if (!stream) return NS_ERROR_NULL_POINTER;
  // Through the interface, so the line-break conversion applies.
  nsIQuilMimeWriter* self = this;
  return QM_ReadStreamInPieces(
      stream, count, sLog, "OnDataAvailable", [] { return true; },
      [self](char* piece, PRUint32 length) { return self->Write(piece, length); });
}
