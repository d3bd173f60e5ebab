#!/usr/bin/env bash
# What the user sees at start-up, from two builds side by side: the window as it comes up, the
# Baudrate list opened, the Send Data menu and an error box, each taken on a virtual X server
# (Xvfb, the xcb platform, no window manager) and compared pixel by pixel.
#
# Usage: bench/startup/startup-screens.sh BUILD_A BUILD_B [OUT_DIR]
#   BUILD_A, BUILD_B: build folders that hold an ostrel-terminal (this build and, for example, one
#   made with bench/other-tree/ from an older commit). OUT_DIR (default: a new temporary folder)
#   gets every screenshot and, for each view, a picture of the differing pixels.
#
# Prints, for each view, the differing pixels (ImageMagick's compare -metric AE) of the closest
# pair among a few shots of each build: the text cursor blinks, so one shot of each may differ by
# the cursor alone. 0 means the same picture.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
"$root/scripts/install-packages.sh" "$root/bench/startup/debian-packages.txt" >&2

a="$(cd "$1" && pwd)/ostrel-terminal"
b="$(cd "$2" && pwd)/ostrel-terminal"
out="${3:-$(mktemp -d /tmp/ostrel-screens.XXXXXX)}"
mkdir -p "$out"
for exe in "$a" "$b"; do
    [[ -x "$exe" ]] || { echo "error: no program $exe" >&2; exit 2; }
done

# Its own X server on a display number it picks; a home of its own, so no settings leak in.
home="$(mktemp -d /tmp/ostrel-screens-home.XXXXXX)"
client=""
xvfb=""
cleanup() {
    [[ -n "$client" ]] && kill "$client" 2>/dev/null || true
    [[ -n "$xvfb" ]] && kill "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$home/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 100); do
    [[ -s "$home/display" ]] && break
    sleep 0.1
done
[[ -s "$home/display" ]] || { echo "error: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$home/display")"

shots=4
shoot() { # NAME: a few screenshots of the whole screen, a third of a second apart
    for i in $(seq 1 "$shots"); do
        import -window root "$out/$1-$i.png"
        sleep 0.3
    done
}

# Client-area pixels of the window's controls (the window is placed at 277, 191 with no frame).
at() { echo $((277 + $1)) $((191 + $2)); }

take() { # LABEL EXE
    local label="$1" exe="$2"
    env -i PATH="$PATH" DISPLAY="$DISPLAY" HOME="$home" XDG_RUNTIME_DIR="$home" \
        QT_QPA_PLATFORM=xcb "$exe" >/dev/null 2>&1 &
    client=$!
    xdotool search --sync --onlyvisible --name '^Ostrel Terminal Client$' >/dev/null
    sleep 1
    shoot "$label-window"
    # The Baudrate list, opened by its arrow.
    xdotool mousemove $(at 553 130) click 1
    sleep 0.7
    shoot "$label-list"
    xdotool key Escape
    sleep 0.5
    # The Send Data field's menu.
    xdotool mousemove $(at 60 82) click 3
    sleep 0.7
    shoot "$label-menu"
    xdotool key Escape
    sleep 0.5
    # An error box: an IP address that is no IPv4 address, then Connect.
    xdotool mousemove $(at 40 34) click --repeat 3 1
    xdotool type --delay 20 '999.1.1.1'
    xdotool mousemove $(at 444 36) click 1
    sleep 1
    shoot "$label-box"
    xdotool mousemove 5 5
    xdotool key Return
    sleep 0.5
    kill "$client"
    wait "$client" 2>/dev/null || true
    client=""
    sleep 0.5
}

take A "$a"
take B "$b"

status=0
for view in window list menu box; do
    best=""
    for i in $(seq 1 "$shots"); do
        for j in $(seq 1 "$shots"); do
            # compare prints the count on standard error, as 1.2e+06 when large.
            n=$(compare -metric AE "$out/A-$view-$i.png" "$out/B-$view-$j.png" \
                "$out/diff.png" 2>&1 >/dev/null | awk '{printf "%d", $1}' || true)
            if [[ -z "$best" ]] || ((n < best)); then
                best=$n
                mv "$out/diff.png" "$out/diff-$view.png"
            fi
        done
    done
    rm -f "$out/diff.png"
    echo "$view: $best differing pixels"
    ((best == 0)) || status=1
done
echo "screenshots in $out"
exit "$status"
