#!/usr/bin/env bash
# Installs what the Windows cross build and its tests under Wine need, when any is missing:
# the mingw-w64 toolchain (the posix thread model, which std::thread needs), Wine, and what
# building NSPR from Debian's source package needs. Adds a deb-src entry for the suites the
# machine already uses, so that `apt-get source nspr` fetches the same version as libnspr4.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64 mingw-w64-tools wine64 wine
  dpkg-dev make autoconf cmake ccache python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
need_src=1
grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/ && need_src=0
[ ${#missing[@]} -eq 0 ] && [ $need_src -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "the Windows build needs these Debian packages: ${missing[*]}" >&2
  [ $need_src -eq 1 ] && echo "and a deb-src entry for the machine's suite" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if [ $need_src -eq 1 ]; then
  . /etc/os-release
  suite=${VERSION_CODENAME:-bookworm}
  cat >/etc/apt/sources.list.d/quilmime-src.sources <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
fi
apt-get update -qq
[ ${#missing[@]} -eq 0 ] || apt-get install -y -qq --no-install-recommends "${missing[@]}"
