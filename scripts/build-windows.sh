#!/usr/bin/env bash
# Builds the client for 64-bit Windows on Debian: installs what is missing (MinGW-w64, Wine,
# NSIS, the icon tools), gets Qt for MinGW-w64 from the cache (building it there once from
# Debian's source package: about 45 minutes on 2 cores), cross-builds the client and the
# simulator with the `windows` preset, and makes
#   build-windows/ostrel-terminal-<version>-win64.zip        the folder a user unpacks and runs
#   build-windows/ostrel-terminal-<version>-win64-setup.exe  the installer
# With --test it then runs the Windows tests under Wine (CTest preset `windows`; tst_devsim_wine
# comes from the Linux build in build/, scripts/test.sh default), the installer silently, and the
# zip's program against the zip's simulator on Xvfb.
#
# Usage: scripts/build-windows.sh [--test]
# Environment: OSTREL_QT_MINGW_CACHE, the Qt cache folder (scripts/windows/build-qt.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '==> %s\n' "$*"; }
run_tests=0
[[ "${1:-}" == "--test" ]] && run_tests=1

"$root/scripts/install-packages.sh" "$root/scripts/debian-packages.txt"
"$root/scripts/install-packages.sh" "$root/scripts/windows/debian-packages.txt"

OSTREL_QT_MINGW="$("$root/scripts/windows/build-qt.sh" | tail -n 1)"
export OSTREL_QT_MINGW

cd "$root"
say "configuring (preset windows, Qt in $OSTREL_QT_MINGW)"
cmake --preset windows >/dev/null
say "building (preset windows)"
cmake --build --preset windows --parallel "$(nproc)"
say "making the zip and the installer"
cmake --build --preset windows --target ostrel_zip ostrel_installer
version="$(sed -n 's/^project(OstrelTerminalClient VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
say "built build-windows/ostrel-terminal-$version-win64.zip and" \
    "build-windows/ostrel-terminal-$version-win64-setup.exe"

if ((run_tests)); then
    say "running the Windows tests under Wine"
    ctest --preset windows --parallel "$(nproc)"
    say "checking the zip and the installer under Wine"
    "$root/tests/windows/check-windows.sh" "$root/build-windows" "$version"
fi
