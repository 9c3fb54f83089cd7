/*
 * Sends and receives RTP and RTCP over two UDP sockets on adjacent ports. Create opens them,
 * SetDestination must follow before anything goes out, and Drain parses waiting datagrams, offers
 * them to the sink and counts those it accepts. These counts and the send totals feed the periodic
 * report, which also echoes the time of the peer's last sender report. sendLock_ guards sequence,
 * timestamp and destination between sending threads; the reception state has no lock and belongs
 * to the receive thread.
 */
#include "RtpSession.h"

#include "Clock.h"
#include "EngineLog.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

uint32_t RandomU32() {
    uint32_t v = 0;
    // A failed or short read falls back to a value mixed from the clock, so callers need no error
    // path.
    if (getrandom(&v, sizeof v, 0) != sizeof v) v = uint32_t(plat::NowUs() * 2654435761u);
    return v;
}

// A UDP socket bound to ip (host order; 0 = any local address) and port: the descriptor, or -1
// with errno set.
int OpenUdp(uint32_t ip, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(ip);
    a.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // close may overwrite errno, which Create reads to tell a foreign local address from other
        // failures.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

void Put16(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void Put32(unsigned char* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
uint32_t Get32(const unsigned char* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Wall-clock time as a 64-bit NTP timestamp.
uint64_t NtpNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // NTP counts seconds from 1900 and Unix time from 1970; the constant is the difference.
    const uint64_t sec = uint64_t(ts.tv_sec) + 2208988800ull;
    // Scales nanoseconds to 1/2^32 second: 500000000 ns becomes 2^31, one half.
    const uint64_t frac = (uint64_t(ts.tv_nsec) << 32) / 1000000000ull;
    return sec << 32 | frac;
}

}  // namespace

// Walks the fixed header, contributing sources and extension to find the payload, checking each
// length before reading past it. The payload pointer refers into d, so the view lasts only as long
// as that buffer. On false, out is left untouched.
bool ParseRtp(const unsigned char* d, int len, RtpPacketView* out) {
    if (len < 12 || (d[0] >> 6) != 2) return false;
    const int pt = d[1] & 0x7F;
    // RTCP types 200 to 204 lose their top bit to the mask above and show up as 72 to 76.
    if (pt >= 72 && pt <= 76) return false;  // RTCP sent to the RTP port
    // Each contributing source adds 4 bytes: with two of them the offset is 20.
    int off = 12 + 4 * (d[0] & 0x0F);
    if (off > len) return false;
    if (d[0] & 0x10) {
        if (off + 4 > len) return false;
        // The extension's length counts 32-bit words after its own 4-byte header, so a length of 1
        // skips 8 bytes.
        off += 4 + 4 * (int(d[off + 2]) << 8 | d[off + 3]);
        if (off > len) return false;
    }
    int end = len;
    if (d[0] & 0x20) {
        const int pad = d[len - 1];
        // The last byte counts the padding including itself, so 0 is malformed, and it may not
        // reach back into the header.
        if (pad == 0 || pad > end - off) return false;
        end -= pad;
    }
    out->payload = d + off;
    out->payloadLen = end - off;
    out->payloadType = pt;
    out->marker = (d[1] & 0x80) != 0;
    out->seq = uint16_t(d[2] << 8 | d[3]);
    out->timestamp = Get32(d + 4);
    out->ssrc = Get32(d + 8);
    return true;
}

RtpSession::RtpSession()
    : ssrc_(RandomU32()), seq_(uint16_t(RandomU32())), timestamp_(RandomU32()) {
    char host[64] = "localhost";
    // The last byte stays zero, so a host name cut short is still terminated.
    gethostname(host, sizeof host - 1);
    cname_ = std::string("hbr@") + host;
    // Keeps the name within its one-byte length field and the report within the callers' 512-byte
    // buffers.
    if (cname_.size() > 200) cname_.resize(200);
}

RtpSession::~RtpSession() { ByeAndClose(); }

int RtpSession::Create(uint32_t localIp, uint16_t localPort) {
    // An open session keeps its sockets and ports; call ByeAndClose first to move it.
    if (Created()) return 0;
    // Port 65535 leaves no next port for RTCP.
    if (localPort == 0xFFFF) return -1;
    rtpFd_ = OpenUdp(localIp, localPort);
    if (rtpFd_ < 0) return errno == EADDRNOTAVAIL ? -2 : -1;
    rtcpFd_ = OpenUdp(localIp, uint16_t(localPort + 1));
    if (rtcpFd_ < 0) {
        ::close(rtpFd_);
        // Without this, Created() would report a half-opened session as usable.
        rtpFd_ = -1;
        return -1;
    }
    {
        std::lock_guard<std::mutex> g(sendLock_);
        hasDest_ = false;   // a new session sends nowhere until told
        ssrc_ = RandomU32();
        seq_ = uint16_t(RandomU32());
        timestamp_ = RandomU32();
    }
    packetsSent_ = 0;
    octetsSent_ = 0;
    // Makes the first report due one full interval after opening, not at once.
    lastReportMs_ = plat::NowMs();
    return 0;
}

void RtpSession::SetDestination(uint32_t ip, uint16_t port) {
    std::lock_guard<std::mutex> g(sendLock_);
    dest_ = sockaddr_in{};
    dest_.sin_family = AF_INET;
    dest_.sin_addr.s_addr = htonl(ip);
    dest_.sin_port = htons(port);
    hasDest_ = true;
}

bool RtpSession::Destination(uint32_t* ip, uint16_t* port) {
    std::lock_guard<std::mutex> g(sendLock_);
    if (!hasDest_) return false;
    *ip = ntohl(dest_.sin_addr.s_addr);
    *port = ntohs(dest_.sin_port);
    return true;
}

bool RtpSession::SendPacket(const void* payload, int len, int payloadType, bool marker,
                            uint32_t tsAdvance) {
    if (rtpFd_ < 0 || len < 0 || len > 1400 || payloadType < 0 || payloadType > 127) return false;
    unsigned char pkt[12 + 1400];
    // Held across sendto so that packets from several threads leave in sequence order and each
    // carries its own timestamp.
    std::lock_guard<std::mutex> g(sendLock_);
    if (!hasDest_) return false;
    // Version 2, with no padding, extension or contributing sources, so the header is always 12
    // bytes.
    pkt[0] = 0x80;
    pkt[1] = uint8_t((marker ? 0x80 : 0) | payloadType);
    Put16(pkt + 2, seq_);
    Put32(pkt + 4, timestamp_);
    Put32(pkt + 8, ssrc_);
    if (len > 0) memcpy(pkt + 12, payload, size_t(len));
    const ssize_t r = ::sendto(rtpFd_, pkt, size_t(12 + len), MSG_NOSIGNAL,
                               reinterpret_cast<const sockaddr*>(&dest_), sizeof dest_);
    // Both advance even when sendto fails: the receiver then sees one lost packet, and later audio
    // keeps its place in time.
    ++seq_;
    timestamp_ += tsAdvance;
    if (r < 0) return false;
    packetsSent_.fetch_add(1, std::memory_order_relaxed);
    octetsSent_.fetch_add(uint32_t(len), std::memory_order_relaxed);
    return true;
}

void RtpSession::AdvanceTimestamp(uint32_t n) {
    std::lock_guard<std::mutex> g(sendLock_);
    timestamp_ += n;
}

void RtpSession::NoteReceived(const RtpPacketView& p) {
    // A changed SSRC is a new stream with unrelated sequence and timestamps, so all statistics
    // start over from this packet.
    if (!haveSource_ || p.ssrc != srcSsrc_) {
        haveSource_ = true;
        srcSsrc_ = p.ssrc;
        maxSeq_ = p.seq;
        cycles_ = 0;
        baseSeq_ = p.seq;
        received_ = 0;
        expectedPrior_ = receivedPrior_ = 0;
        jitter_ = 0;
        haveTransit_ = false;
    }
    // Modulo 65536, a step below half the range is forward. From 65535 to 2 the delta is 3, and as
    // 2 is smaller a cycle is added. A late packet gives a large delta and leaves the maximum
    // alone, but still counts as received.
    const uint16_t delta = uint16_t(p.seq - maxSeq_);
    if (delta < 0x8000) {
        if (p.seq < maxSeq_) cycles_ += 0x10000;
        maxSeq_ = p.seq;
    }
    ++received_;
    const int64_t arrival = plat::NowUs() * 8 / 1000;  // in 1/8000 s
    const int64_t transit = arrival - int64_t(p.timestamp);
    if (haveTransit_) {
        // Reducing to 32 bits cancels the jump of 2^32 when the RTP timestamp wraps.
        int64_t d = int32_t(uint32_t(transit - lastTransit_));
        if (d < 0) d = -d;
        // Each deviation moves the average by a sixteenth of the difference: from 0, a deviation
        // of 160 gives 10.
        jitter_ += (double(d) - jitter_) / 16.0;
    }
    lastTransit_ = transit;
    haveTransit_ = true;
}

void RtpSession::TakeRtcp(const unsigned char* d, int len, uint32_t srcIp) {
    // Only the peer's host counts. Compound packet: walk the parts; note its last sender report.
    uint32_t ip = 0;
    uint16_t port = 0;
    // Only the address is compared, not the port; without a destination every report is ignored.
    if (!Destination(&ip, &port) || ip != srcIp) return;
    int off = 0;
    bool valid = false;
    while (off + 4 <= len) {
        if ((d[off] >> 6) != 2) break;
        // RTCP lengths are in 32-bit words less one: a field of 6 means 28 bytes.
        const int plen = 4 * ((int(d[off + 2]) << 8 | d[off + 3]) + 1);
        if (off + plen > len) break;
        if (d[off + 1] == 200 && plen >= 28) {
            const uint64_t ntp = uint64_t(Get32(d + off + 8)) << 32 | Get32(d + off + 12);
            // The middle 32 bits of the NTP time are the form a reception block echoes; the
            // arrival time gives the delay sent with it.
            lastSrNtp_ = uint32_t(ntp >> 16);
            lastSrArrivalUs_ = plat::NowUs();
        }
        valid = true;
        off += plen;
    }
    // Counts a datagram once, whatever its number of parts, if at least the first was well formed.
    if (valid) rtcpReceived_.fetch_add(1, std::memory_order_relaxed);
}

int RtpSession::Drain(RtpPacketSink& sink) {
    if (rtpFd_ < 0) return 0;
    // Up to kBatch datagrams per call; a short batch means the socket is empty, so a call
    // costs one system call when packets come one a frame.
    constexpr int kBatch = 8;
    constexpr int kBufBytes = 1536;
    unsigned char bufs[kBatch][kBufBytes];
    iovec iov[kBatch];
    sockaddr_in from[kBatch];
    mmsghdr msgs[kBatch];
    int handed = 0;
    for (;;) {
        // Set up anew for each batch, because recvmmsg overwrites the flags and address lengths.
        for (int i = 0; i < kBatch; ++i) {
            iov[i] = {bufs[i], kBufBytes};
            msgs[i] = mmsghdr{};
            msgs[i].msg_hdr.msg_iov = &iov[i];
            msgs[i].msg_hdr.msg_iovlen = 1;
            msgs[i].msg_hdr.msg_name = &from[i];
            msgs[i].msg_hdr.msg_namelen = sizeof from[i];
        }
        const int n = ::recvmmsg(rtpFd_, msgs, kBatch, MSG_DONTWAIT, nullptr);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;  // EAGAIN, or a pending ICMP error consumed
        }
        for (int i = 0; i < n; ++i) {
            // A datagram over 1536 bytes was cut off, so its payload is incomplete.
            if (msgs[i].msg_hdr.msg_flags & MSG_TRUNC) continue;
            RtpPacketView v;
            if (!ParseRtp(bufs[i], int(msgs[i].msg_len), &v)) continue;
            if (!sink.OnRtpPacket(v, ntohl(from[i].sin_addr.s_addr), ntohs(from[i].sin_port))) continue;
            NoteReceived(v);
            ++handed;
        }
        if (n < kBatch) break;
    }
    // Reports come every few seconds: the RTCP socket is looked at a few times a second only.
    const int64_t nowMs = plat::NowMs();
    if (nowMs - lastRtcpDrainMs_ >= kRtcpDrainMs) {
        lastRtcpDrainMs_ = nowMs;
        for (;;) {
            sockaddr_in src{};
            socklen_t fl = sizeof src;
            // The first buffer can be reused, since the sink has already been given its packets.
            const ssize_t n = ::recvfrom(rtcpFd_, bufs[0], kBufBytes, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&src), &fl);
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            TakeRtcp(bufs[0], int(n), ntohl(src.sin_addr.s_addr));
        }
    }
    return handed;
}

