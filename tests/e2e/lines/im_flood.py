#!/usr/bin/env python3
"""A flood of MESSAGE requests that no flow reads: 60,000 in 30 s (CI=true or LIGHT set: 12,000
in 12 s). Every MESSAGE gets a final answer (486 at once when the unread queue is full, 480 for
those left unread in it), senders repeat only what is still unanswered, and the program's memory
stays within 64 MB of what it took idle.

Usage: im_flood.py BIN_DIR"""
import os
import socket
import sys
import tempfile
import threading
import time
from harness import finish, Program, check, rand_token


bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_imflood_")
light = bool(os.environ.get("LIGHT")) or os.environ.get("CI") == "true"
TOTAL, SECONDS = (12000, 12) if light else (60000, 30)

FLOW = r"""
WaitRing(1)
Close()
"""


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for ln in f:
            if ln.startswith("VmRSS:"):
                return int(ln.split()[1])
    return 0


prog = Program(bin_dir, work, FLOW, lines="0-1")
target = ("127.0.0.1", prog.sip_port)
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
sock.bind(("127.0.0.2", 0))
port = sock.getsockname()[1]
sock.settimeout(0.1)
answers = {}          # Call-ID -> final code
lock = threading.Lock()
stop = threading.Event()


def receive():
    while not stop.is_set():
        try:
            data, _ = sock.recvfrom(65535)
        except socket.timeout:
            continue
        except OSError:
            return
        text = data.decode("utf-8", "replace")
        if not text.startswith("SIP/2.0 "):
            continue
        code = int(text[8:11])
        if code < 200:
            continue
        for ln in text.split("\r\n"):
            if ln.lower().startswith("call-id:"):
                with lock:
                    answers.setdefault(ln.split(":", 1)[1].strip(), code)
                break


def message(i, call_id, branch):
    body = f"flood message {i}"
    return (f"MESSAGE sip:line@127.0.0.1:{prog.sip_port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP 127.0.0.2:{port};branch={branch}\r\nMax-Forwards: 70\r\n"
            f"From: <sip:flood@127.0.0.2:{port}>;tag={rand_token()}\r\nTo: <sip:line@127.0.0.1>\r\n"
            f"Call-ID: {call_id}\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\n"
            f"Content-Length: {len(body)}\r\n\r\n{body}").encode()


rx = threading.Thread(target=receive, daemon=True)
rx.start()
try:
    time.sleep(2.0)
    idle = rss_kb(prog.p.pid)
    peak = idle
    sent = {}
    start = time.monotonic()
    for i in range(TOTAL):
        call_id = f"{rand_token()}-{i}@flood"
        sent[call_id] = message(i, call_id, "z9hG4bK" + rand_token())
        sock.sendto(sent[call_id], target)
        if i % 200 == 0:
            peak = max(peak, rss_kb(prog.p.pid))
            delay = start + (i + 1) * SECONDS / TOTAL - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    print(f"{TOTAL} MESSAGEs sent in {time.monotonic() - start:.1f} s")
    # Senders repeat what is unanswered (RFC 3261 §17.1.2.2), here every 2 s, until 32 s.
    end = time.monotonic() + 32
    while time.monotonic() < end:
        time.sleep(2.0)
        peak = max(peak, rss_kb(prog.p.pid))
        with lock:
            missing = [c for c in sent if c not in answers]
        if not missing:
            break
        for c in missing:
            sock.sendto(sent[c], target)
    with lock:
        codes = {}
        for c in sent:
            codes[answers.get(c)] = codes.get(answers.get(c), 0) + 1
    after = rss_kb(prog.p.pid)
    print(f"answers: {codes}; RSS idle {idle // 1024} MB, peak {peak // 1024} MB, after {after // 1024} MB")
    check(codes.get(None, 0) == 0, "every MESSAGE got a final answer")
    check(set(codes) <= {480, 486}, "answers are 486 (queue full) or 480 (left unread)")
    check(codes.get(486, 0) > 0 and codes.get(480, 0) > 0, "both the full queue and the unread ones answered")
    check(peak - idle <= 64 * 1024, "memory within 64 MB of idle during the flood")
finally:
    stop.set()
    rc = prog.stop()
    sock.close()

finish(rc, work)
