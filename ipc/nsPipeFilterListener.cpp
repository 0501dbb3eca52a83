// The pipe filter listener. Write runs the start-delimiter search (bytes dropped), starts
// the downstream request, then runs the end-delimiter search over the section: what
// might still turn out to be the line break before the end delimiter, and the delimiter
// characters after it, is held back in mPartialLine until the next byte decides, so a
// delimiter cut between writes is found as in one write. Held text that proves not to be
// a delimiter is passed on first, then the bytes of the write that are not held.
#include "ipc/nsPipeFilterListener.h"

#include "mime/LineBreakFinder.h"
#include "nsNoThrow.h"

namespace {
const qmLog sLog("nsPipeFilterListener");
}  // namespace

NS_IMPL_THREADSAFE_ISUPPORTS_TABLE(nsPipeFilterListener, NS_QI_ENTRY(nsPipeFilterListener, nsIPipeFilterListener),
                                   NS_QI_ENTRY_VIA(nsPipeFilterListener, nsIStreamListener, nsIPipeFilterListener),
                                   NS_QI_ENTRY_VIA(nsPipeFilterListener, nsIRequestObserver, nsIPipeFilterListener),
                                   NS_QI_ENTRY_VIA(nsPipeFilterListener, nsISupports, nsIPipeFilterListener),
                                   NS_QI_ENTRY(nsPipeFilterListener, nsIInputStream))

nsPipeFilterListener::nsPipeFilterListener() : nsLentInputStream(kWriterLoop) { sLog.Ctor(this); }

nsPipeFilterListener::~nsPipeFilterListener() { sLog.Dtor(this); }

NS_IMETHODIMP nsPipeFilterListener::Init(nsIStreamListener* listener, nsISupports* context,
                                         const nsACString& startDelimiter, const nsACString& endDelimiter,
                                         PRUint32 skipCount, PRBool keepDelimiters, PRBool mimeMultipart,
                                         nsIStreamListener* tailListener) try {
  mListener = listener;
  mTailListener = tailListener;
  mContext = context;
  mStartDelimiter.Assign(startDelimiter);
  mEndDelimiter.Assign(endDelimiter);
  // MIME mode: with a start delimiter given, only a line that is that delimiter (then
  // "--" or blanks alone) starts the part; without one, the first line that begins with
  // two hyphens is the boundary line.
  mAutoMimeBoundary = PR_FALSE;
  if (mimeMultipart && mStartDelimiter.IsEmpty()) {
    mAutoMimeBoundary = PR_TRUE;
    mStartDelimiter.Assign("--");
    mEndDelimiter.Assign("--");
  }
  const bool noStart = mStartDelimiter.IsEmpty();
  mStartDelim = {noStart ? 0 : skipCount, PR_FALSE, PR_FALSE, 0, noStart ? 1u : 0u};
  mEndDelim = {0, PR_FALSE, PR_FALSE, 0, 0};
  mKeepDelimiters = keepDelimiters;
  mMimeMultipart = mimeMultipart;
  mInitialized = PR_TRUE;
  QM_DEBUG(sLog, "Init", "listener=%p, skipCount=%u, keepDelimiters=%d, mimeMultipart=%d, tailListener=%p\n",
           (void*)listener, skipCount, keepDelimiters, mimeMultipart, (void*)tailListener);
  return NS_OK;
}
QM_CATCH_ALLOC

