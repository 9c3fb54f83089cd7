"""The media driver program (tests/e2e/media): one command a line, one answer line."""
import subprocess
import threading

from .result import fail


class Driver:
    """The media driver program: one command a line, one answer line."""

    def __init__(self, exe, workdir):
        self.p = subprocess.Popen([exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                  cwd=workdir)

    def cmd(self, line, timeout=30):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()
        result = []

        def read():
            result.append(self.p.stdout.readline())

        t = threading.Thread(target=read, daemon=True)
        t.start()
        t.join(timeout)
        if not result or not result[0].startswith("="):
            fail(f"driver gave no answer to {line!r}")
        parts = result[0][1:].strip().split(" ", 1)
        return int(parts[0]), (parts[1] if len(parts) > 1 else "")

    def close(self):
        try:
            self.p.stdin.write("quit\n")
            self.p.stdin.flush()
            self.p.wait(timeout=20)
        except Exception:
            self.p.kill()
            self.p.wait()
