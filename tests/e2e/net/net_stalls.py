#!/usr/bin/env python3
"""Clients that connect and stay silent against the server commands of a flow run by hbflow (the
flow on 127.0.0.1, clients on 127.0.0.2 to 127.0.0.4). Usage: net_stalls.py HBFLOW [test-name...].
CI=true floods the HTTP server with 1000 connections instead of 10000."""
import os
import resource
import socket
import sys
import time

from harness import closed_by_peer, connect_when_listening, free_port
from net_e2e import CI, Flow, check, main, results

SILENT = "127.0.0.2"
REAL = "127.0.0.3"
FLOOD = "127.0.0.4"

HTTP_FLOW = '''hd = "";
b = "";
ip = "";
pos = 0;
L = HttpServerOpen(%d);
Print("listen=" + L + "\\n");
while (1)
{
  c = HttpServerRecv(L, hd, b, ip);
  if (c > 0)
  {
    Strstr(hd, "/quit", pos);
    HttpServerSend(c, "", "got " + b);
    if (pos > 0)
      break;
  }
  else
    Sleep(0.005);
}
return(0);
'''


def connect(port, source):
    s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(source, 0))
    return s


def status_of(s, timeout=10):
    """The status line the server answers with ("" when it closes without one)."""
    s.settimeout(timeout)
    data = b""
    try:
        while b"\r\n" not in data:
            piece = s.recv(4096)
            if not piece:
                break
            data += piece
    except ConnectionResetError:
        pass
    return data.split(b"\r\n")[0].decode("latin-1")


