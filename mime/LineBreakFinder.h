// Finds the line breaks (CR or LF) of one run of bytes in turn, with memchr. The next LF
// is remembered, so that bytes with many CRs and no LF are not searched for an LF again
// at every CR. Header-only, no dependencies: the verify helper program uses it too. One
// thread at a time.
#ifndef QUILMIME_MIME_LINEBREAKFINDER_H
#define QUILMIME_MIME_LINEBREAKFINDER_H

#include <cstring>

class LineBreakFinder {
 public:
  // The bytes end at end; the finder only looks at them, and from only moves forward.
  explicit LineBreakFinder(const char* end) : mEnd(end) {}
  // The first CR or LF in [from, end), or end.
  const char* Next(const char* from) {
    if (!mLf || mLf < from) {
      mLf = static_cast<const char*>(memchr(from, '\n', (size_t)(mEnd - from)));
      if (!mLf) mLf = mEnd;
    }
    const char* cr = static_cast<const char*>(memchr(from, '\r', (size_t)(mLf - from)));
    return cr ? cr : mLf;
  }

 private:
  const char* const mEnd;
  const char* mLf = nullptr;
};

#endif
