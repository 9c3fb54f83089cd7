#!/usr/bin/env python3
"""Our iLBC frames of speech (espeak-ng, English and Chinese) and of tones decode with ffmpeg
without an error. Decoded speech keeps a segmental SNR of at least 3 dB and its third-octave
band levels within 3 dB of the input's; every frame is 50 bytes with the empty-frame bit clear;
frames with flipped bits still decode.

Usage: speech_ffmpeg.py ILBC_FILE_TOOL"""
import random
import sys

import harness.measure as il
from harness import end, need, workdir
from harness.measure import np

MIN_SEG_SNR = 3.0
MAX_BAND_DEV = 3.0
TEXTS = [
    ("en", "Thank you for calling. Please hold the line, your call is important to us. "
           "Press one for sales, two for support, or stay on the line for an operator."),
    ("cmn", "您好，欢迎致电。请稍候，您的来电对我们很重要。销售请按一，技术支持请按二，人工服务请不要挂机。"),
]

tool = sys.argv[1]
need("ffmpeg", "espeak-ng")
work = workdir("ilbc_e2e", chdir=True)
failed = []


def encode_decode(raw, name):
    il.run([tool, raw, name + ".lbc"])
    data = open(name + ".lbc", "rb").read()
    frames = il.ilbc_frames(data)
    set_bits = [i for i, f in enumerate(frames) if f[-1] & 1]
    if set_bits:
        failed.append("%s: empty-frame bit set in frames %s" % (name, set_bits[:5]))
    il.decode_ilbc(name + ".lbc", name + "_dec.raw")
    dec = il.read_raw(name + "_dec.raw")
    if len(dec) != len(frames) * 240:
        failed.append("%s: %d samples decoded from %d frames" % (name, len(dec), len(frames)))
    return frames, dec


for voice, text in TEXTS:
    il.speak(voice, text, voice + ".raw")
    x = il.read_raw(voice + ".raw")
    frames, y = encode_decode(voice + ".raw", voice)
    xa, ya, lag = il.align(x, y)
    snr = il.seg_snr(xa, ya)
    dev = il.band_levels(ya) - il.band_levels(xa)
    worst = int(np.argmax(np.abs(dev)))
    print("%-4s %4d frames  lag %d  segmental SNR %.2f dB  band deviation max %.2f dB at %d Hz" %
          (voice, len(frames), lag, snr, abs(dev[worst]), il.SPEECH_BANDS[worst]))
    print("     bands " + " ".join("%d:%+.1f" % (f, d) for f, d in zip(il.SPEECH_BANDS, dev)))
    if snr < MIN_SEG_SNR:
        failed.append("%s: segmental SNR %.2f dB" % (voice, snr))
    if abs(dev[worst]) > MAX_BAND_DEV:
        failed.append("%s: band %d Hz off by %.2f dB" % (voice, il.SPEECH_BANDS[worst], dev[worst]))

# Tones: single and dual, the decoded energy stays at their frequencies.
t = np.arange(16000) / 8000.0
for name, freqs in (("tone1000", [1000]), ("tone440_1400", [440, 1400])):
    x = sum(8000 * np.sin(2 * np.pi * f * t) for f in freqs)
    x.astype("<i2").tofile(name + ".raw")
    _, y = encode_decode(name + ".raw", name)
    spec = np.abs(np.fft.rfft(y[800:] * np.hanning(len(y) - 800))) ** 2
    fr = np.fft.rfftfreq(len(y) - 800, 1 / 8000.0)
    share = sum(spec[np.abs(fr - f) < 25].sum() for f in freqs) / spec.sum()
    print("%-12s share of energy at the tone frequencies %.3f" % (name, share))
    if share < 0.8:
        failed.append("%s: only %.3f of the energy at the tones" % (name, share))

# Damaged frames: flipped bits anywhere but the empty-frame bit still decode, whole frames out.
rng = random.Random(3951)
frames = il.ilbc_frames(open("en.lbc", "rb").read())
damaged = bytearray(il.HEADER)
for i, f in enumerate(frames):
    f = bytearray(f)
    for _ in range(1 if i % 2 else 25):
        bit = rng.randrange(50 * 8 - 1)
        f[bit // 8] ^= 0x80 >> (bit % 8)
    damaged += f
open("damaged.lbc", "wb").write(bytes(damaged))
il.decode_ilbc("damaged.lbc", "damaged.raw")
n = len(il.read_raw("damaged.raw"))
print("damaged stream: %d frames in, %d samples out" % (len(frames), n))
if n != len(frames) * 240:
    failed.append("damaged stream decoded to %d samples" % n)

end(failed, work)
