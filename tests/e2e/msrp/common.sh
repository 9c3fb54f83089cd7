# What the MSRP end-to-end scripts add to the e2e harness: folders of the two ends in $work, a
# port base from the process id, and data to send. Sourced; $XFER is the msrpxfer binary.
hb_work_prefix=msrp_e2e
source "$(dirname "${BASH_SOURCE[0]}")/../harness/harness.sh"
XFER=$(readlink -f "$XFER")
need python3
[[ -x "$XFER" ]] || { echo "FAIL: $XFER not built"; exit 1; }
mkdir -p "$work/a/log" "$work/b/log" "$work/b/save"
BASE=${MSRP_E2E_BASE:-$((21000 + $$ % 15000))}
fail() { echo "FAIL: $*"; for f in "$work"/*.out "$work"/a/*.out "$work"/b/*.out; do [[ -f $f ]] && { echo "== $f"; cat "$f"; }; done; exit 1; }
# make_data BYTES FILE: random bytes. With MSRP_E2E_NOSEMI=1 the bytes hold no ';': tshark 4.0's
# MSRP dissector reads a Content-Type parameter past the end of its line and reports a
# malformed packet whenever one of the first bytes of a body is ';', whoever sends it.
make_data() {
    if [[ ${MSRP_E2E_NOSEMI:-0} == 1 ]]; then
        tr -d ';' < /dev/urandom | head -c "$1" > "$2"
    else
        head -c "$1" /dev/urandom > "$2"
    fi
}