PRUint32 nsPipeFilterListener::ScanDelimiter(const char* bytes, PRUint32 count, const nsCString& delimiter,
                                             DelimiterState& state) {
  const PRUint32 length = delimiter.Length();
  if (state.matchOffset >= length) return 0;
  const char* const text = delimiter.get();
  LineBreakFinder lineBreaks(bytes + count);
  // The index of the first CR or LF at or after from, or count.
  auto nextBreak = [&](PRUint32 from) { return (PRUint32)(lineBreaks.Next(bytes + from) - bytes); };
  for (PRUint32 i = 0; i < count; ++i) {
    if (state.matchOffset == 0 && mLineBreakState == kInsideLine && !(mAtStreamStart && i == 0)) {
      // Inside a line nothing can match before the next line break, and every byte
      // leaves the state as it is (the held text is already empty): skip to the break.
      PRUint32 next = nextBreak(i);
      if (next > i) {
        if (mCollectPartial && mPreviousPending) {
          mPreviousPartialLine.Assign(mPartialLine);
          mPreviousPending = PR_FALSE;
        }
        i = next;
        if (i == count) break;
      }
      // A line break (CR, LF or CR LF) followed by a byte that neither breaks a line nor
      // begins the delimiter leaves the state as it found it: inside a line, nothing
      // held. Such lines are passed over whole, up to the next line break.
      if (!(mCollectPartial && mPreviousPending)) {
        bool passed = false;
        for (;;) {
          PRUint32 after = bytes[i] == '\r' && i + 1 < count && bytes[i + 1] == '\n' ? i + 2 : i + 1;
          if (after >= count) break;
          const char c = bytes[after];
          if (c == '\r' || c == '\n' || c == text[0]) break;
          passed = true;
          i = nextBreak(after + 1);
          if (i == count) break;
        }
        if (passed && mCollectPartial) {
          mPartialLine.Truncate();
          mKeptInWrite = 0;
        }
        if (i == count) break;
      }
    }
    const char c = bytes[i];
    const bool atLineStart = state.matchOffset > 0 || mLineBreakState != kInsideLine || (mAtStreamStart && i == 0);
    if (atLineStart && c == text[state.matchOffset]) {
      state.matchOffset++;
      // A delimiter character is not a line break: an LF that breaks the match after a
      // CR starts a line of its own instead of completing a CR LF around the characters.
      mLineBreakState = kInsideLine;
      if (mCollectPartial) {
        mPartialLine.Append(c);
        mKeptInWrite++;
      }
      if (state.matchOffset == length) {
        mAtStreamStart = PR_FALSE;
        return i + 1;
      }
      continue;
    }
    // Not (or no longer) a match; the byte is judged as a line break. It is not tried
    // again as the start of a new match.
    state.matchOffset = 0;
    if (c == '\n' && mLineBreakState == kAfterCR) {
      mLineBreakState = kAfterCRLF;
      if (mCollectPartial) {
        mPartialLine.Append(c);
        mKeptInWrite++;
      }
      continue;
    }
    if (mCollectPartial && mPreviousPending) {
      // What the previous write held back is not a delimiter: it is released.
      mPreviousPartialLine.Assign(mPartialLine);
      mPreviousPending = PR_FALSE;
    }
    if (c == '\r') {
      mLineBreakState = kAfterCR;
    } else if (c == '\n') {
      mLineBreakState = kAfterLF;
    } else {
      mLineBreakState = kInsideLine;
    }
    if (mCollectPartial) {
      if (mLineBreakState == kInsideLine) {
        mPartialLine.Truncate();
        mKeptInWrite = 0;
      } else {
        mPartialLine.Assign(c);
        mKeptInWrite = 1;
      }
    }
  }
  mAtStreamStart = PR_FALSE;
  return count;
}

