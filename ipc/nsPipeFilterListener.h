// nsPipeFilterListener: cuts the section between a start delimiter line and an end
// delimiter line out of a stream for its listener, drops what comes before, and hands
// what follows to an optional tail listener. Delimiters match at line starts only; the
// only text held back between writes is the last line break and the characters of a
// possible end delimiter after it. Data is lent downstream through the listener's own
// input-stream face. All calls come on one thread; nothing is locked.
#ifndef QUILMIME_IPC_NSPIPEFILTERLISTENER_H
#define QUILMIME_IPC_NSPIPEFILTERLISTENER_H

#include "ipc/interfaces/nsIPipeFilterListener.h"
#include "nsCOMPtr.h"
#include "nsListenerStreams.h"

class nsPipeFilterListener final : public nsIPipeFilterListener, public nsLentInputStream {
 public:
  NS_DECL_THREADSAFE_ISUPPORTS

  nsPipeFilterListener();

  // nsIRequestObserver, nsIStreamListener
  NS_IMETHOD OnStartRequest(nsIRequest* request, nsISupports* context) override;
  NS_IMETHOD OnStopRequest(nsIRequest* request, nsISupports* context, nsresult status) override;
  NS_IMETHOD OnDataAvailable(nsIRequest* request, nsISupports* context, nsIInputStream* stream, PRUint32 offset,
                             PRUint32 count) override;

  // nsIPipeFilterListener
  NS_IMETHOD GetStartDelimiter(nsACString& startDelimiter) override;
  NS_IMETHOD GetEndDelimiter(nsACString& endDelimiter) override;
  NS_IMETHOD GetStartLine(nsACString& startLine) override;
  NS_IMETHOD GetEndLine(nsACString& endLine) override;
  NS_IMETHOD Init(nsIStreamListener* listener, nsISupports* context, const nsACString& startDelimiter,
                  const nsACString& endDelimiter, PRUint32 skipCount, PRBool keepDelimiters, PRBool mimeMultipart,
                  nsIStreamListener* tailListener) override;
  NS_IMETHOD Write(const char* bytes, PRUint32 count, nsIRequest* request, nsISupports* context) override;

 private:
  // The search state of one delimiter.
  struct DelimiterState {
    PRUint32 skipCount;    // delimiter lines to pass over before the one that counts
    PRBool lineComplete;   // the rest of the current delimiter line has ended
    PRBool sawCR;          // a CR was seen in the rest of the current delimiter line
    PRUint32 matchOffset;  // delimiter characters matched on the current line
    PRUint32 matchCount;   // complete delimiter lines seen
    bool Passed() const { return matchCount > skipCount; }
  };

  // mLineBreakState values: what the last byte scanned was.
  static const PRUint32 kInsideLine = 0;
  static const PRUint32 kAfterCR = 1;
  static const PRUint32 kAfterCRLF = 2;
  static const PRUint32 kAfterLF = 3;

  virtual ~nsPipeFilterListener();

  PRUint32 ScanDelimiter(const char* bytes, PRUint32 count, const nsCString& delimiter, DelimiterState& state);
  PRInt32 MatchDelimiter(const char* bytes, PRUint32 count, DelimiterState& state, const nsCString& delimiter,
                         nsCString& delimiterLine);
  nsresult StartDownstream(nsIRequest* request, nsISupports* context);
  nsresult TransmitData(const char* bytes, PRUint32 count, nsIStreamListener* listener, nsIRequest* request,
                        nsISupports* context);
  nsresult EndRequest(nsIRequest* request, nsISupports* context);

  nsISupports* DownstreamContext(nsISupports* callerContext) const {
    return mContext ? mContext.get() : callerContext;
  }

  PRBool mInitialized = PR_FALSE;
  PRBool mRequestStarted = PR_FALSE;
  PRBool mRequestEnded = PR_FALSE;
  PRBool mTailRequestStarted = PR_FALSE;
  nsCString mStartDelimiter;
  nsCString mEndDelimiter;
  nsCString mStartLine;
  nsCString mEndLine;
  DelimiterState mStartDelim = {0, PR_FALSE, PR_FALSE, 0, 0};
  DelimiterState mEndDelim = {0, PR_FALSE, PR_FALSE, 0, 0};
  PRBool mKeepDelimiters = PR_FALSE;
  PRBool mMimeMultipart = PR_FALSE;
  PRBool mAutoMimeBoundary = PR_FALSE;
  PRBool mAtStreamStart = PR_TRUE;
  PRBool mCollectPartial = PR_FALSE;
  PRBool mPreviousPending = PR_FALSE;
  nsCString mPreviousPartialLine;
  nsCString mPartialLine;
  PRUint32 mLineBreakState = kInsideLine;
  // streamData, streamDataOffset, streamDataLength: in nsLentInputStream.
  nsCOMPtr<nsIStreamListener> mListener;
  nsCOMPtr<nsIStreamListener> mTailListener;
  nsCOMPtr<nsISupports> mContext;
  // Bytes of the current write that the end-delimiter search keeps back (in mPartialLine
  // or mEndLine), counted from the end of what it consumed.
  PRUint32 mKeptInWrite = 0;
};

#endif
