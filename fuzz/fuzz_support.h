// Shared pieces of the fuzz targets: cutting an input into pieces several ways (a
// streaming step must give the same result however its input is cut) and a check that
// turns a broken property into a crash libFuzzer reports.
#ifndef QUILMIME_FUZZ_FUZZ_SUPPORT_H
#define QUILMIME_FUZZ_FUZZ_SUPPORT_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Written to the descriptor itself, so that a target that points the stderr stream
// elsewhere for a while (to drop the messages of the code it drives) still shows it.
#define FUZZ_CHECK(condition, what)                                             \
  do {                                                                          \
    if (!(condition)) {                                                         \
      dprintf(STDERR_FILENO, "fuzz check failed: %s (%s)\n", what, #condition); \
      std::abort();                                                             \
    }                                                                           \
  } while (0)

namespace fuzz {

// The ways an input of the given length is cut, as lists of piece lengths: whole, one
// byte per piece, a two-way cut and a run of uneven pieces, both chosen from the input
// itself so that libFuzzer can steer them.
inline std::vector<std::vector<size_t>> Plans(const uint8_t* data, size_t length) {
  std::vector<std::vector<size_t>> plans;
  plans.push_back(length ? std::vector<size_t>{length} : std::vector<size_t>{});
  if (length < 2) return plans;
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 16777619u;
  plans.push_back(std::vector<size_t>(length, 1));
  size_t cut = 1 + hash % (length - 1);
  plans.push_back({cut, length - cut});
  std::vector<size_t> uneven;
  for (size_t left = length; left > 0;) {
    hash = hash * 1103515245u + 12345u;
    size_t n = 1 + (hash >> 16) % 9;
    if (n > left) n = left;
    uneven.push_back(n);
    left -= n;
  }
  plans.push_back(uneven);
  return plans;
}

}  // namespace fuzz

#endif
