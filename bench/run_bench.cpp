// quilmime run as a shell user meets it: `quilmime run --input F -- cat` with 1,900,000
// bytes in F, its output to /dev/null, against the shell pipeline `cat F | cat` doing
// the same (target: at most 2.0; the library moves the bytes in 2048-byte pieces). Runs
// alternate between the two; the figures are medians.
//
//   bench_run [RUNS]      (default 200)
#include <stdio.h>
#include <stdlib.h>

#include "qmbench.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 200;
  if (runs <= 0) {
    fprintf(stderr, "usage: bench_run [RUNS]\n");
    return 2;
  }
  const char* tmp = getenv("TMPDIR");
  std::string input = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_run.XXXXXX";
  int fd = mkstemp(&input[0]);
  if (fd < 0) {
    perror("bench_run: mkstemp");
    return 2;
  }
  std::string bytes(1900000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  bool written = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  close(fd);
  int code = 1;
  qmbench::PairTimes times;
  if (!written) {
    fprintf(stderr, "bench_run: cannot write %s\n", input.c_str());
  } else if (!qmbench::TimeInTurns({qmbench::BinDir() + "/quilmime", "run", "--input", input, "--", "cat"},
                                   {"/bin/sh", "-c", "cat \"$0\" | cat", input}, runs, &times)) {
    fprintf(stderr, "bench_run: a run failed\n");
  } else {
    printf("%d runs each, 1,900,000 bytes: quilmime run %.2f ms, cat F | cat %.2f ms (medians): ratio %.3f "
           "(target <= 2.0)\n",
           runs, times.OursMedian(), times.BaselineMedian(), times.Ratio());
    printf("report\tquilmime run --input F -- cat, 1.9 MB (median ms per run)\t%.2f ms\tcat F | cat %.2f ms\t%.3f\t"
           "<= 2.0\n",
           times.OursMedian(), times.BaselineMedian(), times.Ratio());
    code = 0;
  }
  unlink(input.c_str());
  return code;
}
