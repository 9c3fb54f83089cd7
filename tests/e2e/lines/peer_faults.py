#!/usr/bin/env python3
"""Callers that misbehave, against a flow on the program's SIP lines 0 and 1.

Call 1 never acknowledges the 200: the program repeats it until 32 s have passed, then ends the
dialog with a BYE, and the flow sees the call end (its Close handler runs). Call 2 offers only an
IPv6 address, which the media engine cannot send to: it is refused with 488, never answered 200.
Call 3 is answered on IPv4 and then moves its audio to IPv6 with a re-INVITE: 488, and the call
goes on until the caller's BYE.

Usage: peer_faults.py BIN_DIR"""
import os
import sys
import tempfile
import time
import harness
from harness import finish, Program, RtpPeer, SipPeer, check


bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_faults_")

FLOW = r"""
WaitRing(1)
Print("answered;")
k = 0
while (k < 900)
{
    Sleep(0.1)
    k++
}
Print("slept;")
Close()
Print("closed|")
"""

IP6_SDP = ("v=0\r\no=peer 1 1 IN IP6 ::1\r\ns=call\r\nc=IN IP6 ::1\r\nt=0 0\r\n"
           "m=audio 30000 RTP/AVP 8 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n")


def finals(sip, code, method="INVITE"):
    with sip.lock:
        return sum(1 for m in sip.inbox if m.code == code and m.cseq_method() == method)


def start_call(sip, sdp):
    """Sends an INVITE with sdp as a new call, repeated every 0.5 s until an answer comes (the
    program may still be starting); the first final answer (or None), left in the inbox."""
    sip.call_id = harness.rand_token() + "@" + sip.ip
    sip.from_tag = harness.rand_token()
    sip.to_hdr = sip.remote_target = None
    sip.cseq = 0
    texts = []
    send = sip.send
    sip.send = lambda text, dest=None: (texts.append(text), send(text, dest))
    sip.request("INVITE", sdp)
    sip.send = send
    end = time.monotonic() + 20
    next_send = time.monotonic() + 0.5
    while time.monotonic() < end:
        with sip.lock:
            answers = [m for m in sip.inbox if m.cseq_method() == "INVITE"]
        for m in answers:
            if m.code >= 200:
                return m
        if not answers and time.monotonic() >= next_send:
            send(texts[0])
            next_send += 0.5
        time.sleep(0.01)
    return None


LINES = range(4)


def counts(text):
    return [prog.stdout_of(i).count(text) for i in LINES]


def line_gaining(text, before, timeout):
    """The line whose output gained text since the counts before (or None)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for i, (now, was) in enumerate(zip(counts(text), before)):
            if now > was:
                return i
        time.sleep(0.05)
    return None


prog = Program(bin_dir, work, FLOW, lines="0-3")
target = ("127.0.0.1", prog.sip_port)
peers = []
try:
    # ---- call 1: no ACK ----
    rtp = RtpPeer()
    sip = SipPeer("127.0.0.2", target, "noack")
    peers.append((sip, rtp))
    closed = counts("closed|")
    final = start_call(sip, sip.sdp(rtp.port))
    t0 = time.monotonic()   # the first 200
    check(final is not None and final.code == 200, "call 1 answered 200")
    line = line_gaining("answered;", [0] * len(LINES), 5)
    end = t0 + 40
    while sip.byes == 0 and time.monotonic() < end:
        time.sleep(0.05)
    t_bye = time.monotonic() - t0
    oks = finals(sip, 200)
    print(f"call 1: {oks} x 200, BYE {t_bye:.1f} s after the first")
    check(sip.byes == 1 and 31.5 <= t_bye <= 33.5, "the program ended the unacknowledged call with a BYE at 32 s")
    check(10 <= oks <= 11, "the 200 was repeated at T1 doubling up to T2 (10 or 11 times in all)")
    check(line_gaining("closed|", closed, 5) == line, "the flow saw the call end (Close ran)")
    check("slept;" not in prog.stdout_of(line), "the flow left its wait when the call ended")
    time.sleep(1.0)
    check(finals(sip, 200) == oks, "no 200 after the BYE")

    # ---- call 2: IPv6-only offer ----
    sip2 = SipPeer("127.0.0.3", target, "ipv6")
    peers.append((sip2, None))
    final = start_call(sip2, IP6_SDP)
    check(final is not None and final.code == 488, f"an IPv6-only offer is refused 488 ({final and final.code})")
    sip2.to_hdr = final.get("to")
    sip2.request("ACK")
    time.sleep(1.5)
    check(finals(sip2, 200) == 0, "the IPv6-only offer was never answered 200")

    # ---- call 3: re-INVITE to IPv6 ----
    rtp3 = RtpPeer()
    sip3 = SipPeer("127.0.0.2", target, "reinvite")
    peers.append((sip3, rtp3))
    answered = counts("answered;")
    final = sip3.invite(rtp3.port)
    check(final is not None and final.code == 200, "call 3 answered 200")
    line = line_gaining("answered;", answered, 5)
    closed = counts("closed|")
    sip3.request("INVITE", IP6_SDP)
    re_final = sip3.wait(lambda m: m.cseq_method() == "INVITE" and m.code >= 200, 5)
    check(re_final is not None and re_final.code == 488, "the re-INVITE to IPv6 is refused 488")
    sip3.request("ACK")
    time.sleep(2.0)
    check(sip3.byes == 0 and counts("closed|") == closed, "the call goes on after the refused re-INVITE")
    bye = sip3.bye()
    check(bye is not None and bye.code == 200, "the caller's BYE is answered 200")
    check(line_gaining("closed|", closed, 5) == line, "the flow saw call 3 end")
finally:
    rc = prog.stop()
    for s, r in peers:
        s.close()
        if r:
            r.close()

finish(rc, work)
