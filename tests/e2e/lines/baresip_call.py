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
from harness import finish, Program, check, free_udp_port, need, workdir
from harness.measure import corr_best, speech_wav
from harness.peers import baresip_dialing, baresip_heard, baresip_home, need_baresip_files

need("espeak-ng")
need_baresip_files()
bin_dir = sys.argv[1]
work = workdir("hblines_bs")
voc = os.path.join(work, "voc")
os.makedirs(voc)
prompt = speech_wav(os.path.join(voc, "prompt.wav"), "Hello from the line. Your call has been answered.")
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
prog = Program(bin_dir, work, flows={"in.hbs": incoming, "out.hbs": outgoing}, lists=["0=in.hbs", "1=out.hbs"])
cfg = baresip_home(work, "127.0.0.3", bport, [f"<sip:bob@127.0.0.3:{bport}>;regint=0;answermode=auto"],
                   source=os.path.join(work, "in.wav"))
bs_log = os.path.join(work, "baresip.txt")
try:
    with baresip_dialing(cfg, work, f"sip:line@127.0.0.1:{prog.sip_port}", log=bs_log):
        finished = prog.wait_output(0, "|", 35) and prog.wait_output(1, "|", 20)
    with open(bs_log, errors="replace") as f:
        log = f.read()
    check(log.count("Call established") >= 2, "baresip's call and the line's call were both established")
    check(finished, "lines 0 and 1 finished")
    print("line 0:", prog.stdout_of(0))
    check(prog.stdout_of(0).startswith("play=1"), "line 0 answered and played the prompt to its end")
    heard = baresip_heard(work)
    check(heard is not None, "baresip wrote what it heard")
    corr, lag = corr_best(heard, prompt)
    print(f"baresip heard {len(heard) / 8000:.2f} s; correlation with the prompt {corr:.3f} at {lag / 8000:.2f} s")
    check(corr >= 0.9, "what baresip heard correlates with the prompt (>= 0.9)")
    print("line 1:", prog.stdout_of(1))
    check(prog.stdout_of(1).startswith("out=0;play=1"), "OutCall to baresip returned 0 and the prompt played")
finally:
    rc = prog.stop()
finish(rc, work)
