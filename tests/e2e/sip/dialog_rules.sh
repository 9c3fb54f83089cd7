#!/usr/bin/env bash
# Dialog rules against sipp, one case per run: late_cancel, cancel_connected, callee_reinvite,
# glare, no_codec, big_cseq, no_ack, ipv6_offer, sdp_version, ipv6_reinvite, cancel_crossing, forked_ok. The sipp scenarios live in scenarios/; sipp checks what it receives
# (an unexpected message fails its call), this script checks sipcall's side.
sipcall=${1:?sipcall}; case_name=${2:?case}; port=${3:-25660}
scenarios=$(cd "$(dirname "$0")/scenarios" && pwd)
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipp
fail=0
sipp_limit=30   # seconds a sipp run may take
check() { grep -q -- "$1" sipcall.out || { echo "missing in sipcall output: $1"; fail=1; }; }
refuse() { ! grep -q -- "$1" sipcall.out || { echo "unexpected in sipcall output: $1"; fail=1; }; }
no_sanitizer_report() { refuse "runtime error"; refuse "AddressSanitizer"; }

# Prints sipcall's output; fails on a failed sipp or sipcall run or a sanitizer report.
results() {
    cat sipcall.out
    [[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc"; tail -n 20 sipp.out; fail=1; }
    [[ $sipcall_rc -eq 0 ]] || { echo "sipcall exit $sipcall_rc"; fail=1; }
    no_sanitizer_report
}

# answer_with SIPCALL_ARGS... -- SIPP_ARGS...: sipcall answers while sipp calls it.
answer_with() {
    local sc_args=() sp_args=()
    while [[ $1 != -- ]]; do sc_args+=("$1"); shift; done; shift
    sp_args=("$@")
    "$sipcall" --ip 127.0.0.1 --port "$port" "${sc_args[@]}" > sipcall.out 2>&1 &
    local scpid=$!
    sleep 0.6
    timeout $((sipp_limit + 10)) sipp "${sp_args[@]}" -i 127.0.0.2 -p $((port + 5)) -timeout ${sipp_limit}s \
        127.0.0.1:"$port" > sipp.out 2>&1 < /dev/null
    sipp_rc=$?
    wait $scpid; sipcall_rc=$?
    results
}

# call_to SIPP_ARGS... -- SIPCALL_ARGS...: sipcall calls a sipp server.
call_to() {
    local sp_args=() sc_args=()
    while [[ $1 != -- ]]; do sp_args+=("$1"); shift; done; shift
    sc_args=("$@")
    sipp "${sp_args[@]}" -i 127.0.0.2 -p $((port + 1)) -m 1 -timeout 30s > sipp.out 2>&1 < /dev/null &
    local sppid=$!
    sleep 0.5
    timeout 40 "$sipcall" --ip 127.0.0.1 --port "$port" \
        --call "sip:service@127.0.0.2:$((port + 1))" --time 30 "${sc_args[@]}" > sipcall.out 2>&1
    sipcall_rc=$?
    wait $sppid; sipp_rc=$?
    results
}

case $case_name in
late_cancel)
    # Both CANCELs get 200 and nothing else; the call stays connected until sipp's BYE.
    answer_with --answer-delay 100 --calls 1 --time 20 -- -sf "$scenarios/late_cancel.xml" -m 1
    check "type 2 state 4 -> type 2 state 6"
    refuse "state 3"
    ;;
cancel_connected)
    # Cancelling the connected call is refused; the BYE reaches the callee (sipp's uas waits
    # for it and fails on a CANCEL).
    call_to -sn uas -- --hold 1000 --cancel-connected
    check "sip_call_cancel on the connected call -> -1 (state 4)"
    check "state 4 -> type 1 state 7"
    ;;
cancel_crossing)
    # Our CANCEL crosses the callee's 200: sipp waits for the ACK and then the BYE; the call
    # stays cancelled for the application.
    call_to -sf "$scenarios/cancel_crossing.xml" -- --cancel-ringing --time 4
    check "sip_call_cancel on the ringing call -> 0"
    refuse "type 1 state 4"
    ;;
forked_ok)
    # Both forks answer 200: both are acknowledged, the second ended at once with a BYE, the
    # call goes on with the first until sipcall hangs up.
    call_to -sf "$scenarios/forked_ok.xml" -- --hold 1000
    check "state 4 -> type 1 state 7"
    ;;
