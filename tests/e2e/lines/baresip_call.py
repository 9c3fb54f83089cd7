#!/usr/bin/env python3
"""baresip against the program's SIP lines (baresip on 127.0.0.3, a WAV file as its microphone
and another as its speaker):
  1. baresip calls line 0, whose flow answers and plays a spoken prompt: what baresip heard
     correlates with the prompt file (>= 0.9);
  2. line 1's flow calls baresip (auto answer): OutCall returns 0, the prompt plays to its end
     and the flow hangs up.

Usage: baresip_call.py BIN_DIR"""
import os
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
work = tempfile.mkdtemp(prefix="hblines_bs_")
voc = os.path.join(work, "voc")
os.makedirs(voc)
raw = os.path.join(work, "raw.wav")
subprocess.run(["espeak-ng", "-v", "en", "-w", raw, "Hello from the line. Your call has been answered."], check=True)
prompt_path = os.path.join(voc, "prompt.wav")
subprocess.run(["sox", "-q", raw, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", prompt_path,
                "norm", "-3"], check=True)
prompt = np.array(wav_samples(prompt_path)[1], dtype=float)
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(work, "in.wav"), "synth", "20", "sine", "300", "vol", "0.1"], check=True)

bport = free_udp_port("127.0.0.3")
incoming = """SetSndDir("voc", "", "")
SetSndExt(".wav")
WaitRing(1)
p = Play("prompt")
Print("play=")
Print(p)
Hangup()
Print("|")
return(0)
"""
outgoing = f"""SetSndDir("voc", "", "")
SetSndExt(".wav")
Sleep(7)
r = OutCall("sip:bob@127.0.0.3:{bport}")
Print("out=")
Print(r)
p = Play("prompt")
Print(";play=")
Print(p)
Hangup()
Print("|")
return(0)
"""
os.makedirs(os.path.join(work, "snd"))
prog = Program(bin_dir, work, flows={"in.hbs": incoming, "out.hbs": outgoing}, lists=["0=in.hbs", "1=out.hbs"])
cfg = os.path.join(work, "cfg")
os.makedirs(cfg)
with open(os.path.join(cfg, "config"), "w") as f:
    f.write(f"sip_listen 127.0.0.3:{bport}\nnet_interface 127.0.0.3\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
            f"module aufile.so\nmodule sndfile.so\nsnd_path {work}/snd\nmodule_app account.so\nmodule_app menu.so\n"
            f"audio_player aufile,{work}/heard.wav\naudio_source aufile,{work}/in.wav\n"
            f"audio_alert aufile,{work}/alert.wav\n")
with open(os.path.join(cfg, "accounts"), "w") as f:
    f.write(f"<sip:bob@127.0.0.3:{bport}>;regint=0;answermode=auto\n")
try:
    bs = subprocess.run(["baresip", "-f", cfg, "-e", f"/dial sip:line@127.0.0.1:{prog.sip_port}", "-t", "14"],
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=40, cwd=work)
    log = bs.stdout + bs.stderr
    check(log.count("Call established") >= 2, "baresip's call and the line's call were both established")
    check(prog.wait_output(0, "|", 5), "line 0 finished")
    print("line 0:", prog.stdout_of(0))
    check(prog.stdout_of(0).startswith("play=1"), "line 0 answered and played the prompt to its end")
    import glob
    dumps = sorted(glob.glob(os.path.join(work, "snd", "*dec*.wav")))
    check(len(dumps) >= 1, f"baresip wrote what it heard ({len(dumps)} files)")
    heard_path = dumps[0]
    heard8 = os.path.join(work, "heard8.wav")
    subprocess.run(["sox", "-q", heard_path, "-r", "8000", "-c", "1", "-b", "16", heard8], check=True)
    heard = np.array(wav_samples(heard8)[1], dtype=float)
    n = len(heard) + len(prompt)
    size = 1 << (n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(heard - heard.mean(), size) * np.conj(np.fft.rfft(prompt - prompt.mean(), size)), size)
    lag = int(np.argmax(c[:len(heard)]))
    seg = heard[lag:lag + len(prompt)]
    corr = float(np.corrcoef(seg, prompt[:len(seg)])[0, 1]) if len(seg) > len(prompt) // 2 else 0.0
    print(f"baresip heard {len(heard) / 8000:.2f} s; correlation with the prompt {corr:.3f} at {lag / 8000:.2f} s")
    check(corr >= 0.9, "what baresip heard correlates with the prompt (>= 0.9)")
    check(prog.wait_output(1, "|", 5), "line 1 finished")
    print("line 1:", prog.stdout_of(1))
    check(prog.stdout_of(1).startswith("out=0;play=1"), "OutCall to baresip returned 0 and the prompt played")
finally:
    rc = prog.stop()
finish(rc, work)
