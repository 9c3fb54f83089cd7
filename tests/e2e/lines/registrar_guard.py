#!/usr/bin/env python3
"""The registrar under attack, with a flow's password function (1001 and 1002 have "secret").

1. A phone on 127.0.0.3 registers 1001 and refreshes every 1.5 s, the way phones do (its last
   credentials first, then the answer to the challenge); sipsak on 127.0.0.6 registers 1002
   every few seconds. Meanwhile 127.0.0.5 floods wrong-password rounds (challenge, wrong answer)
   for 1001 and 1002 from four ports, then keeps a trickle going. Every phone and sipsak
   registration gets 200, the phone's in one challenge round.
1b. 10 wrong rounds for 1002 from each of 127.0.0.21 to .23 block those addresses only: 1002
   registers with its password from 127.0.0.24 at once.
2. svwar (127.0.0.7) cannot tell the known users from unknown ones; svcrack (127.0.0.8) does not
   find 1002's password placed 30th in its list.
3. REGISTERs with the phone's Call-ID from the phone's own address and port but without valid
   credentials (refresh, removal, a replay of its last credentials) get 401: no removal notice.
4. A sipp call to line 0 still completes.

Full mode: 4 x 17,000 flood rounds, then a 10 s trickle at 220/s. CI=true: 4 x 2,500 rounds and a
2 s trickle. The program comes from BIN_DIR, or from HB_BIN_DIR when set (a sanitizer build).

Usage: registrar_guard.py BIN_DIR"""
import hashlib
import os
import random
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import harness
from harness import finish, Program, check, free_udp_port, rand_token, need


need("sipsak", "svwar", "svcrack", "sipp")
bin_dir = os.environ.get("HB_BIN_DIR") or sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
ci = os.environ.get("CI") == "true"
flood_rounds, trickle_s = (2500, 2) if ci else (17000, 10)
work = tempfile.mkdtemp(prefix="hblines_regguard_")

registrar = """function Pwd(user, realm, secret)
{
    realm = "hbtel"
    secret = ""
    if (user == "1001" || user == "1002")
    {
        secret = "secret"
        return(1)
    }
    return(0)
}
function Note(who, ip, port, expires)
{
    Print("notice=" + who + "@" + ip + ":" + port + "/" + expires + ";")
    return(0)
}
SetOnSipGetAccPwd(Pwd)
SetOnSipRegisterNotify(Note)
Print("ready;")
while (1)
{
    Sleep(0.2)
}
"""
answer = """Print("w")
WaitRing(1)
Sleep(1)
Hangup()
Print("d")
"""


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest(user, password, realm, nonce, uri):
    return md5(f"{md5(f'{user}:{realm}:{password}')}:{nonce}:{md5('REGISTER:' + uri)}")


def param(header, name):
    m = re.search(name + r'="?([^",]*)"?', header)
    return m.group(1) if m else ""


