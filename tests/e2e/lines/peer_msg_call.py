#!/usr/bin/env python3
"""A call's peer message and RTP counts: a python3 peer on 127.0.0.2 calls line 0 and sends 1 s of
A-law; the flow plays a 1.5 s prompt, then prints "SipGetRtpCount(" and "SipGetPeerMsg(": at
least 50 packets sent and some received, the peer's SIP address, and the last message the peer
sent on the call (by then its ACK, with the INVITE's Call-ID).

Usage: peer_msg_call.py BIN_DIR"""
import os
import sys
import tempfile
import wave
from harness import finish, Program, RtpPeer, SipPeer, check


bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_peermsg_")
os.makedirs(os.path.join(work, "voc"))
with wave.open(os.path.join(work, "voc", "prompt.wav"), "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(b"\x10\x00\xf0\xff" * 6000)   # 1.5 s

FLOW = r"""SetSndDir("voc", "rec", "")
SetSndExt(".wav")
WaitRing(1)
Play("prompt")
a = -1
b = -1
r = SipGetRtpCount(a, b)
Print("rtp=" + r + "," + a + "," + b + ";")
p = ""
m = ""
n = SipGetPeerMsg(p, m)
Print("peer=" + p + ";n=" + n + ";msg=" + m + "|")
Hangup()
while (1)
{
    Sleep(100)
}
"""

prog = Program(bin_dir, work, flow=FLOW, lines="0")
rtp = RtpPeer()
sip = SipPeer("127.0.0.2", ("127.0.0.1", prog.sip_port), "caller")
try:
    final = sip.invite(rtp.port, (8, 101))
    check(final is not None and final.code == 200, "line 0 answered the call")
    _, media_port, _ = sip.answer_media()
    rtp.send_paced(media_port, 8, [b"\xd5" * 160] * 50)
    check(prog.wait_output(0, "|", 20), "the flow printed the counts and the message")
    out = prog.stdout_of(0)
    print(out[:600])
    head, rest = out.split(";peer=", 1)
    code, received, sent = head.split("=", 1)[1].split(",")
    check(int(sent) >= 50, f"at least 50 packets sent during the prompt ({sent})")
    check(int(code) == int(received) + int(sent), "the result is the packets counted both ways")
    check(30 <= int(received) <= 50, f"the peer's packets were counted ({received})")
    addr, rest = rest.split(";n=", 1)
    check(addr == f"127.0.0.2:{sip.port}", f"the peer's address ({addr})")
    n, msg = rest.split(";msg=", 1)
    msg = msg.split("|")[0]
    # the output file is read with its CRLFs as newlines
    check(int(n) == len(msg.replace("\n", "\r\n").encode()) and "SIP/2.0" in msg, "the message and its byte count")
    check(sip.call_id in msg, "the message belongs to the peer's call")
finally:
    rc = prog.stop()
    rtp.close()
    sip.close()

# The SIP log traces the transaction the INVITE created.
logged = ""
for root, _, files in os.walk(work):
    for f in files:
        if "log" in f.lower():
            with open(os.path.join(root, f), "rb") as fh:
                logged += fh.read().decode("gbk", "replace")
check("isReinvte=0, inviteflag=1, isPeer=1" in logged and "peerTransaction->Make..." in logged,
      "the SIP log names the peer's INVITE transaction")

finish(rc, work)