int RtpSession::BuildReport(unsigned char* out, int cap) {
    // Besides the name, the report needs at most 66 bytes and the BYE that ByeAndClose appends 8
    // more, so the margin covers both.
    if (cap < 128 + int(cname_.size())) return 0;
    int off = 0;
    // Sender report, with one reception block when the peer has sent to us.
    const int rc = haveSource_ ? 1 : 0;
    out[0] = uint8_t(0x80 | rc);
    out[1] = 200;
    // Length in words less one: 28 bytes give 6, and the 24-byte reception block makes it 12.
    Put16(out + 2, uint32_t(6 + 6 * rc));
    Put32(out + 4, ssrc_);
    const uint64_t ntp = NtpNow();
    Put32(out + 8, uint32_t(ntp >> 32));
    Put32(out + 12, uint32_t(ntp));
    uint32_t ts;
    {
        std::lock_guard<std::mutex> g(sendLock_);
        ts = timestamp_;
    }
    Put32(out + 16, ts);
    Put32(out + 20, packetsSent_.load());
    Put32(out + 24, octetsSent_.load());
    off = 28;
    if (rc) {
        const uint32_t extMax = cycles_ + maxSeq_;
        // Both ends count: first 100 and highest 109 make 10 expected.
        const uint32_t expected = extMax - baseSeq_ + 1;
        // Duplicates can make this negative; the limits below fit it into the field's signed 24
        // bits.
        int64_t lost = int64_t(expected) - int64_t(received_);
        if (lost > 0x7FFFFF) lost = 0x7FFFFF;
        if (lost < -0x800000) lost = -0x800000;
        const uint32_t expInt = expected - expectedPrior_;
        const uint32_t recInt = received_ - receivedPrior_;
        // Remembered so that the next loss fraction covers only the time since this report;
        // building a report therefore ends the interval.
        expectedPrior_ = expected;
        receivedPrior_ = received_;
        const int64_t lostInt = int64_t(expInt) - int64_t(recInt);
        // Loss in 1/256 units: 5 lost of 50 expected gives 1280 / 50 = 25. Nothing expected, or
        // more received than expected, gives 0.
        const uint32_t fraction = (expInt == 0 || lostInt <= 0) ? 0 : uint32_t((lostInt << 8) / expInt);
        Put32(out + off, srcSsrc_);
        Put32(out + off + 4, (fraction & 0xFF) << 24 | (uint32_t(lost) & 0xFFFFFF));
        Put32(out + off + 8, extMax);
        Put32(out + off + 12, uint32_t(jitter_));
        Put32(out + off + 16, lastSrNtp_);
        uint32_t dlsr = 0;
        // Delay since that report in 1/65536 s: 500000 us becomes 32768.
        if (lastSrNtp_) dlsr = uint32_t((plat::NowUs() - lastSrArrivalUs_) * 65536 / 1000000);
        Put32(out + off + 20, dlsr);
        off += 24;
    }
    // Source description with the canonical name.
    const int nameLen = int(cname_.size());
    const int sdesBody = 4 + 2 + nameLen + 1;  // SSRC, item header, text, end
    // Rounds up to whole words: a 10-character name gives 17 bytes, hence 5 words. The remaining
    // bytes are zeroed, which also ends the item list.
    const int sdesWords = (sdesBody + 3) / 4;
    out[off] = 0x81;
    out[off + 1] = 202;
    Put16(out + off + 2, uint32_t(sdesWords));
    Put32(out + off + 4, ssrc_);
    out[off + 8] = 1;
    out[off + 9] = uint8_t(nameLen);
    memcpy(out + off + 10, cname_.data(), size_t(nameLen));
    int p = off + 10 + nameLen;
    const int sdesEnd = off + 4 + 4 * sdesWords;
    while (p < sdesEnd) out[p++] = 0;
    return sdesEnd;
}

