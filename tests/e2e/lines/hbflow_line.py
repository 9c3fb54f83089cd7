#!/usr/bin/env python3
"""hbflow's line answers as a SIP line of the program, and the README says so.

1. A table of call, play, key, record and SIP commands, each case a flow of its own: on an idle
   SIP line of the program (one line a case) and under hbflow (the same line number), the same
   printed results, except the commands hbflow cannot send (its SIP stack does not run), which
   give exactly the answers listed in DIFFERS. A record command on the idle line makes no file;
   Answer without a call leaves the line as it was (its hang-up handler does not run).
2. A call that the caller hangs up while the flow waits (GetKeys, Sleep, Play, Record), or while
   it loops over short sleeps and work that does not look at the call: sipp's BYE on the
   program, --hangup-after under hbflow; the same results, the wait returns (the next short
   sleep sees the hang-up) and the flow goes on at its OnDisconn() handler, never at the next
   statement.
3. The README's hbflow paragraph: every "`Command(` value" it gives for the idle line, for the
   hang-up and for what differs is what the runs above printed, and its list of what differs is
   DIFFERS.

Usage: hbflow_line.py BIN_DIR"""
import os
import re
import subprocess
import sys
import tempfile
from harness import Program, check, finish, free_udp_port, need, wait_until

need("sipp", "sox")
bin_dir = os.path.abspath(sys.argv[1])
here = os.path.dirname(os.path.abspath(__file__))
hbflow = os.path.join(bin_dir, "hbflow")

# Every case prints its details, then "=" and its result r; the handler prints "|H=" and the r of
# the command it interrupted, the keys k and the hook state.
HEAD = 'r = -9\na = "-"\nb = "-"\nc = "-"\nk = "-"\nn = -9\nm = -9\nh = -9\n'
TAIL = ('\nPrint("=" + r + ";")\nreturn(0)\nOnDisconn()\nh = GetHookState()\n'
        'Print("|H=" + r + "|" + k + "|" + h + ";")\nreturn(0)\n')

