#!/usr/bin/env bash
# Dialog rules against sipp, one case per run: late_cancel, cancel_connected, callee_reinvite,
# glare, no_codec, big_cseq. The sipp scenarios live in scenarios/; sipp checks what it receives
# (an unexpected message fails its call), this script checks sipcall's side.
sipcall=${1:?sipcall}; case_name=${2:?case}; port=${3:-25660}
scenarios=$(cd "$(dirname "$0")/scenarios" && pwd)
source "$(dirname "$0")/calls_lib.sh"
need sipp
fail=0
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
    timeout 40 sipp "${sp_args[@]}" -i 127.0.0.2 -p $((port + 5)) -timeout 30s \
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
