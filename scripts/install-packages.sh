#!/usr/bin/env bash
# Installs the Debian packages of a list file that are not installed yet (through sudo when not
# run as root). One package per line; blank lines and lines starting with # are skipped.
# Usage: scripts/install-packages.sh LIST-FILE
set -euo pipefail

list="$1"
say() { printf '==> %s\n' "$*"; }

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done <"$list"

if ((${#missing[@]} == 0)); then
    say "all Debian packages of $(basename "$list") are installed"
    exit 0
fi

say "installing missing Debian packages: ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "error: not root and sudo is missing" >&2; exit 1; }
    sudo_cmd=(sudo)
fi
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
