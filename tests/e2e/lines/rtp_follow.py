#!/usr/bin/env python3
"""A flow that answers and collects keys, and a caller behind a NAT: its SIP comes from
127.0.0.2, its SDP names its address inside the NAT (10.0.0.9, nothing sends from there) and its
RTP comes from its SIP source IP on another port. 2.5 s after the answer, while the caller is
still silent, a stranger on another host's IP (192.0.2.1, the namespace's hbnet0) sends PCMU in
sequence and RFC 2833 digits 5 7 # to the line's media port: it gets no packet and its digits
key nothing. Then the caller's media starts from 127.0.0.2: it is followed (the caller receives
the call's audio) and its digits 1 # reach the flow.

Runs in a network namespace of its own (tests/e2e/netns_run.sh): the stranger needs an address
that is not loopback, and nothing sent to the NAT address leaves the namespace.

Usage: rtp_follow.py BIN_DIR"""
import os
import random
import sys
import tempfile
import time

from harness import Program, RtpPeer, SipPeer, Stranger, check, finish, wait_until, frames_of, rfc2833, rtp_packet

STRANGER_IP = "192.0.2.1"
NAT_INSIDE = ("10.0.0.9", 7078)  # what the caller's SDP names

try:
    if not os.environ.get("HB_IN_NETNS"):
        raise OSError("no network namespace")
    stranger = Stranger(STRANGER_IP)
except OSError as e:
    print(f"SKIP: needs its own network namespace with {STRANGER_IP} (tests/e2e/netns_run.sh): {e}")
    sys.exit(77)
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hbrtp_follow_")
FLOW = r"""
SetTimeoutVoc("")
keys = ""
WaitRing(1)
Print("call from;")
n = GetKeys(keys, 20, 30)
Print(", keys ")
Print(keys)
Print(";")
"""
prog = Program(bin_dir, work, flow=FLOW, lines="0")
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 0)


def out():
    return prog.stdout_of(0)


got_by_stranger = stranger.got
rc = None
try:
    rtp, sip = RtpPeer(), SipPeer("127.0.0.2", target, "natcaller")
    offer = sip.sdp(NAT_INSIDE[1], (0, 101)).replace("IN IP4 127.0.0.2", "IN IP4 " + NAT_INSIDE[0])
    final = sip.invite(rtp.port, body=offer, timeout=5)
    check(final is not None and final.code == 200, f"answered ({final.code if final else 'no answer'})")
    answered = time.monotonic()
    media_ip, port, payload = sip.answer_media()
    check(media_ip == "127.0.0.1" and payload == 0, f"PCMU on 127.0.0.1 answered ({media_ip}, {payload})")
    check(wait_until(lambda: "call from" in out(), 10), "the flow took the call")

    time.sleep(max(0.0, answered + 2.5 - time.monotonic()))
    seq, ts = random.randrange(30000), random.randrange(1 << 30)
    for i in range(10):
        stranger.sendto(rtp_packet(0, seq + i, ts + 160 * i, 0x5757, silence[i]), ("127.0.0.1", port))
        time.sleep(0.02)
    rfc2833(stranger, port, "57#", seq=seq + 10, ts=ts + 1600, ssrc=0x5757)
    time.sleep(2.0)
    print(f"stranger on {STRANGER_IP}: {len(got_by_stranger)} packets after its run and digits")
    check(not got_by_stranger, "the stranger got no packet")
    check(", keys" not in out(), "the stranger's digits keyed nothing")

    rtp.send_paced(port, 0, silence, loop=True)
    time.sleep(1.5)
    heard = len(rtp.take())
    print(f"caller behind the NAT: {heard} packets in 1.5 s once its media started from 127.0.0.2:{rtp.port}")
    check(heard >= 30, "the caller's source on its SIP IP is followed")
    rfc2833(rtp.sock, port, "1#")
    check(wait_until(lambda: ", keys 1" in out(), 15), "the caller's digits reach the flow")
    check(", keys 5" not in out() and not got_by_stranger, "the stranger never got in")
    sip.bye()
    rtp.close()
    sip.close()
    rc = prog.stop()
finally:
    stranger.close()
    if rc is None:
        rc = prog.stop()
finish(rc, work)
