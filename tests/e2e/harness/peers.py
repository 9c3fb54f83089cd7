"""The real peers the e2e tests drive: sipp placing calls, baresip user agents."""
import contextlib
import os
import subprocess

from .ports import free_udp_port

SCENARIOS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "lines", "scenarios")
SCENARIO = os.path.join(SCENARIOS, "uac_wait_bye.xml")


def start_sipp(prog, work, calls, rate, tag="sipp", scenario=SCENARIO, extra=()):
    """sipp places calls that wait for the line's BYE (or follow another scenario of SCENARIOS,
    with extra sipp arguments); returns the process."""
    log = open(os.path.join(work, f"{tag}.out"), "w")
    cmd = ["sipp", "-sf", scenario, "-i", "127.0.0.2", "-p", str(free_udp_port("127.0.0.2")),
           "-r", str(rate), "-m", str(calls), "-l", str(calls), "-timeout", "90s", "-timeout_error",
           "-trace_stat", "-stf", os.path.join(work, f"{tag}.csv"), *extra, f"127.0.0.1:{prog.sip_port}"]
    return subprocess.Popen(cmd, cwd=work, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def sipp_counts(work, tag="sipp"):
    with open(os.path.join(work, f"{tag}.csv")) as f:
        rows = [ln.strip().split(";") for ln in f if ln.strip()]
    head, last = rows[0], rows[-1]
    return int(last[head.index("SuccessfulCall(C)")]), int(last[head.index("FailedCall(C)")])


BARESIP_MODULES = "/usr/lib/baresip/modules"


def need_baresip_files():
    """baresip's file modules (a WAV file as microphone and speaker), or a skip."""
    from .result import need, skip
    need("baresip", "sox")
    if not os.path.exists(os.path.join(BARESIP_MODULES, "aufile.so")):
        skip("baresip aufile module missing")


def baresip_home(home, ip, port, accounts, source=None):
    """A baresip user agent's folder: home/cfg for sip_listen ip:port with G.711 and the accounts
    (lines of its accounts file). With source (a WAV file) its microphone is that file and what
    it hears goes to home/snd (baresip_heard). Gives the configuration folder."""
    cfg = os.path.join(home, "cfg")
    os.makedirs(cfg)
    text = f"sip_listen {ip}:{port}\nnet_interface {ip}\nmodule_path {BARESIP_MODULES}\nmodule g711.so\n"
    if source:
        os.makedirs(os.path.join(home, "snd"))
        text += (f"module aufile.so\nmodule sndfile.so\nsnd_path {home}/snd\n")
    text += "module_app account.so\nmodule_app menu.so\n"
    if source:
        text += (f"audio_player aufile,{home}/heard.wav\naudio_source aufile,{source}\n"
                 f"audio_alert aufile,{home}/alert.wav\n")
    with open(os.path.join(cfg, "config"), "w") as f:
        f.write(text)
    with open(os.path.join(cfg, "accounts"), "w") as f:
        f.write("".join(a + "\n" for a in accounts))
    return cfg


@contextlib.contextmanager
def baresip_dialing(cfg, cwd, uri, log=None):
    """baresip (configuration folder cfg) dialing uri while the block runs, then made to hang up
    and quit: its -t is only a bound, so that a slow start on a busy machine does not end its
    calls early. What it heard is complete after the block. log: a file for its output."""
    out = open(log, "w") if log else subprocess.DEVNULL
    p = subprocess.Popen(["baresip", "-f", cfg, "-e", f"/dial {uri}", "-t", "40"], stdin=subprocess.DEVNULL,
                         stdout=out, stderr=subprocess.STDOUT, cwd=cwd)
    try:
        yield p
    finally:
        p.terminate()
        try:
            p.wait(20)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
        if log:
            out.close()


def baresip_heard(home):
    """What a baresip_home agent heard (its first decoded sound file), as 8 kHz samples; None
    when it wrote none."""
    import glob
    from .measure import sox_8k, wav_array
    dumps = sorted(glob.glob(os.path.join(home, "snd", "*dec*.wav")))
    if not dumps:
        return None
    heard8 = os.path.join(home, "heard8.wav")
    sox_8k(dumps[0], heard8)
    return wav_array(heard8)
