// Split plans for streaming tests: a streaming step must give the same result however its
// input is cut. A plan lists the lengths of the pieces; Plans(n) gives the whole input in
// one piece, one byte per piece, and every two-way cut.
#ifndef QUILMIME_TESTS_SUPPORT_QMSPLIT_H
#define QUILMIME_TESTS_SUPPORT_QMSPLIT_H

#include <cstddef>
#include <string>
#include <vector>

namespace qmtest {

struct SplitPlan {
  std::string name;                 // "whole", "bytes", "cut at 17"
  std::vector<size_t> pieceLengths;  // adds up to the input length; no empty piece
};

inline std::vector<SplitPlan> Plans(size_t length) {
  std::vector<SplitPlan> plans;
  plans.push_back({"whole", length ? std::vector<size_t>{length} : std::vector<size_t>{}});
  if (length < 2) return plans;
  plans.push_back({"bytes", std::vector<size_t>(length, 1)});
  for (size_t cut = 1; cut < length; ++cut) {
    plans.push_back({"cut at " + std::to_string(cut), {cut, length - cut}});
  }
  return plans;
}

// For long inputs: whole, one byte per piece, two-way cuts every `stride` bytes and at
// every offset within 4 of each focus offset.
inline std::vector<SplitPlan> SampledPlans(size_t length, size_t stride, const std::vector<size_t>& focus) {
  std::vector<SplitPlan> plans;
  plans.push_back({"whole", length ? std::vector<size_t>{length} : std::vector<size_t>{}});
  if (length < 2) return plans;
  plans.push_back({"bytes", std::vector<size_t>(length, 1)});
  std::vector<bool> cut(length, false);
  for (size_t at = stride; at < length; at += stride) cut[at] = true;
  for (size_t f : focus) {
    for (size_t at = f >= 4 ? f - 4 : 1; at <= f + 4 && at < length; ++at) cut[at] = at > 0;
  }
  for (size_t at = 1; at < length; ++at) {
    if (cut[at]) plans.push_back({"cut at " + std::to_string(at), {at, length - at}});
  }
  return plans;
}

// Offsets at which a plan cuts (the end of every piece but the last).
inline std::vector<size_t> CutOffsets(const SplitPlan& plan) {
  std::vector<size_t> cuts;
  size_t at = 0;
  for (size_t i = 0; i + 1 < plan.pieceLengths.size(); ++i) cuts.push_back(at += plan.pieceLengths[i]);
  return cuts;
}

// Printable form of bytes for failure messages: CR, LF, tab and other controls escaped.
inline std::string Printable(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || c >= 0x7F) { out += "\\x"; out += kHex[c >> 4]; out += kHex[c & 15]; }
    else out += (char)c;
  }
  return out;
}

}  // namespace qmtest

#endif
