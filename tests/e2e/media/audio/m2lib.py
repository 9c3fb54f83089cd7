"""Helpers of the media end-to-end scripts: the driver process, RTP peers on 127.0.0.2,
G.711, WAV reading and a small FFT. Only the standard library is used."""
import cmath
import math
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "rtp"))
import mediautil  # noqa: E402  (shared with the media engine's end-to-end scripts)


SKIP = 77
PEER_IP = "127.0.0.2"
SELF_IP = "127.0.0.1"


def need(*tools):
    for t in tools:
        if shutil.which(t) is None:
            print(f"SKIP: {t} not installed")
            sys.exit(SKIP)


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)
    print("ok:", msg)


def port_free(ip, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.bind((ip, port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def free_rtp_port(ip=SELF_IP):
    """An even port p with p and p+1 free for UDP on ip."""
    return mediautil.free_port_pair(ip)


class Driver:
    """The media driver program: one command a line, one answer line."""

    def __init__(self, exe, workdir):
        self.p = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  cwd=workdir)

    def cmd(self, line, timeout=30):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        result = []

        def read():
            result.append(self.p.stdout.readline())

        t = threading.Thread(target=read, daemon=True)
        t.start()
        t.join(timeout)
        if not result or not result[0].startswith("="):
            fail(f"driver gave no answer to {line!r}")
        parts = result[0][1:].strip().split(" ", 1)
        return int(parts[0]), (parts[1] if len(parts) > 1 else "")

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
            self.p.wait(timeout=20)
        except Exception:
            self.p.kill()
            self.p.wait()


def rtp_packet(pt, seq, ts, ssrc, payload, marker=0):
    return struct.pack(">BBHII", 0x80, (marker << 7) | pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def rfc2833(sock, port, digits, seq=None, ts=None, ssrc=None):
    """RFC 2833 events (type 101) for the digits to 127.0.0.1:port, paced as a phone sends them: a
    growing duration, then three end packets. Gives the next sequence number and timestamp."""
    codes = {"*": 10, "#": 11}
    seq = random.randrange(60000) if seq is None else seq
    ts = random.randrange(1 << 30) if ts is None else ts
    ssrc = random.randrange(1 << 30) if ssrc is None else ssrc
    for d in digits:
        ev = codes.get(d, None)
        ev = int(d) if ev is None else ev
        for i, dur in enumerate((160, 320, 480, 640, 800, 800, 800)):
            end = 0x80 if i >= 4 else 0
            payload = bytes([ev, end | 10]) + dur.to_bytes(2, "big")
            sock.sendto(rtp_packet(101, seq, ts, ssrc, payload, marker=1 if i == 0 else 0), ("127.0.0.1", port))
            seq += 1
            time.sleep(0.02)
        ts += 1600
        time.sleep(0.1)
    return seq, ts

def rtp_parse(data):
    if len(data) < 12 or data[0] >> 6 != 2:
        return None
    cc = data[0] & 0x0F
    pt = data[1] & 0x7F
    seq, ts = struct.unpack(">HI", data[2:8])
    return pt, seq, ts, data[12 + 4 * cc:]


class Peer:
    """An RTP peer on PEER_IP:port that can send paced frames and collect what arrives."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((PEER_IP, port))
        self.sock.settimeout(0.05)
        self.received = []  # (arrival time, pt, seq, ts, payload)
        self.lock = threading.Lock()
        self.stop = threading.Event()
        self.rx = threading.Thread(target=self._recv, daemon=True)
        self.rx.start()
        self.tx = None

    def _recv(self):
        while not self.stop.is_set():
            try:
                data, _ = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            except OSError:
                return
            r = rtp_parse(data)
            if r:
                with self.lock:
                    self.received.append((time.monotonic(), *r))

    def take(self):
        with self.lock:
            got, self.received = self.received, []
        return got

    def send_paced(self, dest_port, pt, frames, loop=False):
        """Sends one frame every 20 ms (in a thread); loop repeats the frames until close."""
        def run():
            seq, ts, ssrc = random.randrange(65536), random.randrange(1 << 31), random.randrange(1 << 31)
            start = time.monotonic()
            i = 0
            while not self.stop.is_set():
                if i >= len(frames):
                    if not loop:
                        return
                k = i % len(frames)
                self.sock.sendto(rtp_packet(pt, seq, ts, ssrc, frames[k]), (SELF_IP, dest_port))
                seq += 1
                ts += 160
                i += 1
                delay = start + i * 0.02 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
        self.tx = threading.Thread(target=run, daemon=True)
        self.tx.start()
        return self.tx

    def close(self):
        self.stop.set()
        if self.tx:
            self.tx.join(5)
        self.rx.join(5)
        self.sock.close()


encode = mediautil.g711_encode
decode = mediautil.g711_decode


def frames_of(pcm16, pt):
    coded = encode(pcm16, pt)
    return [coded[i:i + 160] for i in range(0, len(coded) - 159, 160)]


def tone(freqs, seconds, amp=6000):
    n = int(seconds * 8000)
    return struct.pack(f"<{n}h", *(int(sum(amp * math.sin(2 * math.pi * f * i / 8000) for f in freqs))
                                   for i in range(n)))


def samples(pcm16):
    return list(struct.unpack(f"<{len(pcm16) // 2}h", pcm16[:len(pcm16) // 2 * 2]))


def read_wav(path):
    """(format tag, rate, channels, bits, audio bytes) of a WAV file, walking its chunks."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a WAV file")
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif cid == b"data":
            tag, ch, rate, _, _, bits = fmt
            return tag, rate, ch, bits, body
        pos += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def wav_samples(path):
    tag, rate, ch, bits, audio = read_wav(path)
    if tag == 6:
        audio = decode(audio, 8)
    elif tag == 7:
        audio = decode(audio, 0)
    return rate, samples(audio)


def fft(x):
    """Iterative radix-2 FFT of a list of complex numbers (length a power of two)."""
    n = len(x)
    a = list(x)
    j = 0
    for i in range(1, n):
        bit = n >> 1
        while j & bit:
            j ^= bit
            bit >>= 1
        j |= bit
        if i < j:
            a[i], a[j] = a[j], a[i]
    size = 2
    while size <= n:
        w = cmath.exp(-2j * math.pi / size)
        half = size // 2
        tw = [w ** k for k in range(half)]
        for start in range(0, n, size):
            for k in range(half):
                u = a[start + k]
                v = a[start + k + half] * tw[k]
                a[start + k] = u + v
                a[start + k + half] = u - v
        size *= 2
    return a


def spectrum_at(xs, freqs, rate=8000):
    """Magnitudes of the FFT of xs (Hann window, zero-padded) at the bins nearest freqs,
    taking the largest within +-2 bins."""
    n = 1
    while n < len(xs):
        n *= 2
    w = [0.5 - 0.5 * math.cos(2 * math.pi * i / max(1, len(xs) - 1)) for i in range(len(xs))]
    spec = fft([complex(xs[i] * w[i]) for i in range(len(xs))] + [0j] * (n - len(xs)))
    out = {}
    for f in freqs:
        b = round(f * n / rate)
        out[f] = max(abs(spec[k]) for k in range(max(0, b - 2), min(n // 2, b + 3))) / len(xs)
    return out


def best_correlation(ref, got, max_lag):
    """Normalised correlation of got against ref at the best lag in -max_lag..max_lag (a
    positive lag: got is late): (r, lag)."""
    n = 1
    while n < len(ref) + len(got):
        n *= 2
    fa = fft([complex(v) for v in got] + [0j] * (n - len(got)))
    fb = fft([complex(v) for v in ref] + [0j] * (n - len(ref)))
    prod = [fa[i] * fb[i].conjugate() for i in range(n)]
    inv = fft([p.conjugate() for p in prod])  # inverse FFT up to conjugation and scale
    cc = [v.real for v in inv]
    lags = range(-min(max_lag, len(ref) - 1), min(max_lag, len(got) - 1) + 1)
    lag = max(lags, key=lambda k: cc[k % n])
    a, b = (ref, got[lag:]) if lag >= 0 else (ref[-lag:], got)
    m = min(len(a), len(b))
    a, b = a[:m], b[:m]
    ma, mb = sum(a) / m, sum(b) / m
    num = sum((x - ma) * (y - mb) for x, y in zip(a, b))
    den = math.sqrt(sum((x - ma) ** 2 for x in a) * sum((y - mb) ** 2 for y in b)) or 1
    return num / den, lag


def workdir(name):
    return tempfile.mkdtemp(prefix=f"media2_{name}_")


def segment_correlations(ref, got, seg=4000, max_lag=1600):
    """Correlation of each seg-sample piece of ref with got at that piece's own best lag, so a
    frame lost on the way shifts later pieces without spoiling them."""
    out = []
    for start in range(0, len(ref) - seg + 1, seg):
        lo = max(0, start - max_lag)
        window = got[lo:start + seg + max_lag]
        if len(window) < seg // 2:
            out.append(0.0)
            continue
        r, _ = best_correlation(ref[start:start + seg], window, 2 * max_lag)
        out.append(r)
    return out
