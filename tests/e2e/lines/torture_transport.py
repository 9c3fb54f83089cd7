#!/usr/bin/env python3
"""Tortuous and malformed requests sent to the running program over its sockets.

Over UDP: a request longer than 4 KB is taken as a call and answered by the flow; a request
whose method starts with a punctuation character gets 501; a request with empty Via values gets
400 and no call. Over TCP: a request whose Content-Length passes the stream bound gets 513
Message Too Large and the connection is then closed.

Usage: torture_transport.py BIN_DIR"""
import os
import socket
import sys
import tempfile
import time
import harness
from harness import finish, Program, SipPeer, check


bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, "..", "..", "fixtures", "sip", "torture")
work = tempfile.mkdtemp(prefix="hblines_torture_")

FLOW = r"""
WaitRing(1)
Print("answered;")
Sleep(1)
Close()
Print("closed|")
"""


def fixture(name):
    """A torture message of the fixture folder as bytes (answers go back to where it came from)."""
    with open(os.path.join(fixtures, name + ".sip"), encoding="utf-8", newline="") as f:
        text = f.read().replace("\n", "\r\n")
    for mark, value in (("{NUL}", "\0"), ("{BEL}", "\x07"), ("{DEL}", "\x7f"), ("{BOM}", "\ufeff"),
                        ("{UTF8}", "\u0440\u0430\u0431")):
        text = text.replace(mark, value)
    data = text.encode("utf-8")
    body = data.find(b"\r\n\r\n")
    return data.replace(b"{CL}", str(len(data) - body - 4).encode())


def long_invite(peer):
    sdp = peer.sdp(peer.port + 2, (8,))
    via = f"SIP/2.0/UDP {peer.ip}:{peer.port};branch=z9hG4bKlong{harness.rand_token()};rport"
    lines = [f"INVITE sip:line@127.0.0.1:{prog.sip_port} SIP/2.0", "Via: " + via]
    lines += [f"Via: SIP/2.0/TCP sip{i}.example.com;branch=z9hG4bK{i}{'x' * 40}" for i in range(30)]
    lines += ["Max-Forwards: 70",
              f'To: "I have a user name of {"e" * 160} proportion" <sip:line@127.0.0.1:{prog.sip_port}>',
              f"From: <sip:{'a' * 100}@{peer.ip}:{peer.port}>;tag={harness.rand_token()}",
              f"Call-ID: longreq.{'r' * 200}@{peer.ip}", "CSeq: 1 INVITE",
              f"Contact: <sip:peer@{peer.ip}:{peer.port}>", "Unknown-LongHeader: " + "x" * 800,
              "Content-Type: application/sdp", f"Content-Length: {len(sdp)}", "", sdp]
    return "\r\n".join(lines).encode()


prog = Program(bin_dir, work, FLOW, lines="0-1")
peer = SipPeer("127.0.0.2", ("127.0.0.1", prog.sip_port))
rc = 1
try:
    big = long_invite(peer)
    check(len(big) > 4048, f"the long request is {len(big)} bytes")
    peer.sock.sendto(big, peer.target)
    ok = peer.wait(lambda m: m.code == 200 and m.get("call-id").startswith("longreq."), 15)
    check(ok is not None, "the long request over UDP is answered 200 by the flow")
    check(prog.wait_output(0, "answered;", 5), "the flow took the long request's call")

    peer.sock.sendto(fixture("intmeth"), peer.target)
    ans = peer.wait(lambda m: m.get("call-id").startswith("intmeth."), 5)
    check(ans is not None and ans.code == 501, "an unknown method with punctuation gets 501")

    peer.sock.sendto(fixture("badinv01"), peer.target)
    ans = peer.wait(lambda m: m.get("call-id").startswith("badinv01."), 5)
    check(ans is not None and ans.code == 400 and "Bad Via" in ans.first,
          "empty Via values get 400 Bad Via")

    tcp = socket.create_connection(("127.0.0.1", prog.sip_port), timeout=5)
    head = (f"MESSAGE sip:line@127.0.0.1:{prog.sip_port} SIP/2.0\r\n"
            f"Via: SIP/2.0/TCP 127.0.0.2:5999;branch=z9hG4bKbig\r\nMax-Forwards: 70\r\n"
            f"From: <sip:peer@127.0.0.2>;tag=big\r\nTo: <sip:line@127.0.0.1>\r\n"
            f"Call-ID: toolarge.1@127.0.0.2\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
            f"Content-Length: 20000\r\n\r\n")
    tcp.sendall(head.encode() + b"y" * 20000)
    got = b""
    end = time.monotonic() + 5
    while time.monotonic() < end:
        try:
            chunk = tcp.recv(4096)
        except (socket.timeout, ConnectionResetError):
            break
        if not chunk:
            break
        got += chunk
    tcp.close()
    check(got.startswith(b"SIP/2.0 513 Message Too Large\r\n"), f"a TCP request past the bound gets 513: {got[:40]!r}")
    check(b"Call-ID: toolarge.1@127.0.0.2\r\n" in got, "the 513 names the request's Call-ID")
    check(prog.wait_output(0, "closed|", 10), "the call of the long request ended")
    rc = 0
finally:
    peer.close()
    code = prog.stop()
if rc == 0:
    finish(code, work)
sys.exit(rc)
