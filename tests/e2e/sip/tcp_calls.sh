#!/usr/bin/env bash
# SIP over TCP with sipp -t t1: three calls from sipp reach sipcall over one accepted connection,
# and one call from sipcall goes out over a connection the stack opens to sipp (the default
# out-dial proxy names TCP); then five MESSAGEs from sipp over TCP are read and answered. Every
# call and message succeeds and the capture holds no malformed SIP.
sipcall=${1:?sipcall}; port=${2:-25720}
scen=$(cd "$(dirname "$0")/scenarios" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
capture_start "$work/cap.pcap" "tcp portrange $port-$((port + 9))"
fail=0

# Accepted: sipp calls the stack's TCP port.
"$sipcall" --ip 127.0.0.1 --port "$port" --answer-delay 100 --calls 3 --time 25 > in.out 2>&1 &
scpid=$!
sleep 0.6
timeout 30 sipp -sn uac -t t1 -i 127.0.0.2 -p $((port + 2)) -r 5 -m 3 -timeout 20s \
    127.0.0.1:"$port" > sipp_uac.out 2>&1 < /dev/null || { echo "sipp uac over TCP failed"; fail=1; }
wait $scpid || { echo "sipcall answering over TCP failed"; fail=1; }
grep "calls completed" in.out

# Opened: the stack calls sipp over TCP and hangs up after 1 s.
sipp -sn uas -t t1 -i 127.0.0.2 -p $((port + 5)) -m 1 -timeout 20s > sipp_uas.out 2>&1 < /dev/null &
sppid=$!
sleep 0.5
timeout 30 "$sipcall" --ip 127.0.0.1 --port $((port + 1)) --call "sip:service@127.0.0.2:$((port + 5))" \
    --proxy "TCP 127.0.0.2:$((port + 5))" --hold 1000 --time 20 > out.out 2>&1 ||
    { echo "sipcall call over TCP failed"; fail=1; }
wait $sppid || { echo "sipp uas over TCP failed"; fail=1; }
grep -q "state 4 -> type 1 state 7" out.out || { echo "no BYE after connect"; fail=1; }
# Messages over an accepted connection, answered 200 and 202 over it.
"$sipcall" --ip 127.0.0.1 --port $((port + 7)) --im-recv 5 --time 20 > im.out 2>&1 &
scpid=$!
sleep 0.6
timeout 25 sipp -sf "$scen/im_uac.xml" -t t1 -i 127.0.0.2 -p $((port + 8)) -r 10 -m 5 -timeout 20s \
    127.0.0.1:$((port + 7)) > sipp_im.out 2>&1 < /dev/null || { echo "sipp MESSAGE over TCP failed"; fail=1; }
wait $scpid || { echo "sipcall --im-recv over TCP failed"; fail=1; }
tail -1 im.out
# Each direction used one TCP connection: one SYN towards the stack, one from it.
if [[ -n $capture_pid ]]; then
    capture_stop
    syn_in=$(tshark -r cap.pcap -Y "tcp.flags.syn==1 && tcp.flags.ack==0 && tcp.dstport==$port" 2>/dev/null | wc -l)
    syn_out=$(tshark -r cap.pcap -Y "tcp.flags.syn==1 && tcp.flags.ack==0 && tcp.dstport==$((port + 5))" 2>/dev/null | wc -l)
    dec="-d tcp.port==$port,sip -d tcp.port==$((port + 5)),sip -d tcp.port==$((port + 7)),sip"
    sip=$(tshark -r cap.pcap $dec -Y sip 2>/dev/null | wc -l)
    bad=$(tshark -r cap.pcap $dec -Y '_ws.malformed || _ws.expert.severity == error' 2>/dev/null | wc -l)
    echo "capture: connections in $syn_in, out $syn_out, $sip SIP packets, $bad malformed"
    [[ $syn_in -eq 1 && $syn_out -eq 1 && $bad -eq 0 && $sip -ge 20 ]] || fail=1
fi
[[ $fail -eq 0 ]] || { show in.out; show out.out; show im.out; tail -5 sipp_uas.out; }
exit $fail
