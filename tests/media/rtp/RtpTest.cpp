#include "BaseCoder.h"
#include "Hrtp.h"
#include "JitterBuf.h"
#include "RtpSession.h"
#include "ToneUtil.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A base port whose next 256 ports are free on every local address (checked by binding).
int BasePort() {
    static int base = FreeUdpPortBlock(30000, 100, 256);
    return base;
}

// A plain UDP socket of a test peer.
struct Peer {
    int fd = -1;
    explicit Peer(const char* ip, int port) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Peer() {
        if (fd >= 0) close(fd);
    }
    void SendRtp(int port, int pt, uint16_t seq, uint32_t ts, int len = 160, uint8_t fill = 0xFF,
                 const char* to = "127.0.0.1") {
        std::vector<unsigned char> p(size_t(12 + len), fill);
        p[0] = 0x80, p[1] = uint8_t(pt), p[2] = uint8_t(seq >> 8), p[3] = uint8_t(seq);
        p[4] = uint8_t(ts >> 24), p[5] = uint8_t(ts >> 16), p[6] = uint8_t(ts >> 8), p[7] = uint8_t(ts);
        p[8] = 0x11, p[9] = 0x22, p[10] = 0x33, p[11] = 0x44;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, to, &a.sin_addr);
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Datagrams waiting within ms milliseconds.
    int Count(int ms) {
        int n = 0;
        unsigned char buf[2048];
        pollfd pf{fd, POLLIN, 0};
        while (poll(&pf, 1, ms) > 0) {
            if (recv(fd, buf, sizeof buf, 0) > 0) ++n;
            ms = 20;
        }
        return n;
    }
};

// The address record of a dotted IPv4 address and a port.
TagIpAddrRec Addr(const char* ip, int port) {
    TagIpAddrRec a;
    a.Parse(ip);
    a.port = uint16_t(port);
    return a;
}

}  // namespace

TEST(Rtp, ParsesOnlyWellFormedPackets) {
    unsigned char p[64] = {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 160, 1, 2, 3, 4};
    RtpPacketView v;
    ASSERT_TRUE(ParseRtp(p, 12 + 20, &v));
    EXPECT_EQ(v.payloadLen, 20);
    EXPECT_EQ(v.timestamp, 160u);
    EXPECT_EQ(v.ssrc, 0x01020304u);
    EXPECT_FALSE(ParseRtp(p, 11, &v));  // shorter than a header
    p[0] = 0x40;
    EXPECT_FALSE(ParseRtp(p, 32, &v));  // version 1
    p[0] = 0x8F;
    EXPECT_FALSE(ParseRtp(p, 32, &v));  // 15 CSRCs do not fit
    p[0] = 0xA0;
    p[31] = 40;
    EXPECT_FALSE(ParseRtp(p, 32, &v));  // padding longer than the payload
    p[31] = 4;
    ASSERT_TRUE(ParseRtp(p, 32, &v));
    EXPECT_EQ(v.payloadLen, 16);
    p[0] = 0x90;  // extension header claims 100 words
    p[12] = 0, p[13] = 0, p[14] = 0, p[15] = 100;
    EXPECT_FALSE(ParseRtp(p, 32, &v));
    p[0] = 0x80;
    p[1] = 200;  // RTCP sender report on the RTP port
    EXPECT_FALSE(ParseRtp(p, 32, &v));
}

TEST(Rtp, PortInUseAndBadDestination) {
    const int port = BasePort();
    Peer holder("0.0.0.0", port + 1);  // RTCP port taken
    ASSERT_GE(holder.fd, 0);
    TagHrtp rtp(nullptr);
    TagIpAddrRec local = Addr("0.0.0.0", port), remote = Addr("127.0.0.2", 0);
    EXPECT_EQ(rtp.Start(local, remote, 8, 101), -1);
    local.port = uint16_t(port + 2);
    EXPECT_EQ(rtp.Start(local, remote, 8, 101), -2);
}

