# Shared by the call tests: tool checks, a work folder, a loopback capture and its check.
# Sourced; the caller sets $sipcall.
set -u
need() {
    for t in "$@"; do command -v "$t" >/dev/null || { echo "SKIP: $t missing"; exit 77; }; done
}
work=$(mktemp -d)
capture_pid=
cleanup() {
    [[ -n $capture_pid ]] && kill "$capture_pid" 2>/dev/null
    for p in $(jobs -p); do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# start_capture FILTER: records loopback traffic into $work/cap.pcap (when tshark can capture).
start_capture() {
    command -v tshark >/dev/null || return 0
    tshark -i lo -f "$1" -w "$work/cap.pcap" -q >/dev/null 2>&1 &
    capture_pid=$!
    # tshark starts slowly on a busy machine: wait for its file, then a little longer.
    for _ in $(seq 300); do [[ -s $work/cap.pcap ]] && break; sleep 0.1; done
    sleep 1
}

# check_capture MIN_SIP: stops the capture; fails on any malformed SIP packet or when fewer than
# MIN_SIP SIP packets were seen.
check_capture() {
    [[ -n $capture_pid ]] || { echo "no capture (tshark missing)"; return 0; }
    sleep 0.5
    kill "$capture_pid" 2>/dev/null; wait "$capture_pid" 2>/dev/null; capture_pid=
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
