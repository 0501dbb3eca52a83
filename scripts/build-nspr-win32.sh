#!/usr/bin/env bash
# build-nspr-win32.sh CACHE: builds NSPR for 64-bit Windows with mingw-w64 from Debian's own
# source package, once, into CACHE (a folder of the build tree). The source is the version
# of the machine's libnspr4, so the Linux and Windows builds use the same NSPR. A finished
# build is marked with its version and reused while that version stays the same.
set -euo pipefail
cache=$(mkdir -p "$1" && cd "$1" && pwd)
version=$(dpkg-query -W -f='${Version}' libnspr4 2>/dev/null || true)
[ -n "$version" ] || version=$(apt-cache policy nspr 2>/dev/null | awk '/Candidate:/ {print $2}')
[ -n "$version" ] || { echo "build-nspr-win32: cannot tell which NSPR version to build" >&2; exit 1; }
stamp=$cache/prefix/.built-from
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "nspr $version" ]; then
  exit 0
fi
rm -rf "$cache/src" "$cache/obj" "$cache/prefix"
mkdir -p "$cache/src" "$cache/obj"
(cd "$cache/src" && apt-get source -qq --download-only "nspr=$version" >/dev/null)
dsc=$(ls "$cache"/src/nspr_*.dsc)
got=$(awk '/^Version:/ {print $2}' "$dsc")
[ "$got" = "$version" ] || { echo "build-nspr-win32: fetched nspr $got, wanted $version" >&2; exit 1; }
(cd "$cache/src" && dpkg-source -x --skip-patches "$(basename "$dsc")" tree >/dev/null)
# Debian's patches are for its Linux packaging; the plain upstream tree is what is built.
configure=$(ls -d "$cache"/src/tree/nspr/configure 2>/dev/null || ls -d "$cache"/src/tree/configure)
cd "$cache/obj"
"$configure" --target=x86_64-w64-mingw32 --enable-win32-target=WIN95 --enable-64bit \
  --disable-debug --enable-optimize --prefix="$cache/prefix" >configure.log 2>&1 ||
  { tail -40 configure.log; exit 1; }
make -j"$(nproc)" >make.log 2>&1 || { tail -40 make.log; exit 1; }
make install >install.log 2>&1 || { tail -40 install.log; exit 1; }
echo "nspr $version" >"$stamp"