def real_request(port, path="/real", body=b"hello"):
    """One request from REAL: (seconds until its answer, status line, whole answer)."""
    t0 = time.monotonic()
    s = connect(port, REAL)
    s.sendall(b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: %d\r\n\r\n%s" % (path.encode(), len(body), body))
    s.settimeout(30)
    data = b""
    while True:
        try:
            piece = s.recv(65536)
        except (socket.timeout, ConnectionResetError):
            break
        if not piece:
            break
        data += piece
    s.close()
    return time.monotonic() - t0, data.split(b"\r\n")[0].decode("latin-1"), data


def test_http_silent_clients():
    port = free_port()
    flow = Flow(HTTP_FLOW % port)
    silent, flood = [], []
    try:
        ready = connect_when_listening("127.0.0.1", port)
        check(ready is not None, "the flow's HTTP server listens on port %d" % port, flow.output())
        ready.close()
        # One, then ten silent connections ahead of a real request.
        for n in (1, 10):
            silent += [connect(port, SILENT) for _ in range(n - len(silent))]
            time.sleep(0.2)
            dt, line, data = real_request(port)
            check(line == "HTTP/1.1 200 OK" and data.endswith(b"got hello"),
                  "answer behind %d silent connections: %r" % (n, data[:200]), flow.output())
            check(dt < 2.0, "a real request waited %.1f s behind %d silent connections" % (dt, n), flow.output())
            print("behind %d silent connections a request was answered in %.2f s" % (n, dt))

        # Requests that cannot be read get their status; none reaches the flow.
        post = b"POST /bad HTTP/1.1\r\nHost: x\r\n"
        cases = [("body shorter than its length", post + b"Content-Length: 10\r\n\r\nabc", True, "400"),
                 ("chunked body without its last chunk",
                  post + b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", True, "400"),
                 ("two lengths", post + b"Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", False, "400"),
                 ("length and chunked", post + b"Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
                  False, "400"),
                 ("header of 3000 bytes", post + b"X-Big: " + b"a" * 3000 + b"\r\n\r\n", False, "431")]
        for name, text, half_close, want in cases:
            s = connect(port, REAL)
            s.sendall(text)
            if half_close:
                s.shutdown(socket.SHUT_WR)
            line = status_of(s)
            s.close()
            check(line.startswith("HTTP/1.1 " + want), "%s: answered %r, want %s" % (name, line, want), flow.output())
        print("unreadable requests: %d cases answered 400 or 431" % len(cases))

        # The silent connections are closed after the header deadline.
        t0 = time.monotonic()
        check(all(closed_by_peer(s, 8) for s in silent), "silent connections still open after %.1f s" % (time.monotonic() - t0))
        print("silent connections closed within %.1f s" % (time.monotonic() - t0))

        # A flood of connections that never send.
        count = 1000 if CI else 10000
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        count = min(count, hard - 200)
        if soft < count + 200:
            resource.setrlimit(resource.RLIMIT_NOFILE, (count + 200, hard))
        t0 = time.monotonic()
        for _ in range(count):
            f = socket.socket()
            f.setblocking(False)
            f.bind((FLOOD, 0))
            f.connect_ex(("127.0.0.1", port))
            flood.append(f)
        dt, line, data = real_request(port)
        check(line == "HTTP/1.1 200 OK", "answer after the flood: %r" % data[:200], flow.output())
        check(dt < 5.0, "a real request waited %.1f s behind %d silent connections" % (dt, count), flow.output())
        print("%d silent connections opened in %.1f s; a request then was answered in %.2f s"
              % (count, time.monotonic() - t0 - dt, dt))
        dt, line, _ = real_request(port, "/quit")
        out = flow.wait(20)
        check(line == "HTTP/1.1 200 OK", "quit answered", out)
    finally:
        for s in silent + flood:
            s.close()
        flow.close()


def test_tcp_silent_client():
    port = free_port()
    flow = Flow('''S = 0;
c = 0;
ip = "";
len = 0;
sent = 0;
t0 = 0;
t1 = 0;
TcpServer(%d, 4, S);
while (c <= 0)
{
  TcpAccept(S, c, ip);
  Sleep(0.01);
}
buf = "";
GetTick(t0);
n = TcpRead(c, buf, len);
GetTick(t1);
Print("read=" + n + " " + len + "\\nms=" + (t1 - t0) + "\\n");
TcpClose(c);
c = 0;
while (c <= 0)
{
  TcpAccept(S, c, ip);
  Sleep(0.01);
}
buf = "";
n = TcpRead(c, buf, len);
TcpWrite(c, "echo:" + buf, 0, sent);
TcpCloseAll();
return(0);
''' % port)
    try:
        for _ in range(200):
            try:
                quiet = connect(port, SILENT)
                break
            except OSError:
                time.sleep(0.05)
        check(closed_by_peer(quiet, 30), "the flow did not close the silent connection", flow.output())
        quiet.close()
        c = connect(port, REAL)
        c.sendall(b"ping")
        data = b""
        c.settimeout(10)
        while True:
            piece = c.recv(100)
            if not piece:
                break
            data += piece
        c.close()
        out = flow.wait(15)
        r = results(out)
        check(r.get("read") == "-1 -1", "the read of a silent client: %r" % r.get("read"), out)
        check(19000 <= int(r.get("ms", "0")) < 23000, "the read ended after %s ms" % r.get("ms"), out)
        check(data == b"echo:ping", "the flow went on to serve the next client: %r" % data, out)
        print("a silent TCP client: TcpRead gave -1 after %s ms and the flow served the next client" % r.get("ms"))
    finally:
        flow.close()


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def test_http_hostile_clients():
    """Request bodies waiting for the flow are capped in total: ten clients announcing 64 MB get
    413 while the program's memory stays within 32 MB of idle, five sending chunked bodies of up
    to 60 MB get 413 too, and a real request is answered meanwhile. Header blocks that break
    RFC 9112 framing get 400 within 1 s."""
    import threading
    port = free_port()
    flow = Flow(HTTP_FLOW % port)
    hostile = []
    try:
        ready = connect_when_listening("127.0.0.1", port)
        check(ready is not None, "the flow's HTTP server listens on port %d" % port, flow.output())
        ready.close()
        dt, line, _ = real_request(port)
        check(line == "HTTP/1.1 200 OK", "a first request answered", flow.output())
        piece = b"x" * (1 << 20)

        def sender(chunked, answers):
            s = connect(port, FLOOD)
            hostile.append(s)
            head = b"POST /big HTTP/1.1\r\nHost: x\r\n"
            head += b"Transfer-Encoding: chunked\r\n\r\n" if chunked else b"Content-Length: %d\r\n\r\n" % (64 << 20)
            try:
                s.sendall(head)
                for _ in range(60):
                    s.sendall((b"100000\r\n" + piece + b"\r\n") if chunked else piece)
            except OSError:
                pass
            answers.append(status_of(s, 5))

        def attack(count, chunked):
            """count clients sending 60 MB each, a real request among them: (growth of resident
            memory in kB, the clients' status lines, the real request's result)."""
            idle = rss_kb(flow.proc.pid)
            peak, answers, real = [idle], [], []

            def real_client():
                time.sleep(0.1)
                real.append(real_request(port))

            threads = [threading.Thread(target=sender, args=(chunked, answers), daemon=True) for _ in range(count)]
            threads.append(threading.Thread(target=real_client, daemon=True))
            for t in threads:
                t.start()
            t0 = time.monotonic()
            while any(t.is_alive() for t in threads) and time.monotonic() - t0 < 30:
                peak.append(rss_kb(flow.proc.pid))
                time.sleep(0.02)
            peak.append(rss_kb(flow.proc.pid))
            return max(peak) - idle, answers, real

        too_large = "HTTP/1.1 413 Content Too Large"
        # Ten bodies announced at 64 MB: refused as announced, before they take memory.
        grew, answers, real = attack(10, False)
        print("10 bodies announced at 64 MB: memory grew by %d kB; answers %s" % (grew, set(answers)))
        check(grew < 32 * 1024, "memory grew by %d kB" % grew, flow.output())
        check(answers.count(too_large) == 10, "announced bodies refused: %r" % answers)
        check(real and real[0][1] == "HTTP/1.1 200 OK", "a real request answered meanwhile: %r"
              % (real and real[0][2][:200]), flow.output())
        # Five chunked bodies of up to 60 MB (no length to refuse by): held to the 16 MB cap
        # together, so memory stays within the cap plus the copies of a growing body.
        grew, answers, real = attack(5, True)
        print("5 chunked bodies of 60 MB: memory grew by %d kB; answers %s" % (grew, set(answers)))
        check(grew < 48 * 1024, "memory grew by %d kB" % grew, flow.output())
        check(answers.count(too_large) == 5, "chunked bodies refused: %r" % answers)
        check(real and real[0][1] == "HTTP/1.1 200 OK", "a real request answered meanwhile: %r"
              % (real and real[0][2][:200]), flow.output())

        bad = [("NUL in a header", b"GET / HTTP/1.1\r\nX-A: a\0b\r\n\r\n"),
               ("no version", b"GET /\r\n\r\n"),
               ("TLS ClientHello", bytes.fromhex("160301020001000001fc0303") + os.urandom(32)),
               ("obs-fold", b"GET / HTTP/1.1\r\nX-A: a\r\n b\r\n\r\n"),
               ("blank before the colon", b"POST / HTTP/1.1\r\nContent-Length : 3\r\n\r\nabc"),
               ("bare LF", b"GET / HTTP/1.1\nHost: x\n\n")]
        for name, text in bad:
            s = connect(port, REAL)
            t0 = time.monotonic()
            s.sendall(text)
            line = status_of(s, 3)
            dt = time.monotonic() - t0
            s.close()
            check(line.startswith("HTTP/1.1 400") and dt < 1.0, "%s: %r after %.2f s" % (name, line, dt), flow.output())
        check("got" not in flow.output().replace("got hello", ""), "no malformed request reached the flow", flow.output())
        print("malformed requests: %d cases answered 400 within 1 s" % len(bad))
        dt, line, _ = real_request(port, "/quit")
        flow.wait(20)
        check(line == "HTTP/1.1 200 OK", "quit answered")
    finally:
        for s in hostile:
            s.close()
        flow.close()


TESTS = [test_http_silent_clients, test_tcp_silent_client, test_http_hostile_clients]

if __name__ == "__main__":
    main(TESTS)
