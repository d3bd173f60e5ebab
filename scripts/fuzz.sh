#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for a bounded time, starting from the seed inputs in tests/fuzz/corpus/. Exits
# non-zero when a target finds a failure; the input that caused it is kept in build-fuzz/crashes/.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target ...]
set -euo pipefail

seconds="${1:-30}"
shift || true
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
targets=("$@")
((${#targets[@]})) || targets=(fuzz_records fuzz_renderer)

say() { printf '==> %s\n' "$*"; }

"$root/scripts/setup.sh" fuzz
build="$root/build-fuzz"
mkdir -p "$build/crashes"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"

for target in "${targets[@]}"; do
    # New inputs go to a corpus in the build tree; the committed seeds are only read.
    corpus="$build/corpus/$target"
    mkdir -p "$corpus"
    log="$build/$target.log"
    say "fuzzing $target for ${seconds} s (log: $log)"
    if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
        "$corpus" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "error: $target failed; the input is in $build/crashes/" >&2
        exit 1
    fi
    grep -E '^Done|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
done
