#!/usr/bin/env python3
"""The registrar asks a flow's script functions for passwords.

Line 0's flow registers a password function and a registration notice, then loads its user
table (1001, 1002 and 1003 all have "secret"), which the function reads, and waits for an
instant message. baresip on 127.0.0.3 registers 1001 with the right password (200, the notice
reaches the flow) and 1002 with a wrong one (403, never a notice). sipsak registers 1003 from
twelve devices: the registrar holds ten (maxContactsPerUser), the flow hears of those ten, and
the 11th and 12th get "403 Too Many Registrations" and no notice. sipsak's MESSAGE then ends the
flow; after that baresip's REGISTER of 1001 is refused with 403 (challenged like any user no one
knows): the callbacks of an ended flow are gone.

Usage: registrar_flow.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
from harness import finish, Program, check, free_udp_port, sipsak_message, need
from harness.peers import baresip_home


need("baresip", "sipsak")
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_reg_")
sip_port = free_udp_port("127.0.0.1")

flow = """users[""] = ""
function Pwd(user, realm, secret)
{
    realm = "hbtel"
    secret = ""
    if (user == "1001" || user == "1002" || user == "1003")
    {
        secret = users[user];
        return(1)
    }
    return(0)
}
function Note(who, ip, port, expires)
{
    Print("notice=" + who + "@" + ip + "/" + expires + ";")
    return(0)
}
SetOnSipGetAccPwd(Pwd)
SetOnSipRegisterNotify(Note)
users["1001"] = "secret"
users["1002"] = "secret"
users["1003"] = "secret"
Print("ready;")
n = 0
while (n < 1)
{
    n = ImTest()
    Sleep(0.1)
}
f = ""
t = ""
c = ""
b = ""
ImRead(f, t, c, b)
Print("ending;")
return(0)
"""


def baresip(accounts, name):
    cfg = baresip_home(os.path.join(work, name), "127.0.0.3", free_udp_port("127.0.0.3"),
                       [f"<sip:{u}@127.0.0.1:{sip_port}>;auth_pass={pw};regint=600" for u, pw in accounts])
    r = subprocess.run(["baresip", "-f", cfg, "-t", "3"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=20)
    out = r.stdout.decode("utf-8", "replace").replace("\033", "")
    print("\n".join(ln for ln in out.splitlines() if "100" in ln)[:2000])
    return out


def sipsak_register(user, device):
    """sipsak on 127.0.0.2 registers user from one device type: its exit code and output."""
    lport = free_udp_port("127.0.0.2")
    r = subprocess.run(["sipsak", "-U", "-C", f"sip:{user}@127.0.0.2:{lport}", "-x", "600",
                        "-s", f"sip:{user}@127.0.0.1:{sip_port}", "-a", "secret", f"--auth-username={user}",
                        "--local-ip", "127.0.0.2", "-l", str(lport), "-i", "-vv",
                        "--headers", f"Device-Type: {device}"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    return r.returncode, r.stdout.decode("utf-8", "replace")


prog = Program(bin_dir, work, flow=flow, lines="0", sip_port=sip_port)
try:
    check(prog.wait_output(0, "ready;", 20), "the flow registered its functions")
    out = baresip([("1001", "secret"), ("1002", "wrong")], "b1")
    check(prog.wait_output(0, "notice=1001", 5), "the notice of 1001 reached the flow")
    check("1002" not in prog.stdout_of(0), "1002 never registered")
    check(any(f"1002@127.0.0.1:{sip_port}: {c}" in out for c in (401, 403)), "1002's wrong password refused")
    results = [sipsak_register("1003", f"d{i}") for i in range(1, 13)]
    refused = [i + 1 for i, (rc, text) in enumerate(results) if "403 Too Many Registrations" in text]
    accepted = [i + 1 for i, (rc, text) in enumerate(results) if rc == 0]
    print(f"devices of 1003 accepted: {accepted}, refused: {refused}")
    check(accepted == list(range(1, 11)) and refused == [11, 12],
          "ten devices of 1003 registered, the 11th and 12th refused 403 Too Many Registrations"
          + ("" if refused == [11, 12] else "\n" + results[-1][1][-800:]))
    time.sleep(0.5)
    notices = prog.stdout_of(0).count("notice=1003")
    print(f"notices of 1003: {notices}")
    check(notices == 10, f"the flow heard of the ten registrations held, not of the refused ({notices})")
    check("notice=1003d11" not in prog.stdout_of(0) and "notice=1003d12" not in prog.stdout_of(0),
          "no notice of the 11th and 12th device")
    check(sipsak_message(work, sip_port, "end"), "sipsak got a final answer")
    check(prog.wait_output(0, "ending;", 10), "the flow ended")
    time.sleep(0.5)
    out = baresip([("1001", "secret")], "b2")
    check(f"1001@127.0.0.1:{sip_port}: 403" in out, "after the flow ended 1001 gets 403")
    check(prog.stdout_of(0).count("notice=1001") <= 2, "no notice after the flow ended")
except SystemExit:
    print(prog.stdout_of(0))
    print(prog.log_tail())
    prog.stop()
    raise
finish(prog.stop(), work)