void RtpSession::SendRtcp(const unsigned char* buf, int len) {
    sockaddr_in to;
    {
        std::lock_guard<std::mutex> g(sendLock_);
        if (!hasDest_) return;
        // Copied so that the system call runs without holding up audio senders.
        to = dest_;
    }
    to.sin_port = htons(uint16_t(ntohs(to.sin_port) + 1));
    ::sendto(rtcpFd_, buf, size_t(len), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
}

void RtpSession::SendReportIfDue(int64_t nowMs) {
    if (rtcpFd_ < 0 || nowMs - lastReportMs_ < kReportIntervalMs) return;
    // Noted before sending, so a report that cannot go out is not retried until the next interval.
    lastReportMs_ = nowMs;
    unsigned char buf[512];
    const int n = BuildReport(buf, sizeof buf);
    if (n > 0) SendRtcp(buf, n);
}

void RtpSession::ByeAndClose() {
    if (rtpFd_ < 0) return;
    unsigned char buf[512];
    int n = BuildReport(buf, sizeof buf);
    if (n > 0) {
        // The BYE follows a report in the same datagram, because a compound RTCP packet has to
        // begin with one.
        buf[n] = 0x81;
        buf[n + 1] = 203;
        Put16(buf + n + 2, 1);
        Put32(buf + n + 4, ssrc_);
        SendRtcp(buf, n + 8);
    }
    ::close(rtpFd_);
    ::close(rtcpFd_);
    // Marks the session closed, so a second call, such as the destructor's, does nothing.
    rtpFd_ = rtcpFd_ = -1;
    // Keeps a later Create from reporting on the former peer.
    haveSource_ = false;
    lastSrNtp_ = 0;
}
