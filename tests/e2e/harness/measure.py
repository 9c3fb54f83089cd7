"""Speech measures of the codec checks, with numpy: speech from espeak-ng, iLBC storage files,
segmental SNR, third-octave band levels and envelope correlation."""
import subprocess

from .result import fail, need_numpy

np = need_numpy()

FRAME_BYTES = 50
HEADER = b"#!iLBC30\n"
# Third-octave bands (centre frequencies, Hz) that carry speech in narrow-band telephony.
SPEECH_BANDS = [200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500, 3150]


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


def ilbc_frames(lbc_bytes):
    """50-byte frames of a storage file, after checking its header and length."""
    if not lbc_bytes.startswith(HEADER):
        fail("no #!iLBC30 header")
    body = lbc_bytes[len(HEADER):]
    if len(body) % FRAME_BYTES:
        fail("file body of %d bytes is not whole 50-byte frames" % len(body))
    return [body[i:i + FRAME_BYTES] for i in range(0, len(body), FRAME_BYTES)]


def sox_8k(src, dst, *effects):
    """src as 8 kHz 16-bit mono WAV in dst, through sox's effects."""
    subprocess.run(["sox", "-q", src, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", dst, *effects],
                   check=True)


def wav_array(path):
    from .audio import wav_samples
    return np.array(wav_samples(path)[1], dtype=float)


def speech_wav(path, text, lead=0, pad=0):
    """espeak-ng's English speech of text as an 8 kHz WAV file at path, normalised to -3 dB with
    lead and pad seconds of silence before and after; its samples."""
    raw = path + ".raw.wav"
    subprocess.run(["espeak-ng", "-v", "en", "-w", raw, text], check=True)
    effects = ["norm", "-3"] + (["pad", str(lead), str(pad)] if lead or pad else [])
    sox_8k(raw, path, *effects)
    return wav_array(path)


def corr_best(a, b):
    """(r, lag): the largest normalised correlation of b inside a over all lags (b no longer
    than a); 0 where a holds less than half of b."""
    if len(a) < len(b) // 2 or len(b) == 0:
        return 0.0, 0
    n = len(a) + len(b)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(a - a.mean(), size) * np.conj(np.fft.rfft(b - b.mean(), size)), size)
    lag = int(np.argmax(c[:len(a)]))
    seg = a[lag:lag + len(b)]
    if len(seg) < len(b) // 2:
        return 0.0, lag
    return float(np.corrcoef(seg, b[:len(seg)])[0, 1]), lag
