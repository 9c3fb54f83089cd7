"""Helpers of the iLBC end-to-end checks: tools, speech from espeak-ng, and the measures
(segmental SNR, third-octave band levels, envelope correlation) with numpy."""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
try:
    import numpy as np
except ImportError:
    # The system interpreter may have numpy where the first one on PATH has not.
    if os.path.exists("/usr/bin/python3") and os.path.realpath(sys.executable) != "/usr/bin/python3" \
            and not os.environ.get("HB_ILBC_REEXEC"):
        os.environ["HB_ILBC_REEXEC"] = "1"
        os.execv("/usr/bin/python3", ["/usr/bin/python3"] + sys.argv)
    print("SKIP: python3 without numpy")
    sys.exit(SKIP)

FRAME_BYTES = 50
HEADER = b"#!iLBC30\n"
# Third-octave bands (centre frequencies, Hz) that carry speech in narrow-band telephony.
SPEECH_BANDS = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150]


def need(*tools):
    for t in tools:
        if shutil.which(t) is None:
            print("SKIP:", t, "not installed")
            sys.exit(SKIP)


def workdir():
    d = tempfile.mkdtemp(prefix="ilbc_e2e_")
    os.chdir(d)
    return d


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def finish(failed, work):
    """Prints the failures and exits; the work folder goes when all passed."""
    for f in failed:
        print("FAIL:", f)
    if not failed:
        shutil.rmtree(work)
    sys.exit(1 if failed else 0)


def run(cmd):
    """Runs a tool; its error output must stay empty."""
    p = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       timeout=120)
    if p.returncode != 0 or p.stderr.strip():
        fail("%s: exit %d, %s" % (cmd[0], p.returncode, p.stderr.decode(errors="replace").strip()))
    return p.stdout


def to_raw8k(src, dst):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", src, "-ar", "8000", "-ac", "1", "-f", "s16le", dst])


def speak(voice, text, dst):
    """espeak-ng speech as raw 16-bit 8000 Hz samples in dst."""
    run(["espeak-ng", "-v", voice, "-s", "150", "-w", dst + ".wav", text])
    to_raw8k(dst + ".wav", dst)


def decode_ilbc(lbc, dst):
    run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "ilbc", "-i", lbc, "-f", "s16le", "-ar", "8000",
         "-ac", "1", dst])


def read_raw(path):
    return np.frombuffer(open(path, "rb").read(), dtype="<i2").astype(float)


def align(x, y, max_lag=160):
    """y shifted onto x (best cross-correlation), both cut to the common length."""
    n = min(len(x), len(y)) - 2 * max_lag
    best = max(range(-max_lag, max_lag + 1),
               key=lambda d: float(np.dot(x[max_lag:max_lag + n], y[max_lag + d:max_lag + d + n])))
    return x[max_lag:max_lag + n], y[max_lag + best:max_lag + best + n], best


def seg_snr(x, y, seg=160):
    """Mean SNR (dB) over 20 ms segments with speech (within 40 dB of the loudest), each clamped
    to -10..35 dB."""
    segs = [(x[i:i + seg], y[i:i + seg]) for i in range(0, len(x) - seg + 1, seg)]
    energies = [float(np.sum(a * a)) for a, _ in segs]
    top = max(energies)
    vals = []
    for (a, b), e in zip(segs, energies):
        if e < top * 1e-4:
            continue
        err = float(np.sum((a - b) ** 2))
        vals.append(min(35.0, max(-10.0, 10 * np.log10(e / max(err, 1e-9)))))
    return float(np.mean(vals))


def band_levels(x):
    """Power (dB) in each speech band, from a Hann-windowed 512-point average spectrum."""
    w = np.hanning(512)
    acc = np.zeros(257)
    for i in range(0, len(x) - 512 + 1, 256):
        acc += np.abs(np.fft.rfft(x[i:i + 512] * w)) ** 2
    f = np.fft.rfftfreq(512, 1 / 8000.0)
    out = []
    for fc in SPEECH_BANDS:
        m = (f >= fc / 2 ** (1 / 6)) & (f < fc * 2 ** (1 / 6))
        out.append(10 * np.log10(acc[m].sum() + 1e-9))
    return np.array(out)


def envelope(x, size=160):
    return np.sqrt(np.array([np.mean(x[i:i + size] ** 2) for i in range(0, len(x) - size + 1, size)]))


def envelope_correlation(ref, got, max_shift=100):
    """Best correlation of the 20 ms RMS envelopes over shifts of whole segments."""
    a, b = envelope(ref), envelope(got)
    best = -1.0
    for s in range(0, min(max_shift, len(b) - 1)):
        n = min(len(a), len(b) - s)
        if n < 10:
            break
        r = np.corrcoef(a[:n], b[s:s + n])[0, 1]
        best = max(best, float(r))
    return best


def frames_of(lbc_bytes):
    """50-byte frames of a storage file, after checking its header and length."""
    if not lbc_bytes.startswith(HEADER):
        fail("no #!iLBC30 header")
    body = lbc_bytes[len(HEADER):]
    if len(body) % FRAME_BYTES:
        fail("file body of %d bytes is not whole 50-byte frames" % len(body))
    return [body[i:i + FRAME_BYTES] for i in range(0, len(body), FRAME_BYTES)]
