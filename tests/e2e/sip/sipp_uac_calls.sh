#!/usr/bin/env bash
# sipp places 500 calls at 50 calls/s against sipcall (stack on 127.0.0.1, sipp on 127.0.0.2):
# every call succeeds on both sides and the capture holds no malformed SIP.
sipcall=${1:?sipcall}; port=${2:-25060}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
capture_start "$work/cap.pcap" "udp port $port"
"$sipcall" --ip 127.0.0.1 --port "$port" --answer-delay 100 --calls 500 --time 80 > sipcall.out 2>&1 &
scpid=$!
sleep 0.6
timeout 70 sipp -sn uac -i 127.0.0.2 -p $((port + 5)) -r 50 -m 500 -l 600 -timeout 60s \
    -trace_stat -stf stat.csv 127.0.0.1:"$port" > sipp.out 2>&1 < /dev/null
sipp_rc=$?
wait $scpid; sc_rc=$?
fail=0
tail -1 stat.csv | awk -F';' '{print "sipp: successful " $16 ", failed " $18}'
[[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc"; fail=1; }
grep -q "calls completed 500, failed 0" sipcall.out || { echo "sipcall did not see 500 calls"; fail=1; }
[[ $sc_rc -eq 0 ]] || { echo "sipcall exit $sc_rc"; fail=1; }
check_capture 3000 || fail=1
tail -1 sipcall.out
[[ $fail -eq 0 ]] || show sipcall.out
exit $fail
