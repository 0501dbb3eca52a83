#!/usr/bin/env bash
# Cross-builds the tree for 64-bit Windows into build/win32 (NSPR from Debian's source
# package, built once into build/win32/nspr) and runs the Windows suites under Wine, in a
# Wine prefix of the build tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps-win32.sh
build=$root/build/win32
mkdir -p "$build"
bash scripts/build-nspr-win32.sh "$build/nspr"
bash scripts/build.sh win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DQUILMIME_BENCH=OFF

# The runtime DLLs the programs need: NSPR's, and the toolchain's libstdc++, libgcc and
# winpthread. Wine finds them through WINEPATH (its Z: drive is the root folder).
gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEPATH="Z:$build/nspr/prefix/lib;Z:$gccdir;Z:/usr/x86_64-w64-mingw32/lib"
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
# One Wine server for the whole run, and Wine's own services started before the tests with
# no output of ours: a service started by the first test would inherit CTest's output
# pipes and keep CTest waiting after the test has ended.
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
wineserver -p 600 >/dev/null 2>&1
wineboot -i >/dev/null 2>&1 </dev/null || true
status=0
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 "$@" </dev/null || status=$?
wineserver -k >/dev/null 2>&1 || true
exit $status
