#!/usr/bin/env python3
"""Proxy mode handled by a flow: sipp uac on 127.0.0.2 calls through the program (isProxyMode=1)
to sipp uas on 127.0.0.3. Line 0's flow takes every request and answer from the stack
(SipProxyRecv): OPTIONS it answers itself, other requests go to the uas under a Via of its own,
answers go back to the address of the Via below its own. sipp uac counts its calls successful.

Usage: proxy_flow.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
from harness import finish, Program, check, free_udp_port, need


need("sipp")
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_proxy_")
calls = 3
sip_port = free_udp_port("127.0.0.1")
uas_port = free_udp_port("127.0.0.3")

flow = f"""m = ""
l = ""
h = 0
s = ""
n = 0
while (1)
{{
    k = SipProxyRecv(m, l, h, s)
    if (k == 0)
    {{
        Sleep(0.01)
    }}
    if (k == 1 && m == "OPTIONS")
    {{
        SipProxyDirAns(h, 200, "OK")
    }}
    if (k == 1 && m != "OPTIONS")
    {{
        b = SipProxyGetField(h, "Via", "branch")
        SipProxyAddField(h, "Via", "SIP/2.0/UDP 127.0.0.1:{sip_port};branch=z9hG4bK-px-" + b, 0)
        SipProxySend(h, "127.0.0.3:{uas_port}")
        n = n + 1
        Print(m + ";")
    }}
    if (k == 2)
    {{
        SipProxyRemoveField(h, "Via")
        v = SipProxyGetField(h, "Via", "")
        t = ""
        Substr(v, 12, 60, t)
        r = SipProxySend(h, t)
        Print(m + "@" + t + "=" + r + ";")
    }}
}}
"""
uas = subprocess.Popen(["sipp", "-sn", "uas", "-i", "127.0.0.3", "-p", str(uas_port), "-m", str(calls),
                        "-timeout", "40s", "-timeout_error"], cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
prog = Program(bin_dir, work, flow=flow, lines="0", sip_port=sip_port, sip_extra="msrpPort=0\nisProxyMode=1\n")
try:
    time.sleep(2)
    uac = subprocess.run(["sipp", "-sn", "uac", "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
                          "-m", str(calls), "-r", "2", "-d", "200", "-timeout", "30s", "-timeout_error",
                          "-trace_stat", "-stf", os.path.join(work, "uac.csv"), f"127.0.0.1:{sip_port}"],
                         cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         timeout=60)
    out = prog.stdout_of(0)
    print(out[:400])
    check(uac.returncode == 0, f"sipp uac completed {calls} calls through the flow (exit {uac.returncode})")
    check(uas.wait(20) == 0, "sipp uas saw every call to its end")
    check(out.count("INVITE;") == calls and out.count("BYE;") == calls, "the flow relayed every INVITE and BYE")
except SystemExit:
    print(prog.log_tail())
    uas.kill()
    prog.stop()
    raise
finish(prog.stop(), work)
