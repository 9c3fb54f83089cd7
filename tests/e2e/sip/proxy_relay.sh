#!/usr/bin/env bash
# Proxy work type: sipp uac (127.0.0.2) places 5 calls through the stack (127.0.0.1) to sipp uas
# (127.0.0.3); sip_proxy_relay hands every request and answer through the proxy exports. Both
# sipps succeed and the capture holds no malformed SIP.
relay=${1:?sip_proxy_relay}; port=${2:-25740}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
capture_start "$work/cap.pcap" "udp portrange $port-$((port + 9))"
fail=0
sipp -sn uas -i 127.0.0.3 -p $((port + 5)) -m 5 -timeout 25s > sipp_uas.out 2>&1 < /dev/null &
uas=$!
"$relay" --ip 127.0.0.1 --port "$port" --to "127.0.0.3:$((port + 5))" --byes 5 --time 25 > relay.out 2>&1 &
rl=$!
sleep 0.6
timeout 30 sipp -sn uac -i 127.0.0.2 -p $((port + 2)) -r 5 -m 5 -timeout 25s 127.0.0.1:"$port" \
    > sipp_uac.out 2>&1 < /dev/null || { echo "sipp uac failed"; fail=1; }
wait $uas || { echo "sipp uas failed"; fail=1; }
wait $rl || { echo "relay failed"; fail=1; }
tail -1 relay.out
check_capture 60 || fail=1
[[ $fail -eq 0 ]] || show relay.out
exit $fail
