#!/usr/bin/env python3
"""Lines linked and in a named conference room, heard through baresip (three instances on
127.0.0.2 and .3, each sending its own tone from a WAV file and keeping what it heard):
  1. links: line 0 links line 1 and takes line 2 as a listener. The two linked callers each hear
     the other's tone and not their own; the listener hears both and is heard by neither.
  2. room: lines 0, 1 and 2 join the room "R"; line 0 records the room and plays a tone into
     it. The room recording holds all three callers' tones; every caller hears the played tone
     and the other two callers, not itself; the room is gone after the last ExitConf.
Every SIP and RTP packet is captured and checked by tshark. CI=true holds the links and the room
for a shorter time and captures the room only.

Usage: link_conf.py BIN_DIR"""
import glob
import os
import subprocess
import sys
import tempfile
import time
import harness
from harness import finish, Program, check, free_udp_port, need, wav_samples, need_numpy
from harness.peers import baresip_home
np = need_numpy()


need("baresip", "sox")
if not (os.path.exists("/usr/lib/baresip/modules/aufile.so") and os.path.exists("/usr/lib/baresip/modules/sndfile.so")):
    print("SKIP: baresip aufile or sndfile module missing")
    sys.exit(77)
bin_dir = sys.argv[1]
ci = os.environ.get("CI") == "true"
hold = 2 if ci else 5
work = tempfile.mkdtemp(prefix="hblines_link_")
tones = {"a": 450, "b": 750, "c": 1150}
beep = 1800
callers = [("a", "127.0.0.2"), ("b", "127.0.0.3"), ("c", "127.0.0.2")]


def start_baresip(folder, name, ip, sip_port, seconds):
    home = os.path.join(folder, name)
    os.makedirs(home)
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                    os.path.join(home, "in.wav"), "synth", str(seconds + 5), "sine", str(tones[name]), "vol", "0.2"],
                   check=True)
    port = free_udp_port(ip)
    cfg = baresip_home(home, ip, port, [f"<sip:{name}@{ip}:{port}>;regint=0"], source=os.path.join(home, "in.wav"))
    out = open(os.path.join(home, "out.txt"), "w")
    return subprocess.Popen(["baresip", "-f", cfg, "-e", f"/dial sip:line@127.0.0.1:{sip_port}",
                             "-t", str(seconds)], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                            cwd=home)


def as_pcm(path):
    pcm = path + ".pcm.wav"
    subprocess.run(["sox", "-q", path, "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", pcm], check=True)
    return np.array(wav_samples(pcm)[1], dtype=float)


def band_powers(x, freqs):
    """Power of x in +-20 Hz around each frequency."""
    power = np.abs(np.fft.rfft(x * np.hanning(len(x)))) ** 2
    hz = np.fft.rfftfreq(len(x), 1 / 8000)
    return {f: float(power[(hz > f - 20) & (hz < f + 20)].sum()) for f in freqs}


def heard_by(folder, name):
    dumps = sorted(glob.glob(os.path.join(folder, name, "snd", "*dec*.wav")))
    check(len(dumps) >= 1, f"baresip {name} kept what it heard")
    return as_pcm(dumps[0])


def judge(label, x, loud, quiet):
    """Every frequency of loud stands 20 dB above every one of quiet."""
    p = band_powers(x, sorted(set(loud) | set(quiet)))
    floor = max(p[f] for f in quiet)
    ratios = {f: 10 * np.log10(p[f] / max(floor, 1e-9)) for f in loud}
    print(f"{label}: " + ", ".join(f"{f} Hz {ratios[f]:+.1f} dB" for f in loud) +
          f" over the loudest of {sorted(quiet)}")
    check(all(r >= 20 for r in ratios.values()), f"{label} {sorted(loud)} and not {sorted(quiet)}")


def capture(folder, prog, always=True):
    """A capture of the program's SIP and RTP (CI=true captures only where always is set)."""
    if ci and not always:
        return None
    return harness.Capture(os.path.join(folder, "cap.pcap"), f"udp port {prog.sip_port} or udp portrange {prog.rtp_base}-{prog.rtp_base + 5}")


def check_wire(cap, prog):
    if cap:
        cap.stop()
        cap.check(9, [prog.rtp_base + 2 * i for i in range(3)])


def run_calls(folder, prog, seconds):
    """Calls in from a, b and c in turn, each once the previous line answered."""
    procs = []
    for i, (name, ip) in enumerate(callers):
        procs.append(start_baresip(folder, name, ip, prog.sip_port, seconds - 2 * i))
        check(prog.wait_output(i, "ans|", 15), f"line {i} answered {name}")
    return procs


def end_calls(procs):
    """The callers hang up and quit (their -t is only a bound); what they heard is then complete."""
    for p in procs:
        p.terminate()
    for p in procs:
        try:
            p.wait(40)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


