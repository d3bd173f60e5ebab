#!/usr/bin/env bash
# Checks that a Windows program's manifest declares longPathAware, for paths over 260 characters
# in the system's calls and dialogs. The manifest is a resource of the image, kept there as UTF-8
# text, so it is read from the image itself.
# Usage: check-manifest.sh IMAGE
set -euo pipefail

image="$1"
failures=0
need() {
    if grep -aqE "$2" "$image"; then
        printf 'PASS: %s: %s\n' "$image" "$1"
    else
        printf 'FAIL: %s: no %s in its manifest\n' "$image" "$1"
        failures=$((failures + 1))
    fi
}
need longPathAware '<longPathAware [^>]*>true</longPathAware>'
((failures == 0))
