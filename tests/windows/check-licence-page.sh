#!/usr/bin/env bash
# The installer's licence pages, made by packaging/windows/licence-page.cmake: each paragraph
# becomes one line, headings keep a line of their own without their underline, indented lines
# stay as they are, line ends are CRLF; for LICENSE and Qt's notice every word is kept, in order.
# The page's check refuses a text whose paragraphs keep their hard line breaks.
# Usage: check-licence-page.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
script="$root/packaging/windows/licence-page.cmake"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }

# Each kind of line, and a semicolon (a list separator to CMake).
printf '%s\n' 'A title' '=======' '' 'A paragraph wrapped' 'over three' 'lines; and so on.' '' \
    '    an indented line' '    and another' '' 'A heading' '---------' 'Text under' \
    'its heading.' '' '' >"$work/sample.txt"
printf '%s\r\n' 'A title' '' 'A paragraph wrapped over three lines; and so on.' '' \
    '    an indented line' '    and another' '' 'A heading' '' 'Text under its heading.' \
    >"$work/expected.txt"
if cmake -DIN="$work/sample.txt" -DOUT="$work/sample-page.txt" -P "$script" >"$work/log" 2>&1 &&
    cmp -s "$work/expected.txt" "$work/sample-page.txt"; then
    pass "a sample text's page"
else
    fail "a sample text's page:$(cat "$work/log")
$(cat -A "$work/sample-page.txt" 2>/dev/null)"
fi

# The words of a text, one a line, without the underlines of headings.
words() { grep -Ev '^(=+|-+)\r?$' "$1" | tr -s ' \t\r\n' '\n\n\n\n' | sed '/^$/d'; }
for text in "$root/LICENSE" "$root/packaging/windows/QT-NOTICE.txt.in"; do
    name="$(basename "$text")"
    if ! cmake -DIN="$text" -DOUT="$work/$name.page" -P "$script" >"$work/log" 2>&1; then
        fail "$name: no page: $(cat "$work/log")"
    elif ! cmp -s <(words "$text") <(words "$work/$name.page"); then
        fail "$name: the page's words differ from the text's"
    elif grep -qv $'\r$' "$work/$name.page"; then
        fail "$name: the page has lines that do not end in CRLF"
    elif ! cmake -DIN="$work/$name.page" -DCHECK_ONLY=ON -P "$script" >"$work/log" 2>&1; then
        fail "$name: the page keeps hard line breaks: $(cat "$work/log")"
    else
        pass "$name: its page"
    fi
done

if cmake -DIN="$root/LICENSE" -DCHECK_ONLY=ON -P "$script" >"$work/log" 2>&1; then
    fail "the check took LICENSE as it is, with its hard line breaks"
elif grep -q 'hard line break' "$work/log"; then
    pass "the check refuses LICENSE's hard line breaks"
else
    fail "the check failed on LICENSE for another reason: $(cat "$work/log")"
fi

((failures == 0)) || exit 1
