#!/usr/bin/env bash
# build.sh NAME [CMAKE ARGS...]: configures and builds the tree into build/NAME.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
name=$1
mkdir -p "$root/build"
shift
cmake -S "$root" -B "$root/build/$name" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >"$root/build/$name.configure.log" 2>&1 ||
  { cat "$root/build/$name.configure.log"; exit 1; }
cmake --build "$root/build/$name" -j"$(nproc)"
