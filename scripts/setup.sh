#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds one preset.
# Usage: scripts/setup.sh [default|sanitize|fuzz]
set -euo pipefail

preset="${1:-default}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

say() { printf '==> %s\n' "$*"; }

"$root/scripts/install-packages.sh" "$root/scripts/debian-packages.txt"

cd "$root"
say "configuring (preset $preset)"
cmake --preset "$preset" >/dev/null
say "building (preset $preset)"
cmake --build --preset "$preset" --parallel "$(nproc)"
