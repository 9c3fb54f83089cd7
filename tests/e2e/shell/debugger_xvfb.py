#!/usr/bin/env python3
"""The debugger driven by keys under Xvfb. One SIP line runs a flow that answers, reads one digit
and prints a letter per statement; a python SIP peer calls it and sends the digit by SIP INFO.
For each interface language: the Debug menu opens a tab on the line, F6 sets a breakpoint on the
statement after "GetKeys(" (the log names the statement), the digit arrives and the flow holds
there (its next letter is not printed; a screenshot of the panel shows the current-statement
arrow), F8 twice runs exactly two statements, F9 runs the flow to its end and the call completes
with the line's BYE. In the Chinese run two more calls follow: closing the tab (F2) while the flow
is held lets it run on, and SIGTERM while it is held ends the program within the stop bound.
CI=true: the Chinese run leaves out the steps (the English run has them).

Usage: debugger_xvfb.py BIN_DIR"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from harness.xvfb import need_x, screenshot, start_x, xdo
from harness import Program, check, free_udp_port, wait_until, log_text, SipPeer

need_x()
bin_dir = sys.argv[1]
shots = tempfile.mkdtemp(prefix="hbshell_dbg_shots_")
procs = []
ci = os.environ.get("CI") == "true"
STOP_BOUND_S = 10

FLOW = """Print("w")
WaitRing(1)
keys = ""
n = GetKeys(keys, 1, 20)
Print("k")
Print("1")
Print("2")
Hangup()
Print("d")
"""


def key(k, pause=0.2):
    xdo("key", k)
    time.sleep(pause)


def pixels(shot, rgb, x0):
    """(x, y) of the pixels of one colour right of x0 (the debug panel's side of the window)."""
    _, w, h, pix = shot
    needle = bytes(rgb)
    found = []
    for y in range(h):
        row = pix[y * w * 3:(y + 1) * w * 3]
        i = row.find(needle, x0 * 3)
        while i >= 0:
            if i % 3 == 0:
                found.append((i // 3, y))
            i = row.find(needle, i + 1)
    return found


def arrow_on_breakpoint(shot):
    """Pixels of the current-statement arrow (blue) inside the box of the breakpoint's red dot."""
    red = pixels(shot, (220, 0, 0), 495)
    if not red:
        return -1
    x0, x1 = min(x for x, _ in red) - 4, max(x for x, _ in red) + 4
    y0, y1 = min(y for _, y in red) - 4, max(y for _, y in red) + 4
    return sum(1 for x, y in pixels(shot, (0, 0, 255), 495) if x0 <= x <= x1 and y0 <= y <= y1)


def out(prog):
    return prog.stdout_of(0)


def open_page(work, win):
    before = log_text(work).count("Debug page opened: line 0")
    xdo("windowfocus", "--sync", win)
    key("ctrl+Home")      # the grid's current cell: line 0
    key("alt+d", 0.5)     # the Debug menu; its first item opens a tab
    key("Return", 0.8)
    check(wait_until(lambda: log_text(work).count("Debug page opened: line 0") > before, 5), "the tab opened")


downs = []   # how far down the tree the statement after GetKeys is, once found


def break_after_getkeys(work):
    """Walks the focused main tree down with F6 until the breakpoint sits on the statement after
    GetKeys (the log names every toggled statement); later tabs go straight there."""
    key("Home")
    for _ in range(downs[0] if downs else 0):
        key("Down", 0.1)
    for step in range(12):
        n = log_text(work).count("Breakpoint set:")
        key("F6")
        check(wait_until(lambda: log_text(work).count("Breakpoint set:") > n, 3), "F6 set a breakpoint")
        last = log_text(work).split("Breakpoint set:")[-1].splitlines()[0]
        if "Print(\"k\")" in last:
            if not downs:
                downs.append(step)
            return last
        check(not downs, "the statement after GetKeys is where it was in the first tab")
        key("F6")   # not this one: clear it and go down
        key("Down")
    check(False, "found the statement after GetKeys in the tree")


def call_and_hold(prog, work, win, peer_ip, tag):
    open_page(work, win)
    bp = break_after_getkeys(work)
    print(f"{tag}: breakpoint {bp.strip()}")
    key("alt+a")          # auto refresh: the tree follows the running statement
    idle = screenshot(shots, f"{tag}_idle") if tag in ("EN", "ZH_close") else None
    peer = SipPeer(peer_ip, ("127.0.0.1", prog.sip_port), "dbg")
    final = peer.invite(free_udp_port(peer_ip), (8, 101))
    check(final is not None and final.code == 200, f"{tag}: the line answered")
    check(wait_until(lambda: out(prog).endswith("w"), 5), f"{tag}: the flow waits in GetKeys")
    base = len(out(prog))
    check(peer.info_digit("5") is not None, f"{tag}: the digit was sent by SIP INFO")
    time.sleep(1.0)
    check(out(prog)[base:] == "", f"{tag}: the flow holds at the breakpoint ({out(prog)[base:]!r})")
    held = screenshot(shots, f"{tag}_held")
    arrow_idle, arrow_held = arrow_on_breakpoint(idle) if idle else 0, arrow_on_breakpoint(held)
    print(f"{tag}: screenshot {held[0]}: {arrow_held} pixels of the current-statement arrow on the "
          f"breakpoint's dot ({arrow_idle} before the call)")
    check(arrow_idle == 0 and arrow_held > 0, f"{tag}: the held statement is marked")
    return peer, base


def step_and_run(prog, work, win, lang, peer_ip):
    """Held at the breakpoint: F8 twice runs exactly two statements, F9 the rest of the call."""
    peer, base = call_and_hold(prog, work, win, peer_ip, lang)
    key("F8")
    check(wait_until(lambda: out(prog)[base:] == "k", 3), f"{lang}: F8 ran one statement")
    time.sleep(0.4)
    check(out(prog)[base:] == "k", f"{lang}: and held at the next one")
    key("F8")
    check(wait_until(lambda: out(prog)[base:] == "k1", 3), f"{lang}: the second F8 ran one more")
    time.sleep(0.4)
    check(out(prog)[base:] == "k1", f"{lang}: and held again")
    key("F9")
    check(wait_until(lambda: peer.byes == 1 and out(prog)[base:] == "k12dw", 10),
          f"{lang}: F9 ran the flow on and the call completed with the line's BYE")
    peer.close()


def held_tab_runs_on_and_term(prog, work, win):

    # Closing the tab while the flow is held lets it run on.
    key("F2", 0.5)    # the previous flow's tab, if it is still open
    peer, base = call_and_hold(prog, work, win, "127.0.0.3", "ZH_close")
    key("F2")
    check(wait_until(lambda: peer.byes == 1 and out(prog)[base:] == "k12dw", 10),
          "closing the tab released the held flow and the call completed")
    peer.close()

    # SIGTERM while the flow is held at a breakpoint.
    key("F2", 0.5)
    peer, _ = call_and_hold(prog, work, win, "127.0.0.4", "ZH_term")
    t0 = time.monotonic()
    prog.p.send_signal(signal.SIGTERM)
    try:
        prog.p.wait(STOP_BOUND_S + 20)
    except subprocess.TimeoutExpired:
        pass
    took = time.monotonic() - t0
    print(f"SIGTERM with a held flow: the program ended after {took:.1f} s")
    check(prog.p.poll() is not None and took < STOP_BOUND_S, f"the program ended within {STOP_BOUND_S} s")
    peer.close()


os.environ.pop("QT_QPA_PLATFORM", None)
os.environ["DISPLAY"] = start_x(procs)
for lang in ("EN", "ZH"):
    work = tempfile.mkdtemp(prefix=f"hbshell_dbg_{lang.lower()}_")
    with open(os.path.join(work, "FormPos.dat"), "w") as f:
        f.write("WinX = 0\nWinY = 0\nWinWidth = 1500\nWinHeight = 900\n")
    extra = ["LANGUAGE_TYPE=EN"] if lang == "EN" else []
    prog = Program(bin_dir, work, flow=FLOW, lines="0-0", lists=extra + ["IS_DISP_SENTE=1", "0-0=flow.hbs"])
    try:
        check(wait_until(lambda: out(prog).endswith("w"), 30), f"{lang}: the line waits for a ring")
        title = f"^HbLinesCall{os.getpid()}$"
        check(wait_until(lambda: xdo("search", "--name", title), 10), f"{lang}: the window is on the display")
        win = xdo("search", "--name", title).split()[0]

        if lang == "EN" or not ci:
            step_and_run(prog, work, win, lang, "127.0.0.2")
        if lang == "ZH":
            held_tab_runs_on_and_term(prog, work, win)
        rc = prog.stop()
    finally:
        prog.stop()
        if not os.environ.get("KEEP_WORK"):
            shutil.rmtree(work, ignore_errors=True)
    check(rc == 0, f"{lang}: the program stopped cleanly on SIGTERM")
for p in reversed(procs):
    p.terminate()
    p.wait(10)
print(f"screenshots kept in {shots}")
print("PASS")
