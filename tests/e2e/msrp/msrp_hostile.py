#!/usr/bin/env python3
"""Crafted peers against one running msrpxfer (multi mode, passive, receiving by default) while
a normal transfer goes on beside them. Offers and answers travel through files in --dir:

  lf-type.offer   a file-selector type with a bare LF that would add an a=path: line
  lf-id.offer     a file-transfer-id with a bare LF
  range.offer     a valid offer; on its connection SENDs with hostile Byte-Ranges and control
                  bytes in a path get 400; at the very end the file goes through
  dup1/dup2.offer two offers of one name, different bytes, sent one after the other
  ctl.answer      an answer to the library's own offer whose path holds a bare LF
and, before the two offers of one name, --idle connections are opened and held (the library
must close each after --idle-ms) and --extra more beyond the library's limit (closed at once). --normal names the file the normal
transfer writes: --go is written when it is to start, the idle connections are opened once it
runs, and its size when the first of them is dropped must be short of --normal-size.
Exit status 0 when every check held; the first failed check is printed.
"""
import argparse
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import msrp_peer as mp  # noqa: E402

OURS = "msrp://127.0.0.1:9/hostile%d;tcp" % os.getpid()


START = time.time()


def log(msg):
    print("msrp_hostile: %5.2f s: %s" % (time.time() - START, msg), flush=True)


def offer_file(d, name):
    return os.path.join(d, name)


def write_offer(d, stem, name, size, tid, typ="application/octet-stream"):
    sdp = mp.make_sdp("sendonly", OURS, 9, name, size, tid)
    if typ != "application/octet-stream":
        sdp = sdp.replace("type:application/octet-stream", "type:" + typ)
    mp.write_file(offer_file(d, stem + ".offer"), sdp)


def no_control(text, what):
    for ch in text:
        if ord(ch) < 0x20 or ord(ch) == 0x7F:
            mp.fail("%s repeats a control byte: %r" % (what, text))


def raw_request(conn, tid, head, body=b""):
    """Sends one request (head lines without the end-line) and returns its response."""
    conn.put(head.encode("latin-1") + body + ("\r\n-------%s$\r\n" % tid).encode())
    kind, rtid, code, headers, _, _ = conn.read()
    if kind != "response" or rtid != tid:
        mp.fail("expected the response to %s, got %s %s" % (tid, kind, rtid))
    for v in headers.values():
        no_control(v, "response to " + tid)
    return int(code)


def hostile_session(a):
    data = b"hello"
    write_offer(a.dir, "range", "range.txt", len(data), "hx1")
    their = mp.sdp_attrs(mp.wait_file(offer_file(a.dir, "range.answer")))["path"]
    host, port, _ = mp.parse_path(their)
    conn = mp.Conn(socket.create_connection((host, port), timeout=mp.TIMEOUT))
    if conn.request("ha1", "AUTH", OURS, their) != 200:
        mp.fail("AUTH of the range session refused")

    def send(tid, rng, body, frm=OURS):
        head = ("MSRP %s SEND\r\nTo-Path: %s\r\nFrom-Path: %s\r\nMessage-ID: hm\r\n"
                "Byte-Range: %s\r\nContent-Type: message/cpim\r\n\r\n" % (tid, their, frm, rng))
        return raw_request(conn, tid, head, body)

    cases = [
        ("both ends at the 64-bit limits", "-9223372036854775807-9223372036854775807/5", OURS),
        ("last at the 64-bit limit", "1-9223372036854775807/9223372036854775807", OURS),
        ("first near the 64-bit limit",
         "9223372036854775800-9223372036854775807/9223372036854775807", OURS),
        ("last before first", "5-1/5", OURS),
        ("LF in From-Path", "1-5/5", OURS.replace("hostile", "host\nile")),
        ("VT in From-Path", "1-5/5", OURS + "\x0b"),
    ]
    for i, (what, rng, frm) in enumerate(cases):
        code = send("hr%d" % i, rng, b"XXXXX", frm)
        log("range session: %s -> %d" % (what, code))
        if code != 400:
            mp.fail("%s answered %d, expected 400" % (what, code))

    def finish():  # the file goes through on the same connection (and the library's job ends)
        if send("hok", "1-5/5", data) != 200:
            mp.fail("the good SEND after the refusals was not answered 200")
        log("range session: good SEND -> 200")
        conn.sock.close()
    return finish


def hostile_unbound(a, port):
    conn = mp.Conn(socket.create_connection(("127.0.0.1", port), timeout=mp.TIMEOUT))
    head = "MSRP u1 AUTH\r\nTo-Path: msrp://127.0.0.1:%d/x;tcp\na=path:evil\r\nFrom-Path: %s\r\n" % (
        port, OURS)
    code = raw_request(conn, "u1", head)
    log("unbound: AUTH with an LF in To-Path -> %d" % code)
    if code != 400:
        mp.fail("AUTH with an LF in To-Path answered %d, expected 400" % code)
    code = conn.request("u2", "SEND", OURS, "msrp://127.0.0.1:%d/x;tcp" % port)
    log("unbound: SEND first -> %d" % code)
    if code != 406:
        mp.fail("SEND first answered %d" % code)
    conn.sock.close()


