#!/usr/bin/env bash
# soak.sh SECONDS [BUILD...]: the long form of the soak suites (tests/soak/). Each suite
# runs for about SECONDS (its load and fault loops share the time) instead of its few
# seconds; the suites of every build named (default: normal asan tsan) run side by side.
# Builds what it needs first.
# Exits non-zero when any suite fails; the logs are in build/soak-logs/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
seconds=${1:?usage: soak.sh SECONDS [normal|asan|tsan]...}
shift
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(normal asan tsan)
mkdir -p build/soak-logs
bash scripts/install-deps.sh
for b in "${builds[@]}"; do
  case $b in
    normal) bash scripts/build.sh normal >build/soak-logs/build-normal.log 2>&1 ;;
    asan) bash scripts/build.sh asan -DQUILMIME_SANITIZE=address -DQUILMIME_BENCH=OFF >build/soak-logs/build-asan.log 2>&1 ;;
    tsan) bash scripts/build.sh tsan -DQUILMIME_SANITIZE=thread -DQUILMIME_BENCH=OFF >build/soak-logs/build-tsan.log 2>&1 ;;
    *) echo "unknown build $b" >&2; exit 2 ;;
  esac || { tail -40 "build/soak-logs/build-$b.log"; exit 1; }
done

export QUILMIME_SOAK_SECONDS=$seconds
export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
pids=()
names=()
for b in "${builds[@]}"; do
  for suite in build/$b/bin/soak_*; do
    name=$b-$(basename "$suite")
    "$suite" >"build/soak-logs/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
  done
done
echo "soak: ${#pids[@]} suites, each for about $seconds s (logs in build/soak-logs/)"
failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "soak ${names[$i]}: ok ($(grep -hE '^[0-9]+ |live heap' "build/soak-logs/${names[$i]}.log" | tr '\n' ';' | sed 's/;$//'))"
  else
    echo "soak ${names[$i]}: FAILED"
    grep -E 'Failure|FAILED|ERROR|WARNING: ThreadSanitizer|runtime error' -A6 "build/soak-logs/${names[$i]}.log" | head -60
    failed=1
  fi
done
exit $failed
