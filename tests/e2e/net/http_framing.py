#!/usr/bin/env python3
"""Request framing of a flow's HTTP server (RFC 9112) against byte-level clients: the flow (run by
hbflow on 127.0.0.1) answers every request it gets with "got " and the body; clients on 127.0.0.3.
Requests the server must take reach the flow; the others get their status line (400, 501 for a
transfer coding besides chunked, or 505 for a major version other than 1) within 1 s and never
reach the flow. On a kept connection, a chunked request's trailer section that comes in a packet
of its own belongs to that request, not to the next one.
Usage: http_framing.py HBFLOW [test-name...]"""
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
    ("trailer fields after the last chunk", CHUNKED + b"3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-B:2\r\n\r\n", "HTTP/1.1 200",
     b"abc"),
    ("trailer line without a colon", CHUNKED + b"3\r\nabc\r\n0\r\nX-Sum\r\n\r\n", "HTTP/1.1 400", None),
    ("trailer line folded", CHUNKED + b"3\r\nabc\r\n0\r\nX-Sum: 1\r\n 2\r\n\r\n", "HTTP/1.1 400", None),
    ("bare LF ending the trailer", CHUNKED + b"3\r\nabc\r\n0\r\nX-Sum: 1\n\n", "HTTP/1.1 400", None),
    ("gzip, chunked", POST + b"Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "HTTP/1.1 501",
     None),
    ("gzip without chunked", POST + b"Transfer-Encoding: gzip\r\n\r\nabc", "HTTP/1.1 400", None),
]

# A server that keeps its connections: it answers without "close" and reads the connection's next
# request, until the connection closes or a request asks for /quit.
KEPT_FLOW = '''hd = "";
b = "";
ip = "";
pos = 0;
L = HttpServerOpen(%d);
while (1)
{
  c = HttpServerRecv(L, hd, b, ip);
  while (c > 0)
  {
    Strstr(hd, "/quit", pos);
    HttpServerSend(c, "HTTP/1.1 200 OK\\r\\n", "got " + b);
    if (pos > 0)
      break;
    r = -1;
    while (r == -1)
    {
      r = HttpServerRecv(c, hd, b, ip);
      if (r == -1)
        Sleep(0.005);
    }
    if (r < 0)
      c = 0;
  }
  if (pos > 0)
    break;
  Sleep(0.005);
}
return(0);
'''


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


def read_answer(s):
    """One answer with a Content-Length body from s: its bytes ("" when the server closed first)."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = s.recv(4096)
        if not piece:
            return data
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        piece = s.recv(4096)
        if not piece:
            break
        body += piece
    return head + b"\r\n\r\n" + body


def test_http_kept_trailer():
    """A chunked request whose trailer section comes 0.3 s after its last chunk, on a connection
    the server keeps: the request is answered once its trailer ended, and the next request on the
    connection is answered too (the trailer is not taken for it)."""
    port = free_port()
    flow = Flow(KEPT_FLOW % port)
    try:
        ready = connect_when_listening("127.0.0.1", port)
        check(ready is not None, "the flow's HTTP server listens on port %d" % port, flow.output())
        ready.close()
        s = connect(port, REAL)
        s.settimeout(5)
        s.sendall(CHUNKED + b"3\r\nabc\r\n0\r\n")
        time.sleep(0.3)
        s.sendall(b"X-Sum: 1\r\n")
        time.sleep(0.3)
        s.sendall(b"\r\n")
        first = read_answer(s)
        time.sleep(0.3)
        try:
            s.sendall(POST + b"Content-Length: 4\r\n\r\nnext")
            second = read_answer(s)
        except OSError as e:  # the server closed the connection
            second = str(e).encode()
        s.close()
        print("first answer:", first)
        print("second answer:", second)
        check(first.startswith(b"HTTP/1.1 200") and first.endswith(b"\r\n\r\ngot abc"),
              "the chunked request was answered once its trailer ended", flow.output())
        check(second.startswith(b"HTTP/1.1 200") and second.endswith(b"\r\n\r\ngot next"),
              "the next request on the kept connection was answered, not a 400 for the trailer", flow.output())
        q = connect(port, REAL)
        q.settimeout(5)
        q.sendall(b"GET /quit HTTP/1.1\r\nHost: x\r\n\r\n")
        check(read_answer(q).startswith(b"HTTP/1.1 200"), "quit answered")
        q.close()
        flow.wait(20)
    finally:
        flow.close()


if __name__ == "__main__":
    main([test_http_framing, test_http_kept_trailer])
