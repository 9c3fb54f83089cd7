#!/usr/bin/env bash
# The README's calling recipes for a machine without a sound card ("Calling without a sound
# card"), taken from the README and run as written against the example service (examples/ as
# shipped, on its own ports and title; the commands' 5080 becomes the test's port):
#  1. baresip pinned to 127.0.0.2 says a WAV file: what it recorded of the call is the welcome
#     prompt (not silence), and line 0 prints the call;
#  2. sipp keys 42# as RFC 2833 events and hangs up: sipp counts a successful call, line 0
#     prints the keys, and the service's RTP reached sipp's media port.
# And what the README and docs/operating.md say of this run: the "ready:" line the README shows
# is the one the example prints; operating.md's "Reading one call" steps 1 and 2, run as written
# on the sipp call, print that call whole, from its first lines to the line's "Hangup.".
# Usage: headless_recipes.sh BIN_DIR PROMPT_CACHE
bin=${1:?bin dir}; prompt_cache=${2:?prompt cache}
top=$(cd "$(dirname "$0")/../../.." && pwd)
hb_work_prefix=hbops_e2e
source "$(dirname "$0")/../harness/harness.sh"
need baresip sipp sox soxi espeak-ng python3 tshark
[[ -f /usr/lib/baresip/modules/sndfile.so && -f /usr/lib/baresip/modules/aufile.so ]] ||
    skip "baresip aufile or sndfile module missing"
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

# The README's ready line (every place it is shown), with the example's port as this run's.
ready=$(grep -o '`ready: SIP on [^`]*`' "$top/README.md" | tr -d '`' | sort -u | sed "s/:5080,/:$sip,/")
if [[ $(wc -l <<< "$ready") != 1 || -z $ready ]]; then
    bad "the README shows one ready line: $ready"
elif wait_line "$svc/out.txt" "^ready:" && ! grep -Fxq "$ready" "$svc/out.txt"; then
    bad "the README's '$ready' is not what the example printed: $(grep "^ready:" "$svc/out.txt")"
else
    echo "the README's ready line is the example's: $ready"
fi

# The recipes: the indented lines of the README's section, run in the work folder.
recipes=$(awk '/^## Calling without a sound card/{on=1; next} /^## /{on=0} on && /^    [^ ]/' "$top/README.md" |
    sed "s/^    //; s/127.0.0.1:5080/127.0.0.1:$sip/; s#examples/#$top/examples/#g")
baresip_cmds=$(grep -v "call-example.sh" <<< "$recipes")
sipp_cmd=$(grep "call-example.sh" <<< "$recipes")
[[ $(grep -c "baresip-call.sh" <<< "$baresip_cmds") == 1 && -n $sipp_cmd ]] ||
    { echo "FAIL: the README's recipes were not found:"; echo "$recipes"; exit 1; }

# A capture of the service's RTP towards sipp's media port for the second recipe.
cd "$work"
capture_start "$work/rtp.pcap" "udp dst port $media"

# 1. baresip.
echo "$baresip_cmds"
CALLER=127.0.0.2:27350 bash -e -o pipefail -c "$baresip_cmds" || bad "baresip recipe failed"
if [[ -f heard.wav ]]; then
    stat=$(sox heard.wav -n stat 2>&1)
    len=$(awk '/^Length/{print $3}' <<< "$stat"); rms=$(awk '/^RMS +amplitude/{print $3}' <<< "$stat")
    echo "heard: $len s, RMS $rms"
    awk -v l="$len" -v r="$rms" 'BEGIN{exit !(l > 4 && r > 0.01)}' || bad "the recording is silence or short"
else
    bad "no recording heard.wav"
fi
line_output "$svc" 0 | grep -q "call from <sip:caller@127.0.0.2:27350>" || bad "line 0 did not print the baresip call"
echo "baresip done after ${SECONDS} s"

# 2. sipp, with the loopback capture started above.
echo "$sipp_cmd"
CALLER_IP=127.0.0.3 CALLER_PORT=27352 MEDIA_PORT=$media bash -e -c "$sipp_cmd" || bad "sipp recipe failed"
# The call goes to a line whose flow waits for one: line 0 may still be starting its flow again.
any_line() { for f in "$svc"/_stdout*.txt; do iconv -f gbk -t utf-8 "$f" 2>/dev/null; echo; done; }
for _ in $(seq 50); do any_line | grep -q "keys 42" && break; sleep 0.1; done
any_line | grep -q "call from <sip:caller1@127.0.0.3:27352>, keys 42" || bad "no line got the keys"
if [[ -n $capture_pid ]]; then
    capture_stop
    n=$(tshark -r "$work/rtp.pcap" -Y "udp.srcport >= $rtp && udp.srcport < $((rtp + 8))" 2>/dev/null | wc -l)
    echo "RTP packets from the service to sipp: $n"
    ((n >= 100)) || bad "too little RTP from the service ($n packets)"
fi
echo "---- line 0"; line_output "$svc" 0; echo

# docs/operating.md, "Reading one call": its steps 1 and 2 as written, for the sipp caller.
steps=$(awk '/^### Reading one call/{on=1; next} /^##/{on=0} on && /^       [^ #]/' "$top/docs/operating.md" |
    sed 's/^       //')
find_cmd=$(grep '^grep -a "Caller: <sip:alice@" msg_log\*.txt$' <<< "$steps")
range_cmd=$(grep '^grep -a "lcnt=0," msg_log\*.txt | sed ' <<< "$steps")
if [[ -z $find_cmd || -z $range_cmd ]]; then
    bad "operating.md's steps 1 and 2 were not found: $steps"
else
    found=$(cd "$svc" && bash -c "${find_cmd/alice/caller1}")
    line=$(sed -n 's/.*\[lcnt=\([0-9]*\), Caller: <sip:caller1@.*/\1/p' <<< "$found")
    second=$(awk '{print substr($2, 1, 8)}' <<< "$found")
    range_cmd=${range_cmd/lcnt=0,/lcnt=$line,}
    call=$(cd "$svc" && bash -c "${range_cmd/04:31:38/$second}")
    echo "---- operating.md: line $line from $second: $(wc -l <<< "$call") lines, the last: $(tail -n 1 <<< "$call")"
    [[ $(wc -l <<< "$found") == 1 && -n $line ]] || bad "step 1 finds the sipp call once: $found"
    grep -Fq "$found" <<< "$call" || bad "step 2 holds the call's Caller line"
    grep -q "StartPlayFile(prompts/welcome.wav)" <<< "$call" || bad "step 2 holds the call's welcome prompt"
    grep -q ", Hangup\.\.\.\]" <<< "$call" || bad "step 2 holds the start of the hang-up"
    [[ $(tail -n 1 <<< "$call") == *", Hangup.]" && $(grep -c "Hangup\.\]" <<< "$call") == 1 ]] ||
        bad "step 2 ends at the line's Hangup. that ends the call"
fi
echo "took ${SECONDS} s"
exit $fails
