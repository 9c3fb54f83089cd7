#!/usr/bin/env python3
"""Log files after a run with calls: the program starts in a folder that holds logs of earlier
runs (eight rotated files of each log and a RawLog.txt at its cap), runs with LOG_KEEP_FILES=2,
answers calls from sipp and stops. Checks: each log (msg_log, RawLog, the SIP, media and MSRP logs)
kept its two newest rotated files and its current one, the full RawLog.txt was rotated, files
that only look alike are untouched, no file is far above its cap, and the calls are in the logs.

Usage: log_files.py BIN_DIR"""
import glob
import os
import re
import subprocess
import sys
import tempfile
from harness import finish, Program, check, free_udp_port, need


need("sipp", "sox")
bin_dir = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="hblines_logs_")
os.makedirs(os.path.join(work, "voc"))
os.makedirs(os.path.join(work, "log"))
subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer",
                os.path.join(work, "voc", "prompt.wav"), "synth", "1", "sine", "500", "vol", "0.3"], check=True)

STAMP = r"\d{8}_\d{6}(_\d+)?"
families = {  # base, cap in bytes
    "msg_log": ("msg_log", 2 * 1048576),
    "RawLog": ("RawLog", 2 * 1048576),
    "sip": ("log/HbrSipLog", 20000000),
    "media": ("log/HbrMediaLog", 9000000),
}
seeded = {}
for key, (base, _) in families.items():
    seeded[key] = [f"{base}2000010{d}_000000.txt" for d in range(1, 9)]
    for name in seeded[key]:
        with open(os.path.join(work, name), "w") as f:
            f.write("earlier run\n")
msrp_days = [f"log/2000-01-0{d}MsrpLog.txt" for d in range(1, 9)]
for name in msrp_days:
    with open(os.path.join(work, name), "w") as f:
        f.write("earlier day\n")
strangers = ["msg_log.txt.bak", "RawLogNotes.txt", "log/HbrSipLog20000101_000000.log", "log/other.txt"]
for name in strangers:
    with open(os.path.join(work, name), "w") as f:
        f.write("keep me\n")
with open(os.path.join(work, "RawLog.txt"), "w") as f:
    f.write(("x" * 99 + "\n") * 20970)   # 2,097,000 bytes: the next line passes the cap

flow = """SetSndDir("voc", "", "")
SetSndExt(".wav")
Print("w")
WaitRing(1)
Play("prompt")
Hangup()
Print("d")
"""
calls = 8
prog = Program(bin_dir, work, flow=flow, lines="0-7", cfg="IS_WRITE_LOG=3\nLOG_SIZE=2\nLOG_KEEP_FILES=2\n")


def family_files(base):
    pat = re.compile(re.escape(os.path.basename(base)) + STAMP + r"\.txt$")
    folder = os.path.join(work, os.path.dirname(base))
    return sorted(os.path.join(os.path.dirname(base), n) for n in os.listdir(folder) if pat.match(n))


try:
    check(all(prog.wait_output(i, "w", 30) for i in range(8)), "all lines wait for a ring")
    stat = os.path.join(work, "calls.csv")
    r = subprocess.run(["sipp", "-sf", os.path.join(here, "scenarios", "uac_wait_bye.xml"), "-i", "127.0.0.2",
                        "-p", str(free_udp_port("127.0.0.2")), "-r", "4", "-m", str(calls), "-timeout", "60s",
                        "-timeout_error", "-trace_stat", "-stf", stat, f"127.0.0.1:{prog.sip_port}"],
                       cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                       text=True, timeout=120)
    check(r.returncode == 0, f"sipp placed {calls} calls without failure ({r.stderr.strip()[-200:]})")
    check(all(prog.wait_output(i, "d", 20) for i in range(calls)), "every line completed its call")
finally:
    rc = prog.stop()

for key, (base, cap) in families.items():
    files = family_files(base)
    print(f"{key}: {files}")
    if key == "RawLog":
        # The full RawLog.txt became a rotated file; RawLog.txt itself is the current one.
        check(len(files) == 2 and files[0] == seeded[key][-1] and files[1] not in seeded[key],
              "RawLog kept the newest earlier file and the rotated full one")
        current = os.path.join(work, "RawLog.txt")
        check(os.path.getsize(os.path.join(work, files[1])) > 2000000, "the full raw log was moved, not emptied")
    else:
        check(len(files) == 3 and files[:2] == seeded[key][-2:] and files[2] not in seeded[key],
              f"{key} kept the two newest earlier files and its current one")
        current = os.path.join(work, files[2])
    for f in files:
        check(os.path.getsize(os.path.join(work, f)) <= cap + 4096, f"{f} within its cap")
    check(os.path.getsize(current) > 0, f"{key} wrote its current file")

days = sorted(os.path.join("log", n) for n in os.listdir(os.path.join(work, "log"))
              if re.fullmatch(r"\d{4}-\d\d-\d\d(_\d+)?MsrpLog\.txt", n))
print(f"msrp: {days}")
check(len(days) == 3 and days[:2] == msrp_days[-2:] and days[2] not in msrp_days,
      "the MSRP log kept the two newest earlier days and today's")

sip_log = open(os.path.join(work, family_files("log/HbrSipLog")[-1]), "rb").read()
check(sip_log.count(b"INVITE sip:line@") >= calls, "the SIP log holds every INVITE")
raw = open(os.path.join(work, "RawLog.txt"), "rb").read()
check(b"Run End." in raw, "the raw log holds this run's start")
for name in strangers:
    check(open(os.path.join(work, name)).read() == "keep me\n", f"{name} untouched")
left = sorted(os.path.relpath(p, work) for p in glob.glob(os.path.join(work, "**", "*[Ll]og*"), recursive=True))
print("log files left:", left)
finish(rc, work)
