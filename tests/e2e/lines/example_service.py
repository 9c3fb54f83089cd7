"""The example answering service (examples/) started from a temporary folder: its script and
configuration copied, the line list replaced by the lines asked for, SIP and RTP on free
loopback ports, a title of its own, no virtual lines, and its prompts made by
tools/make-prompts.sh (or copied from a folder made before)."""
import os
import random
import re
import shutil
import subprocess
import time
import harness
from harness import decode, rfc2833, wav_samples, need_numpy
np = need_numpy()



here = os.path.dirname(os.path.abspath(__file__))
top = os.path.abspath(os.path.join(here, "..", "..", ".."))
examples = os.path.join(top, "examples")


def make_prompts(folder):
    subprocess.run(["bash", os.path.join(top, "tools", "make-prompts.sh"), folder], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def example_cfg(lines, title, extra=()):
    """examples/HbTelRun.cfg with the line list, title, load delay and virtual lines replaced."""
    out = []
    with open(os.path.join(examples, "HbTelRun.cfg"), encoding="latin-1") as f:
        for ln in f.read().splitlines():
            key = ln.split("=", 1)[0].strip()
            if re.fullmatch(r"\d+(-\d+)?", key) or key in ("FORM_TITLE", "VIR_LINES_NUM", "LOAD_DELAY"):
                continue
            out.append(ln)
    out += [f"FORM_TITLE={title}", "VIR_LINES_NUM=0", "LOAD_DELAY=5", *extra, f"{lines}=answer.hbs"]
    return "\n".join(out) + "\n"


def example_sip(sip_port, rtp_base):
    out = []
    with open(os.path.join(examples, "SipCfg.ini"), encoding="latin-1") as f:
        for ln in f.read().splitlines():
            key = ln.split("=", 1)[0].strip()
            if key in ("sipIpPort", "sipTcpPort", "rtpBasePort"):
                ln = f"{key}={rtp_base if key == 'rtpBasePort' else sip_port}"
            out.append(ln)
    return "\n".join(out) + "\n"


class ExampleProgram(harness.Program):
    """HbTelSipRun running examples/answer.hbs on `lines` ("0-3"); extra rows go into the run
    configuration; prompts copies a prompt folder made earlier instead of making one."""

    def __init__(self, bin_dir, work, lines="0-3", extra=(), prompts=None):
        self.work = work
        for f in ("HbTelSipRun", "libHbrSipApi.so", "libHbrMediaApi.so", "libHbrMsrpApi.so"):
            shutil.copy(os.path.join(bin_dir, f), work)
        shutil.copy(os.path.join(examples, "answer.hbs"), work)
        self.sip_port = harness.free_udp_port("127.0.0.1")
        # Below 24000 even with 1024 lines: the mixed load's callers take their media ports from
        # 24000 (mixed_calls.Mix).
        self.rtp_base = 20000 + random.randrange(0, 950) * 2
        with open(os.path.join(work, "HbTelRun.cfg"), "w") as f:
            f.write(example_cfg(lines, f"HbExample{os.getpid()}", extra))
        with open(os.path.join(work, "SipCfg.ini"), "w") as f:
            f.write(example_sip(self.sip_port, self.rtp_base))
        self.prompts = os.path.join(work, "prompts")
        if prompts:
            shutil.copytree(prompts, self.prompts)
        else:
            make_prompts(self.prompts)
        self.messages = os.path.join(work, "messages")
        os.makedirs(self.messages, exist_ok=True)
        self.out = open(os.path.join(work, "out.txt"), "w")
        self.p = subprocess.Popen(["./HbTelSipRun"], cwd=work, stdout=self.out, stderr=subprocess.STDOUT)

    def prompt(self, name):
        """A prompt's samples as floats."""
        return np.array(wav_samples(os.path.join(self.prompts, name + ".wav"))[1], dtype=float)


def received_audio(packets):
    """The PCMA audio of RTP packets (as the RTP peer keeps them) in sequence order, as floats."""
    packets = sorted(packets, key=lambda p: p[2])
    pcm = b"".join(decode(p[4], 8) for p in packets if p[1] == 8)
    return np.frombuffer(pcm, dtype="<i2").astype(float)

