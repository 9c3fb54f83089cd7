#!/usr/bin/env python3
"""Offers, holds and digits as callers send them, against a flow on the program's SIP lines.

Call 1: a stranger's INFO with the call's Call-ID, another From tag and no To tag gets 481 and
gives no key; an RFC 2833 digit whose packets carry timestamp 0 (and sequence number 0) is the
flow's first key; truncated event packets (1 and 3 bytes) give none. A re-INVITE with sendonly
is answered recvonly and the program sends no RTP while held; sendrecv brings the audio back.
Call 2 starts on hold (c=IN IP4 0.0.0.0): answered 200, no RTP until a re-INVITE names a real
address, then RTP. Calls 3 and 4 offer a multicast and the broadcast address: 488. Call 5 is an
INVITE whose body is multipart/mixed with an SDP part (RFC 4475 §3.1.1.11): answered 200.
Call 6 starts on hold too, from a caller the flow plays two prompts to: the 5 s prompt takes
5 s and the program sends no RTP meanwhile (checked on the wire); during the 4 s prompt a
re-INVITE names an address other than the first offer's, and the prompt's audio reaches it
there and plays on to its end.

Usage: hold_offers.py BIN_DIR"""
import os
import subprocess
import sys
import tempfile
import time
import wave
from harness import Capture, rfc2833, rtp_packet, finish, Program, RtpPeer, SipPeer, check, rand_token, tone, decode, samples


bin_dir = sys.argv[1]
work = tempfile.mkdtemp(prefix="hblines_hold_")

