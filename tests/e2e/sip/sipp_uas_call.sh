#!/usr/bin/env bash
# sipcall calls sipp -sn uas, holds the call and hangs up: states 1, 2, 4 then 7, then idle 5 s
# after sip_call_end.
sipcall=${1:?sipcall}; port=${2:-25160}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
capture_start "$work/cap.pcap" "udp port $port or udp port $((port + 1))"
sipp -sn uas -i 127.0.0.2 -p $((port + 1)) -m 1 -timeout 30s > sipp.out 2>&1 < /dev/null &
sipp_pid=$!
sleep 0.5
timeout 40 "$sipcall" --ip 127.0.0.1 --port "$port" --call "sip:service@127.0.0.2:$((port + 1))" \
    --hold 1000 --time 30 > sipcall.out 2>&1
rc=$?
wait $sipp_pid; sipp_rc=$?
cat sipcall.out
fail=0
[[ $rc -eq 0 ]] || { echo "sipcall exit $rc"; fail=1; }
[[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc"; fail=1; }
grep -q "state 1 -> type 1 state 2\|state 1 -> type 1 state 4" sipcall.out || fail=1
grep -q "state 4 -> type 1 state 7" sipcall.out || { echo "no 4 -> 7"; fail=1; }
grep -q "ch 1: idle" sipcall.out || { echo "channel not idle"; fail=1; }
check_capture 6 || fail=1
exit $fail
