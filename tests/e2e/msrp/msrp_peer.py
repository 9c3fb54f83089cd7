#!/usr/bin/env python3
"""A scripted MSRP peer (RFC 4975 framing, RFC 5547 file-transfer SDP) for the library's
dialect: a connection is claimed with AUTH, files travel as SEND chunks with Byte-Range and
Content-Type message/cpim, every request is answered with a response carrying swapped paths.

  msrp_peer.py receive --offer F --answer F --expect FILE   the library sends us FILE
  msrp_peer.py send    --offer F --answer F --file FILE --name NAME --port N
                                                             we send FILE (active library)
  msrp_peer.py auth    --offer F --answer F --file FILE --name NAME
                                                             binding rules, then we send FILE
Exit status 0 when every check held; the first failed check is printed.
"""
import argparse
import os
import re
import socket
import sys
import time

TIMEOUT = 30.0


def fail(msg):
    print("msrp_peer: FAIL: " + msg, flush=True)
    sys.exit(1)


def wait_file(path):
    end = time.time() + TIMEOUT
    while time.time() < end:
        if os.path.exists(path):
            with open(path, "rb") as f:
                return f.read().decode("latin-1")
        time.sleep(0.02)
    fail("no file " + path)


def write_file(path, text):
    with open(path + ".tmp", "wb") as f:
        f.write(text.encode("latin-1"))
    os.rename(path + ".tmp", path)


def sdp_attrs(sdp):
    attrs = {}
    for line in sdp.split("\r\n"):
        if line.startswith("a="):
            name, _, value = line[2:].partition(":")
            attrs[name] = value
    return attrs


def parse_path(uri):
    m = re.match(r"msrp://([^:/]+):(\d+)/([^;]+);tcp$", uri)
    if not m:
        fail("bad MSRP URI %r" % uri)
    return m.group(1), int(m.group(2)), m.group(3)


def make_sdp(direction, path, port, name, size, tid, extra=""):
    return ("v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "m=message %d TCP/MSRP *\r\na=%s\r\na=accept-types:message/cpim\r\n"
            "a=accept-wrapped-types:*\r\na=path:%s\r\n"
            "a=file-selector:name:\"%s\" type:application/octet-stream size:%d\r\n"
            "a=file-transfer-id:%s\r\n%s" % (port, direction, path, name, size, tid, extra))


class Conn:
    """One MSRP connection: RFC 4975 framing (a body ends at its end-line)."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.settimeout(TIMEOUT)
        self.buf = b""

    def put(self, data):
        self.sock.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            fail("connection closed by the library")
        self.buf += chunk

    def read(self):
        """Returns (kind, tid, method_or_code, headers, body, flag)."""
        while b"\r\n" not in self.buf:
            self._fill()
        line, _, _ = self.buf.partition(b"\r\n")
        parts = line.decode("latin-1").split(" ")
        if len(parts) < 3 or parts[0] != "MSRP":
            fail("bad start line %r" % line)
        tid = parts[1]
        end_re = re.compile(rb"\r\n-------" + re.escape(tid.encode()) + rb"([+$#])\r\n")
        while True:
            m = end_re.search(self.buf)
            if m:
                break
            self._fill()
        whole = self.buf[: m.end()]
        self.buf = self.buf[m.end():]
        flag = m.group(1).decode()
        head_and_body = whole[len(line) + 2: m.start()]
        if b"\r\n\r\n" in head_and_body:
            head, _, body = head_and_body.partition(b"\r\n\r\n")
        else:
            head, body = head_and_body, b""
        headers = {}
        for h in head.decode("latin-1").split("\r\n"):
            if h:
                k, _, v = h.partition(": ")
                headers[k] = v
        kind = "response" if parts[2].isdigit() else "request"
        return kind, tid, parts[2], headers, body, flag

    def respond(self, tid, headers, code=200, reason="OK"):
        self.put("MSRP %s %d %s\r\nTo-Path: %s\r\nFrom-Path: %s\r\n-------%s$\r\n"
                 % (tid, code, reason, headers["From-Path"], headers["To-Path"], tid))

    def request(self, tid, method, from_path, to_path):
        self.put("MSRP %s %s\r\nTo-Path: %s\r\nFrom-Path: %s\r\n-------%s$\r\n"
                 % (tid, method, to_path, from_path, tid))
        kind, rtid, code, headers, _, _ = self.read()
        if kind != "response" or rtid != tid:
            fail("expected a response to %s, got %s %s" % (tid, kind, rtid))
        if headers.get("To-Path") != from_path or headers.get("From-Path") != to_path:
            fail("response %s does not swap the paths: %r" % (tid, headers))
        return int(code)


def send_file(conn, data, from_path, to_path, chunk=5120):
    """Sends data as SEND chunks of the library's size; checks a 200 for each."""
    pos, n = 1, len(data)
    ranges = []
    while pos <= n:
        part = data[pos - 1: pos - 1 + chunk]
        last = pos + len(part) - 1
        flag = "$" if last >= n else "+"
        tid = "py%d" % pos
        conn.put(("MSRP %s SEND\r\nTo-Path: %s\r\nFrom-Path: %s\r\nMessage-ID: pym1\r\n"
                  "Byte-Range: %d-%d/%d\r\nContent-Type: message/cpim\r\n\r\n"
                  % (tid, to_path, from_path, pos, last, n)).encode("latin-1")
                 + part + ("\r\n-------%s%s\r\n" % (tid, flag)).encode())
        kind, rtid, code, _, _, _ = conn.read()
        if kind != "response" or rtid != tid or code != "200":
            fail("SEND %s answered %s %s %s" % (tid, kind, rtid, code))
        ranges.append("%d-%d/%d%s" % (pos, last, n, flag))
        pos = last + 1
    print("msrp_peer: sent " + " ".join(ranges), flush=True)


