#!/usr/bin/env bash
# Sets up and builds (see setup.sh), starts ostrel-devsim in the background (echo line,
# loopback, default ports 8000 and 9094), opens the client window, and stops the simulator
# when the window closes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
say() { printf '==> %s\n' "$*"; }
fail() { printf 'error: %s\n' "$*" >&2; exit 1; }

"$root/scripts/setup.sh" default

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    fail "no display: neither DISPLAY nor WAYLAND_DISPLAY is set, so the client window cannot
       open. The build is done; run this from a desktop session, or try the simulator alone:
       $root/build/ostrel-devsim --help"
fi

devsim="$root/build/ostrel-devsim"
log="$root/build/ostrel-devsim.log"
out="$(mktemp)"
devsim_pid=""

stop_devsim() {
    if [[ -n "$devsim_pid" ]] && kill -0 "$devsim_pid" 2>/dev/null; then
        say "stopping the simulator (pid $devsim_pid)"
        kill -TERM "$devsim_pid" 2>/dev/null || true
        wait "$devsim_pid" 2>/dev/null || true
    fi
    rm -f "$out"
}
trap stop_devsim EXIT

# Is another ostrel-devsim holding the default ports? ss names the holder when it is ours to
# see; otherwise ask the control port, whose records start with a name plate (that fails too
# when a client is connected to it, since it serves one at a time).
other_devsim_running() {
    if command -v ss >/dev/null &&
        ss -Hltnp '( sport = :8000 or sport = :9094 )' 2>/dev/null | grep -q '"ostrel-devsim"'; then
        return 0
    fi
    timeout 3 bash -c '
        exec 3<>/dev/tcp/127.0.0.1/9094 || exit 1
        printf "\0" >&3
        plate="$(head -c 9 <&3)"
        [[ "$plate" == OSTRELDEV ]]' 2>/dev/null
}

say "starting the simulator: $devsim (log in $log)"
# Appended to, not truncated: another simulator may still be writing to it.
printf '==== %s: scripts/run.sh\n' "$(date '+%F %T')" >>"$log"
"$devsim" >"$out" 2>>"$log" &
devsim_pid=$!

# Until it says it listens, or ends; it binds at once, so a few seconds is generous.
for _ in $(seq 100); do
    grep -q '^listening:' "$out" && break
    kill -0 "$devsim_pid" 2>/dev/null || break
    sleep 0.1
done

if grep -q '^listening:' "$out"; then
    say "simulator $(grep '^listening:' "$out")"
else
    status=0
    if kill -0 "$devsim_pid" 2>/dev/null; then
        kill -TERM "$devsim_pid" 2>/dev/null || true
    fi
    wait "$devsim_pid" 2>/dev/null || status=$?
    devsim_pid=""
    reason="$(grep -a 'error:' "$log" | tail -n 1 | sed 's/^ostrel-devsim: error: //' || true)"
    if [[ $status -eq 3 ]]; then
        # A port is taken. Another simulator serves the client just as well; something else
        # would only confuse it, so then we stop.
        if other_devsim_running; then
            say "another ostrel-devsim already listens on the default ports 8000 and 9094;"
            say "the client will talk to that one, which keeps running after the window closes"
        else
            fail "the simulator cannot start: $reason.
       Stop the program that holds the port (see: ss -ltnp), or run
       $devsim --data-port N --control-port M yourself and type those ports into the window."
        fi
    else
        cat "$log" >&2
        fail "the simulator did not start (exit status $status)"
    fi
fi

say "starting the client; press Connect (address 127.0.0.1, ports 8000 and 9094)"
status=0
"$root/build/ostrel-terminal" || status=$?
exit "$status"
