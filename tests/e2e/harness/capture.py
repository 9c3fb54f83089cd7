"""Live capture on the loopback interface, proven to record before any traffic is sent.

A probe datagram (text "lo_capture probe", to a free UDP port added to the filter; no dissector
takes it for SIP, RTP or MSRP) sent after dumpcap started has to reach the file before the
capture counts as started; stopping sends one more and waits for it, so every packet sent before
the stop is in the file.

A capture that cannot start fails the test with CI=true (CI runs as root and has dumpcap).
Elsewhere the test runs its other checks and then skips with the reason NO_CAPTURE (listed in
tests/skip-reasons.txt): a test whose wire checks did not run never passes.

From a shell (harness.sh), python3 -m harness.capture_cli:
    start FILE FILTER   prints the capture's id; exit 77 and the reason on stderr where there is
                        no capture (exit 1 with CI=true)
    stop ID             flushes and stops that capture
    check FILE MIN_SIP  no malformed packet and at least MIN_SIP SIP packets
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

from .result import CI, SKIP, check, fail, skip

NO_CAPTURE = "no loopback capture here"
_missing = []  # why captures of this process could not start


def _size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def _probe(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        s.sendto(b"lo_capture probe", ("127.0.0.1", port))
    except OSError:
        pass
    finally:
        s.close()


class CaptureError(Exception):
    pass


class Capture:
    """dumpcap on lo writing file, for the BPF filter flt. ok is False where no capture could
    start outside CI (the reason is kept for skip_if_missing)."""

    def __init__(self, file, flt, start=True):
        self.file = file
        self.flt = flt
        self.pid = None
        self.port = None
        self.recorded = False  # started and proven to record
        if start:
            try:
                self._start()
            except CaptureError as e:
                no_capture(str(e))

    @property
    def ok(self):
        return self.recorded

    def _start(self):
        if shutil.which("dumpcap") is None:
            raise CaptureError("dumpcap not installed")
        from .ports import free_udp_port
        self.port = free_udp_port()
        if os.path.exists(self.file):
            os.remove(self.file)
        log = self.file + ".log"
        try:
            with open(log, "wb") as out:
                p = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", f"({self.flt}) or (udp port {self.port})",
                                      "-w", self.file], stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                     start_new_session=True)
        except OSError as e:
            raise CaptureError(f"dumpcap cannot start: {e}")
        try:
            # The file header comes first (dumpcap may take seconds on a busy machine); then a
            # probe that makes the file grow proves that packets are recorded.
            end = time.monotonic() + 30
            while _size(self.file) == 0 and time.monotonic() < end:
                if p.poll() is not None:
                    raise CaptureError("dumpcap ended: " + open(log, errors="replace").read(300).strip())
                time.sleep(0.1)
            header = _size(self.file)
            end = time.monotonic() + 10
            while header and time.monotonic() < end:
                _probe(self.port)
                time.sleep(0.1)
                if _size(self.file) > header:
                    self.pid = p.pid
                    self.recorded = True
                    return
            _stop_pid(p.pid)
            raise CaptureError("the capture stays silent: nothing recorded")
        finally:
            if os.path.exists(log):
                os.remove(log)

    def stop(self):
        """Flushes (a last probe reaches the file) and ends the capture; the file is complete."""
        if self.pid is None:
            return
        size, end = _size(self.file), time.monotonic() + 5
        while time.monotonic() < end:
            _probe(self.port)
            time.sleep(0.1)
            if _size(self.file) > size:
                break
        _stop_pid(self.pid)
        self.pid = None

    def count(self, display_filter, decode=()):
        """Packets of the file that match a tshark display filter."""
        args = [a for d in decode for a in ("-d", d)]
        r = subprocess.run(["tshark", "-r", self.file, *args, "-Y", display_filter], capture_output=True,
                           text=True, timeout=120)
        return r.stdout.count("\n")

    def check(self, min_sip, rtp_ports=()):
        """Stops the capture; no malformed SIP (nor RTP on rtp_ports) and at least min_sip SIP
        packets. Without a capture (outside CI) nothing is checked: the test skips at its end."""
        if not self.recorded:
            return
        self.stop()
        decode = [f"udp.port=={p},rtp" for p in rtp_ports]
        n_sip = self.count("sip", decode)
        n_rtp = self.count("rtp", decode) if rtp_ports else 0
        bad = self.count("_ws.malformed || _ws.expert.severity == error", decode)
        print(f"capture: {n_sip} SIP, {n_rtp} RTP, {bad} malformed")
        check(bad == 0 and n_sip >= min_sip, "no malformed SIP or RTP on the wire")


def _stop_pid(pid):
    try:
        os.kill(pid, signal.SIGINT)
    except OSError:
        return
    end = time.monotonic() + 10
    while time.monotonic() < end:
        try:
            # Reap it where it is our child; otherwise ask whether it still runs.
            if os.waitpid(pid, os.WNOHANG)[0] == pid:
                return
        except ChildProcessError:
            try:
                os.kill(pid, 0)
            except OSError:
                return
        time.sleep(0.1)
    try:
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
    except OSError:
        pass


def no_capture(reason):
    """A capture that cannot start: a failure in CI; elsewhere noted for skip_if_missing."""
    if CI:
        fail(f"the loopback capture starts (required with CI=true): {reason}")
    print(f"{NO_CAPTURE}: {reason}: wire checks left out", flush=True)
    _missing.append(reason)


def skip_if_missing():
    """At the end of a test whose other checks passed: a skip where a capture could not start."""
    if _missing:
        skip(f"{NO_CAPTURE}: {_missing[0]}")


def _state(pid):
    return os.path.join(os.environ.get("TMPDIR", "/tmp"), f"lo_capture.{pid}")


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "start" and len(argv) == 4:
        c = Capture(argv[2], argv[3], start=False)
        try:
            c._start()
        except CaptureError as e:
            print(f"{NO_CAPTURE}: {e}", file=sys.stderr)
            return 1 if CI else SKIP
        with open(_state(c.pid), "w") as f:
            f.write(f"{c.port} {c.file}\n")
        print(c.pid)
        return 0
    if cmd == "stop" and len(argv) == 3:
        pid = int(argv[2])
        c = Capture("", "", start=False)
        try:
            with open(_state(pid)) as f:
                port, c.file = f.read().split(None, 1)
            c.port, c.file = int(port), c.file.strip()
            os.remove(_state(pid))
        except OSError:
            c.port = None
        c.pid = pid
        if c.port is None:
            _stop_pid(pid)
        else:
            c.stop()
        return 0
    if cmd == "check" and len(argv) == 4:
        c = Capture(argv[2], "", start=False)
        c.recorded = True
        c.check(int(argv[3]))
        return 0
    print("usage: python3 -m harness.capture_cli start FILE FILTER | stop ID | check FILE MIN_SIP", file=sys.stderr)
    return 2