class Registrant:
    """A REGISTER sender on one socket; remembers its last credentials as phones do."""

    def __init__(self, ip, sip_port, user, password, port=0):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((ip, port))
        self.ip, self.port = self.sock.getsockname()
        self.target = ("127.0.0.1", sip_port)
        self.user, self.password = user, password
        self.uri = f"sip:127.0.0.1:{sip_port}"
        self.call_id = rand_token() + "@" + ip
        self.cseq = 0
        self.auth = ""

    def request(self, expires, auth="", call_id=None):
        self.cseq += 1
        return (f"REGISTER {self.uri} SIP/2.0\r\n"
                f"Via: SIP/2.0/UDP {self.ip}:{self.port};branch=z9hG4bK-{rand_token()};rport\r\n"
                f"From: <sip:{self.user}@127.0.0.1>;tag={rand_token()}\r\nTo: <sip:{self.user}@127.0.0.1>\r\n"
                f"Call-ID: {call_id or self.call_id}\r\nCSeq: {self.cseq} REGISTER\r\n"
                f"Contact: <sip:{self.user}@{self.ip}:{self.port}>\r\nExpires: {expires}\r\nMax-Forwards: 70\r\n"
                f"{auth}Content-Length: 0\r\n\r\n")

    def credentials(self, challenge):
        realm, nonce = param(challenge, "realm"), param(challenge, "nonce")
        resp = digest(self.user, self.password, realm, nonce, self.uri)
        return (f'Authorization: Digest username="{self.user}", realm="{realm}", nonce="{nonce}", '
                f'uri="{self.uri}", response="{resp}", algorithm=MD5\r\n')

    def exchange(self, text, timeout=2.0):
        """Sends text until a final answer comes (a lost datagram is sent again, as SIP does);
        the answer's code and its WWW-Authenticate value."""
        cseq = re.search(r"CSeq: (\d+)", text).group(1)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            self.sock.sendto(text.encode(), self.target)
            self.sock.settimeout(0.5)
            try:
                while True:
                    data = self.sock.recv(65535).decode("utf-8", "replace")
                    m = harness.SipMsg(data)
                    if not m.is_request and m.get("cseq").split()[0] == cseq and m.code >= 200:
                        return m.code, m.get("www-authenticate")
            except socket.timeout:
                continue
        return 0, ""

    def register(self, expires=600):
        """One registration as a phone makes it; (final code, number of challenges)."""
        code, chal = self.exchange(self.request(expires, self.auth))
        rounds = 0
        while code == 401 and rounds < 3:
            rounds += 1
            self.auth = self.credentials(chal)
            code, chal = self.exchange(self.request(expires, self.auth))
        return code, rounds


class Flood:
    """Wrong-password rounds from one port: a window of challenges asked at once, each answered
    at once with a wrong response."""

    def __init__(self, sip_port, rounds, window=64):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.5", 0))
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
        self.port = self.sock.getsockname()[1]
        self.target = ("127.0.0.1", sip_port)
        self.uri = f"sip:127.0.0.1:{sip_port}"
        self.rounds, self.window = rounds, window
        self.started = self.done = self.refused = self.lost = 0
        self.codes = {}

    def send(self, n, cseq, auth=""):
        user = ("1001", "1002")[n % 2]
        text = (f"REGISTER {self.uri} SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.5:{self.port};branch=z9hG4bK-f{n}x{cseq}\r\n"
                f"From: <sip:{user}@127.0.0.1>;tag=f{n}\r\nTo: <sip:{user}@127.0.0.1>\r\nCall-ID: fl{n}-{self.port}\r\n"
                f"CSeq: {cseq} REGISTER\r\nContact: <sip:{user}@127.0.0.5:{self.port}>\r\nExpires: 600\r\n{auth}"
                f"Content-Length: 0\r\n\r\n")
        self.sock.sendto(text.encode(), self.target)

    def start_round(self):
        self.send(self.started, 1)
        self.started += 1

    def run(self, until=None, rate=None):
        """Rounds until self.rounds are over (a window of them at once), or, with until, rounds
        started at rate a second until the monotonic time until."""
        self.sock.settimeout(0.3 if rate is None else 0.002)
        t0 = time.monotonic()
        while rate is None and self.started < min(self.window, self.rounds):
            self.start_round()
        while self.done + self.lost < self.rounds if until is None else time.monotonic() < until:
            if rate is not None and self.started < (time.monotonic() - t0) * rate:
                self.start_round()
            try:
                data = self.sock.recv(65535).decode("utf-8", "replace")
            except socket.timeout:
                if rate is None:   # nothing for 0.3 s: the rounds under way are lost
                    self.lost += self.started - self.done - self.lost
                    while self.started - self.done - self.lost < self.window and self.started < self.rounds:
                        self.start_round()
                continue
            m = harness.SipMsg(data)
            n = int(re.search(r"fl(\d+)-", m.get("call-id")).group(1))
            self.codes[m.code] = self.codes.get(m.code, 0) + 1
            if m.code == 401 and m.get("cseq").startswith("1 "):
                chal = m.get("www-authenticate")
                user = re.search(r"sip:([^@]+)@", m.get("to")).group(1)
                self.send(n, 2, f'Authorization: Digest username="{user}", realm="{param(chal, "realm")}", '
                                f'nonce="{param(chal, "nonce")}", uri="{self.uri}", '
                                f'response="{"%032x" % random.getrandbits(128)}", algorithm=MD5\r\n')
            else:
                self.done += 1
                if m.code == 403:
                    self.refused += 1
                if rate is None and self.started < self.rounds:
                    self.start_round()


