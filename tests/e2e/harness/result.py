"""How an e2e script reports: "ok: ..." for each check that holds, "FAIL: ..." and exit 1 for the
first that does not, "SKIP: reason" and exit 77 for a test that cannot run here. A skip names
its reason; with CI=true only the reasons in tests/skip-reasons.txt are allowed (the test runner
fails any other), so a missing feature or a tool the install script provides must fail, not
skip."""
import os
import shutil
import sys

SKIP = 77
CI = os.environ.get("CI", "").lower() == "true"


def fail(msg):
    print("FAIL:", msg, flush=True)
    sys.exit(1)


def check(cond, msg):
    if not cond:
        fail(msg)
    print("ok:", msg, flush=True)


def skip(why):
    print("SKIP:", why, flush=True)
    sys.exit(SKIP)


def need(*tools):
    """Skips the test unless every tool is on PATH."""
    for t in tools:
        if shutil.which(t) is None:
            skip(f"{t} not installed")


def need_numpy():
    """numpy, from this interpreter or (re-running the script) from the system's, where the first
    python3 on PATH has none; a skip where neither has it."""
    try:
        import numpy  # noqa: F401
        return numpy
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != system and not os.environ.get("HB_E2E_REEXEC"):
        os.environ["HB_E2E_REEXEC"] = "1"
        os.execv(system, [system] + sys.argv)
    skip("python3 without numpy")
