#!/usr/bin/env python3
"""A caller hears speech on a SIP line. HbTelSipRun on 127.0.0.1 answers a python3 peer on
127.0.0.2; its flow speaks an English text into a file with the speech engine and plays it, then
speaks the Chinese text of a file by syllables from the voice library. The peer measures what it
receives: the energy lies in the speech band and the sound lasts as long as the spoken file.

Usage: speech_call.py BIN_DIR VOCLIB_DIR"""
import glob
import os
import sys
import tempfile
import time
from harness import finish, Program, RtpPeer, SipPeer, check, decode, frames_of, need, wav_samples, need_numpy
np = need_numpy()

here = os.path.dirname(os.path.abspath(__file__))

need("espeak-ng")
bin_dir, voclib = sys.argv[1], os.path.abspath(sys.argv[2])
if not os.path.exists(os.path.join(voclib, "HbVocLib.dat")):
    print("SKIP: no voice library")
    sys.exit(77)
work = tempfile.mkdtemp(prefix="hbspeech_call_")
os.makedirs(os.path.join(work, "voc"))
with open(os.path.join(work, "voc", "zh.txt"), "wb") as f:
    f.write("欢迎使用语音服务，您的号码是一二三四五。".encode("gbk"))

FLOW = r"""
SetSndDir("voc", "", "")
SetSndExt(".wav")
WaitRing(1)
Print("answered;")
r = TxtSpeakToFile("Welcome to the speech line. Your number is one two three four five.", "en.wav", 0, 0)
Print("tofile=")
Print(r)
r = Play("en")
Print(";play=")
Print(r)
r = SetTtsPara(1, "VOCLIB", "")
Print(";para=")
Print(r)
r = TxtSpeak("voc/zh.txt", 1, 0)
Print(";hypy=")
Print(r)
Print(";done|")
Hangup()
""".replace("VOCLIB", voclib)

prog = Program(bin_dir, work, FLOW, lines="0-0")
target = ("127.0.0.1", prog.sip_port)


def audio_of(packets):
    packets = sorted(packets, key=lambda p: p[2])
    pcm = b"".join(decode(p[4], 8) for p in packets if p[1] == 8)
    return np.frombuffer(pcm, dtype="<i2").astype(float)


def active_seconds(x, level=300.0):
    """Seconds of 20 ms frames whose RMS is above level."""
    n = len(x) // 160
    frames = x[:n * 160].reshape(n, 160)
    return float(np.sum(np.sqrt(np.mean(frames ** 2, axis=1)) > level)) * 0.02


def band_share(x):
    """Share of the energy between 80 and 3800 Hz (voice pitch to the top of the telephone band)."""
    power = np.abs(np.fft.rfft(x)) ** 2
    freqs = np.fft.rfftfreq(len(x), 1 / 8000)
    return float(power[(freqs >= 80) & (freqs <= 3800)].sum() / max(power.sum(), 1e-9))


def wait_line_running(timeout=20):
    """Until the program's log tells that line 0 runs its flow."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for f in glob.glob(os.path.join(work, "msg_log*.txt")):
            with open(f, "rb") as fh:
                if b"0 Run:" in fh.read():
                    return True
        time.sleep(0.1)
    return False


try:
    check(wait_line_running(), "line 0 runs its flow")
    rtp = RtpPeer()
    sip = SipPeer("127.0.0.2", target, "listener")
    final = sip.invite(rtp.port, (8, 101))
    check(final is not None and final.code == 200, "the call is answered")
    _, media_port, _ = sip.answer_media()
    rtp.send_paced(media_port, 8, frames_of(b"\x00\x00" * 8000, 8), loop=True)

    check(prog.wait_output(0, ";play=", 30), "the spoken file played")
    out = prog.stdout_of(0)
    check("tofile=0" in out, "TxtSpeakToFile returned 0")
    heard = audio_of(rtp.take())
    rate, ref = wav_samples(os.path.join(work, "voc", "en.wav"))
    ref = np.array(ref, dtype=float)
    check(rate == 8000, "the spoken file is 8 kHz")
    got_s, ref_s = active_seconds(heard), active_seconds(ref)
    share = band_share(heard)
    print(f"engine speech: {got_s:.2f} s heard with sound, file {ref_s:.2f} s; speech-band share {share:.3f}")
    check(abs(got_s - ref_s) <= 0.15 * ref_s + 0.1, "the caller heard the whole spoken file")
    check(share >= 0.9, "the energy lies in the speech band")

    check(prog.wait_output(0, "done|", 30), "the syllable speech played")
    out = prog.stdout_of(0)
    check(";para=0" in out, "the voice library loaded")
    units = int(out.split(";hypy=")[1].split(";")[0])
    check(units >= 20, f"the Chinese text gave its units ({units})")
    heard = audio_of(rtp.take())
    got_s, share = active_seconds(heard), band_share(heard)
    print(f"syllable speech: {units} units, {got_s:.2f} s heard with sound; speech-band share {share:.3f}")
    check(got_s >= 0.1 * units, "the caller heard the syllables")
    check(share >= 0.9, "the energy lies in the speech band")
    check(not os.path.exists(os.path.join(work, "voc", "tts0.wav")), "the speech file was removed")
    sip.close()
    rtp.close()
finally:
    rc = prog.stop()

finish(rc, work)
