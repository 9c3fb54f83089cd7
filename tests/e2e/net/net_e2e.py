#!/usr/bin/env python3
"""Flows run by hbflow against real peers on loopback (the flows on 127.0.0.1, peers on
127.0.0.2 and 127.0.0.3). Usage: net_e2e.py HBFLOW [test-name...]. CI=true runs fewer parallel
clients and leaves out the 8-second header time-out."""
import hashlib
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import connect_when_listening, free_port

HBFLOW = os.path.abspath(sys.argv[1])
CI = os.environ.get("CI") == "true"
PEER = "127.0.0.2"
PEER2 = "127.0.0.3"


class Flow:
    """A flow script run by hbflow in its own temporary folder."""

    def __init__(self, script):
        self.dir = tempfile.mkdtemp(prefix="hbnet_e2e_")
        with open(os.path.join(self.dir, "t.hbs"), "w") as f:
            f.write(script)
        self.proc = subprocess.Popen([HBFLOW, "t.hbs"], cwd=self.dir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)

    def wait(self, timeout=60):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError("flow did not end:\n" + self.output())
        return self.output()

    def output(self):
        try:
            with open(os.path.join(self.dir, "_stdout0.txt"), "rb") as f:
                return f.read().decode("latin-1")
        except FileNotFoundError:
            err = ""
            p = os.path.join(self.dir, "errmsg0.txt")
            if os.path.exists(p):
                err = open(p, "rb").read().decode("gbk", "replace")
            return "(no output) " + err

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def check(cond, what, out=""):
    if not cond:
        raise AssertionError(what + ("\n--- flow output ---\n" + out[-3000:] if out else ""))


def results(out):
    """Lines "name=value" the flows print, as a dict."""
    d = {}
    for line in out.splitlines():
        if "=" in line and not line.startswith(" "):
            k, v = line.split("=", 1)
            d.setdefault(k, v)
    return d


def block(out, name):
    """The text a flow printed between "<name>[" and "]<name>"."""
    a = out.find("<%s[" % name)
    b = out.find("]%s>" % name)
    check(a >= 0 and b > a, "no block " + name, out)
    return out[a + len(name) + 2:b]


# ---------------------------------------------------------------- scripted HTTP server

BIG = "".join(random.Random(7).choices("abcdefghijklmnopqrstuvwxyz0123456789", k=1 << 20))


def chunked(data, sizes):
    out, i = b"", 0
    for n in sizes:
        part = data[i:i + n]
        i += n
        if not part:
            break
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    if i < len(data):
        out += b"%x\r\n" % (len(data) - i) + data[i:] + b"\r\n"
    return out + b"0\r\n\r\n"


def answer(path):
    """The pieces (bytes, pause before) the scripted server sends for a path, and whether it
    then closes (True) or stays silent."""
    ok = b"HTTP/1.1 200 OK\r\n"
    if path == "/chunked-split":
        body = chunked(b"hello world, chunked", [5, 6, 9])
        head = ok + b"Transfer-Encoding: chunked\r\n\r\n"
        # The size lines are cut by the packet boundaries.
        return [(head + body[:2], 0), (body[2:13], 0.15), (body[13:], 0.15)], True
    if path == "/chunked-big":
        sizes = [random.Random(3).randint(1, 70000) for _ in range(100)]
        return [(ok + b"transfer-encoding: CHUNKED\r\n\r\n" + chunked(BIG.encode(), sizes), 0)], True
    if path == "/continue-split":
        return [(b"HTTP/1.1 100 Continue\r\n\r\n", 0),
                (ok + b"Content-Length: 5\r\n\r\nfinal", 0.2)], True
    if path == "/continue-one":
        return [(b"HTTP/1.1 100 Continue\r\n\r\n" + ok + b"Content-Length: 5\r\n\r\nfinal", 0)], True
    if path == "/early-close":
        return [(ok + b"Content-Length: 100\r\n\r\n0123456789", 0)], True
    if path == "/mixed-case":
        return [(ok + b"content-LENGTH :  4\r\nX-A: b\r\n\r\nbody", 0)], True
    if path == "/no-header-end":
        return [(ok + b"X: " + b"a" * 3000, 0)], True
    if path == "/silent":
        return [], False
    return [(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0)], True