# (keyword, body): the keyword names the command whose result r is.
IDLE = [
    ("IsRinging", 'r = IsRinging(a, b)\nPrint(a + b)'),
    ("IsRings", 'r = IsRings(1)'),
    ("WaitRing", 'r = WaitRing(0)'),
    ("Answer", 'r = Answer(1)'),
    ("CheckDial", 'r = CheckDial()'),
    ("SetCharge", 'r = SetCharge(1)'),
    ("GetKeys", 'r = GetKeys(k, 4, 1)\nPrint(k)'),
    ("KeysLen", 'r = KeysLen(n)\nPrint("" + n)'),
    ("ClearKeys", 'r = ClearKeys()'),
    ("SetKeys", 'r = SetKeys("12")'),
    ("Play", 'r = Play("p1")'),
    ("Play", 'r = Play("missing")'),
    ("Record", 'r = Record("rec1.wav", 2)'),
    ("StartRecord", 'r = StartRecord("rec2.wav", 2)'),
    ("StartLoopPlay", 'r = StartLoopPlay("p1")'),
    ("ReLoopPlay", 'StartLoopPlay("p1")\nr = ReLoopPlay()'),
    ("Stop", 'r = Stop()'),
    ("Hangup", 'r = Hangup()\nh = GetHookState()\nPrint("" + h)'),
    ("GetHookState", 'r = GetHookState()'),
    ("GetCallerId", 'r = GetCallerId(a)\nPrint(a)'),
    ("GetCalleeId", 'r = GetCalleeId(a)\nPrint(a)'),
    ("GetFirstCalleeId", 'r = GetFirstCalleeId(a)\nPrint(a)'),
    ("SipGetPeerMsg", 'r = SipGetPeerMsg(a, b)\nPrint(a + "|" + b)'),
    ("SipGetRtpCount", 'r = SipGetRtpCount(n, m)\nPrint("" + n + "|" + m)'),
    ("GetSysInfoVal", 'GetSysInfoVal("ChState", a)\nGetSysInfoVal("CallType", b)\nGetSysInfoVal("IsMediaOk", c)\n'
                      'r = GetSysInfoVal("IsBlock", n)\nPrint("" + a + "|" + b + "|" + c + "|" + n)'),
    ("GetSigRawData", 'r = GetSigRawData(a)\nPrint(a)'),
    ("SetSigPara", 'r = SetSigPara(1, "X-A: 1")'),
    ("SipSetRtpAddr", 'r = SipSetRtpAddr("127.0.0.1", 40000, "8")'),
    ("ImTest", 'r = ImTest()'),
    ("ImRead", 'r = ImRead(a, b, c, k)\nPrint(a + b + c)'),
    ("ImRecv", 'r = ImRecv(a, n)\nPrint(a + "|" + n)'),
    ("SipGetDestAddr", 'r = SipGetDestAddr("201", a)\nPrint(a)'),
    ("SipGetAccAddr", 'r = SipGetAccAddr("201", "", a, n)\nPrint(a + "|" + n)'),
    ("SipGetAccStat", 'r = SipGetAccStat("ivr")'),
    ("SipProxyRecv", 'r = SipProxyRecv(a, b, n, c)\nPrint(a + b + c + "|" + n)'),
    ("Dial", 'r = Dial("sip:nobody@127.0.0.9:9")'),
    ("ImSend", 'r = ImSend("sip:201@127.0.0.9:9", "text/plain", "hi")'),
    ("ImMakeReq", 'r = ImMakeReq("MESSAGE", "UDP", "sip:ivr@127.0.0.1", "sip:201@127.0.0.9:9", "", "", "text/plain", '
                  '"hi", a)'),
    ("SipProxySendKeepAlives", 'r = SipProxySendKeepAlives("127.0.0.9:9", "x")'),
    ("SipSetDialRoute", 'r = SipSetDialRoute("", "127.0.0.9:9")'),
    ("SipUnregisterSpecUser", 'r = SipUnregisterSpecUser("201")'),
]
# What hbflow answers otherwise, and why: it sends nothing. (program, hbflow); None: not run on
# the program (OutCall waits about 32 s there for the dead destination's time-out).
DIFFERS = {
    "Dial": ("=0;", "|H=-1|-|0;"),   # refused without a stack; a failed dial hangs the line up
    "OutCall": (None, "|H=-1|-|0;"),
    "ImSend": ("=1;", "=-1;"),
    "ImMakeReq": ("=1;", "=-1;"),
    "SipProxySendKeepAlives": ("=1;", "=-1;"),
    "SipSetDialRoute": ("=0;", "=-199;"),
    "SipUnregisterSpecUser": ("=0;", "=-199;"),
}
HUNG_UP = [
    ("GetKeys", 'r = GetKeys(k, 4, 30)'),
    ("Sleep", 'r = Sleep(30)'),
    ("Play", 'r = Play("long")'),
    ("Record", 'r = Record("rec0.wav", 30)'),
    # Sleeps of 5 ms between stretches of work that do not look at the call: the hang-up comes
    # during the work nearly always. The loop gives up after 15 s.
    ("Sleep", 't0 = 0\nt = 0\nGetTick(t0)\nwhile (t - t0 < 15000)\n{\n  r = Sleep(0.005)\n  j = 0\n'
              '  while (j < 20000000)\n  {\n    j = j + 1\n  }\n  GetTick(t)\n}'),
]
HANGUP_MS = 1000           # hbflow: the caller hangs up this long after the start
SIPP_PAUSE_MS = 2000       # sipp: this long after its ACK (the line's flow starts 0.72 s after the 200)


def flow(body, answer_first=False):
    if answer_first:
        body = 'WaitRing(1)\nh = GetHookState()\nPrint("talking " + h + "|")\n' + body + '\nPrint("|next")'
    return HEAD + body + TAIL


