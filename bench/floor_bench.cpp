// The floor under every quilmime command: what starting the program costs before it does
// any work. `quilmime --help` (the program mapped and started, nothing loaded) against a
// C++ hello world linked against libstdc++ (target: at most 1.25), and `quilmime
// components` (the platform started, the library loaded and registered, then the end)
// against /bin/true, the figure the command-level benchmarks set beside their own. Runs
// alternate between ours and the baseline; the figures are medians.
//
//   bench_floor [RUNS]      (default 400)
#include <stdio.h>
#include <stdlib.h>

#include "qmbench.h"

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 400;
  if (runs <= 0) {
    fprintf(stderr, "usage: bench_floor [RUNS]\n");
    return 2;
  }
  const std::string bin = qmbench::BinDir();
  qmbench::PairTimes help, components;
  if (!qmbench::TimeInTurns({bin + "/quilmime", "--help"}, {bin + "/qm-hello"}, runs, &help) ||
      !qmbench::TimeInTurns({bin + "/quilmime", "components"}, {"/bin/true"}, runs, &components)) {
    fprintf(stderr, "bench_floor: a run failed (is %s/qm-hello built?)\n", bin.c_str());
    return 1;
  }
  printf("%d runs each, medians\n", runs);
  printf("  quilmime --help     %.3f ms, hello world %.3f ms: ratio %.3f (target <= 1.25)\n", help.OursMedian(),
         help.BaselineMedian(), help.Ratio());
  printf("  quilmime components %.3f ms, /bin/true   %.3f ms: ratio %.3f\n", components.OursMedian(),
         components.BaselineMedian(), components.Ratio());
  printf("report\tquilmime --help: the program's own start (median ms per run)\t%.3f ms\tC++ hello world %.3f ms\t"
         "%.3f\t<= 1.25\n",
         help.OursMedian(), help.BaselineMedian(), help.Ratio());
  printf("report\tquilmime components: start, library load, end (median ms per run)\t%.3f ms\t/bin/true %.3f ms\t"
         "%.3f\t-\n",
         components.OursMedian(), components.BaselineMedian(), components.Ratio());
  return 0;
}
