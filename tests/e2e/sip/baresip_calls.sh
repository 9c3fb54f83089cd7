#!/usr/bin/env bash
# baresip (127.0.0.3, no audio device: a WAV file as source and sink) against sipcall:
#  1. baresip calls sipcall and hangs up after a few seconds: the call is established, the
#     channel reads state 6, and is idle for the next call at once after sip_call_end (the
#     ended call finishes its 5 s end phase apart from the channel);
#  2. sipcall calls baresip (auto answer), holds and hangs up: state 4 then 7.
sipcall=${1:?sipcall}; port=${2:-25360}; bport=$((port + 5))
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need baresip python3
[[ -f /usr/lib/baresip/modules/aufile.so ]] || { echo "SKIP: baresip aufile module missing"; exit 77; }
python3 - <<'PY'
import math, struct, wave
w = wave.open("in.wav", "wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(8000)
w.writeframes(b"".join(struct.pack("<h", int(3000 * math.sin(i * 0.3))) for i in range(8000 * 10)))
w.close()
PY
mkdir cfg
cat > cfg/config <<CFG
sip_listen 127.0.0.3:$bport
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module_app account.so
module_app menu.so
audio_player aufile,$work/play.wav
audio_source aufile,$work/in.wav
audio_alert aufile,$work/alert.wav
CFG
echo "<sip:bob@127.0.0.3:$bport>;regint=0;answermode=auto" > cfg/accounts
capture_start "$work/cap.pcap" "udp port $port or udp port $bport"
fail=0

"$sipcall" --ip 127.0.0.1 --port "$port" --answer-delay 300 --calls 1 --time 25 > in.out 2>&1 &
scpid=$!
sleep 0.5
timeout 15 baresip -f "$work/cfg" -e "/dial sip:service@127.0.0.1:$port" -t 4 < /dev/null > bs1.out 2>&1
wait $scpid
echo "---- baresip calls sipcall"; cat in.out
grep -q "Call established" bs1.out || { echo "baresip: call not established"; fail=1; }
grep -q "state 4 -> type 2 state 6" in.out || { echo "state 6 not seen"; fail=1; }
end=$(awk '/sip_call_end/{print $1; exit}' in.out); idle=$(awk '/: idle/{print $1; exit}' in.out)
if [[ -z $end || -z $idle ]] || (( idle - end > 500 )); then
    echo "not idle at once after sip_call_end ($end -> $idle)"; fail=1
fi

timeout 20 baresip -f "$work/cfg" -t 8 < /dev/null > bs2.out 2>&1 &
bspid=$!
sleep 1
timeout 20 "$sipcall" --ip 127.0.0.1 --port "$port" --call "sip:bob@127.0.0.3:$bport" \
    --hold 1500 --time 15 > out.out 2>&1 || { echo "sipcall exit $?"; fail=1; }
wait $bspid
echo "---- sipcall calls baresip"; cat out.out
grep -q "state 4 -> type 1 state 7" out.out || { echo "no 4 -> 7"; fail=1; }
grep -q "Call established" bs2.out || { echo "baresip did not answer"; fail=1; }
check_capture 10 || fail=1
exit $fail
