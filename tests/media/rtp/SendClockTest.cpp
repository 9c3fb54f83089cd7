// The RTP send stream of a call sends a packet for every frame of wall-clock time: the mix of
// its sources when they give one, silence in the call's codec when they do not, with
// timestamps that follow the sampling clock across gaps and hold-ups.
#include "ChnStreams.h"
#include "Clock.h"
#include "Hrtp.h"
#include "RSBase.h"
#include "ToneUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

struct Packet {
    int pt;
    uint16_t seq;
    uint32_t ts;
    std::vector<unsigned char> payload;
};

// A UDP socket on 127.0.0.2 standing for the caller.
struct Caller {
    int fd = -1;
    int port = 0;
    Caller() {
        port = FreeUdpPortBlock(41000, 200, 4);
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port + 2));
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        if (port == 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~Caller() {
        if (fd >= 0) close(fd);
    }
    std::vector<Packet> Take() {
        std::vector<Packet> out;
        unsigned char b[2048];
        ssize_t n;
        while ((n = recv(fd, b, sizeof b, MSG_DONTWAIT)) >= 12) {
            Packet p{b[1] & 0x7F, uint16_t(b[2] << 8 | b[3]),
                     uint32_t(b[4]) << 24 | uint32_t(b[5]) << 16 | uint32_t(b[6]) << 8 | b[7], {}};
            p.payload.assign(b + 12, b + n);
            out.push_back(std::move(p));
        }
        return out;
    }
};

struct TestClock {
    plat::ManualClock clock;
    TestClock() { plat::SetClockSource(&clock); }
    ~TestClock() { plat::SetClockSource(nullptr); }
};

// A started RTP session to the caller and its send stream, ticked by the test every 10 ms of
// the test clock.
struct Sender {
    TestClock time;
    Caller caller;
    TagHrtp rtp{nullptr};
    std::unique_ptr<TagRtpSend> send;
    explicit Sender(int pt) {
        TagIpAddrRec local, remote;
        local.Parse("127.0.0.1");
        local.port = uint16_t(caller.port);
        remote.Parse("127.0.0.2");
        remote.port = uint16_t(caller.port + 2);
        if (caller.fd < 0 || rtp.Start(local, remote, pt, 101) != 0) return;
        send = std::make_unique<TagRtpSend>(nullptr, &rtp, pt);
        send->Start();
        usleep(5000);
        caller.Take();  // the start-up frames
    }
    // Ticks for ms milliseconds of the test clock; then what the caller got.
    std::vector<Packet> Run(int ms) {
        for (int t = 0; t < ms; t += 10) {
            time.clock.Advance(10000);
            send->Tick();
        }
        usleep(5000);
        return caller.Take();
    }
};

}  // namespace

// Nothing plays: a packet of the codec's silence every 20 ms (30 ms for the 240-sample codecs),
// sequence numbers and timestamps in step.
TEST(RtpSendClock, SilenceInTheCallsCodecWhileNothingPlays) {
    struct Case {
        int pt;
        size_t bytes;
        int fill;  // the byte every position holds, -1 when the codec's silence varies
        uint32_t step;
    };
    for (const Case c : {Case{8, 160, 0xD5, 160}, Case{0, 160, 0xFF, 160}, Case{18, 20, -1, 160},
                         Case{3, 33, -1, 160}, Case{98, 50, -1, 240}}) {
        SCOPED_TRACE(c.pt);
        Sender s(c.pt);
        ASSERT_TRUE(s.send);
        const std::vector<Packet> got = s.Run(int(c.step / 8) * 50);
        ASSERT_EQ(got.size(), 50u);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].pt, c.pt);
            ASSERT_EQ(got[i].payload.size(), c.bytes);
            EXPECT_EQ(got[i].payload, got[0].payload);
            if (c.fill >= 0) {
                EXPECT_EQ(got[i].payload[c.bytes / 2], c.fill);
            }
            if (i == 0) continue;
            EXPECT_EQ(uint16_t(got[i].seq - got[i - 1].seq), 1);
            EXPECT_EQ(got[i].ts - got[i - 1].ts, c.step);
        }
        EXPECT_EQ(s.send->SilentFrames(), 50);
    }
}

// A source that plays and stops: its frames go out, then silence takes their place without a
// gap; a short hold-up sends the frames it owes at once, a long one moves the timestamp over
// the time that passed, so timestamps always follow the clock.
TEST(RtpSendClock, AudioThenSilenceAndHoldUpsFollowTheClock) {
    Sender s(8);
    ASSERT_TRUE(s.send);
    TagChnRecv player(nullptr);
    s.send->AddSource(&player);
    unsigned char frame[160];
    memset(frame, 0x3C, sizeof frame);
    for (int i = 0; i < 10; ++i) player.PushCoded(frame, 160);
    std::vector<Packet> got = s.Run(400);  // 20 frames: 10 of audio, then silence
    ASSERT_EQ(got.size(), 20u);
    int audio = 0;
    for (const Packet& p : got) audio += p.payload[0] == 0x3C;
    EXPECT_EQ(audio, 10);
    for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].ts - got[i - 1].ts, 160u);

    const uint32_t last = got.back().ts;
    s.time.clock.Advance(160000);  // held up 160 ms: the next frame tick owes 9 frames
    got = s.Run(20);
    ASSERT_EQ(got.size(), 9u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].ts - last, 160u * uint32_t(i + 1));

    const uint32_t before = got.back().ts;
    const uint16_t seq = got.back().seq;
    s.time.clock.Advance(1000000);  // held up a second: one packet, the time passes in its timestamp
    got = s.Run(20);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].ts - before, 51u * 160u);
    EXPECT_EQ(uint16_t(got[0].seq - seq), 1);
    got = s.Run(40);
    ASSERT_EQ(got.size(), 2u);
    s.send->ClearSources();
}
