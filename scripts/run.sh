#!/usr/bin/env bash
# Sets up and builds (see setup.sh), then starts the client window.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh" default
printf '==> starting the client\n'
exec "$root/build/ostrel-terminal"
