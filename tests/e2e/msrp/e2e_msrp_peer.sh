#!/usr/bin/env bash
# A python3 MSRP peer written from the RFCs talks to msrpxfer: it receives a 5121-byte file as
# two SENDs, sends one to the library (whose active side connects to it), and checks the AUTH
# rules and that an offered name "../x" lands inside the save folder.
XFER=$1
here=$(cd "$(dirname "$0")" && pwd)
PEER=$here/msrp_peer.py
source "$here/common.sh"
make_data 5121 "$work/f5121.bin"

step() {  # tag, then the msrpxfer arguments; the peer command comes from $PEER_ARGS
    local tag=$1; shift
    rm -f "$work/offer" "$work/answer"
    (cd "$work/b" && exec timeout 60 "$XFER" "$@" --offer ../offer --answer ../answer \
        --timeout 30 > "../$tag-xfer.out" 2>&1) &
    local x=$!
    timeout 60 python3 "$PEER" "${PEER_ARGS[@]}" --offer "$work/offer" --answer "$work/answer" \
        > "$work/$tag-peer.out" 2>&1 || fail "$tag: peer"
    wait $x || fail "$tag: msrpxfer exit $?"
    grep '^msrp_peer' "$work/$tag-peer.out"
}

PEER_ARGS=(receive --expect "$work/f5121.bin" --sends "1-5120/5121+ 5121-5121/5121\$")
step lib-sends send --passive 1 --port "$BASE" --file ../f5121.bin

PEER_ARGS=(send --file "$work/f5121.bin" --name "y.bin" --port "$((BASE + 300))")
step lib-receives recv --passive 0 --port "$((BASE + 100))" --dir save/
cmp "$work/f5121.bin" "$work/b/save/y.bin" || fail "lib-receives: copy differs"

PEER_ARGS=(auth --file "$work/f5121.bin" --name "../x")
step auth recv --passive 1 --port "$((BASE + 200))" --dir save/
cmp "$work/f5121.bin" "$work/b/save/x" || fail "auth: ../x not saved as save/x"
[[ ! -e "$work/b/x" && ! -e "$work/x" ]] || fail "auth: a file left the save folder"
echo PASS
