#!/usr/bin/env bash
# The main job: builds, then runs the demo: two keys in a throwaway GnuPG home, a sample
# message signed, verified, encrypted and decrypted through the library, and a table of the steps.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
bash scripts/build.sh normal -DQUILMIME_TESTS=OFF -DQUILMIME_BENCH=OFF >/dev/null
exec build/normal/bin/quilmime demo
