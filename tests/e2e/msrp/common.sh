# Shared set-up of the MSRP end-to-end scripts: a scratch folder with a log folder, a port base
# from the process id, and helpers. Sourced; $XFER is the msrpxfer binary.
set -u
XFER=$(readlink -f "$XFER")
command -v python3 >/dev/null || { echo "SKIP: python3 missing"; exit 77; }
[[ -x "$XFER" ]] || { echo "SKIP: $XFER not built"; exit 77; }
WORK=$(mktemp -d /tmp/msrp_e2e.XXXXXX)
mkdir -p "$WORK/a/log" "$WORK/b/log" "$WORK/b/save"
PIDS=()
cleanup() {
    for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
    wait 2>/dev/null
    [[ ${KEEP_WORK:-0} == 1 ]] || rm -rf "$WORK"
}
trap cleanup EXIT
BASE=${MSRP_E2E_BASE:-$((21000 + $$ % 15000))}
fail() { echo "FAIL: $*"; for f in "$WORK"/*.out "$WORK"/a/*.out "$WORK"/b/*.out; do [[ -f $f ]] && { echo "== $f"; cat "$f"; }; done; exit 1; }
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
