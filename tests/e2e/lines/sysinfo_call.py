#!/usr/bin/env python3
"""System information on talking lines: two python3 peers on 127.0.0.2 and .3 call the program's
SIP lines 0 and 1. Each flow answers, waits until both lines talk, prints "GetSysInfo(" of its
call and hangs up once both have printed: 15 items, two talking SIP lines, the media up, the channel state, the talk time and its
start (checked against the peers' clock). After its own hang-up a line's talk items are 0. Line 2
calls a peer that answers 486: "CauseId" is 486.

Usage: sysinfo_call.py BIN_DIR"""
import os
import sys
import tempfile
import time
from harness import finish, Program, RtpPeer, SipPeer, check, free_udp_port


bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_sysinfo_")

TALK = r"""
m = 0
n = 0
k = 0
v = -1
WaitRing(1)
while (n < 2 && k < 300)
{
    GetSysInfoVal("VoipConnectedNum", n)
    Sleep(0.05)
    k++
}
Sleep(1.5)
c = GetSysInfo(m)
Print("count=" + c + ";voip=" + m["VoipConnectedNum"] + ";ex=" + m["ExLineConnectedNum"] + ";in=" + m["InLineConnectedNum"])
Print(";media=" + m["IsMediaOk"] + ";ch=" + m["ChState"] + ";talk=" + m["TalkTime"] + ";since=" + m["ConnectedTime1"])
Print(";cause=" + m["CauseId"] + ";block=" + m["IsBlock"] + ";type=" + m["CallType"] + "|")
x = 0
k = 0
IncShareMem(-1, "reported", 1, x)
while (x < 2 && k < 300)
{
    Sleep(0.05)
    GetShareMem(-1, "reported", x)
    k++
}
Hangup()
GetSysInfoVal("TalkTime", v)
Print("after=" + v)
GetSysInfoVal("ConnectedTime1", v)
Print("," + v + "|")
while (1)
{
    Sleep(100)
}
"""


def busy_flow(dest):
    return f"""c = -1
r = OutCall("{dest}")
GetSysInfoVal("CauseId", c)
Print("out=" + r + ";cause=" + c + "|")
while (1)
{{
    Sleep(100)
}}
"""


busy = SipPeer("127.0.0.2", None, "busy")


def answer_busy(peer, req, src):
    peer.send(peer.response_to(req, 486, "Busy Here", to_tag="b486"), src)


busy.auto_answer = answer_busy
prog = Program(bin_dir, work, flows={"talk.hbs": TALK, "busy.hbs": busy_flow(f"sip:busy@127.0.0.2:{busy.port}")},
               lists=["0-1=talk.hbs", "2=busy.hbs"])
target = ("127.0.0.1", prog.sip_port)

peers = []
try:
    check(prog.wait_output(2, "|", 30), "line 2 finished its call to the busy peer")
    out = prog.stdout_of(2)
    print("line 2:", out)
    check(out.startswith("out=-6;cause=486|"), "a callee answering 486 gives CauseId 486")

    t_call = time.time()
    for ip in ("127.0.0.2", "127.0.0.3"):
        rtp = RtpPeer()
        sip = SipPeer(ip, target, "caller")
        final = sip.invite(rtp.port, (8, 101))
        check(final is not None and final.code == 200, f"the call from {ip} was answered")
        peers.append((sip, rtp))
    for line in (0, 1):
        check(prog.wait_output(line, "after=", 20), f"line {line} reported and hung up")
    time.sleep(0.3)
    for line in (0, 1):
        out = prog.stdout_of(line)
        print(f"line {line}:", out)
        items = dict(kv.split("=", 1) for kv in out.split("|")[0].split(";"))
        check(items["count"] == "15", "GetSysInfo of an empty variable gives the 15 items")
        check((items["voip"], items["ex"], items["in"]) == ("2", "0", "0"), "two talking SIP lines, no others")
        check(items["media"] == "1", "the call's media is up")
        check(int(items["ch"]) > 0, "the SIP channel state of a talking line")
        check(1 <= int(items["talk"]) <= 4, f"the talk time counts from the answer ({items['talk']} s)")
        since = int(items["since"])
        check(abs(since - t_call) <= 3, f"the talk began when the peer called ({since - t_call:+.1f} s)")
        check((items["cause"], items["block"], items["type"]) == ("0", "0", "0"), "no answer code, not blocked")
        check(out.split("|")[1] == "after=0,0", "after the hang-up both talk items are 0")
    for sip, _ in peers:
        check(sip.byes == 1, "the program's hang-up reached the peer as BYE")
finally:
    rc = prog.stop()
    for sip, rtp in peers:
        rtp.close()
        sip.close()
    busy.close()

finish(rc, work)
