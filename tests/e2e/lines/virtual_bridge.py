#!/usr/bin/env python3
"""A SIP call (baresip) linked to a virtual line whose sound card is two WAV files: line 0
answers baresip and links itself to virtual line 1024 for a few seconds.
  - baresip hears the virtual line's microphone file (correlation >= 0.9);
  - the virtual line's speaker file holds baresip's audio (correlation >= 0.9).

Usage: virtual_bridge.py BIN_DIR"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile

import sippeer  # first: it re-runs the script under an interpreter with numpy
import numpy as np
from sippeer import finish, Program, check, free_udp_port
from m2lib import need, wav_samples

need("baresip", "espeak-ng", "sox")
if not os.path.exists("/usr/lib/baresip/modules/aufile.so"):
    print("SKIP: baresip aufile module missing")
    sys.exit(77)
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_vbr_")


def speech(name, text, lead=0, pad=0):
    raw = os.path.join(work, name + ".raw.wav")
    subprocess.run(["espeak-ng", "-v", "en", "-w", raw, text], check=True)
    path = os.path.join(work, name + ".wav")
    subprocess.run(["sox", "-q", raw, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", path,
                    "norm", "-3", "pad", str(lead), str(pad)], check=True)
    return path, np.array(wav_samples(path)[1], dtype=float)


def best_corr(heard, ref):
    """Correlation of ref with the stretch of heard where it fits best."""
    if len(heard) < len(ref) // 2:
        return 0.0, 0
    n = len(heard) + len(ref)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(heard - heard.mean(), size) * np.conj(np.fft.rfft(ref - ref.mean(), size)), size)
    lag = int(np.argmax(c[:len(heard)]))
    seg = heard[lag:lag + len(ref)]
    if len(seg) < len(ref) // 2:
        return 0.0, lag
    return float(np.corrcoef(seg, ref[:len(seg)])[0, 1]), lag


vin_path, vin = speech("vin", "This is the virtual line. The operator speaks here.")
# baresip's speech starts after the link is made (what it sends before reaches no virtual line), and
# baresip ends its call when its source file ends: silence after the speech keeps the call up. On
# loopback baresip's RTP comes from 127.0.0.1 while its SDP names 127.0.0.3: the program follows
# that source once the SDP's address has been silent for 2 s, so the speech starts after 3 s.
bin_path, bsrc = speech("bin", "Hello, this is the caller talking to the operator.", lead=3, pad=8)
nz = np.flatnonzero(np.abs(bsrc) > 64)  # past the dither of the padding
bsrc = bsrc[nz[0]:nz[-1] + 1]
bport = free_udp_port("127.0.0.3")
sip_flow = """WaitRing(1)
r = LinkTo(1024, 0)
Print("link=")
Print(r)
Sleep(7)
u = UnlinkTo(1024, 0)
Print(";unlink=")
Print(u)
Hangup()
Print("|")
return(0)
"""
prog = Program(bin_dir, work, flows={"sip.hbs": sip_flow}, lists=["0=sip.hbs"],
               cfg="VIR_LINES_NUM=1\nSOUND_OUT_DEVICE=file:vout.wav\nSOUND_IN_DEVICE=file:vin.wav\n")
os.makedirs(os.path.join(work, "snd"))
cfg = os.path.join(work, "cfg")
os.makedirs(cfg)
with open(os.path.join(cfg, "config"), "w") as f:
    f.write(f"sip_listen 127.0.0.3:{bport}\nnet_interface 127.0.0.3\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
            f"module aufile.so\nmodule sndfile.so\nsnd_path {work}/snd\nmodule_app account.so\nmodule_app menu.so\n"
            f"audio_player aufile,{work}/heard.wav\naudio_source aufile,{bin_path}\n"
            f"audio_alert aufile,{work}/alert.wav\n")
with open(os.path.join(cfg, "accounts"), "w") as f:
    f.write(f"<sip:bob@127.0.0.3:{bport}>;regint=0\n")
try:
    bs = subprocess.run(["baresip", "-f", cfg, "-e", f"/dial sip:line@127.0.0.1:{prog.sip_port}", "-t", "12"],
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=40, cwd=work)
    check(prog.wait_output(0, "|", 10), "line 0 finished")
    text = prog.stdout_of(0)
    print("line 0:", text)
    check(text.startswith("link=0;unlink=0"), "line 0 linked to the virtual line and unlinked again")
    dumps = sorted(glob.glob(os.path.join(work, "snd", "*dec*.wav")))
    check(len(dumps) >= 1, "baresip wrote what it heard")
    heard8 = os.path.join(work, "heard8.wav")
    subprocess.run(["sox", "-q", dumps[0], "-r", "8000", "-c", "1", "-b", "16", heard8], check=True)
    heard = np.array(wav_samples(heard8)[1], dtype=float)
    corr, lag = best_corr(heard, vin)
    print(f"baresip heard {len(heard) / 8000:.2f} s; the microphone file at {lag / 8000:.2f} s, correlation {corr:.3f}")
    check(corr >= 0.9, "baresip heard the virtual line's microphone file (>= 0.9)")
    vout = np.array(wav_samples(os.path.join(work, "vout.wav"))[1], dtype=float)
    corr, lag = best_corr(vout, bsrc)
    print(f"speaker file {len(vout) / 8000:.2f} s; baresip's audio at {lag / 8000:.2f} s, correlation {corr:.3f}")
    check(corr >= 0.9, "the virtual line's speaker file holds baresip's audio (>= 0.9)")
finally:
    rc = prog.stop()
finish(rc, work)
