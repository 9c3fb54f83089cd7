#!/usr/bin/env bash
# Starts HbTelSipRun from a temporary folder with 1024 SIP lines and 2 virtual lines and checks:
# LinesList.txt byte for byte; every listed flow reaches its first Print; a second start in the
# same folder signals the first one's Show event and exits with -1; SIGTERM runs each flow's quit
# handler once and the program exits 0 within 40 s; the Quit event set from outside does the same.
# The SIP configuration carries two account lines (one password plain, one enciphered): their
# registration calls are logged without the passwords, and flows see them through SipGetAccStat.
# With CI=true fewer lines are listed (loads are spaced 56 ms apart); the line table stays the same.
# Usage: start_stop.sh BIN_DIR
set -euo pipefail
bin=$1
source "$(dirname "$0")/../harness/harness.sh"
tmp=$work
pid=
fail() { echo "FAIL: $*"; [[ -f $tmp/RawLog.txt ]] && tail -20 "$tmp/RawLog.txt"; exit 1; }

copy_program "$tmp"
port=$(free_udp_port)
if [[ ${CI:-} == true ]]; then lists=$'0-47=main.hbs\n1024-1025=main.hbs'; listed=50
else lists='0-1025=main.hbs'; listed=1026; fi
cat > "$tmp/HbTelRun.cfg" <<CFG
FORM_TITLE=HbTelLinesE2E$$
IS_WRITE_LOG=2
LOAD_DELAY=5
VIR_LINES_NUM=2
$lists
CFG
cat > "$tmp/SipCfg.ini" <<CFG
sipIpAddr=127.0.0.1
sipIpPort=$port
sipTcpPort=$port
rtpBasePort=$((30000 + RANDOM % 20000))
reg1 = 1, 8001, S3cretPlainPw, 127.0.0.1, 9
reg2 = 0, 8002, $(python3 - <<'PY'
def rc4(key, data):
    s = list(range(256)); j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) % 256; s[i], s[j] = s[j], s[i]
    i = j = 0; out = bytearray()
    for c in data:
        i = (i + 1) % 256; j = (j + s[i]) % 256; s[i], s[j] = s[j], s[i]
        out.append(c ^ s[(s[i] + s[j]) % 256])
    return bytes(out)
print("^^" + rc4(b"8002", b"S3cretCipherPw").hex())
PY
), 127.0.0.1, 9
CFG
printf 'Print("start")\nSleep(600)\nreturn(0)\nOnSysQuit()\nPrint("quit")\n' > "$tmp/main.hbs"

cd "$tmp"
./HbTelSipRun > out.txt 2>&1 &
pid=$!

# The line list is written while the lines are made.
for _ in $(seq 100); do [[ -s LinesList.txt ]] && grep -q '^=\{46\}$' LinesList.txt && [[ $(grep -c '^=\{46\}$' LinesList.txt) == 2 ]] && break; sleep 0.1; done
python3 - <<'PY' || fail "LinesList.txt differs"
lines = ["linesCount: 1026\n", "线路号  类型  名称\n", "-" * 36 + "\n"]
lines += ["%6d  SIP   SIP:%d\n" % (i, i) for i in range(1024)]
lines += ["-" * 36 + "\n", "  1024  VIR   虚拟线路0#\n", "  1025  VIR   虚拟线路1#\n", "=" * 46 + "\n"]
lines += ["线路统计：\n", "0-1023 = SIP  (1024)\n", "1024-1025 = VIR  (2)\n", "=" * 46 + "\n"]
want = "".join(lines).encode("gbk")
got = open("LinesList.txt", "rb").read()
if got != want:
    print("got %d bytes, want %d" % (len(got), len(want)))
    raise SystemExit(1)
PY

# Every listed flow prints "start".
started=0
for _ in $(seq 1500); do
  started=$( (grep -lx start _stdout*.txt 2>/dev/null || true) | wc -l)
  [[ $started -ge $listed ]] && break
  kill -0 "$pid" 2>/dev/null || fail "program ended early"
  sleep 0.1
done
[[ $started -eq $listed ]] || fail "$started of $listed flows printed"
echo "flows started: $started"

# A second start in the same folder: the first one's Show event, exit -1.
set +e
./HbTelSipRun > out2.txt 2>&1
rc2=$?
set -e
[[ $rc2 -eq 255 ]] || fail "second start returned $rc2"
for _ in $(seq 20); do grep -q "Show requested" msg_log*.txt 2>/dev/null && break; sleep 0.1; done
grep -q "Show requested" msg_log*.txt || fail "Show event not seen"

t0=$(date +%s.%N)
kill -TERM "$pid"
rc=0
for _ in $(seq 450); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 45 s after SIGTERM"
wait "$pid" || rc=$?
pid=
t1=$(date +%s.%N)
echo "exit $rc after $(python3 -c "print(round($t1 - $t0, 2))") s"
[[ $rc -eq 0 ]] || fail "exit code $rc"
python3 -c "import sys; sys.exit(0 if $t1 - $t0 < 40 else 1)" || fail "exit took 40 s or more"
quit=$( (grep -lx startquit _stdout*.txt || true) | wc -l)
[[ $quit -eq $listed ]] || fail "$quit of $listed flows ran their quit handler exactly once"
grep -q '\[Close Ok.\]' RawLog.txt || fail "no Close Ok."
grep -q 'sip_account_register(id=1, acc=8001): ' msg_log*.txt || fail "no registration call for account 1"
grep -q 'sip_account_set(id=2, acc=8002): ' msg_log*.txt || fail "no configuration call for account 2"
if grep -l -e S3cretPlainPw -e S3cretCipherPw --exclude=SipCfg.ini -r . ; then fail "a password reached a file"; fi

# The Quit event set from outside takes the same exit path (two SIP lines listed this time).
# The flows check the accounts: 8002 (configured only) is usable, 8001 (registering, not
# registered with a registrar) is not, any other name is no account.
sed -i '/=main.hbs$/d' HbTelRun.cfg
echo '0-1=acc.hbs' >> HbTelRun.cfg
printf 'a = SipGetAccStat("8002")\nb = SipGetAccStat("8001")\nc = SipGetAccStat("9999")\nPrint("start" + a + "|" + b + "|" + c)\nSleep(600)\nreturn(0)\nOnSysQuit()\nPrint("quit")\n' > acc.hbs
rm -f _stdout*.txt
./HbTelSipRun > out3.txt 2>&1 &
pid=$!
for _ in $(seq 300); do [[ $( (grep -lx 'start2|-1|0' _stdout*.txt 2>/dev/null || true) | wc -l) -eq 2 ]] && break; sleep 0.1; done
[[ $( (grep -lx 'start2|-1|0' _stdout*.txt 2>/dev/null || true) | wc -l) -eq 2 ]] || fail "account checks: $(cat _stdout0.txt)"
python3 - "HbTelLinesE2E$$ Quit" <<'PY' || fail "Quit event not sent"
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.sendto(b"\x01", b"\0hbtel-event-" + sys.argv[1].encode())
PY
for _ in $(seq 450); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "still running 45 s after the Quit event"
rc=0
wait "$pid" || rc=$?
pid=
[[ $rc -eq 0 ]] || fail "exit code $rc after the Quit event"
[[ $( (grep -lx 'start2|-1|0quit' _stdout*.txt || true) | wc -l) -eq 2 ]] || fail "quit handlers after the Quit event"
echo "PASS"
