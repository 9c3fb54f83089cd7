"""Helpers of the media end-to-end checks: skipping, tools, signals, measures."""
import math
import os
import random
import shutil
import socket
import struct
import sys
import tempfile
import warnings

warnings.simplefilter("ignore", DeprecationWarning)
SKIP = 77


def skip(why):
    print("SKIP:", why)
    sys.exit(SKIP)


def need(*tools):
    for t in tools:
        if shutil.which(t) is None:
            skip(t + " not installed")


def workdir():
    d = tempfile.mkdtemp(prefix="media_e2e_")
    os.chdir(d)
    return d


def free_port_pair(ip="0.0.0.0"):
    """An even port whose next port is free too."""
    for _ in range(200):
        p = random.randrange(20000, 40000, 2)
        socks = []
        try:
            for q in (p, p + 1):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind((ip, q))
                socks.append(s)
            return p
        except OSError:
            pass
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free port")


def tone_share(samples, freq):
    """Share of the energy of samples at freq (8000 Hz sampling)."""
    n = len(samples)
    w = 2 * math.pi * freq / 8000.0
    re = im = total = 0.0
    for i, s in enumerate(samples):
        re += s * math.cos(w * i)
        im -= s * math.sin(w * i)
        total += s * s
    return 0.0 if total == 0 else (re * re + im * im) * 2.0 / n / total


def _alaw_encode(v):
    sign = 0x80 if v >= 0 else 0
    if v < 0:
        v = -v - 1
    v = min(v, 32767) >> 3
    if v < 32:
        code = v >> 1
    else:
        seg = v.bit_length() - 5
        code = (seg << 4) | ((v >> seg) & 0x0F)
    return (sign | code) ^ 0x55


def _alaw_decode(c):
    c ^= 0x55
    seg, mant = (c >> 4) & 7, c & 0x0F
    v = (mant << 4) + 8 if seg == 0 else ((mant << 4) + 0x108) << (seg - 1)
    return v if c & 0x80 else -v


def _ulaw_encode(v):
    v >>= 2  # 14 bits, rounding down as G.711's reference code does
    mask = 0xFF
    if v < 0:
        v, mask = -v, 0x7F
    v = min(v, 8159) + 33
    seg = v.bit_length() - 6
    if seg >= 8:
        return 0x7F ^ mask
    return ((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask


def _ulaw_decode(c):
    c = ~c & 0xFF
    v = (((c & 0x0F) << 3) + 0x84) << ((c >> 4) & 7)
    return (0x84 - v) if c & 0x80 else (v - 0x84)


_G711_ENC = {0: _ulaw_encode, 8: _alaw_encode}
_G711_DEC = {0: [_ulaw_decode(i) for i in range(256)], 8: [_alaw_decode(i) for i in range(256)]}

def g711_encode(pcm16_bytes, pt):
    """16-bit little-endian samples to mu-law (pt 0) or A-law (any other pt) bytes."""
    enc = _G711_ENC[0 if pt == 0 else 8]
    return bytes(enc(v) for v in pcm16(pcm16_bytes))


def g711_decode(payload, pt):
    """mu-law (pt 0) or A-law bytes to 16-bit little-endian samples."""
    table = _G711_DEC[0 if pt == 0 else 8]
    return struct.pack(f"<{len(payload)}h", *(table[b] for b in payload))


def pcm16(data):
    return list(struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2]))


def frame_energies(x, size=160):
    return [sum(v * v for v in x[i:i + size]) for i in range(0, len(x) - size + 1, size)]


def _corr(a, b):
    sa = sum(v * v for v in a)
    sb = sum(v * v for v in b)
    if sa == 0 or sb == 0:
        return 0.0
    return sum(p * q for p, q in zip(a, b)) / math.sqrt(sa * sb)


def best_correlation(ref, got, max_lag=16000):
    """Largest normalised correlation of got against ref shifted by -max_lag..max_lag samples
    (got[i + lag] against ref[i]): first by 20 ms energy envelopes, then sample by sample
    around the best frame lag."""
    er, eg = frame_energies(ref), frame_energies(got)
    best_f, best_c = 0, -2.0
    for lf in range(-(max_lag // 160), max_lag // 160 + 1):
        lo = max(0, -lf)
        hi = min(len(er), len(eg) - lf)
        if hi - lo < 20:
            continue
        c = _corr(er[lo:hi], eg[lo + lf:hi + lf])
        if c > best_c:
            best_f, best_c = lf, c
    result = 0.0
    win = 4000
    for lag in range(best_f * 160 - 200, best_f * 160 + 201):
        start = max(400, -lag + 400)
        if start + win > len(ref) or start + lag + win > len(got):
            continue
        c = _corr(ref[start:start + win], got[start + lag:start + lag + win])
        result = max(result, c)
    return result


def test_signal(n, seed=7):
    """Tones with a random gain on every 20 ms frame: structure at every lag."""
    rnd = random.Random(seed)
    out = []
    for f in range(n // 160):
        g = rnd.uniform(0.1, 1.0)
        for i in range(160):
            t = (f * 160 + i) / 8000.0
            v = g * (6000 * math.sin(2 * math.pi * 310 * t) + 4000 * math.sin(2 * math.pi * 770 * t + 1))
            out.append(int(v))
    return out


def _ip_checksum(h):
    s = sum(struct.unpack("!10H", h))
    s = (s >> 16) + (s & 0xFFFF)
    s += s >> 16
    return ~s & 0xFFFF


def write_pcap(name, datagrams):
    """datagrams: (time, src_ip, src_port, dst_ip, dst_port, payload); raw IPv4 link type."""
    with open(name, "wb") as f:
        f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 101))
        for i, (t, sip, sp, dip, dp, data) in enumerate(datagrams):
            udp = struct.pack("!HHHH", sp, dp, 8 + len(data), 0) + data
            hdr = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(udp), i & 0xFFFF, 0, 64, 17, 0,
                              socket.inet_aton(sip), socket.inet_aton(dip))
            hdr = hdr[:10] + struct.pack("!H", _ip_checksum(hdr)) + hdr[12:]
            pkt = hdr + udp
            f.write(struct.pack("<IIII", int(t), int((t % 1) * 1e6), len(pkt), len(pkt)) + pkt)


def tshark_summary(pcap, rtp_port, rtcp_port):
    """(RTP payload types, RTCP packet types, malformed or error frames) as tshark decodes them."""
    import subprocess

    def fields(filt, name):
        out = subprocess.run(["tshark", "-r", pcap, "-d", "udp.port==%d,rtp" % rtp_port,
                              "-d", "udp.port==%d,rtcp" % rtcp_port, "-Y", filt, "-T", "fields", "-e", name],
                             capture_output=True, text=True, timeout=60).stdout
        return [l for l in out.splitlines() if l.strip()]

    rtp = fields("rtp", "rtp.p_type")
    rtcp = ",".join(fields("rtcp", "rtcp.pt")).split(",")
    bad = fields("_ws.malformed || _ws.expert.severity == error", "frame.number")
    return rtp, [t for t in rtcp if t], bad
