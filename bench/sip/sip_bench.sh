#!/usr/bin/env bash
# Sustained call rates and OPTIONS answered per second of the SIP library, measured side by side
# in one run on loopback, each on ports found free at start:
#   calls:   sipp uac -> sipp uas   versus   sipp uac -> sipcall (the library), for each rate of a
#            ramp (RATES, STEP_SECONDS each), reporting completed calls per second
#   OPTIONS: sipp OPTIONS -> kamailio   versus   sipp OPTIONS -> sipcall
# An ended call keeps its channel for the 5 s end phase, so 1024 channels bound the library at
# about 1024 / 5 = 205 calls per second: the expected ceiling, printed beside the table.
# usage: sip_bench.sh SIPCALL        (RATES="100 200 500 1000", STEP_SECONDS=20, OPTIONS=20000)
set -u
sipcall=${1:?sipcall}
rates=${RATES:-100 200 500 1000}
step=${STEP_SECONDS:-20}
options=${OPTIONS:-20000}
channels=1024
end_phase_s=5
for t in sipp kamailio ss python3; do command -v $t >/dev/null || { echo "$t missing"; exit 77; }; done
work=$(mktemp -d)
cleanup() { for p in $(jobs -p); do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

# free_ports N: N ports that are free for both UDP and TCP right now (the library opens both).
free_ports() {
    python3 - "$1" <<'PY'
import socket, sys
found = []
while len(found) < int(sys.argv[1]):
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    u.bind(("0.0.0.0", 0))
    port = u.getsockname()[1]
    t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        t.bind(("0.0.0.0", port))
        if port not in found:
            found.append(port)
    except OSError:
        pass
    t.close()
    u.close()
print(" ".join(map(str, found)))
PY
}

# wait_udp PORT PID WHAT: until a UDP socket is bound to PORT (at most 10 s), or PID died.
wait_udp() {
    local port=$1 pid=$2 what=$3 i
    for ((i = 0; i < 200; i++)); do
        ss -Hlun "sport = :$port" | grep -q . && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$what did not start on UDP port $port"; cat "$what.out" 2>/dev/null | tail -5
    exit 1
}

read -r p_lib p_uas p_kam p_uac1 p_uac2 p_opt1 p_opt2 <<<"$(free_ports 7)"

cat > options.xml <<'XML'
<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options">
  <send retrans="500"><![CDATA[
OPTIONS sip:ping@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:bench@[local_ip]:[local_port]>;tag=[call_number]
To: <sip:ping@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0
]]></send>
  <recv response="200"/>
</scenario>
XML

cat > kamailio.cfg <<CFG
#!KAMAILIO
listen=udp:127.0.0.3:$p_kam
children=4
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "sl.so"
request_route {
    if (method == "OPTIONS") { sl_send_reply("200", "OK"); exit; }
    sl_send_reply("404", "Not here");
}
CFG

# run_sipp NAME ARGS...: prints "ok failed seconds" of one sipp run (bounded by timeout).
run_sipp() {
    local name=$1; shift
    local t0 t1
    t0=$(date +%s.%N)
    timeout $((step + 120)) sipp "$@" -trace_stat -stf "$name.csv" > "$name.out" 2>&1 < /dev/null
    t1=$(date +%s.%N)
    local last
    last=$(tail -1 "$name.csv" 2>/dev/null)
    echo "$(awk -F';' '{print $16 + 0, $18 + 0}' <<<"${last:-}") $(python3 -c "print($t1 - $t0)")"
}

# Both answerers run for the whole ramp (ended with this script; sipcall's own bound is an hour);
# sipcall answers at once and lets the peer hang up.
sipp -sn uas -i 127.0.0.3 -p "$p_uas" > uas.out 2>&1 < /dev/null &
wait_udp "$p_uas" $! uas
"$sipcall" --ip 127.0.0.1 --port "$p_lib" --answer-delay 0 --time 3600 > sipcall.out 2>&1 &
lib_pid=$!
wait_udp "$p_lib" $lib_pid sipcall
for ((i = 0; i < 200; i++)); do grep -q -- '-> 0' sipcall.out && break; sleep 0.05; done
grep -q -- '-> 0' sipcall.out || { echo "sipcall did not start"; cat sipcall.out; exit 1; }

echo "calls: ramp over $rates calls/s, $step s each (sipp uac, default call scenario)"
printf '%8s | %-26s | %-26s | %s\n' "rate" "sipp uas: calls/s (ok/fail)" "library: calls/s (ok/fail)" "library/uas"
for rate in $rates; do
    n=$((rate * step))
    read -r ok_u fail_u secs_u <<<"$(run_sipp "uas_$rate" -sn uac -i 127.0.0.2 -p "$p_uac1" \
        -r "$rate" -l $((rate * 10)) -m "$n" -timeout "$((step + 60))s" 127.0.0.3:"$p_uas")"
    read -r ok_l fail_l secs_l <<<"$(run_sipp "lib_$rate" -sn uac -i 127.0.0.2 -p "$p_uac2" \
        -r "$rate" -l $((rate * 10)) -m "$n" -timeout "$((step + 60))s" 127.0.0.1:"$p_lib")"
    python3 -c "
u = $ok_u / $secs_u; l = $ok_l / $secs_l
print('%8d | %10.1f (%6d/%5d) | %10.1f (%6d/%5d) | %.2f' % ($rate, u, $ok_u, $fail_u, l, $ok_l, $fail_l, l / u if u else 0))"
    # Channels of the step's last calls are held for the end phase; the next step starts on a
    # drained pool.
    sleep $((end_phase_s + 1))
done
python3 -c "print('expected library ceiling: %d channels / %d s end phase = %.1f calls/s' % ($channels, $end_phase_s, $channels / $end_phase_s))"

kill -0 $lib_pid 2>/dev/null || { echo "sipcall ended during the ramp"; tail -5 sipcall.out; exit 1; }
kamailio -f kamailio.cfg -DD -E > kamailio.out 2>&1 &
wait_udp "$p_kam" $! kamailio
echo "OPTIONS: $options at up to 10000/s"
read -r ok_k fail_k secs_k <<<"$(run_sipp options_kamailio -sf options.xml -i 127.0.0.2 -p "$p_opt1" \
    -r 10000 -l 2000 -timeout 60s -m "$options" 127.0.0.3:"$p_kam")"
read -r ok_o fail_o secs_o <<<"$(run_sipp options_library -sf options.xml -i 127.0.0.2 -p "$p_opt2" \
    -r 10000 -l 2000 -timeout 60s -m "$options" 127.0.0.1:"$p_lib")"
python3 -c "
k = $ok_k / $secs_k; o = $ok_o / $secs_o
print('kamailio %9.1f /s (%d ok, %d failed)' % (k, $ok_k, $fail_k))
print('library  %9.1f /s (%d ok, %d failed)' % (o, $ok_o, $fail_o))
print('ratio OPTIONS library / kamailio: %.2f' % (o / k if k else 0))"
