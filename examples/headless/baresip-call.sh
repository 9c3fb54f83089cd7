#!/usr/bin/env bash
# Calls a SIP address from baresip on a machine without a sound card: the caller "says" a WAV
# file (8 kHz mono; the call lasts as long as the file) and what the caller hears is recorded
# into OUT.wav. baresip is pinned to CALLER (loopback by default) for SIP and RTP, so its SDP
# never offers the host's other addresses or IPv6.
#   usage: baresip-call.sh [URI] [SAY.wav] [OUT.wav]
#   defaults: sip:line@127.0.0.1:5080, 12 s of silence, heard.wav; CALLER=127.0.0.2:5090
set -euo pipefail
uri=${1:-sip:line@127.0.0.1:5080}
out=$(realpath -m "${3:-heard.wav}")
caller=${CALLER:-127.0.0.2:5090}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [[ -n ${2:-} ]]; then
    say=$(realpath "$2")
else
    say=$work/say.wav
    sox -n -r 8000 -c 1 -b 16 "$say" trim 0 12
fi
mkdir -p "$work/cfg" "$work/rec"
# aufile reads the caller's voice, sndfile writes both directions of the call (the -dec file is
# what came from the far end), net_interface keeps every address on the caller's one.
cat > "$work/cfg/config" <<CFG
sip_listen $caller
net_interface ${caller%:*}
module_path /usr/lib/baresip/modules
module g711.so
module aufile.so
module sndfile.so
module_app account.so
module_app menu.so
audio_source aufile,$say
audio_player aufile,$work/unused.wav
audio_alert aufile,$say
snd_path $work/rec
CFG
echo "<sip:caller@$caller>;regint=0" > "$work/cfg/accounts"
secs=$(soxi -D "$say")
# The call ends when the file does (or the far end hangs up); baresip stays up after a call, so it
# is stopped once the call is over, and -t is a backstop.
baresip -f "$work/cfg" -e "/dial $uri" -t $((${secs%.*} + 15)) < /dev/null > "$work/baresip.out" 2>&1 &
bs=$!
while kill -0 "$bs" 2>/dev/null && ! grep -qE "Call with .* terminated|failed" "$work/baresip.out"; do sleep 0.2; done
kill "$bs" 2>/dev/null || true
wait "$bs" 2>/dev/null || true
grep -E "Call established|Call with .* terminated|failed|Failed" "$work/baresip.out" | sed 's/\x1b\[[0-9;]*m//g' || true
heard=$(ls "$work"/rec/*-dec.wav 2>/dev/null | head -n 1)
[[ -n $heard ]] || { echo "no call audio recorded"; exit 1; }
mv "$heard" "$out"
echo "what the caller heard: $out"
