#!/usr/bin/env bash
# Processor time of a terminal program showing a serial line's stream at its real rate: this
# client, xterm running a plain TCP reader, and PuTTY in raw mode, each on an X server of its own
# (Xvfb), against the same paced stream from bench_paced_peer on 127.0.0.1. For every run, the
# program's processor time (user + system, its processes together) and its X server's over a
# window of SECONDS, as a percentage of one core. The programs take turns (A B xterm PuTTY A B
# ...), round after round, and the medians are printed as a table. Then the same with an idle
# connection: the peer sends nothing.
#
# Usage: bench/cpu_at_rate/cpu-at-rate.sh [options]
#        (run it as: nice -n -10 bench/cpu_at_rate/cpu-at-rate.sh)
#   --client PATH      a client to measure, repeatable: the first is A, the next B, ...
#                      (default build/ostrel-terminal)
#   --rates LIST       bytes a second, comma-separated (default 11520,92160: 115200 and
#                      921600 baud, 10 bits a byte)
#   --seconds N        the measured window of each run (default 20)
#   --warmup N         seconds from the connection to the window's start (default 3)
#   --rounds N         rounds of the stream (default 5)
#   --idle-rounds N    rounds with the idle connection (default 2; 0 for none)
#   --no-yardsticks    only the clients, without xterm and PuTTY
#   --peer PATH        the paced peer (default build/bench_paced_peer)
#   --keep DIR         keep every run's logs (and, with --shots, its screen) in DIR
#   --shots            a picture of each program's screen at the end of its window (xwd)
#   --no-install       do not install the Debian packages of cpu-at-rate-packages.txt here
#   --smoke            one short round of everything (2 s windows): does it all still drive?
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/cpu_at_rate"
clients=()
rates=(11520 92160)
seconds=20
warmup=3
rounds=5
idle_rounds=2
yardsticks=1
peer="$root/build/bench_paced_peer"
keep=""
shots=0
install=1

usage() { sed -n '2,/^set -euo/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
while (($#)); do
    case "$1" in
    --client) clients+=("$(realpath "$2")"); shift 2 ;;
    --rates) IFS=, read -r -a rates <<<"$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --warmup) warmup="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    --idle-rounds) idle_rounds="$2"; shift 2 ;;
    --no-yardsticks) yardsticks=0; shift ;;
    --peer) peer="$(realpath "$2")"; shift 2 ;;
    --keep) keep="$(realpath -m "$2")"; shift 2 ;;
    --shots) shots=1; shift ;;
    --no-install) install=0; shift ;;
    --smoke) rounds=1; idle_rounds=1; seconds=2; warmup=1; shift ;;
    *) usage ;;
    esac
