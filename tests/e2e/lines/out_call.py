#!/usr/bin/env python3
"""Outgoing calls: flows on the program's SIP lines call sipp peers on 127.0.0.2.

Line 0 calls sipp -sn uas: OutCall returns 0, the prompt plays to its end, the flow hangs up
and sipp counts one successful call. Before it the flow gives the INVITE an extra header by
SetSigPara, as text without a line end (0), then a text with a line that is no header (-2,
refused): the INVITE sipp receives carries the extra header as a whole line, its own
Content-Type still there, and nothing of the refused text. Line 1 calls a callee that answers 486: OutCall returns
-6. Line 2 (not in CI=true mode) calls a callee that rings and never answers: the SIP stack's
32 s INVITE transaction time-out fails the call before the line's 45 s limit, so OutCall
returns -6 after 32 s (the 45 s limit and its -2 are checked on a scripted stack in the unit
tests). SIP captured on loopback decodes without a malformed
packet.

Usage: out_call.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
import harness
from harness import finish, Program, check, free_udp_port, need


need("sipp", "sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
ci = os.environ.get("CI") == "true"
work = tempfile.mkdtemp(prefix="hblines_out_")
os.makedirs(os.path.join(work, "voc"))
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(work, "voc", "prompt.wav"), "synth", "1.5", "sine", "600", "vol", "0.4"], check=True)


def flow(dest, before=""):
    return f"""SetSndDir("voc", "", "")
SetSndExt(".wav")
SetCallerId("hbline")
{before}t = 0
e = 0
GetTick(t)
r = OutCall("{dest}")
Print("out=")
Print(r)
if (r == 0)
{{
    p = Play("prompt")
    Print(";play=")
    Print(p)
    Hangup()
}}
GetTick(e)
d = e - t
Print(";ms=")
Print(d)
Print("|")
return(0)
"""


peers = {"ok": free_udp_port("127.0.0.2"), "busy": free_udp_port("127.0.0.2"), "silent": free_udp_port("127.0.0.2")}
sipps = {
    "ok": ["sipp", "-sn", "uas"],
    "busy": ["sipp", "-sf", os.path.join(here, "scenarios", "uas_busy.xml")],
    "silent": ["sipp", "-sf", os.path.join(here, "scenarios", "uas_silent.xml")],
}
used = ["ok", "busy"] if ci else ["ok", "busy", "silent"]
# What the ok callee received, every message.
sipps["ok"] += ["-trace_msg", "-message_file", os.path.join(work, "uas_messages.log")]
procs = {}
for name in used:
    procs[name] = subprocess.Popen(sipps[name] + ["-i", "127.0.0.2", "-p", str(peers[name]), "-m", "1",
                                                  "-timeout", "70s", "-timeout_error"],
                                   cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
time.sleep(0.5)
extra = {"ok": 's1 = SetSigPara(1, "X-Test: two")\ns2 = SetSigPara(1, "X-Bad: 1\\r\\nnot a header")\n'
               'Print("sig=")\nPrint(s1)\nPrint(",")\nPrint(s2)\nPrint(";")\n'}
flows = {f"{n}.hbs": flow(f"sip:{n}@127.0.0.2:{peers[n]}", extra.get(n, "")) for n in used}
lists = [f"{i}={n}.hbs" for i, n in enumerate(used)]
sip_port = free_udp_port("127.0.0.1")
cap = harness.Capture(os.path.join(work, "cap.pcap"), f"udp port {sip_port}")
prog = Program(bin_dir, work, flows=flows, lists=lists, sip_port=sip_port)

try:
    check(prog.wait_output(0, "|", 30), "line 0 finished its call")
    out = prog.stdout_of(0)
    print("line 0:", out)
    check(out.startswith("sig=0,-2;out=0;play=1"),
          "SetSigPara took the header without a line end (0) and refused the text with a non-header line (-2); "
          "OutCall to sipp's uas returned 0 and the prompt played to its end")
    check(procs["ok"].wait(20) == 0, "sipp's uas counted one successful call (BYE from the program)")
    with open(os.path.join(work, "uas_messages.log"), "rb") as f:
        traced = f.read()
    start = traced.find(b"INVITE sip:")
    invite = traced[start:traced.find(b"\r\n\r\n", start) + 4] if start >= 0 else b""
    print("INVITE head received:", invite)
    check(b"\r\nX-Test: two\r\n" in invite and b"\r\nContent-Type: application/sdp\r\n" in invite,
          "the INVITE carries X-Test as a whole header line and keeps its Content-Type")
    check(b"X-Bad" not in invite and b"not a header" not in invite, "nothing of the refused text was sent")
    check(prog.wait_output(1, "|", 30), "line 1 finished its call")
    out = prog.stdout_of(1)
    print("line 1:", out)
    check(out.startswith("out=-6;"), "a callee answering 486 gives -6")
    check(procs["busy"].wait(20) == 0, "the busy callee's scenario completed (ACK for the 486)")
    if "silent" in procs:
        check(prog.wait_output(2, "|", 45), "line 2 finished its call")
        out = prog.stdout_of(2)
        print("line 2:", out)
        ms = int(out.split(";ms=")[1].rstrip("|"))
        check(out.startswith("out=-6;") and 32000 <= ms <= 34000,
              f"an unanswered call fails with -6 at the stack's 32 s time-out ({ms} ms)")
finally:
    rc = prog.stop()
    for p in procs.values():
        if p.poll() is None:
            p.kill()
            p.wait()
    cap.stop()

cap.check(8)
finish(rc, work)
