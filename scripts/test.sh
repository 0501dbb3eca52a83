#!/usr/bin/env bash
# Runs every test: a normal build, an AddressSanitizer+UndefinedBehaviorSanitizer build
# (halting on the first report), a ThreadSanitizer build of the threaded suites, and the
# Windows cross build with its suites under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
jobs=$(nproc)

echo "== normal build"
bash scripts/build.sh normal
ctest --test-dir build/normal --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh asan -DQUILMIME_SANITIZE=address -DQUILMIME_BENCH=OFF
ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer build (threaded suites)"
bash scripts/build.sh tsan -DQUILMIME_SANITIZE=thread -DQUILMIME_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L threaded

echo "== Windows cross build (mingw-w64), suites under Wine"
bash scripts/test-win32.sh

echo "== fuzz smoke (every target for 20 s, all at once)"
bash scripts/fuzz.sh 20
