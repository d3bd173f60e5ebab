#!/usr/bin/env bash
# Makes sure Qt for Windows (MinGW-w64) is in the cache and prints its prefix on the last line.
# Built once from Debian's own source package of the host Qt (with Debian's security patches),
# so the host tools and the cross-built libraries are the same version. The cache entry is keyed
# by the Qt version, the configure options and this script's patches, so a change rebuilds it.
#
# Cache folder: $OSTREL_QT_MINGW_CACHE, else ${XDG_CACHE_HOME:-~/.cache}/ostrel-terminal/qt-mingw.
# Building takes about 45 minutes on 2 cores and leaves about 85 MB in the cache.
# Usage: scripts/windows/build-qt.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
say() { printf '==> %s\n' "$*" >&2; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

toolchain="$root/cmake/toolchain-mingw-w64-x86_64.cmake"
cache="${OSTREL_QT_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/ostrel-terminal/qt-mingw}"

# The host Qt decides the version: Qt's cross build needs host tools of exactly its version.
qt_version="$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null)" ||
    fail "qt6-base-dev is not installed (scripts/install-packages.sh scripts/debian-packages.txt)"

configure_options=(
    -xplatform win32-g++ -qt-host-path /usr -release -shared
    -nomake examples -nomake tests -nomake benchmarks
    -no-opengl -no-dbus -no-icu -no-openssl -schannel -no-pkg-config
    -qt-zlib -qt-pcre -qt-libpng -no-libjpeg -qt-freetype -qt-harfbuzz
    -no-feature-sql -no-feature-printsupport -no-feature-concurrent -no-feature-xml
    -no-feature-tabletevent
)
# Debian's security fixes for this Qt version, applied to the cross build as well.
debian_patches=(cve-2023-32762.diff cve-2023-32763.diff cve-2023-33285.diff cve-2023-24607.patch)

key="$(printf '%s\n' "$qt_version" "${configure_options[*]}" "${debian_patches[*]}" \
    "$(cat "$toolchain")" | sha256sum | cut -c1-12)"
prefix="$cache/qt-${qt_version//[^A-Za-z0-9.]/_}-$key"

if [[ -f "$prefix/.complete" ]]; then
    say "Qt $qt_version for Windows is in the cache: $prefix"
    echo "$prefix"
    exit 0
fi

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)

# apt-get source needs a deb-src entry, which Debian's default sources lack: one for the
# mirrors this system's apt already uses (add-deb-src.sh).
if ! apt-get source --print-uris -qq "qt6-base=$qt_version" >/dev/null 2>&1; then
    "$root/scripts/windows/add-deb-src.sh"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
fi

work="$cache/work-$key"
rm -rf "$prefix"
if [[ -f "$work/configured" ]]; then
    # An earlier build was stopped part way: ninja goes on where it stopped.
    say "resuming the build of Qt for Windows in $work"
    cd "$work/build"
else
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    say "downloading Debian's source of qt6-base $qt_version"
    apt-get source --download-only -q "qt6-base=$qt_version" >&2
    orig="$(ls qt6-base_*.orig.tar.xz)"
    debian_tar="$(ls qt6-base_*.debian.tar.xz)"
    mkdir src
    tar -xf "$orig" -C src --strip-components=1
    tar -xf "$debian_tar"
    for p in "${debian_patches[@]}"; do
        say "applying Debian's $p"
        patch -d src -p1 --quiet <"debian/patches/$p"
    done

    mkdir build
    cd build
    say "configuring Qt for Windows (log: $work/configure.log)"
    nice -n 19 ../src/configure -prefix "$prefix" "${configure_options[@]}" \
        -- -G Ninja "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; fail "configuring Qt failed"; }
    touch "$work/configured"
fi
say "building Qt for Windows: about 45 minutes on 2 cores (log: $work/build.log)"
nice -n 19 cmake --build . --parallel "$(nproc)" >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log" >&2; fail "building Qt failed"; }
cmake --install . >"$work/install.log" 2>&1 ||
    { tail -n 40 "$work/install.log" >&2; fail "installing Qt failed"; }
printf '%s\n' "qt6-base $qt_version" "${configure_options[*]}" "${debian_patches[*]}" \
    >"$prefix/.complete"
cd "$cache"
rm -rf "$work"
say "Qt $qt_version for Windows is in the cache: $prefix"
echo "$prefix"
