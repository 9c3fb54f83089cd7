"""Our GSM, G.723.1 and G.729 frames decode with ffmpeg, and ffmpeg's GSM and G.723.1 frames
decode with ours, with a 1 kHz tone intact."""
import subprocess
import sys

import harness as hx

harness = sys.argv[1]
hx.need("ffmpeg")
hx.workdir("media_e2e", chdir=True)
MIN_SHARE = 0.8
failed = []


def run(cmd):
    subprocess.run(cmd, check=True, timeout=60, stdout=subprocess.DEVNULL)


def check(name, raw_file):
    pcm = hx.samples(open(raw_file, "rb").read())
    body = pcm[2000:14000]
    share = hx.tone_share(body, 1000) if len(body) > 8000 else 0.0
    print("%-22s samples=%6d tone share=%.3f" % (name, len(pcm), share))
    if share < MIN_SHARE:
        failed.append(name)


for pt, fmt in ((3, "gsm"), (4, "g723_1"), (18, "g729")):
    run([harness, "encode", str(pt), "ours." + fmt])
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", fmt, "-i", "ours." + fmt,
         "-f", "s16le", "-ac", "1", "-ar", "8000", "ffdec_" + fmt + ".raw"])
    check("ours -> ffmpeg " + fmt, "ffdec_" + fmt + ".raw")

for pt, fmt, enc in ((3, "gsm", ["-c:a", "libgsm"]), (4, "g723_1", ["-c:a", "g723_1", "-b:a", "6300"])):
    run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "sine=frequency=1000:sample_rate=8000:duration=2", "-ac", "1", "-ar", "8000"] + enc +
        ["-f", fmt, "ff." + fmt])
    run([harness, "decode", str(pt), "ff." + fmt, "ourdec_" + fmt + ".raw"])
    check("ffmpeg -> ours " + fmt, "ourdec_" + fmt + ".raw")

sys.exit(1 if failed else 0)
