"""What the long loads (mixed_load.py, bench/soak) read from the program and print: its threads
and descriptors, and one row per caller behaviour of a Mix's results."""
import os
import re

from mixed_calls import KINDS


def fd_targets(pid):
    """What each open descriptor of the program refers to (a socket, a file, ...)."""
    out = {}
    folder = f"/proc/{pid}/fd"
    for fd in os.listdir(folder):
        try:
            out[fd] = os.readlink(os.path.join(folder, fd))
        except OSError:
            pass
    return out


def counts(pid):
    """Threads and descriptors; a line's print file (_stdout<line>.txt) stays open from the line's
    first print on, one per line, and is not counted."""
    fds = [t for t in fd_targets(pid).values() if not re.search(r"/_stdout\d+\.txt$", t)]
    return len(os.listdir(f"/proc/{pid}/task")), len(fds)


def report(results):
    """Prints a row per behaviour (calls, ok, failed, the refusals by code, sipp's failure
    columns); the behaviours with a failure or no successful call."""
    bad = []
    print(f"{'kind':<14} {'calls':>6} {'ok':>6} {'failed':>6}  refused        failures")
    for kind in KINDS:
        r = results[kind]
        refused = " ".join(f"{c}:{n}" for c, n in sorted(r["refused"].items()) if n) or "-"
        reasons = " ".join(f"{k}:{v}" for k, v in r["reasons"].items()) or "-"
        print(f"{kind:<14} {r['calls']:>6} {r['ok']:>6} {r['failed']:>6}  {refused:<14} {reasons}")
        if r["failed"] != 0 or r["ok"] <= 0:
            bad.append(kind)
    return bad
