#!/bin/bash
# Installs the Debian packages that building and testing Kalvex need, and
# does nothing when they are all there. Run as root (or with sudo at hand).
#   scripts/install-debian-packages.sh           the build and the tests
#   scripts/install-debian-packages.sh --clang   also clang, for the
#                                                sanitizer and fuzz builds
set -euo pipefail

packages=(cmake g++ make pkg-config libxml2-dev libicu-dev liblzma-dev zlib1g-dev libgtest-dev libsuitesparse-dev python3)
case "${1-}" in
    "") ;;
    --clang) packages+=(clang libclang-rt-14-dev) ;;
    *) echo "usage: $0 [--clang]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
        echo "$0: installing ${missing[*]} needs root" >&2
        exit 1
    fi
    as_root=(sudo)
fi
# Waits for another package manager run rather than failing on its lock.
apt_get=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q -o DPkg::Lock::Timeout=600)
"${apt_get[@]}" update
"${apt_get[@]}" install -y "${missing[@]}"