def same_name(a):
    files = []
    for stem in ("dup1", "dup2"):
        data = os.urandom(30000)
        files.append(data)
        write_offer(a.dir, stem, "dup.bin", len(data), "tid-" + stem)
    for stem, data in zip(("dup1", "dup2"), files):
        with open(offer_file(a.dir, stem + ".bin"), "wb") as f:
            f.write(data)
        their = mp.sdp_attrs(mp.wait_file(offer_file(a.dir, stem + ".answer")))["path"]
        host, port, _ = mp.parse_path(their)
        conn = mp.Conn(socket.create_connection((host, port), timeout=mp.TIMEOUT))
        if conn.request(stem + "a", "AUTH", OURS, their) != 200:
            mp.fail("AUTH of %s refused" % stem)
        mp.send_file(conn, data, OURS, their)
        conn.sock.close()


def control_answer(a):
    offer = mp.wait_file(offer_file(a.dir, "ctl.offer"))
    at = mp.sdp_attrs(offer)
    mp.write_file(offer_file(a.dir, "ctl.answer"),
                  mp.make_sdp("recvonly", OURS + "\nTo-Path: msrp://evil:1/x;tcp", 9, "x", 1,
                              at["file-transfer-id"]))


def connect_paced(n, port):
    """n connections, one after the other with a short pause: the library listens with a
    backlog of 20, and a burst beyond it loses handshakes (retried only a second later)."""
    held = []
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port), timeout=mp.TIMEOUT)
        s.setblocking(False)
        held.append((s, time.time()))
        time.sleep(0.003)
    return held


def idle_flood(a, port):
    """Opens idle + extra connections and holds them. The library keeps at most `idle`: exactly
    `extra` must be closed at once (which ones depends on when each was accepted), the others
    only after the time-out. Each close is stamped with the normal transfer's progress."""
    mp.write_file(a.go, "go\n")  # the normal transfer starts now and binds before the flood
    end = time.time() + mp.TIMEOUT
    while not (os.path.exists(a.normal) and os.path.getsize(a.normal) > 0):
        if time.time() > end:
            mp.fail("the normal transfer did not start")
        time.sleep(0.01)
    log("normal transfer running")
    held = connect_paced(a.idle + a.extra, port)
    spread = held[-1][1] - held[0][1]
    log("%d connections open within %.2f s" % (len(held), spread))
    if spread > a.idle_ms / 1000.0 - 0.5:
        mp.fail("opening the connections took longer than the time-out allows: raise it")
    idle_s = a.idle_ms / 1000.0
    by_fd = {s.fileno(): (s, t0) for s, t0 in held}
    poller = select.poll()
    for fd in by_fd:
        poller.register(fd, select.POLLIN | select.POLLHUP | select.POLLERR)
    closed = []  # (age, time, normal transfer bytes at that moment)
    end = time.time() + idle_s + 8.0
    while len(closed) < len(held) and time.time() < end:
        events = poller.poll(50)
        if not events:
            continue
        now = time.time()
        size = os.path.getsize(a.normal) if os.path.exists(a.normal) else -1
        for fd, _ in events:
            s, t0 = by_fd[fd]
            try:
                got = s.recv(4096)
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                got = b""
            if not got:
                closed.append((now - t0, now, size))
                poller.unregister(fd)
    for s, _ in held:
        s.close()
    if len(closed) != len(held):
        mp.fail("%d of %d connections still open %.1f s after the time-out"
                % (len(held) - len(closed), len(held), 8.0))
    early = [c for c in closed if c[0] < idle_s - 0.3]
    late = [c for c in closed if c[0] >= idle_s - 0.3]
    log("%d closed at once (beyond the limit), after at most %.2f s"
        % (len(early), max([c[0] for c in early] or [0])))
    log("%d closed after %.2f to %.2f s (time-out %.2f s)"
        % (len(late), min(c[0] for c in late), max(c[0] for c in late), idle_s))
    if len(early) != a.extra or len(late) != a.idle:
        mp.fail("expected %d closed at once and %d at the time-out" % (a.extra, a.idle))
    at_first = min(late, key=lambda c: c[1])[2]
    log("normal transfer had %d of %d bytes when the first idle connection was dropped"
        % (at_first, a.normal_size))
    if not 0 <= at_first < a.normal_size:
        mp.fail("the normal transfer was not running beside the idle connections")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--dir", required=True)
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--idle", type=int, default=500)
    p.add_argument("--extra", type=int, default=10)
    p.add_argument("--idle-ms", type=int, required=True)
    p.add_argument("--normal", required=True)
    p.add_argument("--normal-size", type=int, required=True)
    p.add_argument("--go", required=True, help="written when the normal transfer is to start")
    a = p.parse_args()
    write_offer(a.dir, "lf-type", "lf.txt", 5, "tid-lf-type", "text/plain\na=path:msrp://6.6.6.6:1/x;tcp")
    write_offer(a.dir, "lf-id", "lf.txt", 5, "tid\na=path:msrp://6.6.6.6:1/x;tcp")
    control_answer(a)
    finish_range = hostile_session(a)
    hostile_unbound(a, a.port)
    time.sleep(0.3)  # the refused connections are gone before the flood
    idle_flood(a, a.port)
    same_name(a)
    log("same name: both files sent")
    finish_range()
    log("OK")


if __name__ == "__main__":
    main()
