#!/usr/bin/env bash
# tshark watches the peer scenarios and a two-process transfer on lo and must dissect the
# traffic as MSRP with no malformed packet. The files hold no ';' (see make_data in common.sh).
XFER=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
command -v tshark >/dev/null || { echo "SKIP: tshark missing"; exit 77; }
CAP=$WORK/msrp.pcapng
# Every port the runs listen on: the library's (a taken one moves up a little) and the peer's.
PORTS=()
for off in 0 100 200 300 1000 1200 1400 1600; do
    for k in 0 1 2 3; do PORTS+=($((BASE + off + k))); done
done
FILTER=$(printf 'tcp port %s or ' "${PORTS[@]}")
FILTER=${FILTER% or }
DECODE=()
for p in "${PORTS[@]}"; do DECODE+=(-d "tcp.port==$p,msrp"); done
st=0
TS=$("$here/../lo_capture.sh" start "$CAP" "$FILTER") || st=$?
((st != 77)) || { echo "SKIP: no capture on lo"; exit 77; }
((st == 0)) || { echo "FAIL: the loopback capture does not start"; exit 1; }
PIDS+=("$TS")

MSRP_E2E_NOSEMI=1 MSRP_E2E_BASE=$BASE bash "$here/e2e_msrp_peer.sh" "$XFER" > "$WORK/peer.out" 2>&1 || fail "peer scenarios"
MSRP_E2E_NOSEMI=1 MSRP_E2E_BASE=$((BASE + 1000)) MSRP_E2E_BYTES=1048576 bash "$here/e2e_msrp_xfer.sh" "$XFER" \
    > "$WORK/xfer.out" 2>&1 || fail "transfers"
sleep 1
"$here/../lo_capture.sh" stop "$TS"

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