def sipsak_register(port, password="secret"):
    lport = free_udp_port("127.0.0.6")
    r = subprocess.run(["sipsak", "-U", "-C", f"sip:1002@127.0.0.6:{lport}", "-x", "600",
                        "-s", f"sip:1002@127.0.0.1:{port}", "-a", password, "--auth-username=1002",
                        "--local-ip", "127.0.0.6", "-l", str(lport), "-i"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=20)
    return r.returncode, r.stdout.decode("utf-8", "replace")


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


prog = Program(bin_dir, work, flows={"answer.hbs": answer, "registrar.hbs": registrar},
               lists=["0=answer.hbs", "1=registrar.hbs"])
port = prog.sip_port
try:
    check(prog.wait_output(1, "ready;", 30), "the registrar flow registered its functions")
    phone = Registrant("127.0.0.3", port, "1001", "secret")
    code, rounds = phone.register()
    check(code == 200 and rounds == 1, f"the phone registered 1001 in one round ({code}, {rounds})")
    rc, out = sipsak_register(port)
    check(rc == 0, "sipsak registered 1002" + ("" if rc == 0 else "\n" + out[-600:]))
    rss0 = rss_kb(prog.p.pid)

    # 1. The flood, with the phone and sipsak registering beside it.
    floods = [Flood(port, flood_rounds) for _ in range(4)]
    threads = [threading.Thread(target=f.run, daemon=True) for f in floods]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    results, sipsak_codes = [], []
    last_sipsak = 0
    while any(t.is_alive() for t in threads) and time.monotonic() - t0 < (25 if ci else 120):
        time.sleep(1.5)
        results.append(phone.register())
        if time.monotonic() - last_sipsak > 4:
            last_sipsak = time.monotonic()
            sipsak_codes.append(sipsak_register(port)[0])
    flood_s = time.monotonic() - t0
    done, lost = sum(f.done for f in floods), sum(f.lost for f in floods)
    print(f"flood: {done} rounds in {flood_s:.1f} s ({lost} lost), answers {[f.codes for f in floods]}")
    check(not any(t.is_alive() for t in threads), "the flood ran to its end")
    check(done >= 0.9 * 4 * flood_rounds, f"most of {4 * flood_rounds} flood rounds answered")
    check(all(f.refused == f.done for f in floods), "every wrong answer was refused")
    # A trickle keeps going while the phone refreshes.
    trickle = Flood(port, 10 ** 9)
    tt = threading.Thread(target=trickle.run, kwargs={"until": time.monotonic() + trickle_s, "rate": 220},
                          daemon=True)
    tt.start()
    while tt.is_alive():
        time.sleep(1.0)
        results.append(phone.register())
    tt.join()
    print(f"trickle: {trickle.done} rounds; phone: {results}; sipsak: {sipsak_codes}")
    check(len(results) >= 3 and all(r == (200, 1) for r in results),
          "every refresh of the phone got 200 in one challenge round")
    check(sipsak_codes and all(c == 0 for c in sipsak_codes), "every sipsak registration got 200")
    rss1 = rss_kb(prog.p.pid)
    print(f"resident memory {rss0} kB before the flood, {rss1} kB after")

    # 1b. Guessing spread over addresses: 10 wrong rounds for 1002 from each of three addresses
    # block those addresses (even the right password gets the wrong password's 403 there), never
    # the user: 1002 registers from a fourth address at once.
    for n in (21, 22, 23):
        guesser = Registrant(f"127.0.0.{n}", port, "1002", "wrong")
        codes = []
        for _ in range(10):
            guesser.auth = ""
            codes.append(guesser.register()[0])
        check(codes == [403] * 10, f"every guess from 127.0.0.{n} got 403 ({codes})")
        guesser.password, guesser.auth = "secret", ""
        check(guesser.register()[0] == 403, f"127.0.0.{n} is blocked: the right password gets 403 there")
    fourth = Registrant("127.0.0.24", port, "1002", "secret")
    check(fourth.register() == (200, 1), "1002 registers from a fourth address with 200")
    print("guessing from three addresses blocked them; the user registered from a fourth")

    # 2. svwar and svcrack.
    r = subprocess.run(["svwar", "--force", "--maximumtime=2", "-e", "1000-1005,9990-9995", "-b", "127.0.0.7", "-x", "127.0.0.7",
                        "-p", str(port), "127.0.0.1"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, timeout=60)
    out = r.stdout.decode("utf-8", "replace")
    print(out[-1500:])
    found = dict(re.findall(r"\|\s*(\d+)\s*\|\s*(\w+)\s*\|", out))
    print(f"svwar found: {found}")
    check(not found or (len(found) == 12 and len(set(found.values())) == 1),
          "svwar could not tell known extensions from unknown ones")
    words = [f"guess{i}" for i in range(29)] + ["secret"] + [f"guess{i}" for i in range(29, 40)]
    dic = os.path.join(work, "words.txt")
    with open(dic, "w") as f:
        f.write("\n".join(words) + "\n")
    # svcrack stops at once when it finds the password; not finding it, it waits out its socket
    # timeout: 3 s are plenty for its 41 guesses.
    r = subprocess.run(["timeout", "-s", "INT", "3", "svcrack", "--maximumtime=2", "-u", "1002", "-d", dic,
                        "-b", "127.0.0.8", "-x", "127.0.0.8", "-p", str(port), "127.0.0.1"],
                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    out = r.stdout.decode("utf-8", "replace")
    print(out[-800:])
    check("secret" not in out, "svcrack did not find the password")

    # 3. Forged refreshes and removals from the phone's own address and port.
    forger = phone
    for expires, auth in ((0, ""), (600, ""), (0, phone.auth)):
        code, _ = forger.exchange(forger.request(expires, auth))
        check(code == 401, f"a REGISTER of expiry {expires} {'replaying' if auth else 'without'} credentials "
                           f"got 401 ({code})")
    time.sleep(0.5)
    check(f"notice=1001@127.0.0.3:{phone.port}/0" not in prog.stdout_of(1), "1001 was never removed")
    check(phone.register() == (200, 1), "the phone still refreshes")

    # 4. A call still completes.
    stat = os.path.join(work, "call.csv")
    check(prog.wait_output(0, "w", 10), "line 0 waits for a call")
    r = subprocess.run(["sipp", "-sf", os.path.join(here, "scenarios", "uac_wait_bye.xml"), "-i", "127.0.0.2",
                        "-p", str(free_udp_port("127.0.0.2")), "-m", "1", "-timeout", "30s", "-timeout_error",
                        "-trace_stat", "-stf", stat, f"127.0.0.1:{port}"], cwd=work, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=60)
    check(r.returncode == 0, f"sipp's call completed ({r.stderr.strip()[-200:]})")
    check(prog.wait_output(0, "d", 10), "line 0 ended its call")
except SystemExit:
    print(prog.stdout_of(1)[-2000:])
    print(prog.log_tail())
    prog.stop()
    raise
finish(prog.stop(), work)
