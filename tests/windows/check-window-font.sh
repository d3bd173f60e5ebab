#!/usr/bin/env bash
# The window's font where Tahoma is missing, as in a fresh Wine prefix: runs the window's font
# and caption checks with the Windows platform (GDI's fonts, not the offscreen platform's) on a
# display of its own (Xvfb), in a Wine prefix of its own without Tahoma.
# Usage: check-window-font.sh TST_WINDOW.EXE PREFIX   (environment as for wine-run.sh)
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
program="$1"
export OSTREL_WINE_PREFIX="$2" OSTREL_WINE_NO_TAHOMA=1
unset OSTREL_WINE_LOG_DIR

exec 8< <(exec Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true' EXIT
read -r -t 30 display <&8 || { echo "FAIL: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

"$root/scripts/windows/wine-run.sh" "$program" -platform windows \
    windowFontIsANamedSansSerifFace textsFit
