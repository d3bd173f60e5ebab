#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds one preset.
# Usage: scripts/setup.sh [default|sanitize|fuzz]
set -euo pipefail

preset="${1:-default}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf '==> %s\n' "$*"; }

missing=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$pkg")
    fi
done < "$root/scripts/debian-packages.txt"

if ((${#missing[@]})); then
    say "installing missing Debian packages: ${missing[*]}"
    sudo_cmd=()
    if [[ $(id -u) -ne 0 ]]; then
        command -v sudo >/dev/null || { echo "error: not root and sudo is missing" >&2; exit 1; }
        sudo_cmd=(sudo)
    fi
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
else
    say "all Debian packages are installed"
fi

cd "$root"
say "configuring (preset $preset)"
cmake --preset "$preset" >/dev/null
say "building (preset $preset)"
cmake --build --preset "$preset" --parallel "$(nproc)"
