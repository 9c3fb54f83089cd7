# Shared by the operators' e2e tests: a work folder removed at the end, the program's processes
# and peers stopped, and a copy of the example service started from a folder of its own.
# Sourced; the caller sets $bin (the folder of HbTelSipRun) and $top (the source tree).
set -u
lo_capture=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lo_capture.sh
work=$(mktemp -d /tmp/hbops_e2e_XXXXXX)
pids=()
fails=0
cleanup() {
    # A loopback capture still running (its pid in cap.pid) is stopped first.
    [[ -s $work/cap.pid ]] && "$lo_capture" stop "$(cat "$work/cap.pid")"
    for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null; done
    for p in "${pids[@]}"; do
        for _ in $(seq 100); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$p" 2>/dev/null
    done
    wait 2>/dev/null
    # HB_KEEP_WORK=1 keeps the folder of a failed run for a look at its logs.
    if [[ ${HB_KEEP_WORK:-} == 1 && $fails != 0 ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
need() {
    for t in "$@"; do command -v "$t" >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done
}
bad() { echo "FAIL: $*"; fails=1; }

# prompts DIR: the example's prompts in DIR, made once into CACHE (a folder of the build tree
# given as $prompt_cache) and copied from there afterwards.
# Tests running side by side may make it at the same time: each makes its own folder and renames
# it into place; the first rename wins, a later one uses its own copy.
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

# launch_copy DIR: starts the program in DIR (which holds its configuration, flows and prompts);
# its pid goes into pids and DIR/pid.
launch_copy() {
    local d=$1
    cp "$bin"/HbTelSipRun "$bin"/libHbrSipApi.so "$bin"/libHbrMediaApi.so "$bin"/libHbrMsrpApi.so "$d"/
    mkdir -p "$d/messages"
    (cd "$d" && exec ./HbTelSipRun > out.txt 2>&1) &
    pids+=($!)
    echo $! > "$d/pid"
}

# wait_copy DIR [LINES]: waits until LINES lines (1 by default) of the program in DIR take calls.
wait_copy() {
    local d=$1 lines=${2:-1}
    for _ in $(seq 300); do
        (($(cat "$d"/msg_log*.txt 2>/dev/null | grep -ac "sip_channel_take_calls(callid=[0-9]*, 1)") >= lines)) &&
            return 0
        kill -0 "$(cat "$d/pid")" 2>/dev/null || break
        sleep 0.1
    done
    echo "the program in $d did not take calls"; tail -n 20 "$d/out.txt" "$d"/RawLog.txt 2>/dev/null
    return 1
}

# line_output DIR LINE: what a line printed, in UTF-8.
line_output() { iconv -f gbk -t utf-8 "$1/_stdout$2.txt" 2>/dev/null; }
