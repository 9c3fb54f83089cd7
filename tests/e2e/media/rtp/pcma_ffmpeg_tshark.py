"""ffmpeg receives our PCMA stream into a WAV that correlates with the source, and tshark
decodes our RTP and RTCP (reports and BYE) with no malformed packet."""
import os
import subprocess
import sys
import time
import wave

import harness as hx

harness = sys.argv[1]
hx.need("ffmpeg", "tshark")
hx.workdir("media_e2e", chdir=True)

ours = hx.free_port_pair()
theirs = hx.free_port_pair()
while abs(theirs - ours) < 2:
    theirs = hx.free_port_pair()
SECONDS = 6

with open("stream.sdp", "w") as f:
    f.write("v=0\r\no=- 0 0 IN IP4 127.0.0.2\r\ns=media test\r\nc=IN IP4 127.0.0.2\r\nt=0 0\r\n"
            "m=audio %d RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n" % theirs)

capture = hx.Capture(os.path.join(os.getcwd(), "cap.pcapng"),
                     "udp and (port %d or port %d or port %d or port %d)" % (ours, ours + 1, theirs, theirs + 1))

ff = subprocess.Popen(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                       "-protocol_whitelist", "file,udp,rtp", "-i", "stream.sdp",
                       "-t", str(SECONDS - 1), "-c:a", "pcm_s16le", "-ar", "8000", "-ac", "1", "got.wav"])
time.sleep(1.0)
run = subprocess.run([harness, "send", str(ours), "127.0.0.2", str(theirs), "8", str(SECONDS), "src.alaw"],
                     capture_output=True, text=True, timeout=60)
print(run.stdout.strip(), run.stderr.strip())
try:
    ff.wait(timeout=15)
except subprocess.TimeoutExpired:
    ff.kill()
    ff.wait()

problems = []
if run.returncode != 0:
    problems.append("harness failed")
src = hx.samples(hx.g711_decode(open("src.alaw", "rb").read(), 8))
got = []
if os.path.exists("got.wav"):
    with wave.open("got.wav") as w:
        got = hx.samples(w.readframes(w.getnframes()))
corr = hx.best_frame_correlation(src, got) if len(got) > 8000 else 0.0
print("ffmpeg wrote %d samples; correlation with the source: %.3f" % (len(got), corr))
if corr < 0.95:
    problems.append("ffmpeg's WAV does not match the source")

if capture.ok:
    capture.stop()

    def fields(filt, *names):
        cmd = ["tshark", "-r", "cap.pcapng", "-d", "udp.port==%d,rtp" % ours, "-d", "udp.port==%d,rtcp" % (ours + 1),
               "-d", "udp.port==%d,rtcp" % (theirs + 1), "-Y", filt, "-T", "fields"]
        for n in names:
            cmd += ["-e", n]
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout
        return [l for l in out.splitlines() if l.strip()]

    rtp = fields("rtp && udp.srcport==%d" % ours, "rtp.p_type")
    rtcp = fields("rtcp && udp.srcport==%d" % (ours + 1), "rtcp.pt")
    malformed = fields("_ws.malformed || _ws.expert.severity == error", "frame.number")
    pts = set(",".join(rtcp).split(","))
    print("tshark: %d RTP packets, %d RTCP packets (types %s), %d malformed"
          % (len(rtp), len(rtcp), sorted(pts), len(malformed)))
    if len(rtp) < 100 or set(rtp) != {"8"}:
        problems.append("RTP not decoded as PCMA")
    if "200" not in pts or "202" not in pts or "203" not in pts:
        problems.append("RTCP report, description or BYE missing")
    if malformed:
        problems.append("malformed packets")

print("problems:", problems)
hx.end(problems)
