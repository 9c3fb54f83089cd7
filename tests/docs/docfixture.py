"""The folder every example of docs/flow-language.md starts in, as the page describes it under
"Keywords", and the web server its network examples reach; the runners (flow_examples.py under
hbflow, the e2e tests on SIP lines) make it with make_fixture."""
import math
import os
import shutil
import socket
import socketserver
import sqlite3
import struct
import subprocess
import sys
import threading
import wave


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


def fax_tables(folder):
    """fax/ as the build makes it beside the program, but with blank fonts: the code table
    huffman.cod (tools/faxtables) and the fonts asc16 (256 glyphs of 16 bytes) and hzk16 (none)."""
    fax = os.path.join(folder, "fax")
    os.makedirs(fax, exist_ok=True)
    maker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "faxtables",
                         "make_huffman_cod.py")
    subprocess.run([sys.executable, maker, os.path.join(fax, "huffman.cod")], check=True)
    with open(os.path.join(fax, "asc16"), "wb") as f:
        f.write(bytes(256 * 16))
    open(os.path.join(fax, "hzk16"), "wb").close()


def voice_library(folder):
    """voclib/HbVocLib.dat: a syllable voice library whose units are the digits 0 to 9, each 0.1 s
    of A-law silence, and no character table (the layout of lines/speech/VocLib.h)."""
    os.makedirs(folder, exist_ok=True)
    names = [str(d) for d in range(10)]
    unit = b"\xd5" * 800
    start = 12 + 16 * len(names)
    head = struct.pack("<III", len(names), start, len(names) * len(unit))
    for i, name in enumerate(names):
        scrambled = bytes((b - 0x3B) & 0xFF for b in name.encode().ljust(8, b"\0"))
        head += scrambled + struct.pack("<II", i * len(unit), len(unit))
    with open(os.path.join(folder, "HbVocLib.dat"), "wb") as f:
        f.write(head + unit * len(names))


def make_fixture(folder, plugin=None):
    """The examples' folder (it may exist already): notes.txt, common.hbs, prompts/hello.wav, the
    staff tables, fax/, voclib/ and, given its path, the example plug-in; and the web server, once a
    process."""
    os.makedirs(os.path.join(folder, "prompts"), exist_ok=True)
    tone_wav(os.path.join(folder, "prompts", "hello.wav"), 0.5)
    with open(os.path.join(folder, "notes.txt"), "wb") as f:
        f.write(b"one\r\ntwo\r\n")
    with open(os.path.join(folder, "common.hbs"), "wb") as f:
        f.write(b'greeting = "hi"\r\n')
    staff_tables(folder)
    fax_tables(folder)
    voice_library(os.path.join(folder, "voclib"))
    web_server()
    if plugin and os.path.exists(plugin):
        shutil.copy(plugin, os.path.join(folder, "ExamplePlugIn.so"))