# The prompts of call 6: tones of 5 s and 4 s (8000 Hz, 16-bit).
voc = os.path.join(work, "voc")
os.makedirs(voc)
for name, seconds in (("five", 5), ("four", 4)):
    with wave.open(os.path.join(voc, name + ".wav"), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(8000)
        w.writeframes(tone([440], seconds))

FLOW = r"""
SetTimeoutVoc("")
SetSndDir("voc", "", "")
SetSndExt(".wav")
keys = ""
WaitRing(1)
Print("answered;")
caller = ""
GetCallerId(caller)
at = 0
Strstr(caller, "prompter", at)
if (at > 0)
{
    r = Play("five")
    Print("p1=")
    Print(r)
    Print(";")
    r = Play("four")
    Print("p2=")
    Print(r)
    Print(";")
}
n = GetKeys(keys, 1, 10)
Print("k1=")
Print(keys)
Print(";")
keys = ""
n = GetKeys(keys, 1, 4)
Print("k2=")
Print(keys)
Print(";")
k = 0
while (k < 300)
{
    Sleep(0.1)
    k++
}
Close()
Print("closed|")
"""

LINES = range(8)


def new_call(sip, body, ctype="application/sdp"):
    """An INVITE with body as a new call; its final answer (ACKed) or None."""
    return sip.invite(None, timeout=15, body=body, ctype=ctype, ack_all=True)


def reinvite(sip, body):
    sip.request("INVITE", body)
    final = sip.wait(lambda m: m.cseq_method() == "INVITE" and m.code >= 200, 5)
    if final is not None:
        sip.sdp_answer = final.body
        sip.request("ACK")
    return final


def rtp_count(rtp, seconds):
    rtp.take()
    time.sleep(seconds)
    return len(rtp.take())


def wire_rtp(filt):
    """(time, source port, destination, payload type) of the RTP packets of the capture that match
    the display filter."""
    cap.stop()
    out = subprocess.run(["tshark", "-r", cap.file, "-d", f"udp.port=={prog.rtp_base}-{prog.rtp_base + 16},rtp",
                          "-Y", f"rtp && ({filt})", "-T", "fields", "-e", "frame.time_epoch", "-e", "udp.srcport",
                          "-e", "ip.dst", "-e", "udp.dstport", "-e", "rtp.p_type"],
                         capture_output=True, text=True, timeout=60).stdout
    return [ln.split("\t") for ln in out.splitlines() if ln.strip()]


def line_with(text, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for i in LINES:
            if text in prog.stdout_of(i):
                return i
        time.sleep(0.05)
    return None


prog = Program(bin_dir, work, FLOW, lines="0-7")
target = ("127.0.0.1", prog.sip_port)
peers = []
# What the lines send from their media ports.
cap = Capture(os.path.join(work, "cap.pcap"), f"udp and src host 127.0.0.1 and src portrange "
                                              f"{prog.rtp_base}-{prog.rtp_base + 16}")
try:
    # ---- call 1: stranger INFO, timestamp-0 digit, truncated events, sendonly hold ----
    rtp = RtpPeer()
    sip = SipPeer("127.0.0.2", target, "caller")
    peers.append((sip, rtp))
    final = sip.invite(rtp.port)
    check(final is not None and final.code == 200, "call 1 answered 200")
    media_port = sip.answer_media()[1]
    check(rtp_count(rtp, 1.0) > 20, "the program sends RTP in the call")
    stranger = SipPeer("127.0.0.3", target, "stranger")
    peers.append((stranger, None))
    stranger.call_id, stranger.from_tag = sip.call_id, "notthecallers"
    stranger.request("INFO", "Signal=7\r\nDuration=160\r\n", "application/dtmf-relay")
    ans = stranger.wait(lambda m: m.cseq_method() == "INFO", 5)
    check(ans is not None and ans.code == 481, f"the stranger's INFO gets 481 ({ans and ans.code})")
    time.sleep(0.3)
    rfc2833(rtp.sock, media_port, "5", seq=0, ts=0, ssrc=0x2833)
    line = line_with("k1=", 12)
    check(line is not None and "k1=5;" in prog.stdout_of(line),
          "the digit with timestamp 0 is the first key (and the stranger's INFO none)")
    for i, size in enumerate((1, 3, 1, 3)):
        rtp.sock.sendto(rtp_packet(101, 20 + i, 32000, 0x2833, bytes([7, 10, 0, 160])[:size]),
                        ("127.0.0.1", media_port))
    check(prog.wait_output(line, "k2=", 8) and "k2=;" in prog.stdout_of(line),
          "truncated event packets give no key")
    held = sip.sdp(rtp.port) + "a=sendonly\r\n"
    ans = reinvite(sip, held)
    check(ans is not None and ans.code == 200 and "a=recvonly" in ans.body, "sendonly hold answered recvonly")
    time.sleep(0.3)
    n_held = rtp_count(rtp, 2.0)
    print(f"RTP while held (sendonly): {n_held}")
    check(n_held == 0, "no RTP from the program while the caller holds with sendonly")
    ans = reinvite(sip, sip.sdp(rtp.port))
    check(ans is not None and ans.code == 200, "resume answered 200")
    check(rtp_count(rtp, 1.5) > 20, "RTP again after the resume")
    bye = sip.bye()
    check(bye is not None and bye.code == 200, "call 1 hung up")

    # ---- call 2: starts on hold with c=0.0.0.0 ----
    rtp2 = RtpPeer()
    sip2 = SipPeer("127.0.0.2", target, "holder")
    peers.append((sip2, rtp2))
    null_offer = sip2.sdp(rtp2.port).replace("c=IN IP4 127.0.0.2", "c=IN IP4 0.0.0.0")
    final = new_call(sip2, null_offer)
    check(final is not None and final.code == 200, f"an offer with c=0.0.0.0 is answered 200 ({final and final.code})")
    n_null = rtp_count(rtp2, 2.0)
    print(f"RTP while held (0.0.0.0): {n_null}")
    check(n_null == 0, "no RTP while the caller's address is 0.0.0.0")
    ans = reinvite(sip2, sip2.sdp(rtp2.port))
    check(ans is not None and ans.code == 200, "the real address is answered 200")
    check(rtp_count(rtp2, 2.0) > 20, "RTP once the caller names a real address")
    bye = sip2.bye()
    check(bye is not None and bye.code == 200, "call 2 hung up")

    # ---- calls 3 and 4: multicast and broadcast ----
    for addr in ("224.2.1.1", "255.255.255.255"):
        s = SipPeer("127.0.0.3", target, "group")
        peers.append((s, None))
        offer = s.sdp(40000).replace("c=IN IP4 127.0.0.3", f"c=IN IP4 {addr}")
        final = new_call(s, offer)
        check(final is not None and final.code == 488, f"an offer to {addr} is refused 488 ({final and final.code})")

    # ---- call 5: multipart body (RFC 4475 mpart01) ----
    rtp5 = RtpPeer()
    sip5 = SipPeer("127.0.0.2", target, "mpart")
    peers.append((sip5, rtp5))
    boundary = "7a9cbec02ceef655"
    body = (f"--{boundary}\r\nContent-Type: application/sdp\r\nContent-Transfer-Encoding: binary\r\n\r\n"
            + sip5.sdp(rtp5.port)
            + f"\r\n--{boundary}\r\nContent-Type: application/octet-stream\r\n"
              "Content-Transfer-Encoding: binary\r\n\r\n"
            + "\x01\x02\x03\x04\x05\x06\x07\x7f"
            + f"\r\n--{boundary}--\r\n")
    final = new_call(sip5, body, f"multipart/mixed;boundary={boundary}")
    check(final is not None and final.code == 200, f"the multipart INVITE is answered 200 ({final and final.code})")
    check(rtp_count(rtp5, 1.0) > 20, "the multipart call has audio")
    bye = sip5.bye()
    check(bye is not None and bye.code == 200, "call 5 hung up")

    # ---- call 6: on hold from its start, prompts at their pace, audio at the first address ----
    rtp6, rtp6b = RtpPeer(), RtpPeer()
    sip6 = SipPeer("127.0.0.2", target, "prompter")
    peers += [(sip6, rtp6), (None, rtp6b)]
    t_invite = time.time()
    final = new_call(sip6, sip6.sdp(rtp6.port).replace("c=IN IP4 127.0.0.2", "c=IN IP4 0.0.0.0"))
    t_answer = time.time()
    check(final is not None and final.code == 200, f"call 6 on hold answered 200 ({final and final.code})")
    media6 = sip6.answer_media()[1]
    line6 = line_with("p1=", 15)
    t_p1 = time.time()
    played = line6 is not None and "p1=1;" in prog.stdout_of(line6)
    check(played, "the 5 s prompt played to its end while held" +
          ("" if played or line6 is None else f" ({prog.stdout_of(line6)[-80:]})"))
    held_s = t_p1 - t_answer
    # The flow goes on 0.72 s after the answer (the answer settles), then plays.
    print(f"the 5 s prompt ended {held_s:.2f} s after the answer")
    check(5.5 <= held_s <= 7.0, f"the 5 s prompt takes 5 s on hold ({held_s:.2f} s after the answer)")
    time.sleep(1.0)
    t_address = time.time()
    ans = reinvite(sip6, sip6.sdp(rtp6b.port))
    check(ans is not None and ans.code == 200, "the address of call 6 answered 200")
    time.sleep(1.5)
    got = rtp6b.take()
    voiced = [p for p in got if p[1] == 8 and max(abs(v) for v in samples(decode(p[4], 8))) > 1000]
    print(f"at the new address: {len(got)} packets, {len(voiced)} of the prompt's tone; at the first: {len(rtp6.take())}")
    check(len(got) > 50 and len(voiced) > 50, "the prompt's audio reaches the address of the re-INVITE")
    check(prog.wait_output(line6, "p2=1;", 5), "the 4 s prompt played on to its end")
    bye = sip6.bye()
    check(bye is not None and bye.code == 200, "call 6 hung up")
    if cap.ok:
        rows = wire_rtp(f"udp.srcport == {media6}")
        before = [r for r in rows if t_invite <= float(r[0]) < t_address]
        after = [r for r in rows if float(r[0]) >= t_address and r[3] == str(rtp6b.port)]
        print(f"wire: call 6 sent {len(before)} RTP packets before its address, {len(after)} after")
        check(not before and len(after) > 50, "on the wire: no RTP while held, RTP to the new address after")
finally:
    cap.stop()
    rc = prog.stop()
    for s, r in peers:
        if s:
            s.close()
        if r:
            r.close()

finish(rc, work)
