"""A small TDS 7.x server for the tests: pre-login without encryption, LOGIN7 with one user and
password, and SQL batches answered from a fixed table. Written from the protocol's published
description; it serves one client thread per connection on loopback.

  tds_responder.py PORT_FILE   (writes the chosen port into PORT_FILE, serves until killed)
"""
import socket
import struct
import sys
import threading

USER, PASSWORD = "hbuser", "hbpw"
PEOPLE = [(1, "Alice", "Paris"), (2, "Bob", None), (3, "Carol", "Oslo")]
LOG = []

# Packet types and tokens.
PT_BATCH, PT_REPLY, PT_ATTN, PT_LOGIN7, PT_PRELOGIN = 0x01, 0x04, 0x06, 0x10, 0x12
TOK_COLMETA, TOK_ERROR, TOK_LOGINACK, TOK_ROW, TOK_ENVCHANGE, TOK_DONE = 0x81, 0xAA, 0xAD, 0xD1, 0xE3, 0xFD
INT4, BIGVARCHAR = 0x38, 0xA7
COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])   # LCID 0x0409, case-insensitive


def recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return buf


def read_message(conn):
    """One message (its packets joined): (type, payload)."""
    payload = b""
    while True:
        head = recv_exact(conn, 8)
        ptype, status, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
        if length < 8:
            raise EOFError
        payload += recv_exact(conn, length - 8)
        if status & 0x01:
            return ptype, payload


def send_message(conn, ptype, payload, size=4096):
    pid = 1
    chunks = [payload[i:i + size - 8] for i in range(0, len(payload), size - 8)] or [b""]
    for i, c in enumerate(chunks):
        last = i == len(chunks) - 1
        conn.sendall(struct.pack(">BBHHBB", ptype, 1 if last else 0, len(c) + 8, 0, pid & 0xFF, 0) + c)
        pid += 1


def ucs2(s):
    return s.encode("utf-16-le")


def b_varchar(s):
    return struct.pack("<B", len(s)) + ucs2(s)


def us_varchar(s):
    return struct.pack("<H", len(s)) + ucs2(s)


def done(status=0, count=0):
    return struct.pack("<BHHQ", TOK_DONE, status, 0xC1, count)


def error(number, text, cls=16):
    body = struct.pack("<iBB", number, 1, cls) + us_varchar(text) + b_varchar("hbtds") + b_varchar("") + \
        struct.pack("<i", 1)
    return struct.pack("<BH", TOK_ERROR, len(body)) + body


def envchange(kind, new, old):
    body = struct.pack("<B", kind) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", TOK_ENVCHANGE, len(body)) + body


def prelogin_reply():
    # Options: VERSION (6 bytes), ENCRYPTION (1 byte: not supported), terminator.
    opts = [(0x00, struct.pack(">IH", 0x0F000000, 0)), (0x01, b"\x02")]
    head_len = 5 * len(opts) + 1
    head, data = b"", b""
    for tok, val in opts:
        head += struct.pack(">BHH", tok, head_len + len(data), len(val))
        data += val
    return head + b"\xff" + data


def login7_fields(p):
    """User name and password of a LOGIN7 message (the password is unscrambled)."""
    def field(at):
        off, n = struct.unpack("<HH", p[at:at + 4])
        return p[off:off + 2 * n]
    user = field(40).decode("utf-16-le", "replace")
    raw = field(44)
    pw = bytes((((b ^ 0xA5) << 4) & 0xF0) | (((b ^ 0xA5) >> 4) & 0x0F) for b in raw)
    app = field(48).decode("utf-16-le", "replace")
    version = p[4:8]
    return user, pw.decode("utf-16-le", "replace"), app, version


def login_ack(version):
    body = struct.pack("<B", 1) + version[::-1] + b_varchar("hbtds") + bytes([1, 0, 0, 1])
    return struct.pack("<BH", TOK_LOGINACK, len(body)) + body


def people_result(rows):
    cols = [("id", INT4), ("name", BIGVARCHAR), ("city", BIGVARCHAR)]
    out = struct.pack("<BH", TOK_COLMETA, len(cols))
    for name, typ in cols:
        out += struct.pack("<IHB", 0, 0x0001 if typ == BIGVARCHAR else 0, typ)   # user type, flags (nullable)
        if typ == BIGVARCHAR:
            out += struct.pack("<H", 20) + COLLATION
        out += b_varchar(name)
    for r in rows:
        out += struct.pack("<B", TOK_ROW) + struct.pack("<i", r[0])
        for v in r[1:]:
            out += struct.pack("<H", 0xFFFF) if v is None else struct.pack("<H", len(v)) + v.encode()
    return out + done(0x0010, len(rows))


def answer(sql):
    LOG.append(sql)
    s = sql.strip().lower()
    if s.startswith("select") and "from people" in s:
        rows = PEOPLE
        if "where id" in s:
            want = int(s.split("where id")[1].strip().lstrip("=").strip().split()[0])
            rows = [r for r in PEOPLE if r[0] == want]
        return people_result(rows)
    if s.startswith("use "):
        return envchange(1, sql.strip()[4:], "master") + done()
    if s.startswith("set ") or s.startswith("update "):
        return done(0x0010, 1 if s.startswith("update ") else 0)
    return error(208, "Invalid object name in '%s'." % sql.strip()[:60]) + done(0x0002)


def serve(conn):
    try:
        while True:
            ptype, payload = read_message(conn)
            if ptype == PT_PRELOGIN:
                send_message(conn, PT_REPLY, prelogin_reply())
            elif ptype == PT_LOGIN7:
                user, pw, app, version = login7_fields(payload)
                LOG.append("login %s %s" % (user, app))
                if user == USER and pw == PASSWORD:
                    send_message(conn, PT_REPLY, envchange(1, "master", "") + login_ack(version) + done())
                else:
                    send_message(conn, PT_REPLY, error(18456, "Login failed for user '%s'." % user, 14) +
                                 done(0x0002))
                    return
            elif ptype == PT_BATCH:
                # TDS 7.2 and later put ALL_HEADERS (their total length first) before the text.
                skip = struct.unpack("<I", payload[:4])[0] if len(payload) >= 4 else 0
                text = payload[skip:] if 4 <= skip <= len(payload) and payload[1:2] == b"\x00" else payload
                send_message(conn, PT_REPLY, answer(text.decode("utf-16-le", "replace")))
            elif ptype == PT_ATTN:
                send_message(conn, PT_REPLY, done(0x0020))
            else:
                send_message(conn, PT_REPLY, error(1, "unsupported packet type %d" % ptype) + done(0x0002))
    except (EOFError, ConnectionError, OSError):
        pass
    finally:
        conn.close()


def main():
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(16)
    with open(sys.argv[1], "w") as f:
        f.write(str(srv.getsockname()[1]))
    while True:
        conn, _ = srv.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
