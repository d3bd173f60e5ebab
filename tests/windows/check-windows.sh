#!/usr/bin/env bash
# Checks what a Windows user gets, under Wine: the zip holds exactly the program and the
# simulator, their DLLs and plugins and the notices, each image hardened (ASLR, DEP,
# relocatable); the zip's program, on Xvfb, connects to the zip's simulator on loopback, shows
# its settings record and the device's text, sends a line, disconnects, and reports a refused
# connection with Windows Sockets' 10061; the installer installs silently, with the simulator
# and its Start menu entry, the installed program starts, and the uninstaller removes both. The
# window is driven with the keyboard and mouse (xdotool) and read through the clipboard (xclip),
# as a user could.
#
# Usage: tests/windows/check-windows.sh BUILD-WINDOWS-DIR VERSION
set -euo pipefail

build="$(cd "$1" && pwd)"
version="$2"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
name="ostrel-terminal-$version-win64"

say() { printf '==> %s\n' "$*"; }
fail() {
    printf 'FAIL: %s\n' "$*" >&2
    [[ -n "${shot_dir:-}" ]] && shot "failure" && printf 'screenshot: %s\n' "$shot_dir/failure.png" >&2
    exit 1
}

work="$(mktemp -d)"
shot_dir="$build/check-windows"
rm -rf "$shot_dir"
mkdir -p "$shot_dir"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    WINEPREFIX="$work/wine" wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# A prefix of its own, with no Qt on its path: the zip must carry everything.
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset WINEPATH

say "the zip's contents"
unzip -q "$build/$name.zip" -d "$work/zip"
expected="$(printf '%s\n' LICENSE.txt Qt6Core.dll Qt6Gui.dll Qt6Network.dll Qt6Widgets.dll \
    README.md libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll licenses/GPL-3.txt \
    licenses/LGPL-3.txt licenses/QT-NOTICE.txt ostrel-devsim.exe ostrel-terminal.exe \
    platforms/qwindows.dll styles/qwindowsvistastyle.dll | sort)"
actual="$(cd "$work/zip/$name" && find . -type f | sed 's|^\./||' | sort)"
[[ "$actual" == "$expected" ]] || fail "the zip holds:
$actual
expected:
$expected"
file "$work/zip/$name/ostrel-terminal.exe" | grep -q 'PE32+ executable (GUI) x86-64' ||
    fail "ostrel-terminal.exe is not a 64-bit Windows GUI program"
file "$work/zip/$name/ostrel-devsim.exe" | grep -q 'PE32+ executable (console) x86-64' ||
    fail "ostrel-devsim.exe is not a 64-bit Windows console program"