def cmd_receive(a):
    offer = wait_file(a.offer)
    at = sdp_attrs(offer)
    if "sendonly" not in at:
        fail("offer without a=sendonly")
    sel = at.get("file-selector", "")
    m = re.match(r'name:"([^"]*)" type:(\S+) size:(\d+)$', sel)
    if not m:
        fail("bad file-selector %r" % sel)
    expect = open(a.expect, "rb").read()
    if int(m.group(3)) != len(expect):
        fail("announced size %s, file has %d" % (m.group(3), len(expect)))
    their = at["path"]
    host, port, _ = parse_path(their)
    ours = "msrp://127.0.0.1:9/pyrecv%d;tcp" % os.getpid()
    write_file(a.answer, make_sdp("recvonly", ours, 9, m.group(1), len(expect),
                                  at["file-transfer-id"]))
    conn = Conn(socket.create_connection((host, port), timeout=TIMEOUT))
    code = conn.request("pa1", "AUTH", ours, their)
    if code != 200:
        fail("AUTH answered %d" % code)
    got, sends = b"", []
    while True:
        kind, tid, method, headers, body, flag = conn.read()
        if kind != "request" or method != "SEND":
            fail("expected SEND, got %s %s" % (kind, method))
        if headers.get("To-Path") != ours or headers.get("From-Path") != their:
            fail("SEND paths %r" % headers)
        if headers.get("Content-Type") != "message/cpim" or "Message-ID" not in headers:
            fail("SEND headers %r" % headers)
        rng = re.match(r"(\d+)-(\d+)/(\d+)$", headers.get("Byte-Range", ""))
        if not rng or int(rng.group(2)) - int(rng.group(1)) + 1 != len(body):
            fail("Byte-Range %r for a body of %d" % (headers.get("Byte-Range"), len(body)))
        if int(rng.group(1)) != len(got) + 1:
            fail("chunk starts at %s after %d bytes" % (rng.group(1), len(got)))
        sends.append("%s%s" % (headers["Byte-Range"], flag))
        got += body
        conn.respond(tid, headers)
        if flag == "$":
            break
    print("msrp_peer: received " + " ".join(sends), flush=True)
    if got != expect:
        fail("received bytes differ")
    if a.sends and " ".join(sends) != a.sends:
        fail("SENDs were %r, expected %r" % (" ".join(sends), a.sends))
    time.sleep(0.3)


def cmd_send(a):
    data = open(a.file, "rb").read()
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", a.port))
    srv.listen(1)
    srv.settimeout(TIMEOUT)
    ours = "msrp://127.0.0.1:%d/pysend%d;tcp" % (a.port, os.getpid())
    write_file(a.offer, make_sdp("sendonly", ours, a.port, a.name, len(data), "pytid1",
                                 "a=file-disposition:render\r\n"))
    answer = wait_file(a.answer)
    at = sdp_attrs(answer)
    if "recvonly" not in at or at.get("file-transfer-id") != "pytid1":
        fail("bad answer %r" % answer)
    their = at["path"]
    sock, _ = srv.accept()
    conn = Conn(sock)
    kind, tid, method, headers, _, _ = conn.read()
    if kind != "request" or method != "AUTH":
        fail("expected AUTH, got %s %s" % (kind, method))
    if headers.get("To-Path") != ours or headers.get("From-Path") != their:
        fail("AUTH paths %r" % headers)
    conn.respond(tid, headers)
    send_file(conn, data, ours, their)
    time.sleep(0.3)


def cmd_auth(a):
    data = open(a.file, "rb").read()
    ours = "msrp://127.0.0.1:9/pyauth%d;tcp" % os.getpid()
    write_file(a.offer, make_sdp("sendonly", ours, 9, a.name, len(data), "pytid2"))
    answer = wait_file(a.answer)
    their = sdp_attrs(answer)["path"]
    host, port, _ = parse_path(their)
    conn = Conn(socket.create_connection((host, port), timeout=TIMEOUT))
    checks = [
        ("SEND first", conn.request("x1", "SEND", ours, their), 406),
        ("AUTH bad To-Path", conn.request("x2", "AUTH", ours, their.replace("/", "/zz", 3)), 403),
        ("AUTH other From-Path", conn.request("x3", "AUTH", ours.replace("pyauth", "other"), their), 403),
        ("AUTH good", conn.request("x4", "AUTH", ours, their), 200),
    ]
    second = Conn(socket.create_connection((host, port), timeout=TIMEOUT))
    checks.append(("second AUTH", second.request("x5", "AUTH", ours, their), 403))
    for what, got, want in checks:
        print("msrp_peer: %s -> %d" % (what, got), flush=True)
        if got != want:
            fail("%s answered %d, expected %d" % (what, got, want))
    send_file(conn, data, ours, their)
    time.sleep(0.3)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["receive", "send", "auth"])
    p.add_argument("--offer", required=True)
    p.add_argument("--answer", required=True)
    p.add_argument("--expect")
    p.add_argument("--sends", default="")
    p.add_argument("--file")
    p.add_argument("--name", default="file.bin")
    p.add_argument("--port", type=int, default=0)
    a = p.parse_args()
    {"receive": cmd_receive, "send": cmd_send, "auth": cmd_auth}[a.mode](a)
    print("msrp_peer: OK", flush=True)


if __name__ == "__main__":
    main()
