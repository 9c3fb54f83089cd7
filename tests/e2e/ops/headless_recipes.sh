#!/usr/bin/env bash
# The README's calling recipes for a machine without a sound card, run as written against the
# example service (examples/ as shipped, on its own ports and title):
#  1. examples/headless/baresip-call.sh: baresip pinned to 127.0.0.2 says a WAV file; what it
#     recorded of the call is the welcome prompt (not silence), and line 0 prints the call;
#  2. examples/sipp/call-example.sh: sipp keys 42# as RFC 2833 events and hangs up; sipp counts a
#     successful call, line 0 prints the keys, and the service's RTP reached sipp's media port.
# Usage: headless_recipes.sh BIN_DIR PROMPT_CACHE
bin=${1:?bin dir}; prompt_cache=${2:?prompt cache}
top=$(cd "$(dirname "$0")/../../.." && pwd)
source "$(dirname "$0")/ops_lib.sh"
need baresip sipp sox soxi espeak-ng python3
[[ -f /usr/lib/baresip/modules/sndfile.so && -f /usr/lib/baresip/modules/aufile.so ]] ||
    { echo "SKIP: baresip aufile or sndfile module missing"; exit 77; }
sip=27340 rtp=27400 media=27354
svc=$work/example
mkdir -p "$svc"
cp "$top"/examples/*.hbs "$top"/examples/*.cfg "$top"/examples/*.ini "$svc"/
sed -i "s/^sipIpPort=.*/sipIpPort=$sip/; s/^sipTcpPort=.*/sipTcpPort=$sip/; s/^rtpBasePort=.*/rtpBasePort=$rtp/" \
    "$svc/SipCfg.ini"
sed -i "s/^FORM_TITLE=.*/FORM_TITLE=HbOpsRecipes$$/" "$svc/HbTelRun.cfg"
prompts "$svc/prompts"
launch_copy "$svc"
wait_copy "$svc" 4 || exit 1
echo "service up after ${SECONDS} s"

# 1. baresip: 6 s of a tone as the caller's voice; the welcome prompt comes back.
cd "$work"
sox -n -r 8000 -c 1 -b 16 say.wav synth 6 sine 300 vol 0.2
CALLER=127.0.0.2:27350 "$top/examples/headless/baresip-call.sh" "sip:line@127.0.0.1:$sip" say.wav heard.wav ||
    bad "baresip recipe failed"
if [[ -f heard.wav ]]; then
    stat=$(sox heard.wav -n stat 2>&1)
    len=$(awk '/^Length/{print $3}' <<< "$stat"); rms=$(awk '/^RMS +amplitude/{print $3}' <<< "$stat")
    echo "heard: $len s, RMS $rms"
    awk -v l="$len" -v r="$rms" 'BEGIN{exit !(l > 4 && r > 0.01)}' || bad "the recording is silence or short"
fi
line_output "$svc" 0 | grep -q "call from <sip:caller@127.0.0.2:27350>" || bad "line 0 did not print the baresip call"

echo "baresip done after ${SECONDS} s"
# 2. sipp, with a loopback capture of the service's RTP towards sipp when one can be made.
cap=
if command -v tshark > /dev/null; then
    cap=$("$top/tests/e2e/lo_capture.sh" start "$work/rtp.pcap" "udp dst port $media") || cap=
fi
echo "capture up after ${SECONDS} s"
CALLER_IP=127.0.0.3 CALLER_PORT=27352 MEDIA_PORT=$media "$top/examples/sipp/call-example.sh" "127.0.0.1:$sip" 42# ||
    bad "sipp recipe failed"
for _ in $(seq 50); do line_output "$svc" 0 | grep -q "keys 42" && break; sleep 0.1; done
line_output "$svc" 0 | grep -q "call from <sip:caller1@127.0.0.3:27352>, keys 42" || bad "line 0 did not get the keys"
if [[ -n $cap ]]; then
    "$top/tests/e2e/lo_capture.sh" stop "$cap"
    n=$(tshark -r "$work/rtp.pcap" -Y "udp.srcport >= $rtp && udp.srcport < $((rtp + 8))" 2>/dev/null | wc -l)
    echo "RTP packets from the service to sipp: $n"
    ((n >= 100)) || bad "too little RTP from the service ($n packets)"
else
    echo "no capture on lo: RTP check skipped"
fi
echo "---- line 0"; line_output "$svc" 0; echo
echo "took ${SECONDS} s"
exit $fails
