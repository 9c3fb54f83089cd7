#!/usr/bin/env python3
"""The example service (examples/answer.hbs) and a caller behind a NAT: its SDP names an address
nobody sends from (127.0.0.9) and its RTP comes from its SIP source IP (127.0.0.2) on another
port. 2.5 s after the answer, while the caller is still silent, a stranger on 127.0.0.3 sends
PCMA in sequence and RFC 2833 digits 5 7 # to the line's media port: it gets no packet and its
digits key nothing. Then the caller's media starts from 127.0.0.2: it is followed (the caller
receives the call's audio) and its digits 1 # reach the flow.

Usage: rtp_follow.py BIN_DIR"""
import random
import socket
import sys
import tempfile
import threading
import time

import sippeer  # noqa: F401  (first: it re-runs the script under an interpreter with numpy)
from sippeer import RtpPeer, SipPeer, check, finish, wait_until
from m2lib import frames_of, rfc2833, rtp_packet
from example_service import ExampleProgram

try:
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).bind(("127.0.0.3", 0))
except OSError:
    print("SKIP: cannot bind 127.0.0.3")
    sys.exit(77)
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hbrtp_follow_")
prog = ExampleProgram(bin_dir, work, lines="0")
prog.sip_lines = [0]
target = ("127.0.0.1", prog.sip_port)
silence = frames_of(b"\x00\x00" * 8000, 8)


def out():
    return prog.stdout_of(0)


rc = None
try:
    prog.wait_offered(30)
    stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    stranger.bind(("127.0.0.3", 0))
    stranger.settimeout(0.05)
    got_by_stranger = []
    stop = threading.Event()

    def stranger_rx():
        while not stop.is_set():
            try:
                got_by_stranger.append(stranger.recvfrom(2048)[0])
            except socket.timeout:
                continue
            except OSError:
                return

    rx = threading.Thread(target=stranger_rx, daemon=True)
    rx.start()
    rtp, sip = RtpPeer(), SipPeer("127.0.0.2", target, "natcaller")
    plain_sdp = sip.sdp
    sip.sdp = lambda port, payloads=(8, 101): plain_sdp(port, payloads).replace("IN IP4 127.0.0.2", "IN IP4 127.0.0.9")
    final = sip.invite(rtp.port, (8, 101), timeout=5)
    check(final is not None and final.code == 200, f"answered ({final.code if final else 'no answer'})")
    answered = time.monotonic()
    port = sip.answer_media()[1]
    check(wait_until(lambda: "call from" in out(), 10), "the flow took the call")
    time.sleep(max(0.0, answered + 2.5 - time.monotonic()))
    seq, ts = random.randrange(30000), random.randrange(1 << 30)
    for i in range(10):
        stranger.sendto(rtp_packet(8, seq + i, ts + 160 * i, 0x5757, silence[i]), ("127.0.0.1", port))
        time.sleep(0.02)
    rfc2833(stranger, port, "57#", seq=seq + 10, ts=ts + 1600, ssrc=0x5757)
    time.sleep(2.0)
    print(f"stranger: {len(got_by_stranger)} packets after its run and digits")
    check(not got_by_stranger, "the stranger got no packet")
    check(", keys" not in out(), "the stranger's digits keyed nothing")

    rtp.send_paced(port, 8, silence, loop=True)
    time.sleep(1.5)
    heard = len(rtp.take())
    print(f"caller behind the NAT: {heard} packets in 1.5 s once its media started")
    check(heard >= 30, "the caller's real source is followed")
    rfc2833(rtp.sock, port, "1#")
    check(wait_until(lambda: ", keys 1" in out(), 15), "the caller's digits reach the flow")
    check(", keys 5" not in out() and not got_by_stranger, "the stranger never got in")
    stop.set()
    rx.join(5)
    stranger.close()
    sip.bye()
    rtp.close()
    sip.close()
    rc = prog.stop()
finally:
    if rc is None:
        rc = prog.stop()
finish(rc, work)
