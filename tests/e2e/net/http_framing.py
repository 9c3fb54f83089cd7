#!/usr/bin/env python3
"""Request framing of a flow's HTTP server (RFC 9112) against byte-level clients: the flow (run by
hbflow on 127.0.0.1) answers every request it gets with "got " and the body; clients on 127.0.0.3.
Requests the server must take reach the flow; the others get their status line (400, or 505 for a
major version other than 1) within 1 s and never reach the flow.
Usage: http_framing.py HBFLOW"""
import socket
import time

from harness import connect_when_listening, free_port
from net_e2e import Flow, check, main
from net_stalls import HTTP_FLOW, REAL, connect

POST = b"POST /f HTTP/1.1\r\nHost: x\r\n"
CHUNKED = POST + b"Transfer-Encoding: chunked\r\n\r\n"

# name, request bytes, the status line's start, the body the flow echoes (None: must not reach it)
CASES = [
    ("HTTP/1.2, read as HTTP/1.1", b"POST /v HTTP/1.2\r\nHost: x\r\nContent-Length: 2\r\n\r\nv2", "HTTP/1.1 200", b"v2"),
    ("HTTP/2.0", b"GET / HTTP/2.0\r\nHost: x\r\n\r\n", "HTTP/1.1 505", None),
    ("HTTP/2 connection preface", b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", "HTTP/1.1 505", None),
    ("HTTP/0.9", b"GET / HTTP/0.9\r\n\r\n", "HTTP/1.1 505", None),
    ("one empty line before the request line", b"\r\n" + POST + b"Content-Length: 2\r\n\r\nhi", "HTTP/1.1 200", b"hi"),
    ("chunk size 0x3", CHUNKED + b"0x3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400", None),
    ("chunk size with a blank first", CHUNKED + b" 3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400", None),
    ("chunk extension", CHUNKED + b"3;a=b\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 200", b"abc"),
    ("chunked twice", POST + b"Transfer-Encoding: chunked, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 400",
     None),
    ("bare LF after a chunk size", CHUNKED + b"3\nabc\r\n0\r\n\r\n", "HTTP/1.1 400", None),
    ("chunk data not ended by CRLF", CHUNKED + b"3\r\nabcXY0\r\n\r\n", "HTTP/1.1 400", None),
]


def exchange(port, data):
    """Sends data from REAL and reads until the server closes: (seconds, whole answer)."""
    s = connect(port, REAL)
    t0 = time.monotonic()
    s.sendall(data)
    s.settimeout(5)
    answer = b""
    try:
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            answer += piece
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return time.monotonic() - t0, answer


def test_http_framing():
    port = free_port()
    flow = Flow(HTTP_FLOW % port)
    try:
        ready = connect_when_listening("127.0.0.1", port)
        check(ready is not None, "the flow's HTTP server listens on port %d" % port, flow.output())
        ready.close()
        failures = []
        for name, data, want, body in CASES:
            dt, answer = exchange(port, data)
            line = answer.split(b"\r\n")[0].decode("latin-1")
            ok = line.startswith(want) and dt < 1.0
            if body is not None:
                ok = ok and answer.endswith(b"\r\n\r\ngot " + body)
            print("%-40s %-40r %.2f s%s" % (name, line, dt, "" if ok else "   <- want " + want))
            if not ok:
                failures.append(name)
        out = flow.output()
        check(not failures, "answered otherwise than RFC 9112 says: %s" % ", ".join(failures), out)
        got = [c[3] for c in CASES if c[3] is not None]
        dt, answer = exchange(port, b"GET /quit HTTP/1.1\r\nHost: x\r\n\r\n")
        check(answer.startswith(b"HTTP/1.1 200"), "quit answered")
        flow.wait(20)
        print("%d framing cases answered as RFC 9112 says (%d taken by the flow)" % (len(CASES), len(got)))
    finally:
        flow.close()


if __name__ == "__main__":
    main([test_http_framing])
