#!/usr/bin/env bash
# Checks what a Windows user gets, under Wine: the zip holds exactly the program and the
# simulator, their DLLs and plugins, the notices and the Windows read-me, each image hardened
# (ASLR, DEP, relocatable); the zip's program, on Xvfb, connects to the zip's simulator on
# loopback, shows its settings record and the device's text, sends a line, disconnects, and
# reports a refused connection with Windows Sockets' 10061; the installer installs silently, for
# all users and for the current user alone, each with its files, the simulator, Start menu
# entries and Add/Remove entry (with the installed size); while the installed program runs,
# neither an update nor the uninstaller changes anything and both exit with 2; once it is closed,
# each uninstaller removes its own install and leaves the other. The window is driven with the
# keyboard and mouse (xdotool) and read through the clipboard (xclip), as a user could.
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
    README.txt libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll licenses/GPL-3.txt \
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

# Windows' own line ends, so that Notepad shows the lines.
crlf_only() {
    [[ -s "$1" ]] && ! grep -qv $'\r$' "$1"
}
crlf_only "$work/zip/$name/README.txt" || fail "README.txt has lines that do not end in CRLF"
grep -q 'for Windows' "$work/zip/$name/README.txt" || fail "README.txt is not the Windows read-me"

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

say "the installer, silently, for all users"
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\OstrelTerminalClient'
# A value of the Add/Remove entry in a hive (HKLM or HKCU); nothing where there is none.
reg_value() {
    wine reg query "$1\\$uninstall_key" /v "$2" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$2 \{2,\}REG_[A-Z_]* \{2,\}//p"
}
has_entry() { wine reg query "$1\\$uninstall_key" >/dev/null 2>&1; }
user="$(id -un)"
installed="$WINEPREFIX/drive_c/Program Files/Ostrel Terminal Client"
installed_win='C:\Program Files\Ostrel Terminal Client'
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
user_installed="$WINEPREFIX/drive_c/users/$user/AppData/Local/Programs/Ostrel Terminal Client"
user_installed_win="C:\\users\\$user\\AppData\\Local\\Programs\\Ostrel Terminal Client"
user_menu="$WINEPREFIX/drive_c/users/$user/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"

# Checks an install: its files, its Start menu entry and its Add/Remove entry.
# Usage: check_install FOLDER WINDOWS-FOLDER START-MENU HIVE DISPLAY-NAME
check_install() {
    local folder="$1" folder_win="$2" menu_dir="$3" hive="$4" display_name="$5"
    [[ -f "$folder/ostrel-terminal.exe" && -f "$folder/uninstall.exe" ]] ||
        fail "no program in $folder"
    crlf_only "$folder/README.txt" || fail "no Windows read-me (CRLF) in $folder"
    [[ ! -e "$folder/README.md" ]] || fail "the Linux read-me is installed in $folder"
    [[ -f "$menu_dir/Ostrel Terminal Client.lnk" ]] || fail "no Start menu entry in $menu_dir"
    local devsim_link="$menu_dir/Ostrel Device Simulator.lnk"
    [[ -f "$folder/ostrel-devsim.exe" && -f "$devsim_link" ]] ||
        fail "no simulator or no Start menu entry for it in $folder, $menu_dir"
    # The entry opens the installed simulator in a console that stays open.
    strings -el "$devsim_link" | grep -qi 'cmd.exe' &&
        strings -el "$devsim_link" | grep -qF "/k \"\"$folder_win\\ostrel-devsim.exe\"\"" ||
        fail "the simulator's Start menu entry does not open it in a console:
$(strings -el "$devsim_link")"
    [[ "$(reg_value "$hive" DisplayName)" == "$display_name" ]] ||
        fail "$hive's Add/Remove entry is named '$(reg_value "$hive" DisplayName)'"
    [[ "$(reg_value "$hive" InstallLocation)" == "$folder_win" ]] ||
        fail "$hive's Add/Remove entry is for '$(reg_value "$hive" InstallLocation)'"
    [[ "$(reg_value "$hive" UninstallString)" == "\"$folder_win\\uninstall.exe\"" ]] ||
        fail "$hive's uninstaller is '$(reg_value "$hive" UninstallString)'"
    # The installed size in KiB: what the files take, within a tenth.
    local size kib
    size="$(reg_value "$hive" EstimatedSize)"
    [[ "$size" =~ ^0x[0-9a-fA-F]+$ ]] || fail "$hive's entry has no installed size ('$size')"
    kib="$(du -sk --apparent-size "$folder" | cut -f1)"
    ((size * 10 >= kib * 9 && size * 10 <= kib * 11)) ||
        fail "$hive's entry gives the installed size as $((size)) KiB; the files take $kib KiB"
}
# Checks that an install is gone: files, Start menu entry, Add/Remove entry.
# Usage: check_removed FOLDER START-MENU HIVE
check_removed() {
    [[ ! -e "$1" ]] || fail "the uninstaller left $1: $(ls "$1")"
    [[ ! -e "$2/Ostrel Terminal Client.lnk" ]] || fail "the uninstaller left the link in $2"
    [[ ! -e "$2/Ostrel Device Simulator.lnk" ]] ||
        fail "the uninstaller left the simulator's link in $2"
    ! has_entry "$3" || fail "the uninstaller left $3's Add/Remove entry"
}

wine "$build/$name-setup.exe" /S || fail "the installer failed (exit status $?)"
wineserver -w
check_install "$installed" "$installed_win" "$menu" HKLM "Ostrel Terminal Client"
! has_entry HKCU || fail "an install for all users made an entry in HKCU"

say "the installer, silently, for the current user alone, beside the install for all users"
wine "$build/$name-setup.exe" /S /CurrentUser || fail "the installer failed (exit status $?)"
wineserver -w
check_install "$user_installed" "$user_installed_win" "$user_menu" HKCU \
    "Ostrel Terminal Client (this user)"
check_install "$installed" "$installed_win" "$menu" HKLM "Ostrel Terminal Client"

say "updating and uninstalling while the installed program runs"
start_window "$installed/ostrel-terminal.exe"
shot "installed"
status=0
wine "$build/$name-setup.exe" /S || status=$?
((status == 2)) || fail "an update while the program runs exited with $status, not 2"
# The uninstaller runs in place, with its exit status, when its folder follows _?= unquoted, as
# the rest of its command line: Wine would quote one argument that has spaces.
read -r -a in_place <<<"_?=$installed_win"
status=0
wine "$installed/uninstall.exe" /S "${in_place[@]}" || status=$?
((status == 2)) || fail "uninstalling while the program runs exited with $status, not 2"
check_install "$installed" "$installed_win" "$menu" HKLM "Ostrel Terminal Client"
kill "$client_pid" 2>/dev/null || true
wait "$client_pid" 2>/dev/null || true
wineserver -w

say "updating once the program is closed"
wine "$build/$name-setup.exe" /S || fail "the update failed (exit status $?)"
wineserver -w
check_install "$installed" "$installed_win" "$menu" HKLM "Ostrel Terminal Client"

say "uninstalling, silently: the current user's install, then the one for all users"
wine "$user_installed/uninstall.exe" /S || fail "the uninstaller failed (exit status $?)"
wineserver -w
check_removed "$user_installed" "$user_menu" HKCU
check_install "$installed" "$installed_win" "$menu" HKLM "Ostrel Terminal Client"
wine "$installed/uninstall.exe" /S || fail "the uninstaller failed (exit status $?)"
wineserver -w
check_removed "$installed" "$menu" HKLM
say "Windows checks passed (screenshots in $shot_dir)"