callee_reinvite)
    call_to -sf "$scenarios/callee_reinvite.xml" -- --hold 1500
    check "state 4 -> type 1 state 7"
    ;;
no_codec)
    answer_with --answer-delay 100 --calls 1 --time 15 -- -sf "$scenarios/no_common_codec.xml" -m 1
    check "no common codec, reject 488 -> 0"
    check "state 1 -> type 2 state 5"
    ;;
big_cseq)
    answer_with --answer-delay 100 --hold 500 --calls 1 --time 15 -- -sf "$scenarios/big_cseq.xml" -m 1
    check "state 4 -> type 2 state 7"
    ;;
no_ack)
    # The caller never ACKs: the 200 is repeated after 0.5, 1, 2 and then every 4 s, and 32 s
    # after the first one the service ends the dialog with a BYE (read from sipp's message log).
    sipp_limit=45
    answer_with --answer-delay 100 --calls 1 --time 45 -- -sf "$scenarios/no_ack.xml" -m 1 \
        -trace_msg -message_file msgs.log
    check "state 4 -> type 2 state 8"
    python3 - msgs.log <<'EOF' || fail=1
import re, sys
from datetime import datetime
oks, byes = [], []
for block in open(sys.argv[1], errors="replace").read().split("-----------------------------------------------")[1:]:
    m = re.match(r" (\S+ \S+)\s+UDP message received.*?\n\n(.*?)\r?\n", block, re.S)
    if not m:
        continue
    t = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    if m.group(2).startswith("SIP/2.0 200") and re.search(r"CSeq: *1 INVITE", block):
        oks.append(t)
    elif m.group(2).startswith("BYE "):
        byes.append(t)
gaps = [round(b - a, 3) for a, b in zip(oks, oks[1:])]
print("200s: %d, gaps %s, BYE after %s s" % (len(oks), gaps, [round(b - oks[0], 2) for b in byes]))
due = [0.5, 1, 2] + [4] * 8
ok = 10 <= len(oks) <= 11 and len(byes) == 1
ok = ok and all(d - 0.05 <= g <= d + 0.3 for g, d in zip(gaps, due))
ok = ok and 31.9 <= byes[0] - oks[0] <= 33.5 and oks[-1] < byes[0]
sys.exit(0 if ok else 1)
EOF
    ;;
ipv6_offer)
    # An offer whose only address is IPv6 is refused with 488, never answered 200.
    answer_with --answer-delay 100 --calls 1 --time 15 -- -sf "$scenarios/ipv6_offer.xml" -m 1
    check "reject 488 -> 0"
    check "state 1 -> type 2 state 5"
    refuse "state 4"
    ;;
sdp_version)
    # An offer in SDP version 1 is refused with 488 by the stack itself (sipp fails on any
    # other answer): the call ends rejected and is never answered.
    answer_with --answer-delay 100 --calls 1 --time 8 --expect 5 -- -sf "$scenarios/sdp_version.xml" -m 1
    check "type 2 state 5"
    refuse "state 4"
    ;;
ipv6_reinvite)
    # A re-INVITE moving the audio to IPv6 gets 488; the call stays up until the caller's BYE.
    answer_with --answer-delay 100 --calls 1 --time 20 -- -sf "$scenarios/ipv6_reinvite.xml" -m 1
    check "state 4 -> type 2 state 6"
    refuse "state 8"
    ;;
glare)
    # sipcall places calls on channel 1 to a sipp server whenever it is idle while sipp calls
    # it at 10 calls/s: every call on both sides completes and channel 1 never holds two.
    calls=${GLARE_CALLS:-$([[ ${CI:-} == true ]] && echo 30 || echo 60)}
    sipp -sn uas -i 127.0.0.3 -p $((port + 1)) -timeout 40s > uas.out 2>&1 < /dev/null &
    uas=$!
    answer_with --answer-delay 20 --hold 300 --time $((calls / 10 + 8)) \
        --glare "sip:service@127.0.0.3:$((port + 1))" -- -sn uac -m "$calls" -r 10 -d 100
    kill $uas 2>/dev/null; wait $uas 2>/dev/null
    check "glare: calls out [1-9]"
    check "conflicts 0"
    check "calls completed [1-9][0-9]*, failed 0"
    ;;
*) echo "unknown case $case_name"; exit 2 ;;
esac
exit $fail