def tool_flow(body):
    return HEAD + 'h = GetHookState()\nPrint("talking " + h + "|")\n' + body + '\nPrint("|next")' + TAIL


def tone(path, seconds):
    subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", path,
                    "synth", str(seconds), "sine", "500", "vol", "0.3"], check=True)


def prompts(folder):
    tone(os.path.join(folder, "p1.wav"), 0.3)
    tone(os.path.join(folder, "long.wav"), 10)


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def run_tool(folder, body, line, *opts):
    with open(os.path.join(folder, "t.hbs"), "w") as f:
        f.write(body)
    out = os.path.join(folder, f"_stdout{line}.txt")
    if os.path.exists(out):
        os.remove(out)
    p = subprocess.run([hbflow, "t.hbs", str(line), *opts], cwd=folder, capture_output=True, timeout=60)
    if p.returncode != 0:
        return f"(hbflow exit status {p.returncode}: {p.stderr.decode(errors='replace').strip()})"
    return read(out)


work = tempfile.mkdtemp(prefix="hbflow_line_")
prog_dir = os.path.join(work, "program")
tool_dir = os.path.join(work, "tool")
for d in (prog_dir, tool_dir):
    os.makedirs(d)
    prompts(d)

# Lines 0-3 answer a call each; the idle cases run on the lines after them.
first_idle = len(HUNG_UP)
flows = {f"h{i}.hbs": flow(body, True) for i, (_, body) in enumerate(HUNG_UP)}
flows.update({f"c{i}.hbs": flow(body) for i, (_, body) in enumerate(IDLE)})
lists = [f"{i}=h{i}.hbs" for i in range(len(HUNG_UP))]
lists += [f"{first_idle + i}=c{i}.hbs" for i in range(len(IDLE))]
prog = Program(bin_dir, prog_dir, flows=flows, lists=lists)
try:
    idle_lines = range(first_idle, first_idle + len(IDLE))
    check(wait_until(lambda: all(prog.stdout_of(n).endswith(";") for n in idle_lines), 30),
          "every idle case ran on the program")
    program_idle = [prog.stdout_of(n) for n in idle_lines]
    # The callers, 100 ms apart: each takes the lowest line that waits, so line i gets call i.
    scenario = os.path.join(work, "hangs_up.xml")
    with open(os.path.join(here, "scenarios", "uac_short_call.xml")) as f:
        text = f.read()
    check('<pause milliseconds="500"/>' in text, "the short call scenario pauses before its BYE")
    with open(scenario, "w") as f:
        f.write(text.replace('<pause milliseconds="500"/>', f'<pause milliseconds="{SIPP_PAUSE_MS}"/>'))
    sipp = subprocess.run(["sipp", "-sf", scenario, "-s", "line", "-i", "127.0.0.2",
                           "-p", str(free_udp_port("127.0.0.2")), "-m", str(len(HUNG_UP)), "-r", "10",
                           "-timeout", "60s", "-timeout_error", f"127.0.0.1:{prog.sip_port}"],
                          cwd=work, stdin=subprocess.DEVNULL, capture_output=True, timeout=90)
    check(sipp.returncode == 0, "sipp's callers were answered and hung up (%s)" %
          sipp.stdout.decode(errors="replace")[-600:])
    check(wait_until(lambda: all(prog.stdout_of(n).endswith(";") for n in range(len(HUNG_UP))), 30),
          "every line that took a call ran its hang-up handler")
    program_hung = [prog.stdout_of(n) for n in range(len(HUNG_UP))]
finally:
    rc = prog.stop()

