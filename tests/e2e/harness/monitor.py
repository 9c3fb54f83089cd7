"""A peer of the program's remote monitor port, as a monitor program speaks to HbTelSipRun: it sends
5-byte requests and reads answers (int32 length of what follows, int16 line count, cell records
{int16 line, uint8 cell, uint8 fg, uint8 bg, text, 0}, and the end record {-1, 255, 0, 0, status,
0}), all little-endian. It keeps the grid it has been sent."""
import socket
import struct
import time


class MonitorClient:
    def __init__(self, port, host="127.0.0.1", timeout=5, source=None):
        self.sock = socket.create_connection((host, port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.grid = {}      # (line, cell) -> (fg, bg, text)
        self.status = ""
        self.lines = None

    def close(self):
        self.sock.close()

    def _read(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise ConnectionError("monitor server closed the connection")
            buf += chunk
        return buf

    def request(self, split=False):
        """One request and its answer; with split every byte goes in its own TCP write. Returns
        the cell records of the answer as (line, cell, fg, bg, text)."""
        if split:
            for b in b"HbMon":
                self.sock.sendall(bytes([b]))
                time.sleep(0.12)
        else:
            self.sock.sendall(b"HbMon")
        (length,) = struct.unpack("<i", self._read(4))
        body = self._read(length)
        (self.lines,) = struct.unpack_from("<h", body, 0)
        pos, cells = 2, []
        while True:
            line, cell, fg, bg = struct.unpack_from("<hBBB", body, pos)
            end = body.index(b"\0", pos + 5)
            text = body[pos + 5:end].decode("gbk", "replace")
            pos = end + 1
            if line == -1:
                assert (cell, fg, bg) == (255, 0, 0), "end record"
                assert pos == len(body), "nothing after the end record"
                self.status = text
                return cells
            cells.append((line, cell, fg, bg, text))
            self.grid[(line, cell)] = (fg, bg, text)


def talk_seconds(status):
    """Seconds of a talk status text ("连通 1:05" or "Conn 1:05"), or -1."""
    import re
    m = re.match(r"(?:连通|Conn) (\d+):(\d\d)$", status)
    return int(m.group(1)) * 60 + int(m.group(2)) if m else -1


def lines_talking_for(mon, seconds):
    """After one request: the lines whose status shows at least that talk time."""
    mon.request()
    return {ln for (ln, c), v in mon.grid.items() if c == 2 and talk_seconds(v[2]) >= seconds}
