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
# winpthread. Wine finds them through WINEPATH.
gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
export WINEPATH="$(winepath -w "$build/nspr/prefix/lib" 2>/dev/null || echo "Z:$build/nspr/prefix/lib");Z:$gccdir;Z:/usr/x86_64-w64-mingw32/lib"
export WINEPREFIX=$build/wineprefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# The first start makes the prefix; later ones reuse it. The server stays up for the run.
wineboot -i >/dev/null 2>&1 || true
wineserver -p 120
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" "$@"
wineserver -k || true
