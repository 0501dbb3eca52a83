#!/usr/bin/env bash
# Builds the benchmarks in release mode, runs every bench/ program and prints one table.
# Each benchmark prints its figures as lines
#   report<TAB>figure<TAB>ours<TAB>baseline<TAB>ratio<TAB>target
# where "ours" and "baseline" are measured in the same run, so every figure stands beside
# its baseline. Among them: the library inside one long-lived host process (bench_inproc),
# the command-level figures with the command's no-work floor beside them (bench_sign,
# bench_incoming), the floor itself against a C++ hello world (bench_floor), and a
# streamed `quilmime run` against a shell pipeline (bench_run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
bash scripts/build.sh release -DCMAKE_BUILD_TYPE=Release -DQUILMIME_TESTS=OFF >/dev/null
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
for bench in build/release/bin/bench_*; do
  [ -x "$bench" ] || continue
  echo "running $(basename "$bench") ..." >&2
  "$bench" 2>&1 | grep -P '^report\t' >>"$rows" || echo "report	$(basename "$bench")	failed	-	-	-" >>"$rows"
done
{
  printf 'figure\tours\tbaseline\tratio\ttarget\n'
  cut -f2- "$rows"
} | column -t -s $'\t'
