#!/usr/bin/env bash
# The main job: builds, then runs the demo: two keys in a throwaway GnuPG home, a sample
# message signed, verified, encrypted and decrypted through the library, and a table of the steps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
# A build directory of its own: its settings (no tests) must not stick to build/normal,
# where scripts/test.sh expects the suites.
bash scripts/build.sh main -DQUILMIME_TESTS=OFF -DQUILMIME_BENCH=OFF >/dev/null
exec build/main/bin/quilmime demo
