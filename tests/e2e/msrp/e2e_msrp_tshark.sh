#!/usr/bin/env bash
# tshark watches the peer scenarios and a two-process transfer on lo and must dissect the
# traffic as MSRP with no malformed packet. The files hold no ';' (see make_data in common.sh).
XFER=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
need tshark
CAP=$work/msrp.pcapng
# Every port the runs listen on: the library's (a taken one moves up a little) and the peer's.
PORTS=()
for off in 0 100 200 300 1000 1200 1400 1600; do
    for k in 0 1 2 3; do PORTS+=($((BASE + off + k))); done
done
FILTER=$(printf 'tcp port %s or ' "${PORTS[@]}")
FILTER=${FILTER% or }
DECODE=()
for p in "${PORTS[@]}"; do DECODE+=(-d "tcp.port==$p,msrp"); done
capture_start "$CAP" "$FILTER"
[[ -n $capture_pid ]] || exit 0  # nothing to check: the harness reports the skip

MSRP_E2E_NOSEMI=1 MSRP_E2E_BASE=$BASE bash "$here/e2e_msrp_peer.sh" "$XFER" > "$work/peer.out" 2>&1 || fail "peer scenarios"
MSRP_E2E_NOSEMI=1 MSRP_E2E_BASE=$((BASE + 1000)) MSRP_E2E_BYTES=1048576 bash "$here/e2e_msrp_xfer.sh" "$XFER" \
    > "$work/xfer.out" 2>&1 || fail "transfers"
sleep 1
capture_stop

msrp=$(tshark -r "$CAP" "${DECODE[@]}" -Y msrp 2>/dev/null | wc -l)
bad=$(tshark -r "$CAP" "${DECODE[@]}" -Y _ws.malformed 2>/dev/null | wc -l)
sends=$(tshark -r "$CAP" "${DECODE[@]}" -Y 'msrp.method == "SEND"' 2>/dev/null | wc -l)
auths=$(tshark -r "$CAP" "${DECODE[@]}" -Y 'msrp.method == "AUTH"' 2>/dev/null | wc -l)
echo "MSRP packets: $msrp (SEND $sends, AUTH $auths), malformed: $bad"
((msrp > 0 && sends > 0 && auths > 0)) || fail "no MSRP dissected"
if ((bad > 0)); then
    tshark -r "$CAP" "${DECODE[@]}" -Y _ws.malformed 2>/dev/null | head -5
    fail "malformed packets"
fi
echo PASS
