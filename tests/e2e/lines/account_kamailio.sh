#!/usr/bin/env bash
# The program's start-up registration: SipCfg.ini lists account 300 at kamailio (127.0.0.2,
# digest password); once the lines run, kamailio's location table holds the program's contact.
# Line 0 then calls out with caller id 300: the call goes by the account through kamailio (which
# challenges it) to sipp uas on 127.0.0.3, is answered (OutCall gives 0) and hung up by the line
# (sipp counts one complete call). After SIGTERM the account is
# unregistered (the table is empty) and the password is in no file the program wrote.
bin=${1:?folder of HbTelSipRun}; port=${2:-26310}
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../harness/harness.sh"
cd "$work"
need kamailio kamcmd sipp
kport=$((port + 1))
sed -e "s/KAM_PORT/$kport/; s/UAS_PORT/$((port + 2))/; s#CTL_SOCK#$work/ctl.sock#" \
    "$here/../sip/kamailio/registrar.cfg" > kam.cfg
kamailio -f kam.cfg -DD -E -n 1 -Y "$work" > kam.log 2>&1 &
for _ in $(seq 50); do [[ -S $work/ctl.sock ]] && break; sleep 0.1; done
[[ -S $work/ctl.sock ]] || { echo "kamailio did not start"; tail kam.log; exit 1; }
contacts() { kamcmd -s "unix:$work/ctl.sock" ul.dump 2>/dev/null | grep -c "Address: sip:300@127.0.0.1:$port"; }

mkdir prog && cd prog
cp "$bin"/HbTelSipRun "$bin"/libHbrSipApi.so "$bin"/libHbrMediaApi.so "$bin"/libHbrMsrpApi.so .
printf 'FORM_TITLE=HbAccountCheck%s\nIS_WRITE_LOG=2\nLOAD_DELAY=5\nVIR_LINES_NUM=0\n0=call.hbs\n1=wait.hbs\n' "$$" > HbTelRun.cfg
printf 'sipIpAddr=127.0.0.1\nsipIpPort=%s\nsipTcpPort=%s\nrtpBasePort=%s\nSdpAudioList=0,8\nreg1 = 1, 300, pw300, 127.0.0.2, %s\n' \
    "$port" "$port" $((port + 10000)) "$kport" > SipCfg.ini
printf 'Print("up");\nSleep(600000);\n' > wait.hbs
cat > call.hbs <<FLOW
n = 0;
s = SipGetAccStat("300");
while (s != 1 && n < 50)
{
    Sleep(0.1);
    n++;
    s = SipGetAccStat("300");
}
SetCallerId("300");
r = OutCall("sip:service@127.0.0.2:$kport");
Print("out=");
Print(r);
if (r == 0)
{
    Sleep(0.3);
    Hangup();
}
Sleep(600000);
FLOW
sipp -sn uas -i 127.0.0.3 -p $((port + 2)) -m 1 -timeout 30s > ../sipp.out 2>&1 < /dev/null &
uas=$!
./HbTelSipRun > run.out 2>&1 &
prog=$!
fail=0
seen=0
for _ in $(seq 100); do seen=$(contacts); [[ $seen -ge 1 ]] && break; sleep 0.1; done
echo "contacts while running: $seen"
[[ $seen -eq 1 ]] || { echo "the start-up registration did not reach kamailio"; fail=1; }
for _ in $(seq 200); do grep -q "out=" _stdout0.txt 2>/dev/null && break; sleep 0.1; done
echo "line 0: $(cat _stdout0.txt 2>/dev/null)"
grep -q "out=0" _stdout0.txt 2>/dev/null || { echo "the call by account was not answered"; fail=1; }
grep -q "sip_call_out_by_account(mCallid=1, regId=1" msg_log*.txt 2>/dev/null || { echo "no call by account in the log"; fail=1; }
wait $uas || { echo "sipp uas saw no complete call"; tail -n 15 ../sipp.out; fail=1; }
kill -TERM $prog
for _ in $(seq 200); do kill -0 $prog 2>/dev/null || break; sleep 0.1; done
wait $prog; rc=$?
echo "exit $rc, contacts after stop: $(contacts)"
[[ $rc -eq 0 ]] || fail=1
[[ $(contacts) -eq 0 ]] || { echo "the account was not unregistered at exit"; fail=1; }
leaks=$(grep -rl pw300 . | grep -v '^./SipCfg.ini$')
[[ -z $leaks ]] || { echo "password written to: $leaks"; fail=1; }
exit $fail
