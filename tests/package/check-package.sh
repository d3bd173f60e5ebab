#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree, its fields and
# contents, unpacked into a throwaway root where the client must show its window offscreen and
# the simulator must start, its desktop entry, metainfo and service unit validated, lintian clean,
# its programs hardened as dpkg-buildflags asks.
# Usage: check-package.sh BUILD_DIR VERSION
set -euo pipefail

build="$1"
version="$2"
arch="$(dpkg --print-architecture)"
work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }
check() { # description, command...
    local what="$1"; shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# Waits up to 30 s for a line matching a pattern in a file, while a process lives.
wait_for_line() { # file, pattern, pid
    for _ in $(seq 300); do
        grep -Eq "$2" "$1" && return 0
        kill -0 "$3" 2>/dev/null || { grep -Eq "$2" "$1"; return; }
        sleep 0.1
    done
    return 1
}

# --- Build it, into a directory of our own so a package made by scripts/package.sh stays.
cpack --config "$build/CPackConfig.cmake" -B "$work/out" -G DEB >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb="$work/out/ostrel-terminal_${version}_${arch}.deb"
[[ -f "$deb" ]] || { ls "$work/out"; echo "FAIL: no $deb"; exit 1; }
pass "cpack made $(basename "$deb")"

# --- Fields.
field() { dpkg-deb -f "$deb" "$1"; }
check "Package is ostrel-terminal" test "$(field Package)" = ostrel-terminal
check "Version is $version" test "$(field Version)" = "$version"
check "Architecture is $arch" test "$(field Architecture)" = "$arch"
check "Section is comm" test "$(field Section)" = comm
check "Priority is optional" test "$(field Priority)" = optional
check "Maintainer has a name and an address" \
    grep -Eq '^[^<]+ <[^@> ]+@[^@> ]+\.[a-z]+>$' <<<"$(field Maintainer)"
description="$(field Description)"
check "Description has a summary and a long part" \
    test "$(head -n 1 <<<"$description")" = "client for a serial-to-network device server" -a \
    "$(wc -l <<<"$description")" -ge 3
depends="$(field Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//')"
for dep in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 \
    libqt6serialport6 fonts-liberation2 fonts-dejavu-core; do
    check "Depends on $dep" grep -qx "$dep" <<<"$depends"
done

# --- Contents.
dpkg-deb -c "$deb" | awk '{print $1, $NF}' >"$work/contents"
files="$(awk '$1 !~ /^d/ {sub(/^\.\//, "", $2); print $2}' "$work/contents")"
app=org.ostrel.TerminalClient
expected=(
    usr/bin/ostrel-terminal usr/bin/ostrel-devsim
    usr/share/applications/$app.desktop
    usr/share/metainfo/$app.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/$app.svg
    usr/share/man/man1/ostrel-terminal.1.gz usr/share/man/man1/ostrel-devsim.1.gz
    usr/lib/systemd/system/ostrel-devsim@.service
    usr/share/doc/ostrel-terminal/copyright usr/share/doc/ostrel-terminal/changelog.gz
    usr/share/doc/ostrel-terminal/README.md usr/share/doc/ostrel-terminal/LICENSE
    usr/share/lintian/overrides/ostrel-terminal
)
for size in 16 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app.png")
done
for path in "${expected[@]}"; do
    check "contains $path" grep -qx "$path" <<<"$files"
done
check "only the two programs in usr/bin" \
    test "$(grep -c '^usr/bin/' <<<"$files")" -eq 2
check "no test, benchmark or fuzz target, no library or header" \
    test -z "$(grep -E '(^|/)(tst_|bench|fuzz)|\.(a|so|h)$|/include/' <<<"$files" || true)"
check "everything under usr/bin, usr/share or the unit directory" \
    test -z "$(grep -Ev '^usr/(bin|share|lib/systemd/system)/' <<<"$files" || true)"
check "all owned by root" test -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"')"

# --- Installed into a throwaway root.
root="$work/root"
dpkg -x "$deb" "$root"
check "the programs are stripped" \
    test -z "$(file "$root/usr/bin/"* | grep -v ', stripped' || true)"

# The client shows its whole window offscreen: Qt logs the flush of the top-level window once
# every control is drawn.
QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="qt.widgets.painting.info=true" \
    XDG_RUNTIME_DIR="$work" "$root/usr/bin/ostrel-terminal" >"$work/client.log" 2>&1 &
client=$!
pids+=("$client")
if wait_for_line "$work/client.log" 'Flushing QRegion\(0,0 [0-9]+x[0-9]+\) of TForm1\(.*name="Form1"\)' \
    "$client" && kill -0 "$client" 2>/dev/null; then
    pass "the installed client shows its window"
    for control in ed_ip ed_dataport ed_controlport bt_connect bt_disconnect bt_send bt_set \
        ed_send mm_receive cb_CRLF co_baudrate co_handshake StatusBar1; do
        check "its window draws $control" grep -q "name=\"$control\")" "$work/client.log"
    done
else
    tail -n 20 "$work/client.log"
    fail "the installed client shows its window"
fi
kill -TERM "$client" 2>/dev/null || true
wait "$client" 2>/dev/null || true

# The simulator answers --help, and starts on loopback with ports of its own.
check "the installed simulator answers --help" \
    grep -q -- '--serial <device>' <<<"$("$root/usr/bin/ostrel-devsim" --help)"
"$root/usr/bin/ostrel-devsim" --data-port 0 --control-port 0 >"$work/devsim.out" \
    2>"$work/devsim.err" &
devsim=$!
pids+=("$devsim")
check "the installed simulator listens on loopback" wait_for_line "$work/devsim.out" \
    '^listening: data 127\.0\.0\.1:[0-9]+ control 127\.0\.0\.1:[0-9]+$' "$devsim"
kill -TERM "$devsim" 2>/dev/null || true
status=0
wait "$devsim" || status=$?
check "the simulator stops on SIGTERM with status 0" test "$status" -eq 0

# --- Validators, on the installed files.
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app.desktop"
check "appstreamcli validate" \
    appstreamcli validate --no-net "$root/usr/share/metainfo/$app.metainfo.xml"
# The metainfo together with the desktop entry it launches.
check "appstreamcli validate-tree" appstreamcli validate-tree --no-net "$root"
for page in ostrel-terminal ostrel-devsim; do
    check "man page $page renders without warnings" test -z "$(LC_ALL=C.UTF-8 MANWIDTH=80 \
        man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/$page.1.gz" 2>&1 \
        >/dev/null)"
