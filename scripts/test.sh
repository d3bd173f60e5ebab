#!/usr/bin/env bash
# Sets up and builds (see setup.sh), then runs every test; exits non-zero when any fails.
# Usage: scripts/test.sh [default|sanitize]
set -euo pipefail

preset="${1:-default}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/setup.sh" "$preset"
cd "$root"
printf '==> running the tests (preset %s)\n' "$preset"
ctest --preset "$preset" --parallel "$(nproc)"