// Over real sockets: a stranger's packets before the caller's media are dropped and it gets
// nothing; the peer's real source (behind a NAT) is followed once the signalled address stayed
// silent; the signalled address takes over whenever it sends.
TEST(Rtp, LatchOverSocketsIgnoresStrangersAndFollowsTheNatSource) {
    const int port = BasePort() + 4;
    Peer nat("127.0.0.2", port + 100);     // where the peer really sends from
    Peer third("127.0.0.3", port + 102);   // someone else
    Peer signalled("127.0.0.2", port + 200);
    ASSERT_GE(nat.fd, 0);
    ASSERT_GE(third.fd, 0);
    ASSERT_GE(signalled.fd, 0);
    TagHrtp rtp(nullptr);
    TagIpAddrRec local = Addr("0.0.0.0", port), remote = Addr("127.0.0.2", port + 200);
    ASSERT_EQ(rtp.Start(local, remote, 0, 101), 0);
    EXPECT_EQ(rtp.sCount.load(), 20);  // start-up frames, nothing came back
    EXPECT_EQ(signalled.Count(0), 20);

    auto coder = CreateCoderFor(0);
    auto jb = std::make_unique<TagJitterBuf>();
    jb->Clear();
    // Every packet that reaches the session is taken, counted as dropped or received: a step
    // reads until all `sent` of its packets are accounted for.
    auto handled = [&] { return rtp.rCount.load() + rtp.dtmfCount.load() + rtp.foreignDropped.load(); };
    auto receive = [&](int sent) {
        const int target = handled() + sent;
        EXPECT_TRUE(WaitFor([&] {
            rtp.Receive(*jb, *coder, 0);
            return handled() >= target;
        }));
    };
    unsigned char frame[160] = {};
    // A stranger's run in sequence, and its telephone events, while the caller is silent.
    for (int i = 0; i < 10; ++i) third.SendRtp(port, 0, uint16_t(i), 160 * unsigned(i));
    for (int i = 0; i < 3; ++i) third.SendRtp(port, 101, uint16_t(10 + i), 1600, 4, 5);
    receive(13);
    EXPECT_FALSE(rtp.Latched());
    EXPECT_EQ(rtp.rCount.load() + rtp.dtmfCount.load(), 0);
    ASSERT_TRUE(rtp.SendAudio(frame, 160, 0, 160));
    EXPECT_EQ(signalled.Count(200), 1);
    EXPECT_EQ(third.Count(0), 0);
    // The signalled address stayed silent: a run from the peer's real source is followed.
    usleep(useconds_t(TagRtpLatch::kQuietMs * 1000));
    for (int i = 0; i < 6; ++i) nat.SendRtp(port, 0, uint16_t(i), 160 * unsigned(i));
    receive(6);
    EXPECT_TRUE(rtp.Latched());
    EXPECT_EQ(rtp.rCount.load(), 2);  // the fifth of the run and the one after it
    for (int i = 0; i < 6; ++i) third.SendRtp(port, 0, uint16_t(200 + i), 160);
    receive(6);
    EXPECT_EQ(rtp.rCount.load(), 2);
    ASSERT_TRUE(rtp.SendAudio(frame, 160, 0, 160));
    EXPECT_EQ(nat.Count(200), 1);
    // The signalled address sends: it wins at once, and the other source is dropped.
    signalled.SendRtp(port, 0, 1, 160);
    nat.SendRtp(port, 0, 9, 160);
    receive(2);
    EXPECT_EQ(rtp.rCount.load(), 3);
    ASSERT_TRUE(rtp.SendAudio(frame, 160, 0, 160));
    EXPECT_EQ(signalled.Count(200), 1);
    EXPECT_EQ(nat.Count(0), 0);
    EXPECT_EQ(third.Count(0), 0);
}

