#!/usr/bin/env bash
# Calls per second and OPTIONS answered per second of the SIP library, measured side by side in
# one run on loopback:
#   calls:   sipp uac -> sipp uas          versus  sipp uac -> sipcall (the library)
#   OPTIONS: sipp OPTIONS -> kamailio      versus  sipp OPTIONS -> sipcall (the library)
# usage: sip_bench.sh SIPCALL [CALLS] [OPTIONS]
set -u
sipcall=${1:?sipcall}; calls=${2:-1000}; options=${3:-20000}
for t in sipp kamailio; do command -v $t >/dev/null || { echo "$t missing"; exit 77; }; done
work=$(mktemp -d)
cleanup() { for p in $(jobs -p); do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"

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

cat > kamailio.cfg <<'CFG'
#!KAMAILIO
listen=udp:127.0.0.3:26300
children=4
mpath="/usr/lib/x86_64-linux-gnu/kamailio/modules/"
loadmodule "sl.so"
request_route {
    if (method == "OPTIONS") { sl_send_reply("200", "OK"); exit; }
    sl_send_reply("404", "Not here");
}
CFG

# run_sipp NAME ARGS...: rate in completed calls per second (successful / elapsed seconds).
run_sipp() {
    local name=$1; shift
    local t0 t1
    t0=$(date +%s.%N)
    timeout 120 sipp "$@" -trace_stat -stf "$name.csv" > "$name.out" 2>&1 < /dev/null
    t1=$(date +%s.%N)
    local ok
    ok=$(tail -1 "$name.csv" | awk -F';' '{print $16}')
    local failed
    failed=$(tail -1 "$name.csv" | awk -F';' '{print $18}')
    python3 -c "print('%-34s %7d ok %5d failed %9.1f /s' % ('$name', $ok, $failed, $ok / ($t1 - $t0)))"
    python3 -c "print($ok / ($t1 - $t0))" > "$name.rate"
}

sipp -sn uas -i 127.0.0.3 -p 26200 > uas.out 2>&1 < /dev/null &
"$sipcall" --ip 127.0.0.1 --port 26100 --answer-delay 0 --time 600 > sipcall.out 2>&1 &
kamailio -f kamailio.cfg -DD -E > kamailio.out 2>&1 &
sleep 1.5

echo "calls: $calls at up to 1000/s, OPTIONS: $options at up to 10000/s"
run_sipp calls_sipp_uas -sn uac -i 127.0.0.2 -p 26210 -r 1000 -l 1000 -m "$calls" 127.0.0.3:26200
run_sipp calls_library -sn uac -i 127.0.0.2 -p 26110 -r 1000 -l 1000 -m "$calls" 127.0.0.1:26100
run_sipp options_kamailio -sf options.xml -i 127.0.0.2 -p 26310 -r 10000 -l 2000 -timeout 60s -m "$options" 127.0.0.3:26300
run_sipp options_library -sf options.xml -i 127.0.0.2 -p 26120 -r 10000 -l 2000 -timeout 60s -m "$options" 127.0.0.1:26100
python3 - <<'PY'
r = {n: float(open(n + ".rate").read()) for n in
     ("calls_sipp_uas", "calls_library", "options_kamailio", "options_library")}
print("ratio calls   library / sipp uas:  %.2f" % (r["calls_library"] / r["calls_sipp_uas"]))
print("ratio OPTIONS library / kamailio:  %.2f" % (r["options_library"] / r["options_kamailio"]))
PY