// A MIME delimiter line that opens a part: "--" + the boundary, then only blanks up to its
// line break (RFC 2046; the closing delimiter, with "--" after the boundary, opens none).
// line is the whole line; the delimiter takes its first bytes.
static bool IsBoundaryLine(const nsCString& line, PRUint32 delimiterLength) {
  const PRUint32 length = line.Length();
  for (PRUint32 at = delimiterLength; at < length; ++at) {
    const char c = line.CharAt(at);
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

PRInt32 nsPipeFilterListener::MatchDelimiter(const char* bytes, PRUint32 count, DelimiterState& state,
                                             const nsCString& delimiter, nsCString& delimiterLine) {
  PRUint32 consumed = 0;
  while (consumed < count && !state.Passed()) {
    if (state.matchOffset < delimiter.Length()) {
      const PRUint32 left = count - consumed;
      const PRUint32 scanned = ScanDelimiter(bytes + consumed, left, delimiter, state);
      if (scanned == 0) {
        QM_ERROR(sLog, "MatchDelimiter", "consumed=%d\n", (int)scanned);
        return -1;
      }
      if (scanned < left && state.matchOffset < delimiter.Length()) {
        QM_ERROR(sLog, "MatchDelimiter", "count=%d, delim.matchOffset=%d, delimStr='%s'\n", (int)left,
                 (int)state.matchOffset, delimiter.get());
        return -1;
      }
      consumed += scanned;
      if (state.matchOffset < delimiter.Length()) continue;  // all of it scanned, no delimiter yet
      // The delimiter has matched: its line starts with the held line break, if any.
      if (mCollectPartial) {
        delimiterLine.Assign(mPartialLine);
        mPartialLine.Truncate();
      } else {
        delimiterLine.Assign(delimiter);
      }
      mLineBreakState = kInsideLine;
    }

    // The rest of the delimiter line, through its line break (LF, CR LF or a lone CR,
    // which the byte after it confirms). It may go on into later writes.
    while (consumed < count && !state.lineComplete) {
      const char c = bytes[consumed];
      if (state.sawCR && c != '\n') {
        state.lineComplete = PR_TRUE;  // that byte belongs to the next line
        break;
      }
      delimiterLine.Append(c);
      consumed++;
      if (mCollectPartial) mKeptInWrite++;
      if (c == '\n') {
        state.lineComplete = PR_TRUE;
      } else if (c == '\r') {
        state.sawCR = PR_TRUE;
      }
    }
    if (!state.lineComplete) break;

    if (&state == &mStartDelim && mMimeMultipart && !mAutoMimeBoundary &&
        !IsBoundaryLine(delimiterLine, delimiter.Length())) {
      // A line that only begins with the boundary ("--b" in "--bogus", or the closing
      // "--b--") is preamble, dropped like the rest of it; the search goes on at the next
      // line.
      state.matchOffset = 0;
      state.sawCR = PR_FALSE;
      state.lineComplete = PR_FALSE;
      mLineBreakState = delimiterLine.Last() == '\n' ? kAfterLF : kAfterCR;
      delimiterLine.Truncate();
      continue;
    }

    state.matchCount++;
    state.matchOffset = 0;
    state.sawCR = PR_FALSE;
    state.lineComplete = PR_FALSE;
    if (mAutoMimeBoundary) {
      // The boundary is the first boundary line without its trailing blanks and break.
      mAutoMimeBoundary = PR_FALSE;
      PRUint32 end = mStartLine.Length();
      while (end > 0) {
        char c = mStartLine.CharAt(end - 1);
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
        --end;
      }
      mStartDelimiter.Assign(mStartLine.get(), end);
      mEndDelimiter.Assign(mStartDelimiter);
      QM_DEBUG(sLog, "MatchDelimiter", "Mime Boundary='%s'\n", mStartDelimiter.get());
    }
  }
  return (PRInt32)consumed;
}

nsresult nsPipeFilterListener::TransmitData(const char* bytes, PRUint32 count, nsIStreamListener* listener,
                                            nsIRequest* request, nsISupports* context) {
  if (!listener || count == 0) return NS_OK;
  QM_DEBUG(sLog, "TransmitData", "count=%u\n", count);
  // The face is closed after the call whatever happened, so it never outlives the bytes.
  LendScope lend(*this, bytes, count);
  return listener->OnDataAvailable(request, DownstreamContext(context), static_cast<nsIInputStream*>(this), 0,
                                   count);
}

nsresult nsPipeFilterListener::StartDownstream(nsIRequest* request, nsISupports* context) {
  mRequestStarted = PR_TRUE;
  if (!mListener) return NS_OK;
  nsresult rv = mListener->OnStartRequest(request, DownstreamContext(context));
  if (NS_FAILED(rv)) return rv;
  if (mKeepDelimiters && !mStartLine.IsEmpty()) {
    return TransmitData(mStartLine.get(), mStartLine.Length(), mListener, request, context);
  }
  return NS_OK;
}

NS_IMETHODIMP nsPipeFilterListener::Write(const char* bytes, PRUint32 count, nsIRequest* request,
                                          nsISupports* context) try {
  if (count == 0) return NS_OK;
  if (!bytes) return NS_ERROR_NULL_POINTER;

  // Before the start delimiter line everything is dropped.
  if (!mStartDelim.Passed()) {
    PRInt32 consumed = MatchDelimiter(bytes, count, mStartDelim, mStartDelimiter, mStartLine);
    if (consumed < 0) return NS_ERROR_FAILURE;
    bytes += consumed;
    count -= (PRUint32)consumed;
  }
  if (mStartDelim.Passed() && !mRequestStarted) {
    nsresult rv = StartDownstream(request, context);
    if (NS_FAILED(rv)) return rv;
  }
  if (count == 0) return NS_OK;

  if (mEndDelimiter.IsEmpty()) return TransmitData(bytes, count, mListener, request, context);
  if (mEndDelim.Passed()) return TransmitData(bytes, count, mTailListener, request, context);

  // The end delimiter search.
  mCollectPartial = PR_TRUE;
  mPreviousPending = PR_TRUE;
  const PRUint32 heldBefore = mPartialLine.Length();
  mKeptInWrite = 0;
  PRInt32 consumed = MatchDelimiter(bytes, count, mEndDelim, mEndDelimiter, mEndLine);
  if (consumed < 0) return NS_ERROR_FAILURE;

  if (!mPreviousPending && heldBefore > 0) {
    nsCString released;
    released.Assign(mPreviousPartialLine.get(), heldBefore);
    mPreviousPartialLine.Truncate();
    nsresult rv = TransmitData(released.get(), released.Length(), mListener, request, context);
    if (NS_FAILED(rv)) return rv;
  }
  mPreviousPartialLine.Truncate();
  nsresult rv = TransmitData(bytes, (PRUint32)consumed - mKeptInWrite, mListener, request, context);
  if (NS_FAILED(rv)) return rv;

  if (mEndDelim.Passed() && mTailListener) {
    mTailRequestStarted = PR_TRUE;
    rv = mTailListener->OnStartRequest(request, DownstreamContext(context));
    if (NS_FAILED(rv)) return rv;
    return TransmitData(bytes + consumed, count - (PRUint32)consumed, mTailListener, request, context);
  }
  return NS_OK;
}
QM_CATCH_ALLOC

nsresult nsPipeFilterListener::EndRequest(nsIRequest* request, nsISupports* context) {
  QM_DEBUG(sLog, "EndRequest", "\n");
  mRequestEnded = PR_TRUE;
  if (!mListener) return NS_OK;
  if (!mRequestStarted) {
    nsresult rv = StartDownstream(request, context);
    if (NS_FAILED(rv)) return rv;
  }
  if (!mPartialLine.IsEmpty()) {
    // The stream ended while a line break, or an end delimiter, was still undecided.
    QM_DEBUG(sLog, "EndRequest", "PARTIALLY MATCHED LINE '%s'\n", mPartialLine.get());
    nsCString held;
    held.Data().swap(mPartialLine.Data());
    nsresult rv = TransmitData(held.get(), held.Length(), mListener, request, context);
    if (NS_FAILED(rv)) return rv;
  }
  if (mKeepDelimiters && !mEndLine.IsEmpty()) {
    return TransmitData(mEndLine.get(), mEndLine.Length(), mListener, request, context);
  }
  return NS_OK;
}

NS_IMETHODIMP nsPipeFilterListener::OnStartRequest(nsIRequest*, nsISupports*) {
  QM_DEBUG(sLog, "OnStartRequest", "\n");
  return mInitialized ? NS_OK : NS_ERROR_NOT_INITIALIZED;
}

NS_IMETHODIMP nsPipeFilterListener::OnDataAvailable(nsIRequest* request, nsISupports* context,
                                                    nsIInputStream* stream, PRUint32 offset, PRUint32 count) try {
  QM_DEBUG(sLog, "OnDataAvailable", "offset=%u, count=%u\n", offset, count);
  if (!stream) return NS_ERROR_NULL_POINTER;
  return QM_ReadStreamInPieces(
      stream, count, sLog, "OnDataAvailable", [] { return true; },
      [&](char* piece, PRUint32 length) { return Write(piece, length, request, context); });
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeFilterListener::OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) try {
  QM_DEBUG(sLog, "OnStopRequest", "status=%x\n", status);
  if (!mEndDelimiter.IsEmpty() && mEndLine.IsEmpty()) status = NS_BINDING_ABORTED;
  if (!mRequestEnded && NS_FAILED(EndRequest(request, context))) status = NS_BINDING_ABORTED;
  if (mTailListener) {
    if (!mTailRequestStarted) {
      mTailRequestStarted = PR_TRUE;
      if (NS_FAILED(mTailListener->OnStartRequest(request, DownstreamContext(context)))) status = NS_BINDING_ABORTED;
    }
    if (NS_FAILED(mTailListener->OnStopRequest(request, DownstreamContext(context), status))) {
      status = NS_BINDING_ABORTED;
    }
  }
  if (mListener && NS_FAILED(mListener->OnStopRequest(request, DownstreamContext(context), status))) {
    status = NS_BINDING_ABORTED;
  }
  mListener = nullptr;
  mTailListener = nullptr;
  mContext = nullptr;
  return status == NS_BINDING_ABORTED ? NS_ERROR_FAILURE : NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeFilterListener::GetStartDelimiter(nsACString& startDelimiter) try {
  startDelimiter.Assign(mStartDelimiter);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeFilterListener::GetEndDelimiter(nsACString& endDelimiter) try {
  endDelimiter.Assign(mEndDelimiter);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeFilterListener::GetStartLine(nsACString& startLine) try {
  startLine.Assign(mStartLine);
  return NS_OK;
}
QM_CATCH_ALLOC

NS_IMETHODIMP nsPipeFilterListener::GetEndLine(nsACString& endLine) try {
  endLine.Assign(mEndLine);
  return NS_OK;
}
QM_CATCH_ALLOC
