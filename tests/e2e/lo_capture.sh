#!/usr/bin/env bash
# Live capture on the loopback interface for the e2e tests, proven to record before any traffic.
#
#   lo_capture.sh start FILE FILTER   starts dumpcap writing FILE, prints its process id once a
#                                     probe datagram sent after the start has reached FILE.
#                                     Exit 77: no capture here (no dumpcap, no capture rights,
#                                     or dumpcap records nothing); the caller skips its wire
#                                     checks. With CI=true capture is required: exit 1 instead,
#                                     and the caller fails.
#   lo_capture.sh stop PID            sends a closing probe, waits until it is in FILE (so every
#                                     packet sent before the stop is recorded), then stops that
#                                     capture and waits until FILE is complete.
#
# The probe datagrams go to a free UDP port added to FILTER ("... or udp port N"); they carry the
# text "lo_capture probe" and no dissector takes them for SIP, RTP or MSRP. Outside CI a test that
# cannot get a proven capture skips its wire checks (exit 77); in CI (root) it fails (exit 1).
set -u

stop_capture() {
    local pid=$1 deadline=$((SECONDS + 10))
    kill -INT "$pid" 2>/dev/null || return 0
    while ((SECONDS < deadline)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    return 0
}

probe_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

send_probe() { printf 'lo_capture probe' 2>/dev/null >"/dev/udp/127.0.0.1/$1"; }

size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }

# Where "start" notes the probe port and file of a capture, for its "stop".
state_of() { echo "${TMPDIR:-/tmp}/lo_capture.$1"; }

# dumpcap drops what the kernel still holds for it when it is stopped: a last probe, sent after
# everything the test sent, has to reach the file first.
flush_capture() {
    local state port file size deadline
    state=$(state_of "$1")
    [[ -f $state ]] || return 0
    read -r port file <"$state"
    rm -f "$state"
    size=$(size_of "$file")
    deadline=$((SECONDS + 5))
    while ((SECONDS < deadline)); do
        send_probe "$port"
        sleep 0.1
        [[ $(size_of "$file") -gt $size ]] && return 0
    done
}

# No proven capture: a skip of the wire checks, except in CI where capture must work.
no_capture() {
    if [[ ${CI:-} == true ]]; then
        echo "FAIL: no capture on lo, required in CI: $*" >&2
        exit 1
    fi
    echo "no capture on lo: $*" >&2
    exit 77
}

case ${1:-} in
start)
    file=${2:?file}; filter=${3:?filter}
    command -v dumpcap >/dev/null || no_capture "dumpcap missing"
    port=$(probe_port)
    rm -f "$file"
    # setsid: the capture outlives this script and ends only by "stop" (or the caller's cleanup).
    setsid dumpcap -q -i lo -f "($filter) or (udp port $port)" -w "$file" >"$file.log" 2>&1 </dev/null &
    pid=$!
    disown "$pid"
    # The file header comes first (dumpcap may take seconds to start on a busy machine); then a
    # probe that makes the file grow proves that packets are recorded.
    deadline=$((SECONDS + 30))
    while ((SECONDS < deadline)); do
        if ! kill -0 "$pid" 2>/dev/null; then
            msg=$(head -c 300 "$file.log"); rm -f "$file.log"
            no_capture "dumpcap ended: $msg"
        fi
        [[ $(size_of "$file") -gt 0 ]] && break
        sleep 0.1
    done
    header=$(size_of "$file")
    deadline=$((SECONDS + 10))
    while ((SECONDS < deadline)); do
        send_probe "$port"
        sleep 0.1
        if [[ $(size_of "$file") -gt $header && $header -gt 0 ]]; then
            rm -f "$file.log"
            printf '%s %s\n' "$port" "$file" >"$(state_of "$pid")"
            echo "$pid"
            exit 0
        fi
    done
    stop_capture "$pid"
    rm -f "$file.log"
    no_capture "the capture stays silent: nothing recorded"
    ;;
stop)
    flush_capture "${2:?pid}"
    stop_capture "$2"
    ;;
*)
    echo "usage: lo_capture.sh start FILE FILTER | stop PID" >&2
    exit 2
    ;;
esac
