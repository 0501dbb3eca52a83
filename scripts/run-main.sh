#!/usr/bin/env bash
# The main job: builds, then lists the library's components through the component manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
mkdir -p build
bash scripts/install-deps.sh
bash scripts/build.sh normal -DQUILMIME_TESTS=OFF -DQUILMIME_BENCH=OFF >/dev/null
exec build/normal/bin/quilmime components