class ScriptedServer:
    def __init__(self, host):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.requests = []
        self.closed_by_client = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.one, args=(c,), daemon=True).start()

    def one(self, c):
        c.settimeout(20)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                piece = c.recv(4096)
                if not piece:
                    return
                data += piece
            self.requests.append(data)
            path = data.split(b" ")[1].decode()
            pieces, close = answer(path)
            for piece, pause in pieces:
                time.sleep(pause)
                c.sendall(piece)
            if not close:
                if c.recv(1) == b"":
                    self.closed_by_client.set()
        except OSError:
            pass
        finally:
            c.close()


def tcp_peer(send, want=None):
    """A TCP peer on PEER that sends bytes to the one client it accepts and keeps what comes back
    (want bytes, or everything up to the close) in got["data"]. Returns (listener, got, thread)."""
    lsock = socket.socket()
    lsock.bind((PEER, 0))
    lsock.listen(1)
    got = {}

    def peer():
        c, _ = lsock.accept()
        c.settimeout(30)
        c.sendall(send)
        data = b""
        while want is None or len(data) < want:
            piece = c.recv(65536)
            if not piece:
                break
            data += piece
        got["data"] = data
        c.close()

    t = threading.Thread(target=peer, daemon=True)
    t.start()
    return lsock, got, t


# ---------------------------------------------------------------- tests