# ---------------------------------------------------------------- links
owner = f"""l = 0
f = 0
v = 0
WaitRing(1)
Print("ans|")
r = -9
i = 0
while (r != 0 && i < 60)
{{
  Sleep(0.3)
  r = LinkTo(1, 0)
  i = i + 1
}}
Print("link=")
Print(r)
r = -9
i = 0
while (r != 0 && i < 60)
{{
  Sleep(0.3)
  r = ListenTo(2, 0)
  i = i + 1
}}
Print("|listen=")
Print(r)
n = GetLinkList(l, f, v)
Print("|list=")
Print(n)
Print(":")
Print(l[0])
Print(l[1])
Print(l[2])
Print(f[0])
Print(f[1])
Print(f[2])
Sleep({hold})
r = UnlinkAll()
Print("|unlinkall=")
Print(r)
Print("|")
Hangup()
Sleep(60)
"""
member = """WaitRing(1)
Print("ans|")
Sleep(60)
Hangup()
Sleep(60)
"""
links = os.path.join(work, "links")
os.makedirs(links)
prog = Program(bin_dir, links, flows={"owner.hbs": owner, "member.hbs": member}, lists=["0=owner.hbs", "1-2=member.hbs"])
try:
    cap = capture(links, prog, always=False)
    time.sleep(1)
    procs = run_calls(links, prog, hold + 20)
    check(prog.wait_output(0, "unlinkall=", 30), "line 0 linked, listened and unlinked")
    print("line 0:", prog.stdout_of(0))
    check(prog.stdout_of(0).startswith("ans|link=0|listen=0|list=3:102001|unlinkall=0|"),
          "link and listen returned 0; the list holds 1, 0, 2 with listen flags 0, 0, 1")
    end_calls(procs)
    judge("a (linked) heard", heard_by(links, "a"), [tones["b"]], [tones["a"], tones["c"]])
    judge("b (linked) heard", heard_by(links, "b"), [tones["a"]], [tones["b"], tones["c"]])
    judge("c (listener) heard", heard_by(links, "c"), [tones["a"], tones["b"]], [tones["c"]])
    check_wire(cap, prog)
finally:
    rc = prog.stop()
check(rc == 0, f"the program exited with 0 after the links ({rc})")

# ---------------------------------------------------------------- room
room_owner = f"""m = 0
nm = ""
lf = 0
SetSndDir("voc", "", "")
SetSndExt(".wav")
WaitRing(1)
Print("ans|")
r = JoinConf("R", 0)
Print("join=")
Print(r)
n = 0
i = 0
while (n < 3 && i < 100)
{{
  Sleep(0.2)
  n = GetConfNum("R", m)
  i = i + 1
}}
Print("|num=")
Print(n)
r = RecConf("R", "room")
Print("|rec=")
Print(r > 0)
Sleep({hold})
p = PlayConf("R", "beep", 1)
Print("|play=")
Print(p > 0)
i = 0
while (n > 1 && i < 200)
{{
  Sleep(0.2)
  n = GetConfNum("R", m)
  i = i + 1
}}
x = ExitConf()
Print("|exit=")
Print(x != 0)
n = GetConfNum("R", m)
k = IsInConf(0, nm, lf)
Print("|after=")
Print(n)
Print(k)
Print("|")
Hangup()
Sleep(60)
"""
room_member = f"""WaitRing(1)
Print("ans|")
r = JoinConf("R", 0)
Print("join=")
Print(r)
Sleep({hold + 5})
x = ExitConf()
Print("|exit=")
Print(x != 0)
Print("|")
Hangup()
Sleep(60)
"""
room = os.path.join(work, "room")
os.makedirs(os.path.join(room, "voc"))
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(room, "voc", "beep.wav"), "synth", "1.5", "sine", str(beep), "vol", "0.3"], check=True)
prog = Program(bin_dir, room, flows={"owner.hbs": room_owner, "member.hbs": room_member},
               lists=["0=owner.hbs", "1-2=member.hbs"])
try:
    cap = capture(room, prog)
    time.sleep(1)
    procs = run_calls(room, prog, hold + 24)
    check(prog.wait_output(0, "after=", 40), "line 0 went through the room")
    for i in range(3):
        print(f"line {i}:", prog.stdout_of(i))
    check(prog.stdout_of(0).startswith("ans|join=1|num=3|rec=1|play=1|exit=1|after=00|"),
          "line 0 created the room, saw 3 members, recorded and played it, and left it last: no room after")
    check(prog.stdout_of(1).startswith("ans|join=2|exit=1|"), "line 1 joined as the second member")
    check(prog.stdout_of(2).startswith("ans|join=3|exit=1|"), "line 2 joined as the third member")
    end_calls(procs)
    rec = as_pcm(os.path.join(room, "voc", "room.wav"))
    print(f"room recording: {len(rec) / 8000:.2f} s")
    judge("the room recording holds", rec, list(tones.values()), [300, 1500])
    for name, _ in callers:
        others = [tones[n] for n in tones if n != name]
        judge(f"{name} (in the room) heard", heard_by(room, name), others + [beep], [tones[name]])
    check_wire(cap, prog)
finally:
    rc = prog.stop()
check(rc == 0, f"the program exited with 0 after the room ({rc})")
finish(rc, work)