// Sending off: no audio and no events go out, the clock runs on; a new start sends again.
TEST(Rtp, SendingOffSendsNothingAndKeepsTheClock) {
    const int port = BasePort() + 24;
    Peer peer("127.0.0.2", port + 100);
    ASSERT_GE(peer.fd, 0);
    TagHrtp rtp(nullptr);
    TagIpAddrRec local = Addr("0.0.0.0", port), remote = Addr("127.0.0.2", port + 100);
    ASSERT_EQ(rtp.Start(local, remote, 8, 101), 0);
    EXPECT_EQ(peer.Count(0), 20);
    unsigned char frame[160] = {}, ev[4] = {5, 0x0A, 0, 160};
    // The timestamp of the next packet the peer gets (waiting for it), -1 without one.
    auto ts = [&] {
        unsigned char b[256];
        pollfd pf{peer.fd, POLLIN, 0};
        return poll(&pf, 1, 2000) == 1 && recv(peer.fd, b, sizeof b, 0) >= 12
                   ? int64_t(uint32_t(b[4]) << 24 | b[5] << 16 | b[6] << 8 | b[7]) : int64_t(-1);
    };
    ASSERT_TRUE(rtp.SendAudio(frame, 160, 8, 160));
    const int64_t before = ts();
    rtp.SetSending(false);
    EXPECT_FALSE(rtp.SendAudio(frame, 160, 8, 160));
    EXPECT_FALSE(rtp.SendEvent(ev, 4));
    EXPECT_EQ(peer.Count(100), 0);
    rtp.SetSending(true);
    ASSERT_TRUE(rtp.SendAudio(frame, 160, 8, 160));
    EXPECT_EQ(ts() - before, 320);
    rtp.SetSending(false);
    ASSERT_EQ(rtp.Start(local, remote, 8, 101), 0);
    EXPECT_TRUE(rtp.Sending());
}

// Start-up frames step the timestamp by the frame of their codec (240 for G.723.1 and iLBC).
TEST(Rtp, StartUpFramesStepByTheirFrame) {
    for (int pt : {8, 4, 18}) {
        const int port = BasePort() + 20;
        Peer peer("127.0.0.2", port + 100);
        ASSERT_GE(peer.fd, 0);
        TagHrtp rtp(nullptr);
        TagIpAddrRec local = Addr("0.0.0.0", port), remote = Addr("127.0.0.2", port + 100);
        ASSERT_EQ(rtp.Start(local, remote, pt, 101), 0);
        unsigned char a[256], b[256];
        ASSERT_GE(recv(peer.fd, a, sizeof a, MSG_DONTWAIT), 12);
        ASSERT_GE(recv(peer.fd, b, sizeof b, MSG_DONTWAIT), 12);
        auto ts = [](const unsigned char* p) { return uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7]; };
        EXPECT_EQ(a[1] & 0x7F, pt);
        EXPECT_EQ(ts(b) - ts(a), pt == 4 ? 240u : 160u) << pt;
        rtp.End();
    }
}

TEST(Rtp, SessionsTalkAndSendReportsAndBye) {
    const int port = BasePort() + 8;
    RtpSession a, b;
    ASSERT_EQ(a.Create(0, uint16_t(port)), 0);
    ASSERT_EQ(b.Create(0, uint16_t(port + 2)), 0);
    a.SetDestination(0x7F000001, uint16_t(port + 2));
    b.SetDestination(0x7F000001, uint16_t(port));
    struct Sink : RtpPacketSink {
        std::vector<RtpPacketView> got;
        bool OnRtpPacket(const RtpPacketView& p, uint32_t, uint16_t) override {
            got.push_back(p);
            return true;
        }
    } sink;
    unsigned char payload[20] = {1, 2, 3};
    ASSERT_TRUE(a.SendPacket(payload, 20, 18, false, 160));
    ASSERT_TRUE(a.SendPacket(payload, 20, 18, false, 160));
    int drained = 0;
    EXPECT_TRUE(WaitFor([&] { return (drained += b.Drain(sink)) >= 2; }));
    EXPECT_EQ(drained, 2);
    ASSERT_EQ(sink.got.size(), 2u);
    EXPECT_EQ(sink.got[1].timestamp - sink.got[0].timestamp, 160u);
    EXPECT_EQ(uint16_t(sink.got[1].seq - sink.got[0].seq), 1);
    EXPECT_EQ(sink.got[0].ssrc, a.Ssrc());
    a.SendReportIfDue(1LL << 40);
    a.ByeAndClose();
    // Reports are looked for a few times a second.
    EXPECT_TRUE(WaitFor([&] {
        b.Drain(sink);
        return b.RtcpReceived() >= 2;
    }, 5000));
    EXPECT_EQ(b.RtcpReceived(), 2);
    EXPECT_FALSE(a.Created());
}