done
# systemd checks the unit as an instance, with ExecStart pointing into the throwaway root.
unit="$work/units/ostrel-devsim@ttyS0.service"
mkdir -p "$work/units"
sed "s#^ExecStart=/usr/bin/#ExecStart=$root/usr/bin/#" \
    "$root/usr/lib/systemd/system/ostrel-devsim@.service" >"$unit"
check "the service runs ostrel-devsim --serial /dev/%I" \
    grep -qx "ExecStart=/usr/bin/ostrel-devsim --serial /dev/%I" \
    "$root/usr/lib/systemd/system/ostrel-devsim@.service"
check "systemd-analyze verify" env MANPATH="$root/usr/share/man" systemd-analyze verify "$unit"

# --- Hardening, as dpkg-buildflags asks for this build (the options the build was configured
# with, asked in the source folder as the build did).
source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
maint_options="$(sed -n 's/^OSTREL_DEB_BUILD_MAINT_OPTIONS:[A-Z]*=//p' "$build/CMakeCache.txt")"
buildflags() { (cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS="$maint_options" dpkg-buildflags "$@"); }
# Every object of the build is compiled with the preprocessor and compiler flags.
compile_flags="$(buildflags --get CPPFLAGS) $(buildflags --get CXXFLAGS)"
unflagged="$(sed -n 's/^  "command": "\(.*\)",$/ \1 /p' "$build/compile_commands.json" |
    awk -v flags="$compile_flags" 'BEGIN { n = split(flags, f, " ") }
        { for (i = 1; i <= n; i++) if (index($0, " " f[i] " ") == 0) {
            out = $0; sub(/.* -o /, "", out); sub(/ .*/, "", out); print out ": no " f[i]; break } }')"
check "every object compiled with: $compile_flags" test -z "$unflagged" -a \
    "$(grep -c '"command":' "$build/compile_commands.json")" -gt 0
[[ -z "$unflagged" ]] || head -n 3 <<<"$unflagged"
# hardening-check asks for control-flow protection, which dpkg-buildflags gives only where it
# has the "branch" feature (Debian 12's has not); the client makes no call that fortify turns into
# a checked one (see its lintian override), which the compile commands above stand in for.
hardening_options=()
buildflags --query-features hardening | grep -A1 -x 'Feature: branch' | grep -qx 'Enabled: yes' ||
    hardening_options+=(--nocfprotection)
for program in ostrel-terminal ostrel-devsim; do
    options=("${hardening_options[@]}")
    [[ "$program" == ostrel-terminal ]] && options+=(--nofortify)
    if hardening-check "${options[@]}" "$root/usr/bin/$program" >"$work/hardening.log" 2>&1; then
        pass "hardening-check ${options[*]} $program"
    else
        fail "hardening-check ${options[*]} $program"
        cat "$work/hardening.log"
    fi
done

# --- lintian: warnings and notes are shown, errors and hardening tags fail.
if lintian --display-info --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
    pass "lintian reports no error"
else
    fail "lintian reports errors"
fi
grep -E '^[EWI]:' "$work/lintian.log" || true
check "lintian reports no hardening tag" test -z "$(grep -E '^.: .*: hardening-' "$work/lintian.log")"

if ((failures)); then
    printf '%d check(s) failed\n' "$failures"
    exit 1
fi
echo "all package checks passed"
