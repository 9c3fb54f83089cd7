#!/usr/bin/env python3
"""Checks a mixed voice file against the sample-wise sum of its inputs.

usage: mix_oracle.py CASES, a file of lines "FIRST V1 OFFSET_MS SECOND V2 OUT"; one result line
each.
8-bit inputs are expanded by the system's own rule (mu-law rule, A-law bytes XOR 0x2A first),
scaled by their volume (truncated toward zero) and held within +-32467; 16-bit PCM inputs are
taken unchanged. The second is added into the first from the offset on when it is the shorter,
else the first into the second; the last 6000 samples of a mixed-in voice longer than 80000 are
left out. An A-law output is compared within its quantisation step; PCM exactly.
Prints "OK <samples>" or the first mismatches, one line per case.
"""
import struct
import sys

CLIP = 32467


def chunks(b):
    pos = 12
    fmt = None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack('<I', b[pos + 4:pos + 8])[0]
        body = b[pos + 8:pos + 8 + size]
        if cid == b'fmt ':
            fmt = struct.unpack('<HHIIHH', body[:16])
        elif cid == b'data':
            return fmt, body
        pos += 8 + size + (size & 1)
    raise SystemExit('no data chunk')


def system_expand(byte, alaw):
    if alaw:
        byte ^= 0x2A
    u = ~byte & 0xFF
    seg, mant = (u >> 4) & 7, u & 15
    mag = (mant << (seg + 3)) + 132 * ((1 << seg) - 1)
    return -mag if u & 0x80 else mag


def alaw_decode(a):
    a ^= 0x55
    t = (a & 0x0F) << 4
    seg = (a & 0x70) >> 4
    if seg == 0:
        t += 8
    else:
        t = (t + 0x108) << (seg - 1)
    return t if a & 0x80 else -t


def clip(v):
    return max(-CLIP, min(CLIP, v))


def load(path, volume):
    fmt, data = chunks(open(path, 'rb').read())
    tag = fmt[0]
    if tag == 1:
        return tag, list(struct.unpack('<%dh' % (len(data) // 2), data[:len(data) // 2 * 2]))
    auto = volume < 0.0001
    if auto:
        raise SystemExit('automatic gain is not modelled here')
    return tag, [clip(int(system_expand(x, tag != 7) * volume)) for x in data]


def check(first, v1, offset, second, v2, out):
    ta, a = load(first, float(v1))
    tb, b = load(second, float(v2))
    cut = lambda n: n - 6000 if n > 80000 else n
    if len(b) < len(a):
        off = max(int(offset), 0) * 8
        for i in range(cut(len(b))):
            if off + i >= len(a):
                break
            a[off + i] = clip(a[off + i] + b[i])
        want, tag = a, ta
    else:
        for j in range(cut(len(a))):
            b[j] = clip(b[j] + a[j])
        want, tag = b, tb
    fmt, data = chunks(open(out, 'rb').read())
    if tag == 1:
        got = list(struct.unpack('<%dh' % (len(data) // 2), data))
        tol = lambda e: 0
    else:
        got = [alaw_decode(x) for x in data]
        tol = lambda e: abs(e) // 16 + 16
    if fmt[0] != (1 if tag == 1 else 6) or len(got) != len(want):
        return 'format %d / %d samples, expected %d' % (fmt[0], len(got), len(want))
    bad = [(i, g, e) for i, (g, e) in enumerate(zip(got, want)) if abs(g - e) > tol(e)]
    return 'OK %d' % len(got) if not bad else 'mismatch %s' % bad[:5]


for line in open(sys.argv[1]):
    if line.strip():
        print(check(*line.split()))
