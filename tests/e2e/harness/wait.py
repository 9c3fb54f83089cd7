"""Waiting for a condition with a deadline, asked again at short steps."""
import time

from .result import fail


def wait_until(pred, timeout, step=0.05):
    """True once pred() holds, asked every step seconds; pred()'s last answer after timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return bool(pred())


def wait_for(pred, timeout, what, detail=None, step=0.05):
    """Like wait_until, but a condition that never holds fails the test at once, saying what it
    waited for (and detail(), where given: a log tail)."""
    if wait_until(pred, timeout, step):
        return
    fail(f"waited {timeout:g} s for {what}" + ("\n" + detail() if detail else ""))
