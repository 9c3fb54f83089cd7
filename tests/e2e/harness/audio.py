"""Sound for the media checks: G.711, tones and test signals, WAV reading, a small FFT and
correlations of what was received against what was sent. Only the standard library is used."""
import cmath
import math
import random
import struct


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
    return bytes(enc(v) for v in samples(pcm16_bytes))


def g711_decode(payload, pt):
    """mu-law (pt 0) or A-law bytes to 16-bit little-endian samples."""
    table = _G711_DEC[0 if pt == 0 else 8]
    return struct.pack(f"<{len(payload)}h", *(table[b] for b in payload))


def frame_energies(x, size=160):
    return [sum(v * v for v in x[i:i + size]) for i in range(0, len(x) - size + 1, size)]


def _corr(a, b):
    sa = sum(v * v for v in a)
    sb = sum(v * v for v in b)
    if sa == 0 or sb == 0:
        return 0.0
    return sum(p * q for p, q in zip(a, b)) / math.sqrt(sa * sb)


def best_frame_correlation(ref, got, max_lag=16000):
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


encode = g711_encode
decode = g711_decode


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
    bins = fft([complex(xs[i] * w[i]) for i in range(len(xs))] + [0j] * (n - len(xs)))
    out = {}
    for f in freqs:
        b = round(f * n / rate)
        out[f] = max(abs(bins[k]) for k in range(max(0, b - 2), min(n // 2, b + 3))) / len(xs)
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
