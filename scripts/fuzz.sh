#!/usr/bin/env bash
# fuzz.sh SECONDS: builds the libFuzzer targets with clang (build/fuzz) and runs every
# one of them for SECONDS, all at once. Each starts from its seeds in fuzz/corpus/<name>/
# and keeps what it finds in build/fuzz-corpus/<name>/; a crashing input is saved in
# build/fuzz-artifacts/. Exits non-zero when any target fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:?usage: fuzz.sh SECONDS}
CC=clang CXX=clang++ bash scripts/build.sh fuzz -DQUILMIME_SANITIZE=fuzzer -DQUILMIME_TESTS=OFF -DQUILMIME_BENCH=OFF \
  >build/fuzz.build.log 2>&1 || { tail -50 build/fuzz.build.log; exit 1; }
mkdir -p build/fuzz-artifacts build/fuzz-logs
pids=()
names=()
for program in build/fuzz/bin/fuzz_*; do
  name=$(basename "$program")
  name=${name#fuzz_}
  mkdir -p "build/fuzz-corpus/$name"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  "$program" "build/fuzz-corpus/$name" "${seeds[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -artifact_prefix="build/fuzz-artifacts/$name-" \
    >"build/fuzz-logs/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz ${names[$i]}: ok ($(grep -o 'Done [0-9]* runs' "build/fuzz-logs/${names[$i]}.log" | tail -1))"
  else
    echo "fuzz ${names[$i]}: FAILED, log build/fuzz-logs/${names[$i]}.log"
    tail -40 "build/fuzz-logs/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