namespace {
struct DigitProbe : TagDigitPath {
    static inline int events = 0;
    static inline int audioBlocks = 0;
    void OnEvent(const unsigned char*, int) override { ++events; }
    void OnAudio(const short*, int count) override {
        if (count == 160) ++audioBlocks;
    }
    int SendDigits(const char*, int) override { return 0; }
};
std::unique_ptr<TagDigitPath> MakeProbe(TagHrtp&, int) { return std::make_unique<DigitProbe>(); }
}  // namespace

// Telephone events are handed on once per event (a repeat with the same timestamp is only
// counted); audio below 6 bytes is ignored; without an event type the audio goes to in-band
// detection.
TEST(Rtp, EventsOncePerEventAndTinyAudioIgnored) {
    SetDigitPathFactory(&MakeProbe);
    for (int te : {101, -1}) {
        const int port = BasePort() + (te > 0 ? 12 : 16);
        Peer peer("127.0.0.2", port + 100);
        ASSERT_GE(peer.fd, 0);
        TagHrtp rtp(nullptr);
        TagIpAddrRec local = Addr("0.0.0.0", port), remote = Addr("127.0.0.2", port + 100);
        // A packet during the start ends its start-up frames early.
        std::thread early([&] {
            usleep(60000);
            peer.SendRtp(port, 0, 1, 160);
        });
        ASSERT_EQ(rtp.Start(local, remote, 0, te), 0);
        early.join();
        EXPECT_LT(rtp.sCount.load(), 10);
        DigitProbe::events = DigitProbe::audioBlocks = 0;
        auto coder = CreateCoderFor(0);
        auto jb = std::make_unique<TagJitterBuf>();
        jb->Clear();
        peer.SendRtp(port, 101, 10, 5000, 4);
        peer.SendRtp(port, 101, 11, 5000, 4);  // same event, next packet
        peer.SendRtp(port, 0, 12, 5160, 5);    // 5-byte audio
        peer.SendRtp(port, 0, 13, 5320, 160);
        // The last packet is the only one counted as audio whatever the event type: once it is
        // taken, so are the ones before it.
        const int before = rtp.rCount.load();
        EXPECT_TRUE(WaitFor([&] {
            rtp.Receive(*jb, *coder, 0);
            return rtp.rCount.load() > before;
        }));
        if (te > 0) {
            EXPECT_EQ(DigitProbe::events, 1);
            EXPECT_EQ(rtp.dtmfCount.load(), 2);
            EXPECT_EQ(DigitProbe::audioBlocks, 0);
            EXPECT_EQ(rtp.rCount.load() - before, 1);
        } else {
            EXPECT_EQ(DigitProbe::events, 0);
            EXPECT_EQ(DigitProbe::audioBlocks, 1);
        }
    }
    SetDigitPathFactory(nullptr);
}