say "the zip's images: ASLR (high-entropy), DEP, relocatable"
mapfile -t images < <(find "$work/zip/$name" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
"$root/tests/windows/check-pe-hardening.sh" "${images[@]}" ||
    fail "an image of the zip is not hardened (above)"

say "starting Xvfb"
exec 8< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
pids+=($!)
read -r -t 30 display <&8 || fail "Xvfb did not start"
export DISPLAY=":$display"
wineboot -i >/dev/null 2>&1
# A fresh prefix has no Tahoma (the face behind "MS Shell Dlg 2"); every Windows has it, and Wine
# ships it.
cp /usr/share/wine/fonts/tahoma*.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
wineserver -w

shot() { import -window root "$shot_dir/$1.png" 2>/dev/null || true; }

# Starts the zip's simulator on free ports, in this prefix with no Qt on its path; sets data_port
# and control_port.
start_devsim() {
    exec 7< <(wine "$work/zip/$name/ostrel-devsim.exe" --data-port 0 --control-port 0 \
        2>"$work/devsim.log")
    devsim_pid=$!
    pids+=("$devsim_pid")
    local line
    read -r -t 20 line <&7 || fail "the simulator did not start: $(cat "$work/devsim.log")"
    [[ "$line" =~ data\ .*:([0-9]+)\ control\ .*:([0-9]+) ]] || fail "simulator said: $line"
    data_port="${BASH_REMATCH[1]}"
    control_port="${BASH_REMATCH[2]}"
}

# Waits up to 20 s for a command to succeed.
wait_for() {
    local what="$1"
    shift
    for _ in $(seq 200); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    fail "timed out waiting for $what"
}

window=""
# Clicks at a point of the window's client area (logical pixels of the layout).
click_at() {
    xdotool mousemove --window "$window" "$1" "$2" click 1
}
# Replaces the text of the field at a point.
type_into() {
    click_at "$1" "$2"
    xdotool key ctrl+a
    xdotool type --delay 20 "$3"
}
# The text of the field at a point, through the clipboard.
copy_from() {
    printf '' | xclip -selection clipboard
    click_at "$1" "$2"
    xdotool key ctrl+a ctrl+c
    sleep 0.3
    xclip -o -selection clipboard 2>/dev/null || true
}
clipboard_has() {
    xclip -o -selection clipboard 2>/dev/null | grep -q -- "$1"
}

start_window() {
    wine "$1" -platform windows >"$work/client.log" 2>&1 &
    client_pid=$!
    pids+=("$client_pid")
    wait_for "the window" xdotool search --onlyvisible --name '^Ostrel Terminal Client$'
    window="$(xdotool search --onlyvisible --name '^Ostrel Terminal Client$' | head -n 1)"
    # Without a window manager Wine draws no frame: the X window is the client area, and the
    # layout's coordinates are the window's own.
    xdotool windowfocus --sync "$window" 2>/dev/null || true
}

say "the zip's program against the zip's simulator"
start_devsim
start_window "$work/zip/$name/ostrel-terminal.exe"
shot "started"
type_into 50 34 127.0.0.1
type_into 132 34 "$data_port"
type_into 196 34 "$control_port"
click_at 444 36 # Connect
wait_for "the simulator's data connection" grep -q 'data: client' "$work/devsim.log"
wait_for "the simulator's control connection" grep -q 'control: client' "$work/devsim.log"
sleep 1
shot "connected"
baud="$(copy_from 515 130)"
[[ "$baud" == "9600" ]] || fail "the baud rate box shows '$baud', not the simulator's 9600"
parity="$(copy_from 515 170)"
[[ "$parity" == "none" ]] || fail "the parity box shows '$parity', not 'none'"

type_into 200 82 "hello from wine"
click_at 436 88 # add CRLF
click_at 524 84 # Send
copy_from 240 228 >/dev/null
wait_for "the echoed line in the receive area" clipboard_has 'hello from wine'
shot "echoed"

click_at 524 36 # Disconnect
wait_for "the simulator to see the client leave" grep -q 'data: client .* \(disconnected\|left\)' "$work/devsim.log"
shot "disconnected"

say "a refused connection"
kill "$devsim_pid"
wait "$devsim_pid" 2>/dev/null || true
click_at 444 36 # Connect, to the ports now closed
sleep 2
shot "refused"
# The error box is a window of its own, with the program's name as its title; Ctrl+C copies its
# text.
two_windows() {
    (($(xdotool search --onlyvisible --name '^Ostrel Terminal Client$' | wc -l) >= 2))
}
wait_for "the error box" two_windows
box="$(xdotool search --onlyvisible --name '^Ostrel Terminal Client$' | grep -vx "$window" | head -n 1)"
xdotool windowfocus --sync "$box" 2>/dev/null || true
printf '' | xclip -selection clipboard
xdotool key ctrl+c
sleep 0.3
clipboard_has 10061 || fail "no box naming 10061; the clipboard has: $(xclip -o -selection clipboard 2>/dev/null)"
xdotool key Return
kill "$client_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true
wineboot -i >/dev/null 2>&1

say "the installer, silently"
wine "$build/$name-setup.exe" /S
wineserver -w
installed="$WINEPREFIX/drive_c/Program Files/Ostrel Terminal Client"
[[ -f "$installed/ostrel-terminal.exe" && -f "$installed/uninstall.exe" ]] ||
    fail "the installer left no program in $installed"
wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelTerminalClient' \
    /v DisplayName 2>/dev/null | grep -q 'Ostrel Terminal Client' ||
    fail "no entry in Add/Remove Programs"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
ls "$start_menu/" | grep -q 'Ostrel Terminal Client.lnk' || fail "no Start menu entry"
[[ -f "$installed/ostrel-devsim.exe" && -f "$start_menu/Ostrel Device Simulator.lnk" ]] ||
    fail "the installer left no simulator or no Start menu entry for it"
# The entry opens the installed simulator in a console that stays open.
strings -el "$start_menu/Ostrel Device Simulator.lnk" | grep -qi 'cmd.exe' &&
    strings -el "$start_menu/Ostrel Device Simulator.lnk" |
    grep -qF '/k ""C:\Program Files\Ostrel Terminal Client\ostrel-devsim.exe""' ||
    fail "the simulator's Start menu entry does not open it in a console:
$(strings -el "$start_menu/Ostrel Device Simulator.lnk")"
start_window "$installed/ostrel-terminal.exe"
shot "installed"
kill "$client_pid" 2>/dev/null || true
wineserver -k 2>/dev/null || true

say "the uninstaller, silently"
wine "$installed/uninstall.exe" /S
wineserver -w
[[ ! -e "$installed/ostrel-devsim.exe" && ! -e "$start_menu/Ostrel Device Simulator.lnk" ]] ||
    fail "the uninstaller left the simulator or its Start menu entry"
say "Windows checks passed (screenshots in $shot_dir)"
