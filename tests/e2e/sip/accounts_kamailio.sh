#!/usr/bin/env bash
# Client accounts against kamailio as registrar and proxy with digest authentication on
# 127.0.0.2 (kamailio/registrar.cfg):
# 1. account 1 registers (kamcmd ul.dump shows its contact), refreshes before the granted 10 s
#    run out, and unregisters at sip_exit (the contact is gone);
# 2. a wrong password ends in state 3 after one retry: two REGISTERs in all;
# 3. a call by account is challenged (407), sent again with credentials and reaches sipp uas.
sipcall=${1:?sipcall}; port=${2:-26200}
cfg=$(cd "$(dirname "$0")/kamailio" && pwd)/registrar.cfg
source "$(dirname "$0")/../harness/harness.sh"
cd "$work"
need kamailio kamcmd sipp
kport=$((port + 1)); uport=$((port + 2))
fail=0
sed -e "s/KAM_PORT/$kport/; s/UAS_PORT/$uport/; s#CTL_SOCK#$work/ctl.sock#" "$cfg" > kam.cfg
capture_start "$work/cap.pcap" "udp port $port or udp port $kport or udp port $uport"
kamailio -f kam.cfg -DD -E -n 1 -Y "$work" > kam.log 2>&1 &
for _ in $(seq 50); do [[ -S $work/ctl.sock ]] && break; sleep 0.1; done
[[ -S $work/ctl.sock ]] || { echo "kamailio did not start"; tail kam.log; exit 1; }

contacts() { kamcmd -s "unix:$work/ctl.sock" ul.dump 2>/dev/null | grep -c "Address: sip:300@127.0.0.1:$port"; }
registers() { cat "$1"/log/*.txt 2>/dev/null | grep "SendRegister" | grep -c -- "$2"; }
account() { echo "sip:300@127.0.0.2,sip:127.0.0.2:$kport,300,$1,sip:127.0.0.2:$kport,90"; }
# run DIR ARGS...: sipcall in its own folder (its log goes there); its exit status in DIR/rc.
run() {
    local d=$1; shift
    mkdir -p "$d"
    (cd "$d" && timeout 40 "$sipcall" --ip 127.0.0.1 --port "$port" "$@" > out 2>&1)
    echo $? > "$d/rc"
}
# result DIR: prints the run's output; its exit status.
result() { echo "---- $1 (exit $(cat "$1/rc"))"; cat "$1/out"; return "$(cat "$1/rc")"; }

# 1. Register, refresh, unregister at exit.
run reg --register "$(account pw300)" --expect-account 1 --time 7 &
wait_line reg/out "account 1 state 1"
seen=$(contacts)
wait $!
result reg || { echo "registration not reached"; fail=1; }
echo "contacts while registered: $seen, after sip_exit: $(contacts)"
[[ $seen -eq 1 ]] || { echo "kamailio does not show the contact"; fail=1; }
[[ $(contacts) -eq 0 ]] || { echo "contact still there after sip_exit"; fail=1; }
refreshes=$(registers reg "expires 90 with credentials")
echo "REGISTERs with credentials: $refreshes, unregistrations: $(registers reg "expires 0")"
[[ $refreshes -ge 2 ]] || { echo "no refresh before expiry"; fail=1; }
[[ $(registers reg "expires 0") -eq 1 ]] || { echo "no unregistration"; fail=1; }

# 2. A wrong password: one retry, then state 3.
run bad --register "$(account wrong)" --expect-account 3 --time 3
result bad || { echo "failed state not reached"; fail=1; }
[[ $(registers bad "") -eq 2 ]] || { echo "expected 2 REGISTERs, got $(registers bad "")"; fail=1; }

# 3. A call by account through kamailio to sipp uas.
sipp -sn uas -i 127.0.0.3 -p "$uport" -m 1 -timeout 20s > sipp.out 2>&1 < /dev/null &
sipp_pid=$!
sleep 0.5
run call --account "$(account pw300)" --call-by-account "sip:service@127.0.0.2:$kport" \
    --hold 1000 --time 20
wait $sipp_pid; sipp_rc=$?
result call || { echo "call by account did not complete"; fail=1; }
[[ $sipp_rc -eq 0 ]] || { echo "sipp exit $sipp_rc"; tail -n 20 sipp.out; fail=1; }
# The 407 was answered: a second INVITE with Proxy-Authorization left the stack.
[[ $(cat call/log/*.txt | grep -c "Proxy-Authorization: Digest username=\"300\"") -ge 1 ]] ||
    { echo "no INVITE with credentials"; fail=1; }
check_capture 12 || fail=1
exit $fail
