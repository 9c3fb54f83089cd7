#!/usr/bin/env python3
"""A flow on a virtual line whose sound card is two WAV files (SOUND_OUT_DEVICE=file:out.wav,
SOUND_IN_DEVICE=file:in.wav): it plays a spoken prompt, then records 3 seconds.
  - out.wav holds the prompt (correlation >= 0.99, same length within 40 ms), played in real time;
  - the recording starts with the input file sample for sample, then silence.

Usage: virtual_line.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
from harness.measure import speech_wav
from harness import finish, Program, check, need, wav_samples, need_numpy
np = need_numpy()


need("espeak-ng", "sox")
bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_vir_")
voc = os.path.join(work, "voc")
os.makedirs(voc)
prompt = speech_wav(os.path.join(voc, "prompt.wav"), "Please speak after the tone.")
in_path = os.path.join(work, "in.wav")
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", in_path,
                "synth", "2", "sine", "300-1500", "vol", "0.3"], check=True)
mic = np.array(wav_samples(in_path)[1], dtype=float)

flow = """SetSndDir("voc", "", "")
SetSndExt(".wav")
t0 = 0
t1 = 0
GetTick(t0)
p = Play("prompt")
GetTick(t1)
r = Record("rec", 3)
Print("play=")
Print(p)
Print(";ms=")
Print(t1 - t0)
Print(";rec=")
Print(r)
Print("|")
return(0)
"""
vline = 1024  # the first virtual line follows the 1024 SIP lines
prog = Program(bin_dir, work, flows={"vir.hbs": flow}, lists=[f"{vline}=vir.hbs"],
               cfg="VIR_LINES_NUM=1\nSOUND_OUT_DEVICE=file:out.wav\nSOUND_IN_DEVICE=file:in.wav\n")
try:
    check(prog.wait_output(vline, "|", 30), "the virtual line's flow finished")
    text = prog.stdout_of(vline)
    print("virtual line:", text)
    fields = dict(kv.split("=") for kv in text.strip("|").split(";"))
    check(fields["play"] == "0" and fields["rec"] == "0", "Play and Record returned 0")
    played_ms = int(fields["ms"])
    check(len(prompt) / 8 - 50 <= played_ms < len(prompt) / 8 + 1000,
          f"the play took the prompt's time ({played_ms} ms for {len(prompt) / 8:.0f} ms)")

    out = np.array(wav_samples(os.path.join(work, "out.wav"))[1], dtype=float)
    n = min(len(out), len(prompt))
    corr = float(np.corrcoef(out[:n], prompt[:n])[0, 1])
    print(f"speaker: {len(out)} samples, prompt {len(prompt)}; correlation {corr:.4f}")
    check(abs(len(out) - len(prompt)) <= 320, "the speaker file is as long as the prompt")
    check(corr >= 0.99, "the speaker file equals the prompt (correlation >= 0.99)")

    rec = np.array(wav_samples(os.path.join(voc, "rec.wav"))[1], dtype=float)
    print(f"recording: {len(rec) / 8000:.2f} s")
    check(2.95 <= len(rec) / 8000 < 3.6, "the recording lasts the 3 seconds asked")
    check(np.array_equal(rec[:len(mic)], mic), "the recording starts with the microphone file sample for sample")
    check(not rec[len(mic):].any(), "after the microphone file the recording is silent")
finally:
    rc = prog.stop()
finish(rc, work)
