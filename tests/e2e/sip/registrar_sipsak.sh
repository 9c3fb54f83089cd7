#!/usr/bin/env bash
# The stack as registrar (sipcall --registrar, password table 1001:secret) with sipsak as phone:
# the right password registers (notice and lookup), a wrong one gets 403 and never a 200, an
# Authorization replayed from the accepted REGISTER under a new Call-ID is challenged again, and
# RegUsers.txt brings the registration back after a restart. sipsak mangles ports of 5 digits:
# the ports here have 4.
sipcall=${1:?sipcall}; port=${2:-7240}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need sipsak python3
fail=0
capture_start "$work/cap.pcap" "udp port $port"
sipsak_reg() {  # PASSWORD: one registration of 1001 from 127.0.0.2
    timeout 5 sipsak -U -C "sip:1001@127.0.0.2:$((port + 2))" -x 600 -s "sip:1001@127.0.0.1:$port" \
        -a "$1" --auth-username=1001 --local-ip 127.0.0.2 -i
}
timeout 30 "$sipcall" --ip 127.0.0.1 --port "$port" --registrar "1001:secret" --time 5 \
    > sipcall.out 2>&1 &
sc_pid=$!
wait_line sipcall.out "^registrar lookup"
sipsak_reg secret > good.out 2>&1; good=$?
sipsak_reg wrong > bad.out 2>&1; bad=$?
# The accepted REGISTER's Authorization, sent again under a new Call-ID.
auth=$(grep -h "^Authorization: Digest" log/*.txt | head -1 | tr -d '\r')
replay=$(python3 - "$port" "$auth" <<'PY'
import socket, sys
port, auth = int(sys.argv[1]), sys.argv[2]
msg = ("REGISTER sip:127.0.0.1:%d SIP/2.0\r\n"
       "Via: SIP/2.0/UDP 127.0.0.2:%d;branch=z9hG4bK-replay1;rport\r\n"
       "From: <sip:1001@127.0.0.1>;tag=r1\r\nTo: <sip:1001@127.0.0.1>\r\n"
       "Call-ID: replayed-call-id\r\nCSeq: 7 REGISTER\r\n"
       "Contact: <sip:1001@127.0.0.2:%d>\r\nExpires: 600\r\n%s\r\n"
       "Content-Length: 0\r\n\r\n") % (port, port + 3, port + 3, auth)
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.2", port + 3))
s.settimeout(3)
s.sendto(msg.encode(), ("127.0.0.1", port))
try:
    print(s.recv(4096).decode(errors="replace").split("\r\n")[0])
except socket.timeout:
    print("no answer")
PY
)
wait $sc_pid; sc_rc=$?
cat sipcall.out
echo "sipsak right password: exit $good; wrong password: exit $bad; replay: $replay"
[[ $sc_rc -eq 0 ]] || { echo "sipcall exit $sc_rc"; fail=1; }
[[ $good -eq 0 ]] || { echo "registration refused"; cat good.out; fail=1; }
grep -q "registrar notice 1001 127.0.0.2:[0-9]* 600" sipcall.out || { echo "no notice"; fail=1; }
grep -q "registrar lookup 1001 127.0.0.2:" sipcall.out || { echo "lookup never found 1001"; fail=1; }
[[ $bad -ne 0 ]] && grep -q "403 Password Error" bad.out || { echo "wrong password not refused"; fail=1; }
[[ $(grep -c "SIP/2.0 200" bad.out) -eq 0 ]] || { echo "a 200 for the wrong password"; fail=1; }
[[ $replay == "SIP/2.0 401 Unauthorized" ]] || { echo "replay answered: $replay"; fail=1; }
grep -q "^[^,]*, 1001, 127.0.0.2, " RegUsers.txt || { echo "RegUsers.txt lacks 1001"; fail=1; }

# A restart reads the table back.
timeout 20 "$sipcall" --ip 127.0.0.1 --port "$port" --registrar "1001:secret" --time 1 \
    > restart.out 2>&1
cat restart.out
grep -q "registrar lookup 1001 127.0.0.2:[0-9]* (1)" restart.out ||
    { echo "registration lost in the restart"; fail=1; }
check_capture 8 || fail=1
exit $fail
