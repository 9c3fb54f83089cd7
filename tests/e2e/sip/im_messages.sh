#!/usr/bin/env bash
# MESSAGE both ways between sipcall (stack on 127.0.0.1) and real peers: sipsak and a burst of 20
# from sipp are received, queued and answered (200 through sip_im_read, 202 through a held
# handle); 20 sent at once to sipp are all answered 200 through the queue.
sipcall=${1:?sipcall}; port=${2:-25700}
scen=$(cd "$(dirname "$0")/scenarios" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp sipsak
capture_start "$work/cap.pcap" "udp portrange $port-$((port + 9))"
fail=0

# In: one from sipsak, then 20 from sipp at 100/s.
"$sipcall" --ip 127.0.0.1 --port "$port" --im-recv 21 --time 30 > in.out 2>&1 &
scpid=$!
sleep 0.6
printf 'MESSAGE sip:svc@127.0.0.1:%d SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:%d;branch=z9hG4bK-sak1;rport\r\nFrom: <sip:sak@127.0.0.2>;tag=s1\r\nTo: <sip:svc@127.0.0.1>\r\nCall-ID: sak-1@127.0.0.2\r\nCSeq: 1 MESSAGE\r\nMax-Forwards: 70\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\nhello there' \
    "$port" "$((port + 2))" > msg.sip
timeout 10 sipsak -f msg.sip -s "sip:svc@127.0.0.1:$port" -l $((port + 2)) -H 127.0.0.2 > sipsak.out 2>&1
[[ $? -eq 0 ]] || { echo "sipsak got no final answer"; cat sipsak.out; fail=1; }
timeout 30 sipp -sf "$scen/im_uac.xml" -i 127.0.0.2 -p $((port + 3)) -r 100 -m 20 -timeout 20s \
    127.0.0.1:"$port" > sipp_uac.out 2>&1 < /dev/null
[[ $? -eq 0 ]] || { echo "sipp uac: not every MESSAGE answered"; fail=1; }
wait $scpid || { echo "sipcall --im-recv failed"; fail=1; }
grep -q "body 'hello there'" in.out || { echo "sipsak's body not read"; fail=1; }
[[ $(grep -c "body 'hello [0-9]" in.out) -eq 20 ]] || { echo "not 20 bodies from sipp"; fail=1; }
tail -1 in.out

# Out: 20 at once to sipp as UAS.
sipp -sf "$scen/im_uas.xml" -i 127.0.0.2 -p $((port + 5)) -m 20 -timeout 20s > sipp_uas.out 2>&1 < /dev/null &
sppid=$!
sleep 0.5
timeout 30 "$sipcall" --ip 127.0.0.1 --port $((port + 1)) --im-send "sip:service@127.0.0.2:$((port + 5))" \
    --im-count 20 --time 15 > out.out 2>&1 || { echo "sipcall --im-send failed"; fail=1; }
wait $sppid || { echo "sipp uas exit"; fail=1; }
grep "im answers" out.out
check_capture 82 || fail=1
[[ $fail -eq 0 ]] || { show in.out; show out.out; }
exit $fail
