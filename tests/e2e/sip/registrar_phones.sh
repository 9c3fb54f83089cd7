#!/usr/bin/env bash
# Softphones register with the stack as registrar (sipcall --registrar): baresip with the right
# password for 1001 (200, notice, lookup) and a wrong one for 1002 (403, never a 200), then
# linphonec for 1003; each phone unregisters when it quits (notice with expiry 0).
sipcall=${1:?sipcall}; port=${2:-7260}
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need baresip linphonec
fail=0
bport=$((port + 5)); lport=$((port + 6))
capture_start "$work/cap.pcap" "udp port $port"
mkdir -p bcfg lin/.local/share/linphone
cat > bcfg/config <<CFG
sip_listen 127.0.0.3:$bport
module_path /usr/lib/baresip/modules
module g711.so
module_app account.so
module_app menu.so
CFG
printf '<sip:1001@127.0.0.1:%d>;auth_pass=secret;regint=600\n<sip:1002@127.0.0.1:%d>;auth_pass=wrong;regint=600\n' \
    "$port" "$port" > bcfg/accounts
cat > lin/rc <<CFG
[sip]
sip_port=$lport
sip_udp_port=$lport
sip_tcp_port=0
default_proxy=0
bind_address=127.0.0.3
[rtp]
audio_rtp_port=$((port + 20))
[proxy_0]
reg_proxy=<sip:127.0.0.1:$port;transport=udp>
reg_identity=sip:1003@127.0.0.1
reg_expires=600
reg_sendregister=1
[auth_info_0]
username=1003
passwd=secret
realm=sipcall
CFG

timeout 30 "$sipcall" --ip 127.0.0.1 --port "$port" --registrar "1001:secret,1002:secret,1003:secret" \
    --time 11 > sipcall.out 2>&1 &
sc_pid=$!
wait_line sipcall.out "^registrar lookup"
timeout 6 baresip -f "$work/bcfg" -t 3 < /dev/null > baresip.out 2>&1
(sleep 5; echo quit) | HOME="$work/lin" timeout 9 linphonec -c "$work/lin/rc" > linphone.out 2>&1
wait $sc_pid; sc_rc=$?
cat sipcall.out
grep -E "1001|1002" baresip.out | tr -d '\033' | head -4
[[ $sc_rc -eq 0 ]] || { echo "sipcall exit $sc_rc"; fail=1; }
for u in 1001 1003; do
    grep -q "registrar notice $u 127.0.0.3:[0-9]* 600" sipcall.out || { echo "$u not registered"; fail=1; }
    grep -q "registrar lookup $u 127.0.0.3:" sipcall.out || { echo "$u never found"; fail=1; }
    grep -q "registrar notice $u 127.0.0.3:[0-9]* 0" sipcall.out || { echo "$u not unregistered"; fail=1; }
done
! grep -q "registrar notice 1002" sipcall.out || { echo "1002 registered with a wrong password"; fail=1; }
grep -q "1002@127.0.0.1:$port: 403 Password Error" baresip.out || { echo "no 403 for 1002"; fail=1; }
check_capture 8 || fail=1
# Never a 200 to any REGISTER of 1002.
if [[ -f cap.pcap ]]; then
    n=$(tshark -r cap.pcap -Y 'sip.Status-Code == 200 && sip.to.user == "1002"' 2>/dev/null | wc -l)
    echo "answers 200 to 1002: $n"
    [[ $n -eq 0 ]] || fail=1
fi
exit $fail
