#!/usr/bin/env bash
# The deb-src entry scripts/windows/add-deb-src.sh derives from apt's own sources, for sample
# configurations in a throwaway folder (never the system's /etc/apt): a deb822 mirror with
# Signed-By, a one-line sources.list with [signed-by=...], a machine whose apt goes through a
# proxy, and one with no Debian source at all. Writing twice adds nothing more.
# Usage: check-add-deb-src.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
script="$root/scripts/windows/add-deb-src.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

failures=0
fail() { printf 'FAIL: %s\n' "$*"; failures=$((failures + 1)); }
pass() { printf 'PASS: %s\n' "$*"; }

# A fresh apt folder for each case: $etc, with the release bookworm.
etc=""
new_case() {
    etc="$work/$1/apt"
    mkdir -p "$etc/sources.list.d" "$etc/apt.conf.d"
    printf '%s\n' 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"' 'VERSION_CODENAME=bookworm' \
        'ID=debian' >"$work/$1/os-release"
    export OSTREL_APT_ETC="$etc" OSTREL_OS_RELEASE="$work/$1/os-release"
}
# Runs the script; sets out, err and status.
run() {
    status=0
    "$script" "$@" >"$work/out" 2>"$work/err" || status=$?
    out="$(cat "$work/out")"
    err="$(cat "$work/err")"
}
expect_entry() { # case description, expected entry
    run --print
    if [[ "$status" -eq 0 && "$out" == "$2" ]]; then
        pass "$1"
    else
        fail "$1 (status $status)"
        printf -- '--- expected:\n%s\n--- got:\n%s\n--- stderr:\n%s\n' "$2" "$out" "$err"
    fi
}

# --- A deb822 file with one mirror and its keyring, beside sources apt does not read or that
# are not Debian's.
new_case deb822
cat >"$etc/sources.list.d/debian.sources" <<'EOF'
# The company's mirror of Debian.
Types: deb
URIs: http://mirror.example.org/debian
Suites: bookworm bookworm-updates
Components: main contrib non-free-firmware
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.org/debian
Suites: bookworm-backports
Components: main
Enabled: no
EOF
cat >"$etc/sources.list.d/tools.sources" <<'EOF'
Types: deb
URIs: https://tools.example.com/apt
Suites: nodistro
Components: main
Signed-By: /usr/share/keyrings/tools.gpg
EOF
cat >"$etc/sources.list.d/other.sources.disabled" <<'EOF'
Types: deb
URIs: http://elsewhere.example.net/debian
Suites: bookworm
Components: main
EOF
mirror_entry="Types: deb-src
URIs: http://mirror.example.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
expect_entry "deb822: the mirror, its suites and keyring, main only" "$mirror_entry"

run
target="$etc/sources.list.d/ostrel-terminal-deb-src.sources"
if [[ "$status" -eq 0 && -f "$target" && "$(cat "$target")" == "$mirror_entry" ]]; then
    pass "deb822: written to sources.list.d/ostrel-terminal-deb-src.sources"
else
    fail "deb822: written (status $status, stderr: $err)"
fi
before="$(cd "$etc" && find . -type f -exec sha256sum {} + | sort)"
run
after="$(cd "$etc" && find . -type f -exec sha256sum {} + | sort)"
if [[ "$status" -eq 0 && "$before" == "$after" ]]; then
    pass "deb822: running again adds nothing ($err)"
else
    fail "deb822: running again changed apt's folder (status $status)"
fi

# --- A one-line sources.list with [signed-by=...], and an entry of its own for security.
new_case one-line
cat >"$etc/sources.list" <<'EOF'
# Debian through the company's archive
deb [arch=amd64 signed-by=/etc/apt/keyrings/corp-debian.gpg] https://apt.corp.example/debian bookworm main
deb [ signed-by=/etc/apt/keyrings/corp-debian.gpg ] https://apt.corp.example/debian bookworm-updates main contrib # updates
deb http://security.corp.example/debian-security bookworm-security main
deb https://tools.example.com/apt cloud-sdk-bookworm main
#deb http://deb.debian.org/debian bookworm main
EOF
expect_entry "one-line: the mirror with its signed-by, and the security archive" "Types: deb-src
URIs: https://apt.corp.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /etc/apt/keyrings/corp-debian.gpg

Types: deb-src
URIs: http://security.corp.example/debian-security
Suites: bookworm-security
Components: main"

# --- A proxy: apt's own setting, which apt-get applies to the source packages too. The entry
# names the configured archive and nothing of the proxy, and apt's settings stay as they were.
new_case proxy
printf 'Acquire::http::Proxy "http://proxy.corp.example:3128";\n' >"$etc/apt.conf.d/80proxy"
cat >"$etc/sources.list.d/debian.sources" <<'EOF'
Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
expect_entry "proxy: the configured archive, no proxy address" "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
run
if [[ "$status" -eq 0 && "$(cat "$etc/apt.conf.d/80proxy")" == \
    'Acquire::http::Proxy "http://proxy.corp.example:3128";' ]] &&
    ! grep -rq proxy "$etc/sources.list.d"; then
    pass "proxy: apt's proxy setting untouched and not copied into the sources"
else
    fail "proxy: the proxy setting was changed or copied (status $status)"
fi

# --- No Debian source at all: a clear error that says what to add, and nothing written.
new_case none
cat >"$etc/sources.list" <<'EOF'
deb https://download.example.com/linux/debian bookworm stable
deb https://tools.example.com/apt cloud-sdk-bookworm main
EOF
run
if [[ "$status" -ne 0 && "$err" == "error: apt has no Debian archive for bookworm"* &&
    "$err" == *"Types: deb deb-src"* && "$err" == *"Suites: bookworm bookworm-updates"* &&
    "$err" == *"$etc/sources.list.d/debian.sources"* && -z "$out" &&
    -z "$(ls "$etc/sources.list.d")" ]]; then
    pass "none: fails, saying what to add"
else
    fail "none: status $status, stdout '$out', stderr: $err"
fi

if ((failures)); then
    printf '%d check(s) failed\n' "$failures"
    exit 1
fi
echo "all deb-src checks passed"
