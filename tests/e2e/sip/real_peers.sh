#!/usr/bin/env bash
# Real peers against the stack's transport, parser, builders, SDP answer and digest check:
# sipsak (OPTIONS), sipp (calls with SDP), baresip (REGISTER with digest). tshark captures the
# exchange on loopback and must find no malformed packet. 77 = skipped (a tool is missing).
set -u
ua=${1:?sip_loop_ua}
source "$(dirname "$0")/../harness/harness.sh"
need sipsak sipp baresip tshark python3
port=$(free_udp_port)
fail=0

capture_start "$work/live.pcap" "udp port $port"
"$ua" "$port" 18 alice secret > "$work/ua.out" &
upid=$!
sleep 0.5

timeout 5 sipsak -s "sip:probe@127.0.0.1:$port" -l 0 > "$work/sipsak.out" 2>&1
[[ $? -eq 0 ]] || { echo "sipsak: no 200 for OPTIONS"; cat "$work/sipsak.out"; fail=1; }

timeout 15 sipp -sn uac -i 127.0.0.3 -p 0 "127.0.0.1:$port" -m 2 -s bob -timeout 12 \
    -nostdin > "$work/sipp.out" 2>&1
[[ $? -eq 0 ]] || { echo "sipp: calls failed"; tail -20 "$work/sipp.out"; fail=1; }

mkdir -p "$work/baresip"
cat > "$work/baresip/config" <<CFG
sip_listen 127.0.0.2:0
module_path /usr/lib/baresip/modules
module g711.so
module_app account.so
CFG
echo "<sip:alice@127.0.0.1:$port;transport=udp>;auth_pass=secret;regint=60" > "$work/baresip/accounts"
timeout 8 baresip -f "$work/baresip" -t 4 < /dev/null > "$work/baresip.out" 2>&1

wait $upid
cat "$work/ua.out"
grep -q 'options=[1-9]' "$work/ua.out" || { echo "no OPTIONS seen"; fail=1; }
grep -q 'answered=[2-9]' "$work/ua.out" || { echo "sipp calls not answered"; fail=1; }
grep -q 'byes=[2-9]' "$work/ua.out" || { echo "sipp BYEs missing"; fail=1; }
grep -q 'digest_ok=[1-9]' "$work/ua.out" || { echo "baresip digest not accepted"; fail=1; }
grep -q 'digest_bad=0' "$work/ua.out" || { echo "a digest was wrong"; fail=1; }
grep -q 'invalid=0' "$work/ua.out" || { echo "a peer message did not parse"; fail=1; }

if [[ -n $capture_pid ]]; then
    sleep 1
    capture_stop
    n=$(tshark -r "$work/live.pcap" -d udp.port==$port,sip 2>/dev/null | grep -c SIP)
    bad=$(tshark -r "$work/live.pcap" -d udp.port==$port,sip -Y _ws.malformed 2>/dev/null | wc -l)
    echo "captured SIP packets: $n, malformed: $bad"
    [[ $n -ge 10 && $bad -eq 0 ]] || fail=1
fi
exit $fail
