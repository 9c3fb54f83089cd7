#!/usr/bin/env bash
# sipcall calls an address where nobody answers: the INVITE is sent 11 times (0, 0.5, 1.5, 3 ...
# 27.5 s) and the channel fails (state 8) at 32 s.
sipcall=${1:?sipcall}; port=${2:-25460}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need tshark
capture_start "$work/cap.pcap" "udp port $port or udp port $((port + 1))"
timeout 50 "$sipcall" --ip 127.0.0.1 --port "$port" --call "sip:nobody@127.0.0.3:$((port + 1))" \
    --expect 8 --time 40 > sipcall.out 2>&1
rc=$?
cat sipcall.out
fail=0
[[ $rc -eq 0 ]] || { echo "state 8 not reached"; fail=1; }
at=$(awk '/-> type 1 state 8/{print $1; exit}' sipcall.out)
if [[ -z $at ]] || (( at < 32000 || at > 33000 )); then echo "state 8 at '$at' ms"; fail=1; fi
if [[ -z $capture_pid ]]; then
    echo "no capture: INVITE schedule not checked"
    exit $fail
fi
capture_stop
tshark -r cap.pcap -Y 'sip.Method == "INVITE"' -T fields -e frame.time_relative > invites.txt 2>/dev/null
echo "INVITEs sent at (s):" $(cat invites.txt)
[[ $(wc -l < invites.txt) -eq 11 ]] || { echo "expected 11 INVITEs"; fail=1; }
python3 - invites.txt <<'PY' || fail=1
import sys
t = [float(x) for x in open(sys.argv[1]).read().split()]
due = [0, 0.5, 1.5, 3, 5, 7.5, 10.5, 14, 18, 22.5, 27.5]
bad = [(i, round(a - t[0], 3)) for i, a in enumerate(t) if not (due[i] - 0.05 <= a - t[0] <= due[i] + 0.07 * (i + 1))]
print("schedule off at", bad) if bad else None
sys.exit(1 if bad or len(t) != 11 else 0)
PY
exit $fail
