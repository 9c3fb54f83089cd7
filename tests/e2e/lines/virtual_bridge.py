#!/usr/bin/env python3
"""A SIP call (baresip) linked to a virtual line whose sound card is two WAV files: line 0
answers baresip and links itself to virtual line 1024 for a few seconds.
  - baresip hears the virtual line's microphone file (correlation >= 0.9);
  - the virtual line's speaker file holds baresip's audio (correlation >= 0.9).

Usage: virtual_bridge.py BIN_DIR"""
import os
import sys
from harness import finish, Program, check, free_udp_port, need, workdir
from harness.measure import corr_best, np, speech_wav, wav_array
from harness.peers import baresip_dialing, baresip_heard, baresip_home, need_baresip_files

need("espeak-ng")
need_baresip_files()
bin_dir = sys.argv[1]
work = workdir("hblines_vbr")


def speech(name, text, lead=0, pad=0):
    path = os.path.join(work, name + ".wav")
    return path, speech_wav(path, text, lead, pad)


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
cfg = baresip_home(work, "127.0.0.3", bport, [f"<sip:bob@127.0.0.3:{bport}>;regint=0"], source=bin_path)
try:
    with baresip_dialing(cfg, work, f"sip:line@127.0.0.1:{prog.sip_port}"):
        finished = prog.wait_output(0, "|", 35)
    check(finished, "line 0 finished")
    text = prog.stdout_of(0)
    print("line 0:", text)
    check(text.startswith("link=0;unlink=0"), "line 0 linked to the virtual line and unlinked again")
    heard = baresip_heard(work)
    check(heard is not None, "baresip wrote what it heard")
    corr, lag = corr_best(heard, vin)
    print(f"baresip heard {len(heard) / 8000:.2f} s; the microphone file at {lag / 8000:.2f} s, correlation {corr:.3f}")
    check(corr >= 0.9, "baresip heard the virtual line's microphone file (>= 0.9)")
    vout = wav_array(os.path.join(work, "vout.wav"))
    corr, lag = corr_best(vout, bsrc)
    print(f"speaker file {len(vout) / 8000:.2f} s; baresip's audio at {lag / 8000:.2f} s, correlation {corr:.3f}")
    check(corr >= 0.9, "the virtual line's speaker file holds baresip's audio (>= 0.9)")
finally:
    rc = prog.stop()
finish(rc, work)
