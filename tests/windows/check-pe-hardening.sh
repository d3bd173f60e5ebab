#!/usr/bin/env bash
# Checks that Windows images are hardened: their DllCharacteristics ask for ASLR with
# high-entropy (64-bit) addresses (DYNAMIC_BASE, HIGH_ENTROPY_VA) and DEP (NX_COMPAT), and they
# keep their base relocation table (a .reloc section, relocations not stripped), without which
# Windows cannot move them. Prints one line per image; exits non-zero when any falls short.
# Usage: check-pe-hardening.sh IMAGE...   (OBJDUMP: the MinGW-w64 objdump)
set -euo pipefail

objdump="${OBJDUMP:-x86_64-w64-mingw32-objdump}"
(($#)) || { echo "usage: $0 IMAGE..." >&2; exit 2; }

failures=0
for image in "$@"; do
    headers="$("$objdump" -p -h "$image" 2>&1)" || {
        printf 'FAIL: %s: %s\n' "$image" "$headers"
        failures=$((failures + 1))
        continue
    }
    dll="$(sed -n 's/^DllCharacteristics[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$headers")"
    file="$(sed -n 's/^Characteristics[[:space:]]*0x\([0-9a-fA-F]*\)$/\1/p' <<<"$headers")"
    missing=()
    if [[ -z "$dll" || -z "$file" ]]; then
        missing+=("PE headers")
    else
        (((0x$dll & 0x0040) != 0)) || missing+=(DYNAMIC_BASE)
        (((0x$dll & 0x0020) != 0)) || missing+=(HIGH_ENTROPY_VA)
        (((0x$dll & 0x0100) != 0)) || missing+=(NX_COMPAT)
        (((0x$file & 0x0001) == 0)) || missing+=("relocations (stripped)")
    fi
    grep -Eq '^ *[0-9]+ \.reloc ' <<<"$headers" || missing+=(".reloc section")
    if ((${#missing[@]})); then
        printf 'FAIL: %s: no %s\n' "$image" "${missing[*]}"
        failures=$((failures + 1))
    else
        printf 'PASS: %s: DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT .reloc\n' "$image"
    fi
done
((failures == 0))
