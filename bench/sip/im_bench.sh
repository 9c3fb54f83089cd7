#!/usr/bin/env bash
# MESSAGE round trips per second on loopback, side by side in one run:
#   reference: sipp (MESSAGE, one per call) -> kamailio relaying statelessly -> sipp answering 200
#   library:   sipp (the same scenario)     -> sipcall --im-recv (queue, read and answer)
#   library out: sipcall --im-send, COUNT at once -> sipp answering 200 (answers through the queue)
# usage: im_bench.sh SIPCALL       (COUNT=20000, RATE=5000)
set -u
sipcall=${1:?sipcall}
count=${COUNT:-20000}
rate=${RATE:-5000}
scen=$(cd "$(dirname "$0")/../../tests/e2e/sip/scenarios" && pwd)
for t in sipp kamailio python3; do command -v $t >/dev/null || { echo "$t missing"; exit 77; }; done
work=$(mktemp -d)
cleanup() { for p in $(jobs -p); do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
read -r p_lib p_kam p_uas p_uac1 p_uac2 p_out p_uas2 <<<"$(python3 -c '
import socket
s = []
for _ in range(7):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); u.bind(("0.0.0.0", 0)); s.append(u)
print(" ".join(str(u.getsockname()[1]) for u in s))')"

# run_sipp NAME ARGS...: "ok failed seconds" of one bounded sipp run.
run_sipp() {
    local name=$1; shift
    local t0 t1 last
    t0=$(date +%s.%N)
    timeout 300 sipp "$@" -trace_stat -stf "$name.csv" > "$name.out" 2>&1 < /dev/null
    t1=$(date +%s.%N)
    last=$(tail -1 "$name.csv" 2>/dev/null)
    echo "$(awk -F';' '{print $16 + 0, $18 + 0}' <<<"${last:-}") $(python3 -c "print($t1 - $t0)")"
}

cat > kamailio.cfg <<CFG
#!KAMAILIO
listen=udp:127.0.0.3:$p_kam
children=4
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
request_route {
    forward("127.0.0.4", $p_uas);
    exit;
}
CFG
sipp -sf "$scen/im_uas.xml" -i 127.0.0.4 -p "$p_uas" > uas.out 2>&1 < /dev/null &
kamailio -f kamailio.cfg -DD -E > kamailio.out 2>&1 &
"$sipcall" --ip 127.0.0.1 --port "$p_lib" --im-recv "$count" --time 300 > lib.out 2>&1 &
sleep 2

echo "MESSAGE: $count, offered at $rate/s"
read -r ok_k fail_k secs_k <<<"$(run_sipp kamailio -sf "$scen/im_uac.xml" -i 127.0.0.2 -p "$p_uac1" \
    -r "$rate" -l 2000 -m "$count" -timeout 120s 127.0.0.3:"$p_kam")"
read -r ok_l fail_l secs_l <<<"$(run_sipp library -sf "$scen/im_uac.xml" -i 127.0.0.2 -p "$p_uac2" \
    -r "$rate" -l 2000 -m "$count" -timeout 120s 127.0.0.1:"$p_lib")"

sipp -sf "$scen/im_uas.xml" -i 127.0.0.4 -p "$p_uas2" -m "$count" > uas2.out 2>&1 < /dev/null &
sleep 0.5
t0=$(date +%s.%N)
timeout 300 "$sipcall" --ip 127.0.0.1 --port "$p_out" --im-send "sip:b@127.0.0.4:$p_uas2" \
    --im-count "$count" --time 120 > out.out 2>&1
t1=$(date +%s.%N)
ok_o=$(awk '/im answers/ {print $5}' out.out)
python3 -c "
k = $ok_k / $secs_k; l = $ok_l / $secs_l; o = ${ok_o:-0} / ($t1 - $t0)
print('kamailio relay to sipp %9.1f /s (%d ok, %d failed)' % (k, $ok_k, $fail_k))
print('library in             %9.1f /s (%d ok, %d failed)' % (l, $ok_l, $fail_l))
print('library out            %9.1f /s (%d answered 2xx)' % (o, ${ok_o:-0}))
print('ratio library in / kamailio relay: %.2f' % (l / k if k else 0))"
