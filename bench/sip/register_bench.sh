#!/usr/bin/env bash
# REGISTERs with digest authentication handled per second, side by side in one run on loopback:
# sipp (register.xml: REGISTER, 401, REGISTER with credentials, 200; COUNT registrations of
# USERS users) against kamailio's registrar with auth (tests/e2e/sip/kamailio/registrar.cfg,
# 4 children) and against the library's registrar (sipcall --registrar, 10 processing threads).
# usage: register_bench.sh SIPCALL        (COUNT=20000, USERS=1000, RATE=5000, LIMIT=200)
set -u
sipcall=${1:?sipcall}
count=${COUNT:-20000}; users=${USERS:-1000}; rate=${RATE:-5000}; limit=${LIMIT:-200}
here=$(cd "$(dirname "$0")" && pwd)
cfg=$here/../../tests/e2e/sip/kamailio/registrar.cfg
for t in sipp kamailio python3; do command -v $t >/dev/null || { echo "$t missing"; exit 77; }; done
work=$(mktemp -d)
cleanup() { for p in $(jobs -p); do kill "$p" 2>/dev/null; done; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
cd "$work"
p_kam=27301; p_lib=27310; p_uac=27320
{ echo SEQUENTIAL; for ((i = 1; i <= users; i++)); do echo "u$i;[authentication username=u$i password=pw300]"; done; } > users.csv

sed -e "s/KAM_PORT/$p_kam/; s/UAS_PORT/$((p_kam + 1))/; s#CTL_SOCK#$work/ctl.sock#; s/children=1/children=4/" \
    "$cfg" > kam.cfg
kamailio -f kam.cfg -DD -E -n 1 -Y "$work" > kam.out 2>&1 &
timeout 300 "$sipcall" --ip 127.0.0.1 --port "$p_lib" --registrar "*:pw300" --time 280 > lib.out 2>&1 &
sleep 2

# run NAME ADDR: prints registrations per second.
run() {
    local t0 t1 ok
    t0=$(date +%s.%N)
    timeout 90 sipp -sf "$here/register.xml" -inf users.csv -i 127.0.0.3 -p "$p_uac" \
        -r "$rate" -l "$limit" -m "$count" -timeout 60s -nostdin "$2" > "$1.sipp" 2>&1
    t1=$(date +%s.%N)
    ok=$(grep "Successful call" "$1.sipp" | tail -1 | awk -F'|' '{gsub(/ /, "", $3); print $3}')
    python3 -c "print('%.0f' % (${ok:-0} / ($t1 - $t0)))"
    echo "$1: ${ok:-0} of $count in $(python3 -c "print('%.2f' % ($t1 - $t0))") s" >&2
}
kam=$(run kamailio 127.0.0.2:$p_kam)
lib=$(run library 127.0.0.1:$p_lib)
echo
echo "| REGISTER with digest | registrations/s |"
echo "|---|---|"
echo "| kamailio registrar (4 children) | $kam |"
echo "| library registrar | $lib |"
python3 -c "print('| ratio library / kamailio | %.2f |' % ($lib / max($kam, 1)))"
