#!/usr/bin/env bash
# The MSRP benchmark ends, with an error, when its socat client cannot connect: a socat stub on
# PATH fails every client while the listener is the real one.
XFER=$1
BENCH=$2
REAL=$(command -v socat) || { echo "SKIP: socat not installed"; exit 77; }
STUB=$(mktemp -d /tmp/msrp_bench_stub.XXXXXX)
trap 'rm -rf "$STUB"' EXIT
cat > "$STUB/socat" <<STUBEOF
#!/usr/bin/env bash
for a in "\$@"; do
    [[ \$a == TCP:* ]] && { echo "socat stub: connection refused" >&2; exit 1; }
done
exec "$REAL" "\$@"
STUBEOF
chmod +x "$STUB/socat"
start=$(date +%s)
out=$(PATH="$STUB:$PATH" timeout 120 bash "$BENCH" "$XFER" 1 2>&1)
rc=$?
echo "$out" | tail -3
echo "exit $rc after $(( $(date +%s) - start )) s"
[[ $rc == 124 ]] && { echo "FAIL: the benchmark hung"; exit 1; }
[[ $rc != 0 ]] && grep -q "socat client failed" <<<"$out" || { echo "FAIL: no error reported"; exit 1; }
echo PASS