done
((${#clients[@]})) || clients=("$root/build/ostrel-terminal")

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'cpu-at-rate: %s\n' "$*" >&2; exit 1; }

for c in "${clients[@]}"; do [[ -x "$c" ]] || die "no client at $c (build it first)"; done
[[ -x "$peer" ]] || die "no paced peer at $peer (cmake --build --preset default)"
if ((install)); then
    "$root/scripts/install-packages.sh" "$here/cpu-at-rate-packages.txt" >&2
fi
for tool in Xvfb xdotool xterm putty socat xwininfo ps; do
    command -v "$tool" >/dev/null ||
        die "$tool is missing (bench/cpu_at_rate/cpu-at-rate-packages.txt)"
done
if ((shots)); then command -v xwd >/dev/null || die "xwd is missing (Debian x11-apps)"; fi

# Programs: A, B, ... are the clients, then the yardsticks.
labels=()
declare -A client_of=()
letter=({A..Z})
for i in "${!clients[@]}"; do
    labels+=("${letter[$i]}")
    client_of[${letter[$i]}]="${clients[$i]}"
done
((yardsticks)) && labels+=(xterm putty)

work="$(mktemp -d)"
[[ -n "$keep" ]] && { mkdir -p "$keep"; work="$keep"; }
results="$work/results.tsv"
: >"$results"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    [[ -n "$keep" ]] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

clk_tck="$(getconf CLK_TCK)"

# Runs a command every 0.1 s until it succeeds; fails after the given seconds.
wait_for() { # seconds, command...
    local tries=$(($1 * 10))
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Asks a process to end, and makes it end after 5 s.
stop() { # pid
    kill -TERM "$1" 2>/dev/null || return 0
    for _ in $(seq 50); do
        kill -0 "$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}

# A process and all its descendants.
tree_of() { # pid
    local todo=("$1") out=() p
    while ((${#todo[@]})); do
        p="${todo[0]}"
        todo=("${todo[@]:1}")
        out+=("$p")
        # shellcheck disable=SC2207
        todo+=($(ps -o pid= --ppid "$p" || true))
    done
    echo "${out[@]}"
}

# User + system clock ticks of the given processes together (all their threads); fails when
# one of them has gone.
ticks_of() { # pid...
    local files=()
    for p; do files+=("/proc/$p/stat"); done
    awk -v n=$# '{ sub(/^.*\) /, ""); s += $12 + $13 } END { if (NR != n) exit 1; print s }' \
        "${files[@]}" 2>/dev/null
}

percent() { # ticks before, ticks after, seconds
    awk -v a="$1" -v b="$2" -v t="$3" -v hz="$clk_tck" 'BEGIN { printf "%.2f", (b - a) / hz / t * 100 }'
}

loadavg() { cut -d' ' -f1 /proc/loadavg; }

start_xvfb() { # sets display, xvfb_pid
    Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp >"$run/xvfb.out" 2>"$run/xvfb.err" &
    xvfb_pid=$!
    pids+=("$xvfb_pid")
    run_pids+=("$xvfb_pid")
    wait_for 20 test -s "$run/xvfb.out" || { cat "$run/xvfb.err" >&2; return 1; }
    display=":$(head -n 1 "$run/xvfb.out")"
}

start_peer() { # peer arguments...; sets data_port, control_port, peer_pid
    "$peer" "$@" >"$run/peer.out" 2>"$run/peer.err" &
    peer_pid=$!
    pids+=("$peer_pid")
    run_pids+=("$peer_pid")
    wait_for 10 grep -q '^listening:' "$run/peer.out" || return 1
    [[ "$(grep '^listening:' "$run/peer.out")" =~ data\ 127\.0\.0\.1:([0-9]+)\ control\ 127\.0\.0\.1:([0-9]+) ]] ||
        return 1
    data_port="${BASH_REMATCH[1]}"
    control_port="${BASH_REMATCH[2]}"
}

# The client's window, driven as a user would: the address and port fields, then Connect.
# Without a window manager the X window is the client area, so the layout's coordinates are
# the window's own.
connect_client() {
    local x=(env DISPLAY="$display" xdotool)
    wait_for 30 "${x[@]}" search --onlyvisible --name '^Ostrel Terminal Client$' ||
        { echo "the client's window did not appear" >&2; return 1; }
    local window
    window="$("${x[@]}" search --onlyvisible --name '^Ostrel Terminal Client$' | head -n 1)"
    # Until the window has its size it may still be laid out or moved.
    wait_for 10 bash -c "env DISPLAY=$display xwininfo -id $window | grep -q 'Width: 573'" ||
        echo "warning: the client's window is not 573 pixels wide (scaled?)" >&2
    sleep 0.5
    local field
    for field in "50 34 127.0.0.1" "132 34 $data_port" "196 34 $control_port"; do
        read -r fx fy text <<<"$field"
        "${x[@]}" mousemove --window "$window" "$fx" "$fy" click 1
        "${x[@]}" key ctrl+a
        "${x[@]}" type --delay 15 "$text"
    done
    "${x[@]}" mousemove --window "$window" 444 36 click 1 # Connect
}

start_program() { # label; sets prog_pid
    local home="$work/home-$1"
    mkdir -p "$home"
    local base=(env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY="$display" HOME="$home"
        XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
        XDG_RUNTIME_DIR="$home/runtime")
    mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
    case "$1" in
    xterm) "${base[@]}" xterm -e socat -u "TCP:127.0.0.1:$data_port" STDOUT \
        >"$run/program.log" 2>&1 & ;;
    putty) "${base[@]}" putty -raw -P "$data_port" 127.0.0.1 >"$run/program.log" 2>&1 & ;;
    *) "${base[@]}" QT_QPA_PLATFORM=xcb "${client_of[$1]}" >"$run/program.log" 2>&1 & ;;
    esac
    prog_pid=$!
    pids+=("$prog_pid")
    run_pids+=("$prog_pid")
    case "$1" in
    xterm | putty) ;;
    *) connect_client || return 1 ;;
    esac
    wait_for 15 grep -q '^data: client connected' "$run/peer.out" ||
        { echo "no data connection" >&2; return 1; }
    if [[ "$1" != xterm && "$1" != putty ]]; then
        wait_for 15 grep -q '^control: client connected, record sent' "$run/peer.out" ||
            { echo "no control connection" >&2; return 1; }
    fi
}

# One run: a fresh X server, peer and program; the window measured; all ended again.
# Appends "mode rate label round client% x% late-lines worst-late-ms load" to the results.
run_once() { # mode (stream|idle), rate, label, round
    local mode="$1" rate="$2" label="$3" round="$4"
    run="$work/$mode-$rate-$label-$round"
    mkdir -p "$run"
    local length
    length=$(awk -v w="$warmup" -v s="$seconds" 'BEGIN { print w + s + 1 }')
    start_xvfb || return 1
    if [[ "$mode" == idle ]]; then
        start_peer --idle --seconds "$length" || return 1
    else
        start_peer --rate "$rate" --seconds "$length" || return 1
    fi
    start_program "$label" || return 1

    sleep "$warmup"
    local tree t0 c0 x0 t1 c1 x1
    read -r -a tree <<<"$(tree_of "$prog_pid")"
    t0="$EPOCHREALTIME"
    c0="$(ticks_of "${tree[@]}")" || return 1
    x0="$(ticks_of "$xvfb_pid")" || return 1
    sleep "$seconds"
    t1="$EPOCHREALTIME"
    if ! c1="$(ticks_of "${tree[@]}")" || ! x1="$(ticks_of "$xvfb_pid")"; then
        echo "a process of the program ended during the window" >&2
        return 1
    fi
    local load
    load="$(loadavg)"
    [[ "$(tree_of "$prog_pid")" == "${tree[*]}" ]] ||
        echo "warning: the program's processes changed during the window" >&2
    ((shots)) && xwd -root -display "$display" -out "$run/screen.xwd" 2>/dev/null
    local elapsed late=0 worst=0 lines=0
    elapsed="$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')"
    if [[ "$mode" == stream ]]; then
        wait_for 10 grep -q '^stream:' "$run/peer.out" || true
        local line
        line="$(grep '^stream:' "$run/peer.out" || true)"
        [[ "$line" =~ ^stream:\ ([0-9]+)\ lines.*worst\ line\ sent\ ([0-9.]+)\ ms.*\ ([0-9]+)\ lines\ more ]] &&
            { lines="${BASH_REMATCH[1]}"; worst="${BASH_REMATCH[2]}"; late="${BASH_REMATCH[3]}"; }
        [[ "$line" == *"went away"* ]] && { echo "the program closed the connection" >&2; return 1; }
    fi
    stop "$prog_pid"
    stop "$peer_pid"
    stop "$xvfb_pid"
    local cp xp
    cp="$(percent "$c0" "$c1" "$elapsed")"
    xp="$(percent "$x0" "$x1" "$elapsed")"
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$mode" "$rate" "$label" "$round" "$cp" \
        "$xp" "$late" "$worst" "$load" "$lines" >>"$results"
    local what="idle"
    [[ "$mode" == stream ]] && what="$rate B/s"
    printf '  %-9s %-6s round %s: program %6s %%  X server %6s %%  (load %s%s)\n' "$what" "$label" \
        "$round" "$cp" "$xp" "$load" \
        "$([[ "$mode" == stream ]] && echo "; lines sent $lines, $late of them >5 ms late, worst $worst ms")" >&2
}

# A run that failed to drive its window is ended and tried once more from the start.
run() {
    local attempt i
    for attempt in 1 2; do
        run_pids=()
        if run_once "$@"; then
            return 0
        fi
        echo "  run $* failed (attempt $attempt):" >&2
        tail -n 5 "$run/peer.out" "$run/program.log" 2>/dev/null | sed 's/^/    /' >&2 || true
        # The program first, then the peer and the X server.
        for ((i = ${#run_pids[@]} - 1; i >= 0; i--)); do stop "${run_pids[$i]}"; done
        if [[ -n "$keep" ]]; then rm -rf "$run.failed-$attempt" && mv "$run" "$run.failed-$attempt"; fi
    done
    return 1
}

say "work directory $work; nice $(ps -o ni= $$ | tr -d ' '); load average $(cut -d' ' -f1-3 /proc/loadavg)"
for l in "${labels[@]}"; do
    case "$l" in
    xterm) say "xterm: $(xterm -version) running socat -u TCP:127.0.0.1:PORT STDOUT" ;;
    putty) say "putty: $(dpkg-query -W -f='${Version}' putty) in raw mode (-raw -P PORT 127.0.0.1)" ;;
    *) say "$l: ${client_of[$l]}" ;;
    esac
done
started="$(date -u '+%Y-%m-%d %H:%M UTC')"
failed=0
for ((r = 1; r <= rounds; r++)); do
    for rate in "${rates[@]}"; do
        for l in "${labels[@]}"; do run stream "$rate" "$l" "$r" || failed=$((failed + 1)); done
    done
done
for ((r = 1; r <= idle_rounds; r++)); do
    for l in "${labels[@]}"; do run idle 0 "$l" "$r" || failed=$((failed + 1)); done
done
finished="$(date -u '+%H:%M UTC')"

# The table: medians per mode, rate and program, and the ratio of program + X server to xterm's.
echo "Processor time, % of one core, medians ($started to $finished; windows of ${seconds} s;" \
    "load average $(awk -F'\t' 'NR == 1 || $9 < lo { lo = $9 } NR == 1 || $9 > hi { hi = $9 }
    END { printf "%s to %s", lo, hi }' "$results"))"
echo
echo "| stream | program | runs | program | X server | together | together / xterm's | together / A's | lines sent >5 ms late, % (worst ms) |"
echo "|---|---|---|---|---|---|---|---|---|"
label_order="${labels[*]}"
awk -F'\t' -v order="$label_order" '
function median(list,    n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
{
    key = $1 SUBSEP $2 SUBSEP $3
    if (!(key in runs)) { keys[++nk] = key }
    runs[key]++
    cpu[key] = cpu[key] " " $5; xs[key] = xs[key] " " $6; tot[key] = tot[key] " " ($5 + $6)
    late[key] = late[key] " " ($10 > 0 ? 100 * $7 / $10 : 0); if ($8 + 0 > worst[key] + 0) worst[key] = $8
    if (!(($1 SUBSEP $2) in seen)) { seen[$1 SUBSEP $2] = 1; streams[++ns] = $1 SUBSEP $2 }
}
END {
    nl = split(order, labels, " ")
    for (s = 1; s <= ns; s++) {
        split(streams[s], ms, SUBSEP)
        name = ms[1] == "idle" ? "idle" : ms[2] " B/s"
        xkey = streams[s] SUBSEP "xterm"
        xt = (xkey in runs) ? median(tot[xkey]) : ""
        akey = streams[s] SUBSEP labels[1]
        at = (akey in runs) ? median(tot[akey]) : ""
        for (i = 1; i <= nl; i++) {
            key = streams[s] SUBSEP labels[i]
            if (!(key in runs)) continue
            t = median(tot[key])
            ratio = (xt != "" && xt > 0) ? sprintf("%.2f", t / xt) : ""
            ratioA = (at != "" && at > 0) ? sprintf("%.2f", t / at) : ""
            lateText = ms[1] == "idle" ? "" : sprintf("%.1f (%s)", median(late[key]), worst[key])
            printf "| %s | %s | %d | %.2f | %.2f | %.2f | %s | %s | %s |\n", name, labels[i], runs[key],
                median(cpu[key]), median(xs[key]), t, ratio, ratioA, lateText
        }
    }
}' "$results"
echo
for l in "${labels[@]}"; do
    case "$l" in xterm | putty) ;; *) echo "$l = ${client_of[$l]}" ;; esac
done
((failed == 0)) || { echo "$failed run(s) failed; see the logs above" >&2; exit 1; }
