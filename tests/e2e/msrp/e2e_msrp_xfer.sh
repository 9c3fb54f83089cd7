#!/usr/bin/env bash
# Two msrpxfer processes carry a 10 MB file each way over loopback: first the sender waits for
# the receiver to connect (passive sender, active receiver), then the other way round.
XFER=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
SIZE=${MSRP_E2E_BYTES:-10485760}
make_data "$SIZE" "$work/data.bin"

run_pair() {  # sender-passive receiver-passive sender-port receiver-port tag
    local tag=$5
    rm -f "$work/offer" "$work/answer" "$work/b/save/data.bin"
    (cd "$work/a" && exec timeout 90 "$XFER" send --passive "$1" --port "$3" --file ../data.bin \
        --offer ../offer --answer ../answer --timeout 60 > "send-$tag.out" 2>&1) &
    local s=$!
    (cd "$work/b" && exec timeout 90 "$XFER" recv --passive "$2" --port "$4" --dir save/ \
        --offer ../offer --answer ../answer --timeout 60 > "recv-$tag.out" 2>&1) &
    local r=$!
    wait $s || fail "$tag: sender exit $?"
    wait $r || fail "$tag: receiver exit $?"
    cmp "$work/data.bin" "$work/b/save/data.bin" || fail "$tag: copies differ"
    echo "$tag: $(grep state= "$work/b/recv-$tag.out")"
}

run_pair 1 0 "$BASE" "$((BASE + 200))" passive-sender
run_pair 0 1 "$((BASE + 400))" "$((BASE + 600))" active-sender
echo PASS
