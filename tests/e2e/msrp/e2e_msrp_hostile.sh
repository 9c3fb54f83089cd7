#!/usr/bin/env bash
# One msrpxfer serves several transfers at once: a normal 10 MB one from a second msrpxfer, and
# crafted peers (msrp_hostile.py) that must each get their refusal: offers and an answer with
# control bytes, hostile Byte-Ranges and paths, two offers of one name, 500 idle connections
# held past the unbound time-out and more beyond the limit. The normal copy must be identical.
XFER=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"
SIZE=${MSRP_E2E_BYTES:-10485760}
IDLE_MS=${MSRP_E2E_IDLE_MS:-4500}  # more than opening them takes, less than the transfer
IDLE=500
make_data "$SIZE" "$work/data.bin"
head -c 7000 /dev/urandom > "$work/small.bin"
L=$work/b
mkdir -p "$L/logs"
P=$BASE

(cd "$L" && exec timeout 120 "$XFER" multi --passive 1 --port "$P" --dir save/ --timeout 60 \
    --log-dir logs --max-unbound "$IDLE" --unbound-timeout-ms "$IDLE_MS" \
    --job recv:../normal.offer:../normal.answer \
    --job recv:../lf-type.offer:../lf-type.answer --job recv:../lf-id.offer:../lf-id.answer \
    --job recv:../range.offer:../range.answer \
    --job recv:../dup1.offer:../dup1.answer --job recv:../dup2.offer:../dup2.answer \
    --job send:../small.bin:../ctl.offer:../ctl.answer > lib.out 2>&1) &
LIB=$!
pids+=("$LIB")
# The library listens once the offer of its send job is out.
for _ in $(seq 200); do [[ -f $work/ctl.offer ]] && break; sleep 0.05; done
PORT=$(grep -o 'msrp://127.0.0.1:[0-9]*' "$work/ctl.offer" | head -1 | cut -d: -f3)
[[ -n $PORT ]] || fail "the library made no offer"
timeout 100 python3 "$here/msrp_hostile.py" --dir "$work" --port "$PORT" --idle "$IDLE" \
    --extra 10 --idle-ms "$IDLE_MS" --normal "$L/save/data.bin" --normal-size "$SIZE" \
    --go "$work/go" > "$work/hostile.out" 2>&1 &
PY=$!
pids+=("$PY")
# The normal transfer starts when the crafted peer is about to flood: it binds before the idle
# connections fill the limit, and it takes 6 s or more (a 5120-byte chunk every 3 ms), longer
# than the time-out.
for _ in $(seq 600); do [[ -f $work/go ]] && break; sleep 0.02; done
(cd "$work/a" && exec timeout 120 "$XFER" send --passive 0 --port "$((P + 200))" \
    --file ../data.bin --offer ../normal.offer --answer ../normal.answer --timeout 60 \
    > send.out 2>&1) &
SND=$!
pids+=("$SND")
wait $PY || { cat "$work/hostile.out"; fail "crafted peer"; }
cat "$work/hostile.out"
wait $SND || fail "normal sender exit $?"
wait $LIB  # refused jobs make it exit 1; what each job did is in its output
sed 's/^/library: /' "$L/lib.out"
cmp "$work/data.bin" "$L/save/data.bin" || fail "the normal copy differs"
grep -q "^job 1: state=2 done=$SIZE size=$SIZE" "$L/lib.out" || fail "normal transfer not done"
for j in 2 3; do grep -q "^job $j: offer refused" "$L/lib.out" || fail "offer $j not refused"; done
[[ ! -e $work/lf-type.answer && ! -e $work/lf-id.answer ]] || fail "an answer to a refused offer"
grep -q "^job 7: answer refused" "$L/lib.out" || fail "answer with an LF applied"
grep -q "^job 4: state=2 done=5 size=5" "$L/lib.out" || fail "range session not completed"
[[ $(cat "$L/save/range.txt") == hello ]] || fail "range session wrote other bytes"
for j in 5 6; do
    saved=$(sed -n "s/^job $j: save=\([^ ]*\) .*/\1/p" "$L/lib.out")
    grep -q "^job $j: state=2 done=30000 size=30000" "$L/lib.out" || fail "same-name job $j"
    cmp "$work/dup$((j - 4)).bin" "$L/$saved" || fail "same-name job $j: $saved differs"
    echo "same name, job $j saved as $saved"
done
[[ $(sed -n 's/^job 5: save=\([^ ]*\) .*/\1/p' "$L/lib.out") != \
   $(sed -n 's/^job 6: save=\([^ ]*\) .*/\1/p' "$L/lib.out") ]] || fail "one file for two receives"
drops=$(cat "$L"/logs/*MsrpLog.txt | grep -c "dropped: no AUTH bound it within $IDLE_MS ms")
limits=$(cat "$L"/logs/*MsrpLog.txt | grep -c "unbound connections at the limit ($IDLE)")
echo "log: $drops unbound connections dropped at the time-out, $limits closed at the limit"
(( drops >= IDLE && limits >= 10 )) || fail "drops not logged"
echo PASS
