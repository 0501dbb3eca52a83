// Taking apart a rebuilt clear-signed text (see qeClearSigned.h).
#include "engine/qeClearSigned.h"

#include <cstring>

#include "mime/LineBreakFinder.h"

namespace {

const char kBeginSigned[] = "-----BEGIN PGP SIGNED MESSAGE-----";
const size_t kBeginSignedLength = sizeof kBeginSigned - 1;
const char kBeginSignature[] = "-----BEGIN PGP SIGNATURE";
const size_t kBeginSignatureLength = sizeof kBeginSignature - 1;

const char kNoBeginLine[] = "the text does not begin with \"-----BEGIN PGP SIGNED MESSAGE-----\"";
const char kHeaderNeverEnds[] = "the header lines of the signed text do not end with an empty line";
const char kEndsAfterHeader[] = "the signed text ends after its header lines";
const char kNoArmor[] = "no \"-----BEGIN PGP SIGNATURE\" line follows the signed text";


}  // namespace

bool qeClearSignedReader::Feed(const char* data, size_t count) {
  if (mPhase == Phase::kFailed) return false;
  if (count == 0) return true;
  if (mPending.empty()) {
    size_t used = Step(data, count, false);
    if (mPhase != Phase::kFailed) mPending.assign(data + used, count - used);
  } else {
    mPending.append(data, count);
    size_t used = Step(mPending.data(), mPending.size(), false);
    mPending.erase(0, used);
  }
  return mPhase != Phase::kFailed;
}

bool qeClearSignedReader::End() {
  if (mPhase == Phase::kFailed) return false;
  Step(mPending.data(), mPending.size(), true);
  mPending.clear();
  switch (mPhase) {
    case Phase::kBeginLine:
      Fail(kNoBeginLine);
      break;
    case Phase::kHeaderLines:
      // A step at the end decides every header line it can; what is left has no LF.
      Fail(kHeaderNeverEnds);
      break;
    case Phase::kContent:
      Fail(kNoArmor);
      break;
    case Phase::kSignature:
    case Phase::kFailed:
      break;
  }
  return mPhase == Phase::kSignature;
}

void qeClearSignedReader::Fail(const char* message) {
  mPhase = Phase::kFailed;
  mError = message;
  mPending.clear();
}

size_t qeClearSignedReader::Step(const char* data, size_t count, bool atEnd) {
  size_t used = 0;
  for (;;) {
    size_t step = 0;
    Phase before = mPhase;
    switch (mPhase) {
      case Phase::kBeginLine:
        step = StepBeginLine(data + used, count - used, atEnd);
        break;
      case Phase::kHeaderLines:
        step = StepHeaderLines(data + used, count - used, atEnd);
        break;
      case Phase::kContent:
        step = StepContent(data + used, count - used, atEnd);
        break;
      case Phase::kSignature:
        mSignature.append(data + used, count - used);
        step = count - used;
        break;
      case Phase::kFailed:
        return used;
    }
    used += step;
    // A phase ends where the next one begins; a phase that stays wants more text.
    if (mPhase == before || mPhase == Phase::kFailed) return used;
  }
}

size_t qeClearSignedReader::StepBeginLine(const char* data, size_t count, bool atEnd) {
  size_t compared = count < kBeginSignedLength ? count : kBeginSignedLength;
  if (memcmp(data, kBeginSigned, compared) != 0 || (atEnd && count < kBeginSignedLength)) {
    Fail(kNoBeginLine);
    return 0;
  }
  if (count < kBeginSignedLength) return 0;
  // The rest of the begin line is not looked at.
  const char* lf = static_cast<const char*>(memchr(data, '\n', count));
  if (!lf) {
    if (atEnd) Fail(kHeaderNeverEnds);
    return 0;
  }
  mPhase = Phase::kHeaderLines;
  return lf + 1 - data;
}

// Header lines end with LF (a CR before it belongs to the line break) and go up to the
// first empty one. A text that ends in a lone CR after them has no content at all.
size_t qeClearSignedReader::StepHeaderLines(const char* data, size_t count, bool atEnd) {
  size_t used = 0;
  while (used < count) {
    const char* line = data + used;
    const char* lf = static_cast<const char*>(memchr(line, '\n', count - used));
    if (!lf) {
      if (atEnd && count - used == 1 && *line == '\r') Fail(kEndsAfterHeader);
      return used;
    }
    used = lf + 1 - data;
    if (lf == line || (lf == line + 1 && *line == '\r')) {
      mPhase = Phase::kContent;
      mLineStart = true;
      return used;
    }
  }
  return used;
}

void qeClearSignedReader::ReleaseLineBreak() {
  for (size_t i = 0; i < mHeldLength; ++i) {
    char c = mHeldBreak[i];
    if (c == '\n' && mLastSigned != '\r') mSigned += '\r';
    mSigned += c;
    mLastSigned = c;
  }
  mHeldLength = 0;
}

// The signed bytes, run by run: only line breaks and line starts need a look. A line
// start follows an LF, or a CR that no LF follows. There "- " is a dash escape and is
// dropped, and "-----BEGIN PGP SIGNATURE" is the armor: every hyphen at a line start of
// the content is escaped, so no content line can look like it. An LF becomes CR LF
// unless a CR was the last signed byte.
size_t qeClearSignedReader::StepContent(const char* data, size_t count, bool atEnd) {
  const char* const end = data + count;
  const char* p = data;
  LineBreakFinder breaks(end);
  while (p < end) {
    if (mLineStart) {
      if (*p == '-') {
        size_t left = end - p;
        if (left < 2 && !atEnd) break;
        if (left >= 2 && p[1] == ' ') {
          ReleaseLineBreak();
          mLineStart = false;
          p += 2;
          continue;
        }
        size_t compared = left < kBeginSignatureLength ? left : kBeginSignatureLength;
        if (memcmp(p, kBeginSignature, compared) == 0) {
          if (left >= kBeginSignatureLength) {
            mHeldLength = 0;  // the separator before the armor
            mPhase = Phase::kSignature;
            return p - data;
          }
          if (!atEnd) break;
        }
      }
      ReleaseLineBreak();
      mLineStart = false;
    }
    const char* brk = breaks.Next(p);
    if (brk > p) {
      mSigned.append(p, brk - p);
      mLastSigned = (unsigned char)brk[-1];
    }
    if (brk == end) return count;
    if (*brk == '\r' && brk + 1 == end && !atEnd) {
      p = brk;  // an LF may follow
      break;
    }
    mHeldBreak[0] = *brk;
    mHeldLength = 1;
    if (*brk == '\r' && brk + 1 < end && brk[1] == '\n') {
      mHeldBreak[1] = '\n';
      mHeldLength = 2;
    }
    p = brk + mHeldLength;
    mLineStart = true;
  }
  return p - data;
}

bool qeSplitClearSigned(const std::string& text, qeClearSignedParts* parts, std::string* error) {
  qeClearSignedReader reader;
  if (!reader.Feed(text.data(), text.size()) || !reader.End()) {
    *error = reader.Error();
    return false;
  }
  parts->signedData.swap(*reader.SignedData());
  parts->signature = reader.Signature();
  return true;
}
