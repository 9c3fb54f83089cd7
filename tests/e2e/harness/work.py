"""Work folders of the e2e scripts: one temporary folder a test, removed when the test passed
(kept with KEEP_WORK=1 or HB_KEEP_WORK=1, for a look at its logs)."""
import os
import shutil
import sys
import tempfile


def workdir(prefix="hb_e2e", chdir=False):
    d = tempfile.mkdtemp(prefix=prefix + "_")
    if chdir:
        os.chdir(d)
    return d


def keep_work():
    return os.environ.get("KEEP_WORK", "") not in ("", "0") or os.environ.get("HB_KEEP_WORK", "") not in ("", "0")


def remove(work):
    """Removes the work folder unless asked to keep it."""
    if keep_work():
        print("kept", work)
    else:
        shutil.rmtree(work, ignore_errors=True)


def end(failed, work=None, what=""):
    """Ends a test that gathered its failures in a list: "FAIL:" each and exit 1; otherwise a
    skip where a loopback capture could not start (outside CI), else the work folder removed and
    "PASS" (exit 0)."""
    from . import capture
    for f in failed:
        print("FAIL:", f)
    if failed:
        sys.exit(1)
    capture.skip_if_missing()
    if work:
        remove(work)
    print(("PASS: " + what) if what else "PASS")
    sys.exit(0)
