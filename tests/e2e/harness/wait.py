"""Waiting for a condition with a deadline, asked again at short steps. A wait that runs out
fails at once where the test says check(wait_until(...), what it waited for)."""
import time


def wait_until(pred, timeout, step=0.05):
    """True once pred() holds, asked every step seconds; pred()'s last answer after timeout."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(step)
    return bool(pred())