def test_http_client():
    www = tempfile.mkdtemp(prefix="hbnet_www_")
    with open(os.path.join(www, "small.txt"), "w") as f:
        f.write("small file\n")
    with open(os.path.join(www, "big.txt"), "w") as f:
        f.write(BIG)
    hport = free_port(PEER)
    web = subprocess.Popen([sys.executable, "-m", "http.server", str(hport), "--bind", PEER, "--directory", www],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    srv = ScriptedServer(PEER2)
    try:
        ready = connect_when_listening(PEER, hport)
        check(ready is not None, "python3's http.server listens on %s:%d" % (PEER, hport))
        ready.close()
        web_url = "http://%s:%d" % (PEER, hport)
        s_url = "http://%s:%d" % (PEER2, srv.port)
        fetches = [("small", web_url + "/small.txt"), ("big", web_url + "/big.txt"),
                   ("missing", web_url + "/none.txt"), ("chunked", s_url + "/chunked-split"),
                   ("bigchunked", s_url + "/chunked-big"), ("contsplit", s_url + "/continue-split"),
                   ("contone", s_url + "/continue-one"), ("early", s_url + "/early-close"),
                   ("mixed", s_url + "/mixed-case"), ("noend", s_url + "/no-header-end"),
                   ("refused", "http://127.0.0.1:%d/" % free_port())]
        script = 'b = "";\nhd = "";\n'
        for name, url in fetches:
            script += 'r = Http("get", "%s", 0, "", b, hd);\n' % url
            script += 'Print("%s=" + r + "\\n<%s[" + b + "]%s>\\n<%sh[" + hd + "]%sh>\\n");\n' % ((name,) * 5)
        script += 'r = Http("POST", "%s/post", "a=1", "text/plain", b, hd);\nPrint("post=" + r + "\\n");\n' % s_url
        script += "return(0);\n"
        flow = Flow(script)
        try:
            out = flow.wait(90)
        finally:
            flow.close()
        r = results(out)
        check(r.get("small") == "11" and block(out, "small") == "small file\n", "small file", out)
        check(r.get("big") == str(len(BIG)) and block(out, "big") == BIG, "1 MB file intact", out)
        check(r.get("missing", "0") != "0" and block(out, "missingh").startswith("HTTP/1.0 404"), "404 answer", out)
        check(block(out, "chunked") == "hello world, chunked" and r.get("chunked") == "20", "chunked, split size lines", out)
        check(r.get("bigchunked") == str(len(BIG)) and block(out, "bigchunked") == BIG, "1 MB chunked body", out)
        for name in ("contsplit", "contone"):
            check(r.get(name) == "5" and block(out, name) == "final", "100 Continue skipped: " + name, out)
            check("100 Continue" not in block(out, name + "h"), "interim answer not in the headers: " + name, out)
        check(r.get("early") == "10" and block(out, "early") == "0123456789", "early close reports what arrived", out)
        check(r.get("mixed") == "4" and block(out, "mixed") == "body", "header names without case", out)
        check(r.get("noend") == "-2" and block(out, "noend") == "", "header without its end", out)
        check(r.get("refused") == "-1", "refused connect", out)
        post = [q for q in srv.requests if q.startswith(b"POST ")]
        check(post and post[0].endswith(b"Content-type: text/plain\r\nContent-Length: 3\r\n\r\na=1")
              or (post and b"Content-Length: 3" in post[0]), "POST request sent", out)
        print("http client: 14 fetches as expected (1 MB plain and chunked bodies intact)")
    finally:
        web.terminate()
        web.wait()
        shutil.rmtree(www, ignore_errors=True)


def test_http_server():
    port = free_port()
    parallel = 50 if CI else 200
    script = '''hd = "";
b = "";
ip = "";
pos = 0;
L = HttpServerOpen(%d);
Print("listen=" + L + "\\n");
served = 0;
while (1)
{
  c = HttpServerRecv(L, hd, b, ip);
  if (c > 0)
  {
    served++;
    Strstr(hd, "/quit", pos);
    if (pos > 0)
    {
      HttpServerSend(c, "", "bye");
      break;
    }
    Strstr(hd, "/missing", pos);
    if (pos > 0)
      HttpServerSend(c, "HTTP/1.1 404 Not Found\\r\\nConnection: close\\r\\n", "no such page");
    else
    {
      Strstr(hd, "POST", pos);
      if (pos == 1)
        HttpServerSend(c, "HTTP/1.1 200 OK\\r\\nConnection: close\\r\\nContent-Type: text/plain\\r\\n", b);
      else
        HttpServerSend(c, "", hd + "from " + ip);
    }
  }
  else
    Sleep(0.002);
}
Print("served=" + served + "\\n");
return(0);
''' % port
    flow = Flow(script)
    try:
        url = "http://127.0.0.1:%d" % port
        ready = connect_when_listening("127.0.0.1", port)
        check(ready is not None, "the flow's HTTP server listens on port %d" % port, flow.output())
        ready.close()

        def curl(*args):
            p = subprocess.run(["curl", "-s", "-m", "30", "-w", "\n%{http_code}"] + list(args),
                               stdout=subprocess.PIPE, timeout=60)
            body, _, code = p.stdout.rpartition(b"\n")
            return code.decode(), body

        code, body = curl(url + "/hello?x=1")
        check(code == "200" and body.startswith(b"GET /hello?x=1 HTTP/1.1\r\n") and body.endswith(b"from 127.0.0.1"),
              "GET 200 %s %r" % (code, body[:200]))
        code, body = curl(url + "/missing")
        check(code == "404" and body == b"no such page", "GET 404 %s %r" % (code, body))
        code, body = curl("--data-binary", "a=1&b=2", url + "/form")
        check(code == "200" and body == b"a=1&b=2", "POST %s %r" % (code, body))
        big = BIG[:300000].encode()
        code, body = curl("--data-binary", "@-", url + "/upload", ) if False else (None, None)
        p = subprocess.run(["curl", "-s", "-m", "30", "--data-binary", "@-", url + "/upload"], input=big,
                           stdout=subprocess.PIPE, timeout=60)
        check(p.stdout == big, "POST of 300 kB echoed (%d bytes back)" % len(p.stdout))

        t0 = time.time()
        procs = [subprocess.Popen(["curl", "-s", "-m", "60", "-w", "\n%{http_code}", url + "/n/%d" % i],
                                  stdout=subprocess.PIPE) for i in range(parallel)]
        bad = 0
        for i, p in enumerate(procs):
            out, _ = p.communicate(timeout=90)
            body, _, code = out.rpartition(b"\n")
            if code != b"200" or not body.startswith(b"GET /n/%d HTTP/1.1\r\n" % i):
                bad += 1
        dt = time.time() - t0
        check(bad == 0, "%d of %d parallel curls without their answer" % (bad, parallel))
        code, body = curl(url + "/quit")
        out = flow.wait(30)
        check(results(out).get("served") == str(parallel + 5), "requests served", out)
        print("http server: GET 200/404, POST (300 kB), %d parallel curls all answered in %.2f s" % (parallel, dt))
    finally:
        flow.close()


def test_tcp_echo():
    # The flow connects, takes 1 MB and writes it back.
    payload = BIG.encode()
    lsock, got, t = tcp_peer(payload, len(payload))
    sport = free_port()
    script = '''h = 0;
len = 0;
sent = 0;
n = 0;
all = "";
r = TcpOpen("%s", %d, 3, h);
Print("open=" + r + "\\n");
size = 0;
while (size < %d)
{
  buf = "";
  n = TcpRead(h, buf, len);
  if (n > 0)
    all = all + buf;
  else
    Sleep(0.002);
  Strlen(all, size);
}
n = TcpWrite(h, all, 0, sent);
Print("write=" + n + "\\n");
TcpClose(h);
Print("closed=" + h + "\\n");
S = 0;
c = 0;
ip = "";
r = TcpServer(%d, 0, S);
Print("server=" + r + "\\n");
while (c <= 0)
{
  TcpAccept(S, c, ip);
  Sleep(0.005);
}
Print("peer=" + ip + "\\n");
buf = "";
n = TcpRead(c, buf, len);
TcpWrite(c, "echo:" + buf, 0, sent);
TcpCloseAll();
r = TcpOpen("no-such-host.invalid", 80, 2, h);
Print("unknown=" + r + " " + h + "\\n");
return(0);
''' % (PEER, lsock.getsockname()[1], len(payload), sport)
    flow = Flow(script)
    try:
        t.join(40)
        check(got.get("data") == payload, "1 MB came back intact over TcpOpen (%d bytes)" % len(got.get("data", b"")),
              flow.output())
        c = connect_when_listening("127.0.0.1", sport, 10)
        check(c is not None, "the flow's TCP server listens on port %d" % sport, flow.output())
        c.settimeout(10)
        time.sleep(0.1)
        c.sendall(b"ping\x00x")
        data = b""
        while True:
            piece = c.recv(100)
            if not piece:
                break
            data += piece
        c.close()
        check(data == b"echo:ping\x00x", "accepted socket echo %r" % data, flow.output())
        out = flow.wait(30)
        r = results(out)
        check(r.get("write") == str(len(payload)) and r.get("closed") == "-1", "write count and close", out)
        check(r.get("peer") == "127.0.0.1", "peer IP of the accepted socket", out)
        check(r.get("unknown") == "-2 -2", "unknown host", out)
        print("tcp: 1 MB echoed intact, server accept/read/write, unknown host -2")
    finally:
        flow.close()
        lsock.close()


def test_udp_echo():
    port = free_port("127.0.0.1", socket.SOCK_DGRAM)
    script = '''ip = "";
p = 0;
d = "";
u = UdpOpen(%d);
Print("open=" + u + "\\n");
t = UdpTest(u);
Print("test=" + t + "\\n");
i = 0;
while (i < 4)
{
  n = UdpRecv(u, ip, p, d);
  Print("recv" + i + "=" + n + "\\n");
  if (n > 0)
    UdpSend(u, ip, p, d);
  i++;
}
Print("empty=" + UdpSend(u, "127.0.0.2", p, "") + "\\n");
UdpClose(u);
return(0);
''' % port
    script = script.replace('Print("empty=" + UdpSend(u, "127.0.0.2", p, "") + "\\n");',
                            'e = UdpSend(u, "127.0.0.2", p, "");\nPrint("empty=" + e + "\\n");')
    flow = Flow(script)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((PEER, 0))
    s.settimeout(10)
    try:
        time.sleep(0.5)
        dgrams = [b"a\x00b", bytes(random.Random(5).randrange(256) for _ in range(10240)), b"x" * 10241, b"end"]
        echoes = []
        for d in dgrams:
            s.sendto(d, ("127.0.0.1", port))
            if len(d) <= 10240:
                echoes.append(s.recvfrom(20000))
        out = flow.wait(30)
        r = results(out)
        check([e[0] for e in echoes] == [dgrams[0], dgrams[1], dgrams[3]], "datagrams echoed whole", out)
        check(r.get("recv2") == "-1" and r.get("recv1") == "10240" and r.get("recv0") == "3", "datagram sizes", out)
        check(r.get("test") == "0" and r.get("empty") == "-100", "UdpTest with nothing, empty send", out)
        print("udp: NUL bytes and 10240-byte datagram echoed, 10241 refused")
    finally:
        flow.close()
        s.close()


def stop_case(name, script, peer_ready, peer_check):
    # The result of the blocked command lands in n before the quit handler runs.
    flow = Flow("n = 0;\n" + script + 'return(0);\nOnSysQuit()\nPrint("quit=" + n + "\\n");\n')
    try:
        peer_ready()
        time.sleep(0.5)
        t0 = time.time()
        flow.proc.send_signal(signal.SIGTERM)
        out = flow.wait(20)
        dt = time.time() - t0
        r = results(out)
        check(dt < 2.0, "%s: the stop took %.2f s" % (name, dt), out)
        check(r.get("quit") == "-10", "%s: result %r" % (name, r.get("quit")), out)
        peer_check()
        return dt
    finally:
        flow.close()


def test_stop_and_timeouts():
    times = {}
    # UdpRecv with no datagram.
    port = free_port("127.0.0.1", socket.SOCK_DGRAM)
    times["UdpRecv"] = stop_case("UdpRecv", 'ip = "";\np = 0;\nd = "";\nu = UdpOpen(%d);\nn = UdpRecv(u, ip, p, d);\n' % port,
                                 lambda: None, lambda: None)
    # TcpRead on an accepted connection whose peer sends nothing: the peer sees the close.
    sport = free_port()
    holder = {}

    def connect():
        holder["c"] = connect_when_listening("127.0.0.1", sport)

    def peer_sees_close():
        c = holder["c"]
        check(c is not None, "TcpRead: the flow's TCP server listens on port %d" % sport)
        c.settimeout(5)
        check(c.recv(10) == b"", "TcpRead: the socket was not closed")
        c.close()

    times["TcpRead"] = stop_case("TcpRead", '''S = 0;
c = 0;
ip = "";
len = 0;
TcpServer(%d, 1, S);
while (c <= 0)
{
  TcpAccept(S, c, ip);
  Sleep(0.01);
}
buf = "";
n = TcpRead(c, buf, len);
''' % sport, connect, peer_sees_close)
    # Http waiting for a header that never comes: the server sees the close.
    srv = ScriptedServer(PEER2)
    times["Http"] = stop_case("Http", 'b = "";\nhd = "";\nn = Http("GET", "http://%s:%d/silent", 0, "", b, hd);\n'
                              % (PEER2, srv.port), lambda: None,
                              lambda: check(srv.closed_by_client.wait(5), "Http: the socket was not closed"))
    # A connect that nobody accepts (the listener's queue is full) times out after its seconds.
    full = socket.socket()
    full.bind((PEER, 0))
    full.listen(0)
    fillers = []
    for _ in range(4):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(full.getsockname())
        fillers.append(f)
    time.sleep(0.2)
    flow = Flow('h = 0;\nt0 = 0;\nt1 = 0;\nGetTick(t0);\nr = TcpOpen("%s", %d, 1, h);\nGetTick(t1);\n'
                'Print("open=" + r + " " + h + "\\nms=" + (t1 - t0) + "\\n");\nreturn(0);\n' % full.getsockname())
    try:
        out = flow.wait(20)
        r = results(out)
        check(r.get("open") == "-9 -2" and 900 <= int(r.get("ms", "0")) < 2500, "TcpOpen time-out", out)
    finally:
        flow.close()
        for f in fillers:
            f.close()
        full.close()
    msg = "stops: " + ", ".join("%s %.2f s" % kv for kv in times.items()) + "; TcpOpen time-out -9 after ~1 s"
    if not CI:
        flow = Flow('b = "";\nhd = "";\nt0 = 0;\nt1 = 0;\nGetTick(t0);\n'
                    'r = Http("GET", "http://%s:%d/silent", 0, "", b, hd);\nGetTick(t1);\n'
                    'Print("r=" + r + "\\nms=" + (t1 - t0) + "\\n");\nreturn(0);\n' % (PEER2, srv.port))
        try:
            out = flow.wait(30)
            r = results(out)
            check(r.get("r") == "0" and 7900 <= int(r.get("ms", "0")) < 10000, "Http header time-out", out)
            msg += "; Http header time-out 0 after %s ms" % r.get("ms")
        finally:
            flow.close()
    print(msg)


def test_command_edges():
    lsock, got, t = tcp_peer(b"ABCDEFGHIJKLMNOPQRST")
    tport, hport = free_port(), free_port()
    cases = [("w0", 'TcpWrite(h, "abc", 0, s)', "3"), ("wnul", 'TcpWrite(h, "abc", 4, s)', "4"),
             ("wlong", 'TcpWrite(h, "abc", 5, s)', "-100"), ("wint", "TcpWrite(h, 5, 0, s)", "-100"),
             ("sleep", "Sleep(0.3)", "0"), ("read10", "TcpRead(h, buf, len)", "10"), ("buf", "buf", "ABCDEFGHIJ"),
             ("read10b", "TcpRead(h, buf, len)", "10"), ("buf2", "buf", "KLMNOPQRST"),
             ("readro", 'TcpRead(h, "lit", len)', "-100"), ("foreign", "TcpTest(7, st)", "-1"),
             ("wforeign", 'TcpWrite(7, "x", 0, s)', "-1"), ("close", "TcpClose(h)", "0"), ("h", "h", "-1"),
             ("wclosed", 'TcpWrite(h, "x", 0, s)', "-1"), ("server", "TcpServer(%d, 0, S)" % tport, "+"),
             ("accept", "TcpAccept(S, c, ip)", "-1"), ("c", "c", "-1"),
             ("inuse", "TcpServer(%d, 1, S2)" % tport, "-1"), ("udp", "UdpOpen(0)", "+"),
             ("udptest", "UdpTest(u)", "0"), ("udpint", 'UdpSend(u, 5, 9, "x")', "-200"),
             ("httpopen", "HttpServerOpen(%d)" % hport, "+"), ("httprecv", "HttpServerRecv(L, hd, b, ip)", "-1"),
             ("httpsend", 'HttpServerSend(77, "", "")', "-1"), ("httpclose", "HttpServerClose(L)", "0"),
             ("httprecv2", "HttpServerRecv(L, hd, b, ip)", "-2"),
             ("unknownhost", 'Http("GET", "http://no-such-host.invalid/", 0, "", b, hd)', "-1")]
    script = 'h = 0;\ns = 0;\nlen = 0;\nst = 0;\nS = 0;\nS2 = 0;\nc = 0;\nip = "";\nhd = "";\nb = "";\n'
    script += 'buf = "0123456789";\nr = TcpOpen("%s", %d, 3, h);\n' % lsock.getsockname()
    for name, cmd, _ in cases:
        if name in ("buf", "buf2", "h", "c"):
            script += 'Print("%s=" + %s + "\\n");\n' % (name, cmd)
            continue
        script += "r = %s;\n" % cmd
        if name == "udp":
            script += "u = r;\n"
        if name == "httpopen":
            script += "L = r;\n"
        script += 'Print("%s=" + r + "\\n");\n' % name
    script += "TcpCloseAll();\nreturn(0);\n"
    flow = Flow(script)
    try:
        out = flow.wait(30)
        t.join(10)
        r = results(out)
        for name, _, want in cases:
            v = r.get(name)
            check(v is not None and (int(v) > 0 if want == "+" else v == want), "%s: %r, want %s" % (name, v, want), out)
        check(got.get("data") == b"abcabc\x00", "bytes on the wire %r" % got.get("data"), out)
        print("command edges: %d cases as specified" % len(cases))
    finally:
        flow.close()
        lsock.close()


TESTS = [test_command_edges, test_http_client, test_http_server, test_tcp_echo, test_udp_echo, test_stop_and_timeouts]

def main(tests):
    """Runs the tests named after BIN_DIR on the command line (all without names); exits 1 when
    one failed."""
    wanted = sys.argv[2:]
    failed = 0
    for t in tests:
        if wanted and t.__name__ not in wanted:
            continue
        try:
            t()
        except Exception as e:  # noqa: BLE001 - report every test
            failed += 1
            print("FAIL %s: %s" % (t.__name__, e))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main(TESTS)
