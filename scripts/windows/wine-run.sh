#!/usr/bin/env bash
# Runs a Windows program of the build under Wine, in the build's own Wine prefix (made on first
# use), with the cross-built Qt and the compiler's runtime DLLs on its path. CTest uses it as the
# emulator of the Windows build, so each test program runs as: wine-run.sh PROGRAM.exe ARGS...
#
# A QtTest program's output goes to a file that is printed afterwards (under Wine its standard
# output goes to the debugger channel); the exit status is the program's. QT_* variables of the
# Unix environment do not reach the program, so the prefix's registry holds the ones the tests
# need (the offscreen platform). Programs meant for a display pass -platform windows.
#
# Environment: OSTREL_WINE_PREFIX (the prefix), OSTREL_WINE_DLL_DIRS (Unix folders for the DLL
# search path, separated by ':'); both set by the build. OSTREL_WINE_NO_TAHOMA=1 makes a new
# prefix without Tahoma.
set -euo pipefail

prefix="${OSTREL_WINE_PREFIX:?OSTREL_WINE_PREFIX is not set}"
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64

winpath=""
IFS=':' read -r -a dirs <<<"${OSTREL_WINE_DLL_DIRS:-}"
for d in "${dirs[@]}"; do
    [[ -n "$d" ]] && winpath+="${winpath:+;}Z:${d//\//\\}"
done
export WINEPATH="$winpath"

# The prefix is made once; parallel test runs wait for the first to finish it.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [[ ! -f "$prefix/.ostrel-ready-2" ]]; then
    rm -rf "$prefix"
    wineserver -p10 </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_QPA_PLATFORM /t REG_SZ /d offscreen /f >/dev/null 2>&1
    wine reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /t REG_SZ /d 1 /f >/dev/null 2>&1
    # The offscreen platform reads fonts from a folder of its own (Qt's lib/fonts by default,
    # which holds none): the system's fonts folder.
    wine reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /t REG_SZ /d 'C:\windows\Fonts' /f \
        >/dev/null 2>&1
    # Tahoma, the face behind Windows' dialog font, which every Windows has; Wine ships it.
    # OSTREL_WINE_NO_TAHOMA=1 leaves it out, as in a fresh Wine prefix.
    [[ "${OSTREL_WINE_NO_TAHOMA:-0}" == 1 ]] ||
        cp /usr/share/wine/fonts/tahoma*.ttf "$prefix/drive_c/windows/Fonts/"
    wineserver -w
    touch "$prefix/.ostrel-ready-2"
fi
flock -u 9

# The server outlives the program by a few seconds; started here with no standard streams, so it
# never holds the test's output open (CTest waits for every holder of it).
wineserver -p10 </dev/null >/dev/null 2>&1 || true

program="$1"
shift
# A caller that reads the program's output while it runs (a test reading the ports the
# simulator got) sets OSTREL_WINE_PASS_OUTPUT=1: the program gets the caller's output streams,
# and a signal sent to this script's process reaches the program (Wine turns SIGINT into Ctrl+C).
if [[ "${OSTREL_WINE_PASS_OUTPUT:-}" == 1 ]]; then
    exec wine "$program" "$@" </dev/null
fi
# Wine's own output (and that of a server it starts) goes to a file, printed afterwards: no
# process that outlives the program holds the caller's output open.
# A test program's log is written as it runs to OSTREL_WINE_LOG_DIR (when set), named after the
# program, so a run that CTest stops at its time-out leaves what it had done.
out="$(mktemp)"
if [[ -n "${OSTREL_WINE_LOG_DIR:-}" && "$program" == */tests/tst_* ]]; then
    mkdir -p "$OSTREL_WINE_LOG_DIR"
    log="$OSTREL_WINE_LOG_DIR/$(basename "$program" .exe).txt"
    trap 'rm -f "$out"' EXIT
else
    log="$(mktemp --suffix=.txt)"
    trap 'rm -f "$out" "$log"' EXIT
fi
status=0
if [[ "$program" == */tests/tst_* ]]; then
    wine "$program" -o "Z:${log//\//\\},txt" "$@" </dev/null >"$out" 2>&1 || status=$?
    cat "$log"
else
    wine "$program" "$@" </dev/null >"$out" 2>&1 || status=$?
fi
grep -v 'wine32 is missing\|multiarch needs\|dpkg --add-architecture\|apt-get install wine32' "$out" >&2 || true
exit "$status"