# 1. The idle line.
results = {}   # (keyword, idle or hung) -> r
bad = []
for i, (kw, body) in enumerate(IDLE):
    got = run_tool(tool_dir, flow(body), first_idle + i)
    want = program_idle[i]
    print(f"{kw:24} program {want!r:28} hbflow {got!r}")
    if kw in DIFFERS:
        prog_want, tool_want = DIFFERS[kw]
        if not want.endswith(prog_want) or not got.endswith(tool_want):
            bad.append(f"{kw}: program {want!r}, hbflow {got!r}; listed {prog_want!r}, {tool_want!r}")
    elif got != want:
        bad.append(f"{kw}: program {want!r}, hbflow {got!r}")
    results.setdefault((kw, "idle"), re.findall(r"=(-?\d+)[|;]", want)[-1])
    if kw in DIFFERS:
        results[(kw, "differs")] = re.findall(r"=(-?\d+)[|;]", got)[-1]
got = run_tool(tool_dir, flow('r = OutCall("sip:nobody@127.0.0.9:9")'), 0)
print(f"{'OutCall':24} program {'(not run)':28} hbflow {got!r}")
if not got.endswith(DIFFERS["OutCall"][1]):
    bad.append(f"OutCall: hbflow {got!r}, listed {DIFFERS['OutCall'][1]!r}")
results[("OutCall", "differs")] = re.findall(r"=(-?\d+)[|;]", got)[-1]
check(not bad, "an idle line answers alike, but for what hbflow cannot send" + "".join("\n  " + b for b in bad))
check(program_idle[[kw for kw, _ in IDLE].index("Answer")] == "=-1;",
      "Answer without a call gives -1 and the flow goes on at the next statement, not at its hang-up handler")
for d in (prog_dir, tool_dir):
    made = [f for f in ("rec1.wav", "rec2.wav") if os.path.exists(os.path.join(d, f))]
    check(not made, f"a recording on the idle line leaves no file ({made} in {d})")

# 2. The caller hangs up during a wait.
for i, (kw, body) in enumerate(HUNG_UP):
    got = run_tool(tool_dir, tool_flow(body), i, "--hangup-after", str(HANGUP_MS))
    want = program_hung[i]
    print(f"{kw:24} program {want!r:28} hbflow {got!r}")
    check(want.startswith("talking 1|") and "|H=" in want and "next" not in want,
          f"{kw}: on the program the caller's hang-up ends the wait and the handler follows it")
    check(got == want, f"{kw}: the hang-up under hbflow gives what the caller's BYE gives")
    results[(kw, "hung")] = re.findall(r"=(-?\d+)[|;]", want)[-1]
for d in (prog_dir, tool_dir):
    check(os.path.exists(os.path.join(d, "rec0.wav")), f"the recording that the hang-up ended keeps its file ({d})")

# 3. The README's hbflow paragraph.
with open(os.path.join(here, "..", "..", "..", "README.md"), encoding="utf-8") as f:
    readme = f.read()
m = re.search(r"^- `build/bin/hbflow .*?(?=^- )", readme, re.S | re.M)
check(m is not None, "the README has an hbflow paragraph under Tools")
para = " ".join(m.group(0).split())
parts = {"idle": r"as an idle SIP line of the program does(.*?)Options",
         "hung": r"--hangup-after MS(.*?)--dump-links",
         "differs": r"What differs from the program:(.*?)There are no other lines"}
for part, pattern in parts.items():
    seg = re.search(pattern, para)
    check(seg is not None, f"the README's hbflow paragraph has its part '{part}'")
    pairs = re.findall(r"`(\w+)\(` (-?\d+)", seg.group(1))
    wrong = [f"{kw}( {v}, the runs gave {results.get((kw, part))}" for kw, v in pairs if results.get((kw, part)) != v]
    check(pairs and not wrong, f"README, hbflow, {part}: the answers it gives are those printed ({wrong})")
    if part == "differs":
        named = set(re.findall(r"`(\w+)\(`", seg.group(1)))
        check(named == set(DIFFERS), f"README, hbflow: it lists exactly the commands that differ ({sorted(named)})")

finish(rc, work)
