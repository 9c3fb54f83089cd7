# Shared by the call tests: tool checks, a work folder, a loopback capture and its check.
# Sourced; the caller sets $sipcall.
set -u
need() {
    for t in "$@"; do command -v "$t" >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done
}
lo_capture=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/lo_capture.sh
work=$(mktemp -d)
capture_pid=
cleanup() {
    [[ -n $capture_pid ]] && "$lo_capture" stop "$capture_pid"
    for p in $(jobs -p); do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# start_capture FILTER: records loopback traffic into $work/cap.pcap once the capture is proven
# to record (see lo_capture.sh); without one, capture_pid stays empty and the wire checks skip.
start_capture() {
    command -v tshark >/dev/null || return 0
    local st=0
    capture_pid=$("$lo_capture" start "$work/cap.pcap" "$1") || st=$?
    case $st in
    0) ;;
    77) echo "no capture on lo: wire checks skipped"; capture_pid= ;;
    *) echo "FAIL: the loopback capture does not start"; capture_pid=; exit 1 ;;
    esac
}

# stop_capture: ends the capture; cap.pcap is complete afterwards.
stop_capture() {
    [[ -n $capture_pid ]] || return 0
    sleep 0.5
    "$lo_capture" stop "$capture_pid"
    capture_pid=
}

# check_capture MIN_SIP: stops the capture; fails on any malformed SIP packet or when fewer than
# MIN_SIP SIP packets were seen. Without a proven capture it neither fails nor passes anything.
check_capture() {
    [[ -n $capture_pid ]] || { echo "no capture: wire check skipped"; return 0; }
    stop_capture
    local sip bad
    sip=$(tshark -r "$work/cap.pcap" -Y sip 2>/dev/null | wc -l)
    bad=$(tshark -r "$work/cap.pcap" -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null | wc -l)
    echo "capture: $sip SIP packets, $bad malformed"
    [[ $bad -eq 0 && $sip -ge $1 ]]
}

# Prints the sipcall output and the tail of its SIP log.
show() {
    echo "---- sipcall"; tail -n "${2:-40}" "$1"
}

# wait_line FILE PATTERN: waits (at most 10 s) until FILE has a line matching PATTERN.
wait_line() {
    for _ in $(seq 100); do grep -q -- "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "timed out waiting for '$2' in $1"; return 1
}