// An event whose packets carry timestamp 0 is a digit from its first packet; event payloads
// that are not 4 bytes (truncated or padded) are no events.
TEST(Rtp, EventAtTimestampZeroAndOddPayloadSizes) {
    SetDigitPathFactory(&MakeProbe);
    const int port = BasePort() + 40;
    Peer peer("127.0.0.2", port + 100);
    ASSERT_GE(peer.fd, 0);
    TagHrtp rtp(nullptr);
    ASSERT_EQ(rtp.Start(Addr("0.0.0.0", port), Addr("127.0.0.2", port + 100), 0, 101), 0);
    auto coder = CreateCoderFor(0);
    auto jb = std::make_unique<TagJitterBuf>();
    jb->Clear();
    DigitProbe::events = 0;
    struct Pkt { uint16_t seq; uint32_t ts; int len; };
    const Pkt pkts[] = {
        {0, 0, 1},      // truncated: ignored, does not start the stream's first event
        {1, 0, 3},
        {2, 0, 4},      // first event, timestamp 0: a digit
        {3, 0, 4},      // its repeats
        {4, 0, 4},
        {5, 1120, 3},   // truncated packet of the next event: ignored
        {6, 1120, 8},   // too long: ignored
        {7, 1120, 4},   // the next event: a digit
    };
    for (const auto& k : pkts) peer.SendRtp(port, 101, k.seq, k.ts, k.len, 0x05);
    // The second digit comes with the last packet: every packet has been taken by then.
    EXPECT_TRUE(WaitFor([&] {
        rtp.Receive(*jb, *coder, 0);
        return DigitProbe::events >= 2;
    }));
    EXPECT_EQ(DigitProbe::events, 2);
    SetDigitPathFactory(nullptr);
}

// A session bound to a local address listens on it alone and its RTP and RTCP leave from it;
// an address that is not one of this host is refused as such.
TEST(Rtp, BoundToTheLocalAddress) {
    const int port = BasePort() + 24;
    Peer peer("127.0.0.2", port + 100);
    ASSERT_GE(peer.fd, 0);
    RtpSession s;
    EXPECT_EQ(s.Create(0xC0000201, uint16_t(port)), -2);  // 192.0.2.1: no address here
    ASSERT_EQ(s.Create(0x7F000005, uint16_t(port)), 0);     // 127.0.0.5
    s.SetDestination(0x7F000002, uint16_t(port + 100));
    unsigned char payload[160] = {};
    ASSERT_TRUE(s.SendPacket(payload, 160, 8, false, 160));
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    unsigned char buf[512];
    pollfd pf{peer.fd, POLLIN, 0};
    ASSERT_EQ(poll(&pf, 1, 1000), 1);
    ASSERT_EQ(recvfrom(peer.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl), 172);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "127.0.0.5");
    EXPECT_EQ(ntohs(from.sin_port), port);

    struct Sink : RtpPacketSink {
        int n = 0;
        bool OnRtpPacket(const RtpPacketView&, uint32_t, uint16_t) override { return ++n > 0; }
    } sink;
    peer.SendRtp(port, 8, 1, 160);  // to 127.0.0.1: not where the session listens
    // Then one to where it listens, from the same socket: once that one is taken, the first
    // would have been too.
    peer.SendRtp(port, 8, 2, 320, 160, 0xFF, "127.0.0.5");
    int drained = 0;
    EXPECT_TRUE(WaitFor([&] { return (drained += s.Drain(sink)) >= 1; }));
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(sink.n, 1);

    // The same port on another local address stays free for someone else.
    RtpSession other;
    EXPECT_EQ(other.Create(0x7F000006, uint16_t(port)), 0);
    // The BYE (RTCP) leaves from the bound address and the next port.
    Peer rtcp("127.0.0.2", port + 101);
    ASSERT_GE(rtcp.fd, 0);
    s.ByeAndClose();
    pollfd rf{rtcp.fd, POLLIN, 0};
    ASSERT_EQ(poll(&rf, 1, 1000), 1);
    fl = sizeof from;
    ASSERT_GT(recvfrom(rtcp.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl), 0);
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "127.0.0.5");
    EXPECT_EQ(ntohs(from.sin_port), port + 1);
}
