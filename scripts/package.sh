#!/usr/bin/env bash
# Builds the Debian package build/ostrel-terminal_<version>_<arch>.deb: sets up and builds the
# default preset (see setup.sh), runs CPack's DEB generator over the install rules, then lintian.
# Exits non-zero when the package cannot be built or lintian reports an error.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '==> %s\n' "$*"; }

"$root/scripts/setup.sh" default

build="$root/build"
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
deb="$build/ostrel-terminal_${version}_$(dpkg --print-architecture).deb"

say "packaging (cpack -G DEB)"
rm -f "$deb"
cpack --config "$build/CPackConfig.cmake" -B "$build" -G DEB >/dev/null
[[ -f "$deb" ]] || { echo "error: cpack did not make $deb" >&2; exit 1; }

say "checking with lintian"
lintian --fail-on error "$deb"
say "built $deb"
