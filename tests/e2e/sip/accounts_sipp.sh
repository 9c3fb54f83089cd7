#!/usr/bin/env bash
# A call by account challenged with 407 by a sipp user agent server (scenarios/auth_407.xml):
# the INVITE is sent again with the credentials sipp expects (computed here); the call connects
# and ends.
sipcall=${1:?sipcall}; port=${2:-26220}
scenarios=$(cd "$(dirname "$0")/scenarios" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp python3
fail=0
uport=$((port + 1))
expected=$(python3 -c "
import hashlib
h = lambda s: hashlib.md5(s.encode()).hexdigest()
print(h(h('300:sipp:pw300') + ':4a1f9c2e7b:' + h('INVITE:sip:service@127.0.0.2:$uport')))")
sed "s/EXPECTED_RESPONSE/$expected/" "$scenarios/auth_407.xml" > auth_407.xml
capture_start "$work/cap.pcap" "udp port $port or udp port $uport"
sipp -sf auth_407.xml -i 127.0.0.2 -p "$uport" -m 1 -timeout 20s \
    > sipp.out 2>&1 < /dev/null &
sipp_pid=$!
sleep 0.5
timeout 30 "$sipcall" --ip 127.0.0.1 --port "$port" --hold 500 --time 20 \
    --account "sip:300@127.0.0.2,sip:127.0.0.2,300,pw300,sip:127.0.0.2:$uport" \
    --call-by-account "sip:service@127.0.0.2:$uport" > sipcall.out 2>&1
rc=$?
wait $sipp_pid; sipp_rc=$?
cat sipcall.out
[[ $rc -eq 0 ]] || { echo "sipcall exit $rc"; fail=1; }
[[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc"; tail -n 30 sipp.out; fail=1; }
check_capture 8 || fail=1
exit $fail
