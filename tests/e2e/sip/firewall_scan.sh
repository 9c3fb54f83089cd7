#!/usr/bin/env bash
# With the application firewall on, sipvicious's scanner (from 127.0.0.2) is black-listed at its
# first message and ignored from then on, while a call from 127.0.0.3 whose SDP puts itself on
# hold (c=IN IP4 0.0.0.0) is answered.
sipcall=${1:?sipcall}; port=${2:-25560}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need svmap sipp
"$sipcall" --ip 127.0.0.1 --port "$port" --answer-delay 100 --calls 1 --time 40 --firewall \
    > sipcall.out 2>&1 &
scpid=$!
sleep 0.6
timeout 20 svmap -b 127.0.0.2 -p "$port" 127.0.0.1 > scan1.out 2>&1
timeout 20 svmap -b 127.0.0.2 -p "$port" 127.0.0.1 > scan2.out 2>&1
# Messages that reached the dispatcher so far (the transport drops a listed sender's datagrams
# before they get there; OPTIONS texts themselves stay out of the log).
handled=$(cat log/HbrSipLog*.txt 2>/dev/null | grep -c "ProcRecvRawMsg():step 0")
timeout 20 sipp -sn uac -i 127.0.0.3 -p $((port + 5)) -mi 0.0.0.0 -m 1 -timeout 15s \
    127.0.0.1:"$port" > sipp.out 2>&1 < /dev/null
sipp_rc=$?
wait $scpid
log=$(ls log/HbrSipLog*.txt 2>/dev/null | head -1)
fail=0
echo "---- scans"; cat scan1.out scan2.out
grep -q "127.0.0.1:$port" scan1.out scan2.out && { echo "the scanner found the stack"; fail=1; }
[[ -n $log ]] || { echo "no SIP log"; exit 1; }
listed=$(grep -c "Add to BlackList.*127.0.0.2" "$log")
echo "listed $listed time(s); scanner messages that reached the dispatcher: $handled"
[[ $listed -eq 1 && $handled -eq 1 ]] || { echo "scanner not listed once and then ignored"; fail=1; }
grep -q "Add to BlackList.*127.0.0.3" "$log" && { echo "the held call was listed"; fail=1; }
[[ $sipp_rc -eq 0 ]] || { echo "held call failed (sipp exit $sipp_rc)"; fail=1; }
grep -q "calls completed 1, failed 0" sipcall.out || fail=1
exit $fail
