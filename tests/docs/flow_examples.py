#!/usr/bin/env python3
"""Runs the examples of docs/flow-language.md under hbflow and compares what each gives with the
results the page shows for it (docexamples.py says how the page writes them). Each example runs
as a flow of its own on line 0, in a folder of its own that holds the files the page lists
(FIXTURE); the examples marked to run in a call are only compiled here (the e2e test runs them
on a SIP line). A compile error, a warning the page does not show, or a result that differs fails
the test, naming the page's line.

Usage: flow_examples.py HBFLOW SOURCE_DIR [FILTER]   (FILTER: a regular expression on the keyword
or section, to run some examples only)"""
import concurrent.futures
import math
import os
import re
import shutil
import socket
import socketserver
import sqlite3
import struct
import subprocess
import sys
import tempfile
import threading
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docexamples  # noqa: E402


def tone_wav(path, seconds, freq=440):
    """An 8 kHz 16-bit mono WAV file of a tone."""
    n = int(8000 * seconds)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * freq * i / 8000)))
                               for i in range(n)))


STAFF = [(7, "Ann"), (9, "Bob")]


def staff_tables(folder):
    """The table staff (id, name) as an SQLite database and as a dBASE III file (ID N 4, NAME C 10)."""
    db = sqlite3.connect(os.path.join(folder, "staff.db"))
    db.execute("CREATE TABLE staff (id INTEGER, name TEXT)")
    db.executemany("INSERT INTO staff VALUES (?, ?)", STAFF)
    db.commit()
    db.close()
    fields = [(b"ID", b"N", 4), (b"NAME", b"C", 10)]
    rec_size = 1 + sum(f[2] for f in fields)
    head_size = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<BBBBIHH20x", 3, 126, 1, 1, len(STAFF), head_size, rec_size))
    for name, typ, length in fields:
        out += struct.pack("<11sc4xBB14x", name, typ, length, 0)
    out += b"\r"
    for i, name in STAFF:
        out += b" " + str(i).encode().rjust(4) + name.encode().ljust(10)
    out += b"\x1a"
    with open(os.path.join(folder, "staff.dbf"), "wb") as f:
        f.write(out)


WEB_PORT = 61080
_web_started = False


class _WebAnswer(socketserver.StreamRequestHandler):
    """One HTTP/1.1 exchange: GET answers "hi", POST answers its own body, each in one send."""

    def handle(self):
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            line = self.rfile.readline(4096)
            if not line:
                return
            head += line
        method = head.split(b" ", 1)[0]
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        body = self.rfile.read(length) if method == b"POST" else b"hi"
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body)
                         + body)


class _WebServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # A second run of the examples at the same time serves the same answers on the port.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
        super().server_bind()


def web_server():
    """The web server the network examples reach at 127.0.0.1:WEB_PORT, for this process."""
    global _web_started
    if _web_started:
        return
    try:
        server = _WebServer(("127.0.0.1", WEB_PORT), _WebAnswer)
    except OSError as e:   # the examples that reach it fail and name their lines
        print(f"no web server for the examples on port {WEB_PORT}: {e}")
        return
    threading.Thread(target=server.serve_forever, daemon=True).start()
    _web_started = True


# The example plug-in of services/include, built beside the program (main() sets where).
PLUGIN = None


def example_plugin(folder):
    if PLUGIN and os.path.exists(PLUGIN):
        shutil.copy(PLUGIN, os.path.join(folder, "ExamplePlugIn.so"))


# The folder every example starts in, as the page describes it under "Keywords".
def make_fixture(folder):
    os.makedirs(os.path.join(folder, "prompts"))
    tone_wav(os.path.join(folder, "prompts", "hello.wav"), 0.5)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"one\r\ntwo\r\n")
    staff_tables(folder)
    web_server()
    example_plugin(folder)


def compile_report(folder):
    path = os.path.join(folder, "errmsg0.txt")
    if not os.path.exists(path):
        return [], 0
    with open(path, "rb") as f:
        report = f.read().decode("gbk", "replace")
    messages = [ln for ln in report.splitlines() if ln.startswith("[")]
    warnings = sum(int(n) for n in re.findall("\u603b\u8b66\u544a\u6570: (\\d+)", report))
    return messages, warnings


def run_one(hbflow, fixture, work, n, ex):
    if ex.error:
        return [ex.error]
    folder = os.path.join(work, f"ex{n}")
    shutil.copytree(fixture, folder)
    script, first = ex.script()
    with open(os.path.join(folder, "example.hbs"), "wb") as f:
        f.write(script.encode("gbk"))
    args = [hbflow] + (["--dump-links"] if ex.in_call else []) + ["example.hbs", "0"]
    try:
        r = subprocess.run(args, cwd=folder, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ["hbflow ran over 60 s"]
    messages, warnings = compile_report(folder)
    errors = [m for m in messages if m.startswith("[Error]")]
    if errors or (r.returncode != 0 and not ex.in_call):
        return errors or [f"hbflow exit {r.returncode}: {r.stderr.decode('utf-8', 'replace').strip()}"]
    if warnings and not any(x.kind == "warns" for x in ex.results):
        return [m for m in messages if m.startswith("[Warn")] or ["a compile warning"]
    if ex.in_call:
        return []
    out = os.path.join(folder, "_stdout0.txt")
    printed = ""
    if os.path.exists(out):
        with open(out, "rb") as f:
            printed = f.read().decode("gbk", "replace")
    return ex.check(printed, folder)


def main():
    global PLUGIN
    hbflow, top = os.path.abspath(sys.argv[1]), sys.argv[2]
    PLUGIN = os.path.join(os.path.dirname(hbflow), "ExamplePlugIn.so")
    only = re.compile(sys.argv[3]) if len(sys.argv) > 3 else None
    examples = docexamples.read_examples(os.path.join(top, "docs", "flow-language.md"))
    if only:
        examples = [e for e in examples if only.search(e.title)]
    work = tempfile.mkdtemp(prefix="hbflow_doc_")
    try:
        fixture = os.path.join(work, "fixture")
        make_fixture(fixture)
        jobs = min(8, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            outcomes = list(pool.map(lambda p: run_one(hbflow, fixture, work, *p), enumerate(examples)))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    failed = 0
    for ex, errors in zip(examples, outcomes):
        for e in errors:
            failed += 1
            print(f"FAIL: {ex.where} ({ex.title}): {e}")
    ran = sum(1 for e in examples if not e.in_call)
    print(f"{ran} examples run under hbflow, {len(examples) - ran} in a call compiled; {failed} failures")
    if not only and ran < 250:
        print("FAIL: fewer examples than the page should hold")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
