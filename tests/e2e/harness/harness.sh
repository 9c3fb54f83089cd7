# The shell front of the e2e harness (the python package beside this file), sourced by the e2e
# shell scripts. It gives:
#   $work                      a temporary folder, removed at exit (kept with KEEP_WORK=1 or
#                              HB_KEEP_WORK=1)
#   pids+=(PID)                processes stopped at exit (SIGTERM, SIGKILL after 10 s), as are
#                              the script's background jobs
#   need TOOL...               a skip ("SKIP: TOOL not installed", exit 77) unless each is on PATH
#   skip REASON / bad WHAT     a skip at once / a failure noted ("FAIL: WHAT"; fails=1)
#   capture_start FILE FILTER  a proven loopback capture (harness.capture_cli): its id in
#                              capture_pid. It cannot start: with CI=true the test fails at once;
#                              elsewhere capture_pid stays empty, the test runs its other checks
#                              and then exits 77 with the listed reason (never a pass without
#                              its wire checks)
#   capture_stop [ID]          ends a capture (the last one by default); its file is complete
#   check_capture MIN_SIP      ends the capture of $work/cap.pcap; no malformed packet and at
#                              least MIN_SIP SIP packets
#   wait_line FILE PATTERN     waits (10 s) for a line of FILE matching PATTERN; says what it
#                              waited for when it gives up
#   copy_program DIR / launch_copy DIR / wait_copy DIR [LINES] / line_output DIR LINE / prompts DIR
#                              the program started from a folder of its own and waited for
#   hb_py ARGS...              python3 with the harness importable
set -u
HB_E2E_DIR=${HB_E2E_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export HB_E2E_DIR PYTHONPATH=$HB_E2E_DIR${PYTHONPATH:+:$PYTHONPATH} PYTHONDONTWRITEBYTECODE=1
work=$(mktemp -d "${TMPDIR:-/tmp}/${hb_work_prefix:-hb_e2e}.XXXXXX")
pids=()
fails=0
capture_pid=
hb_captures=()
hb_no_capture=

hb_py() { python3 "$@"; }

hb_cleanup() {
    local rc=$? p
    set +e  # a script under set -e: every step of the cleanup runs
    for p in "${hb_captures[@]}"; do python3 -m harness.capture_cli stop "$p"; done
    hb_captures=()
    local all=("${pids[@]}" $(jobs -p))
    for p in "${all[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${all[@]}"; do
        for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null
    done
    wait 2>/dev/null
    if [[ ${KEEP_WORK:-0} != 0 || ${HB_KEEP_WORK:-0} != 0 ]]; then echo "kept $work"; else rm -rf "$work"; fi
    # A test whose wire checks could not run does not pass.
    if ((rc == 0)) && [[ -n $hb_no_capture ]]; then
        echo "SKIP: no loopback capture here: $hb_no_capture"
        exit 77
    fi
    exit "$rc"
}
trap hb_cleanup EXIT

need() {
    local t
    for t in "$@"; do command -v "$t" >/dev/null || skip "$t not installed"; done
}
skip() { echo "SKIP: $*"; exit 77; }
bad() { echo "FAIL: $*"; fails=1; }

capture_start() {
    local st=0 err
    err=$(mktemp)
    capture_pid=$(python3 -m harness.capture_cli start "$1" "$2" 2>"$err") || st=$?
    case $st in
    0) hb_captures+=("$capture_pid") ;;
    77) capture_pid=; hb_no_capture=$(sed 's/^no loopback capture here: //' "$err" | head -c 300)
        echo "no loopback capture here: $hb_no_capture: wire checks left out" ;;
    *) capture_pid=; echo "FAIL: the loopback capture starts: $(head -c 300 "$err")"; rm -f "$err"; exit 1 ;;
    esac
    rm -f "$err"
}

capture_stop() {
    local id=${1:-$capture_pid} p keep=()
    [[ -n $id ]] || return 0
    python3 -m harness.capture_cli stop "$id"
    for p in "${hb_captures[@]}"; do [[ $p == "$id" ]] || keep+=("$p"); done
    hb_captures=("${keep[@]}")
    [[ $id != "$capture_pid" ]] || capture_pid=
}

check_capture() {
    [[ -n $capture_pid ]] || return 0
    sleep 0.5
    capture_stop
    python3 -m harness.capture_cli check "$work/cap.pcap" "$1"
}

wait_line() {
    for _ in $(seq 100); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "waited 10 s for '$2' in $1"; return 1
}

# prompts DIR: the example's prompts in DIR, made once into $prompt_cache (a folder of the build
# tree) and copied from there afterwards. Tests running side by side may make it at the same
# time: each makes its own folder and renames it into place; the first rename wins, a later one
# uses its own copy. Needs $top (the source tree).
prompts() {
    if [[ ! -f $prompt_cache/welcome.wav ]]; then
        local made
        made=$(mktemp -d "$prompt_cache.new.XXXXXX")
        bash "$top/tools/make-prompts.sh" "$made" > /dev/null || { rm -rf "$made"; return 1; }
        if ! mv -T "$made" "$prompt_cache" 2>/dev/null; then
            cp -r "$made" "$1"
            rm -rf "$made"
            return 0
        fi
    fi
    cp -r "$prompt_cache" "$1"
}

# copy_program DIR: the program of $bin (the build's folder of HbTelSipRun) and its libraries.
copy_program() { cp "$bin"/HbTelSipRun "$bin"/libHbrSipApi.so "$bin"/libHbrMediaApi.so "$bin"/libHbrMsrpApi.so "$1"/; }

# launch_copy DIR: starts the program of $bin in DIR (which holds its configuration, flows and
# prompts); its pid goes into pids and DIR/pid.
launch_copy() {
    local d=$1
    copy_program "$d"
    mkdir -p "$d/messages"
    (cd "$d" && exec ./HbTelSipRun > out.txt 2>&1) &
    pids+=($!)
    echo $! > "$d/pid"
}

# wait_copy DIR [LINES]: waits (30 s) until LINES lines (1 by default) of the program in DIR
# take calls; otherwise says so, with the program's output.
wait_copy() {
    local d=$1 lines=${2:-1}
    for _ in $(seq 300); do
        (($(cat "$d"/msg_log*.txt 2>/dev/null | grep -ac "sip_channel_take_calls(callid=[0-9]*, 1)") >= lines)) &&
            return 0
        kill -0 "$(cat "$d/pid")" 2>/dev/null || break
        sleep 0.1
    done
    echo "the program in $d did not take calls on $lines lines"; tail -n 20 "$d/out.txt" "$d"/RawLog.txt 2>/dev/null
    return 1
}

# line_output DIR LINE: what a line printed, in UTF-8.
line_output() { iconv -f gbk -t utf-8 "$1/_stdout$2.txt" 2>/dev/null; }

# show FILE [N]: the last N (40) lines of a peer's output, under its name.
show() { echo "---- $1"; tail -n "${2:-40}" "$1"; }

# free_udp_port [IP] / free_tcp_port [IP]: a port the kernel gives for port 0 on IP (127.0.0.1).
free_udp_port() { python3 -c 'import sys, harness; print(harness.free_udp_port(sys.argv[1]))' "${1:-127.0.0.1}"; }
free_tcp_port() { python3 -c 'import sys, harness; print(harness.free_tcp_port(sys.argv[1]))' "${1:-127.0.0.1}"; }
