"""The caller of the reference's examples that run on SIP lines (docs/flow-language.md, "Examples
in a call"): sipp with scenarios/uac_doc_caller.xml, which streams caller.wav (a tone this module
makes) and keys 1, 2 and # as SIP INFO; see the scenario for its times. Used by
doc_call_examples.py and doc_services.py, which also find docexamples.py through DOCS."""
import os
import re
import subprocess

from harness import free_udp_port

HERE = os.path.dirname(os.path.abspath(__file__))
DOCS = os.path.join(HERE, "..", "..", "docs")
PAGE = os.path.join(HERE, "..", "..", "..", "docs", "flow-language.md")
SCENARIO = os.path.join(HERE, "scenarios", "uac_doc_caller.xml")


class Caller:
    """sipp's folder (folder/caller, apart from the program's) with the caller's voice."""

    def __init__(self, folder, tag="caller"):
        self.folder = os.path.join(folder, tag)
        os.makedirs(self.folder)
        subprocess.run(["sox", "-q", "-n", "-r", "8000", "-c", "1", "-e", "a-law", "-b", "8",
                        os.path.join(self.folder, "caller.wav"), "synth", "2", "sine", "440", "vol", "0.4"],
                       check=True)

    def call(self, prog, calls, rate, at_once, timeout):
        """Places calls to the program, rate calls/s and at most at_once of them at a time, and
        waits for sipp's end (timeout seconds at most). Its counts of successful and failed calls
        and the reasons it gave for failures ("" when none)."""
        stat = os.path.join(self.folder, "sipp.csv")
        errs = os.path.join(self.folder, "errors.log")
        cmd = ["sipp", "-sf", SCENARIO, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
               "-r", str(rate), "-m", str(calls), "-l", str(at_once), "-timeout", f"{timeout}s", "-timeout_error",
               "-trace_stat", "-stf", stat, "-fd", "1", "-trace_err", "-error_file", errs, "-nostdin",
               f"127.0.0.1:{prog.sip_port}"]
        with open(os.path.join(self.folder, "sipp.out"), "w") as out:
            subprocess.run(cmd, cwd=self.folder, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           timeout=timeout + 30)
        ok = failed = 0
        if os.path.exists(stat):
            with open(stat) as f:
                rows = [ln.strip().split(";") for ln in f if ln.strip()]
            head, last = rows[0], rows[-1]
            ok = int(last[head.index("SuccessfulCall(C)")])
            failed = int(last[head.index("FailedCall(C)")])
        reasons = ""
        if os.path.exists(errs):
            with open(errs, errors="replace") as f:
                text = f.read()
            # The answers that sipp did not expect, by code (a 503: no line took the call).
            codes = re.findall(r"received '?SIP/2\.0 (\d{3})", text)
            reasons = ", ".join(f"{c} x{codes.count(c)}" for c in sorted(set(codes))) or text.strip()[-600:]
        return ok, failed, reasons
