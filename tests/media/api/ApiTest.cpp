#include "HbrMediaApi.h"
#include "ToneUtil.h"

#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
// A base port whose next 16 ports are free (checked by binding).
int BasePort() {
    int b = FreeUdpPortBlock(20000, 2500, 16);
    return b ? b : 20000;
}
}

TEST(MediaApi, LifeCycleAndChannelTable) {
    ms_set_max_chns(3);  // raised to 4
    ASSERT_EQ(ms_init(), 0);
    EXPECT_EQ(ms_init(), 2);
    std::vector<void*> chans;
    for (int i = 0; i < 4; ++i) {
        void* ch = nullptr;
        ASSERT_EQ(i % 2 ? ms_channel_create(&ch) : ms_external_channel_create(&ch), 0);
        ASSERT_NE(ch, nullptr);
        chans.push_back(ch);
    }
    void* full = reinterpret_cast<void*>(1);
    EXPECT_EQ(ms_channel_create(&full), -1);
    EXPECT_EQ(full, nullptr);
    full = reinterpret_cast<void*>(1);
    EXPECT_EQ(ms_external_channel_create(&full), 0);
    EXPECT_EQ(full, nullptr);
    EXPECT_EQ(ms_channel_destory(nullptr), -1);
    EXPECT_EQ(ms_channel_destory(chans[0]), 0);
    EXPECT_EQ(ms_channel_destory(chans[0]), -1);
    void* again = nullptr;
    EXPECT_EQ(ms_channel_create(&again), 0);
    EXPECT_NE(again, nullptr);
    // Handles are small numbers a caller may keep as an int.
    EXPECT_LT(reinterpret_cast<uintptr_t>(again), 0x80000000u);

    int r = 9, s = 9;
    EXPECT_EQ(ms_recv_send_count(chans[1], &r, &s), -2);  // RTP channel never started
    EXPECT_EQ(r + s, 0);
    EXPECT_EQ(ms_recv_send_count(chans[2], &r, &s), -3);  // external channel
    EXPECT_EQ(ms_recv_send_count(reinterpret_cast<void*>(999999), &r, &s), -1);
    EXPECT_EQ(ms_channel_stop(chans[1]), 0);  // never started: nothing to end
    EXPECT_EQ(ms_channel_get_state(chans[1]), 0);
    EXPECT_EQ(ms_exit(), 0);  // destroys what was left
    EXPECT_EQ(ms_channel_stop(chans[1]), -1);
    ms_set_max_chns(1200);

    // The engine logged into the log folder of the current folder (a temporary one here).
    int logs = 0;
    for (const auto& e : std::filesystem::directory_iterator("log"))
        if (e.path().filename().string().rfind("HbrMediaLog", 0) == 0 && e.file_size() > 0) ++logs;
    EXPECT_GE(logs, 1);
}

TEST(MediaApi, DefaultLimitIs1200) {
    ASSERT_EQ(ms_init(), 0);
    std::vector<void*> chans(1200);
    for (auto& c : chans) ASSERT_EQ(ms_channel_create(&c), 0);
    void* extra = nullptr;
    EXPECT_EQ(ms_channel_create(&extra), -1);
    for (auto& c : chans) ms_channel_destory(c);
    ms_exit();
}

TEST(MediaApi, RtpStartFailures) {
    ASSERT_EQ(ms_init(), 0);
    const int port = BasePort();
    void* ch = nullptr;
    ASSERT_EQ(ms_channel_create(&ch), 0);
    EXPECT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "peer.example", 4000, 101), -2);
    EXPECT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "127.0.0.256", 4000, 101), -2);
    // The SIP peer's IP: IPv4 text, the IPv6 loopback, or nothing; names and bad text refused.
    for (const char* ip : {"192.0.2.7", "::1", "[::1]", "", static_cast<const char*>(nullptr)})
        EXPECT_EQ(ms_channel_set_sip_peer(ch, ip), 0) << (ip ? ip : "null");
    for (const char* ip : {"peer.example", "127.0.0.256", "::2", "192.0.2.7:5060"})
        EXPECT_EQ(ms_channel_set_sip_peer(ch, ip), -2) << ip;
    EXPECT_EQ(ms_channel_set_sip_peer(reinterpret_cast<void*>(0x1234), "192.0.2.7"), -1);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "127.0.0.2", 4000, 101), -1);
    close(fd);
    EXPECT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "127.0.0.2", 0, 101), -2);   // no port to send to
    EXPECT_EQ(ms_channel_destory(ch), 0);
    ms_exit();
}

TEST(MediaApi, ExternalChannelDataAndStubs) {
    ASSERT_EQ(ms_init(), 0);
    void* ext = nullptr;
    ASSERT_EQ(ms_external_channel_create(&ext), 0);
    ASSERT_EQ(ms_external_channel_start(ext, 8), 0);
    std::vector<unsigned char> block(961, 0xD5);
    EXPECT_EQ(ms_push_data(ext, block.data(), 961), -3);
    EXPECT_EQ(ms_push_data(ext, block.data(), 320), 0);
    EXPECT_EQ(ms_push_data(reinterpret_cast<void*>(77777), block.data(), 320), -1);
    int len = 320;
    EXPECT_EQ(ms_get_data(ext, block.data(), &len), 0);
    EXPECT_EQ(len, 0);  // nothing mixed for it
    char digits[8];
    len = 0;
    EXPECT_EQ(ms_dtmf_get_str(ext, digits, &len), 0);  // an external channel has no digits
    EXPECT_EQ(len, 0);
    void* sess = nullptr;
    EXPECT_EQ(ms_session_create(&sess), 0);
    EXPECT_NE(sess, nullptr);
    EXPECT_EQ(ms_session_get_channel_count(sess), 0);  // kept for older callers: always 0
    EXPECT_EQ(ms_session_destory(sess), 0);
    EXPECT_EQ(ms_channel_stop(ext), 0);
    EXPECT_EQ(ms_channel_destory(ext), 0);
    ms_exit();
}

namespace {
// Two RTP channels on loopback sending to each other: a on port, b on port + 2.
void StartPair(int port, int payloadType, int eventA, int eventB, void** a, void** b) {
    ASSERT_EQ(ms_channel_create(a), 0);
    ASSERT_EQ(ms_channel_create(b), 0);
    ASSERT_EQ(ms_channel_start_ex(*a, payloadType, uint16_t(port), "127.0.0.1", uint16_t(port + 2), eventA), 0);
    ASSERT_EQ(ms_channel_start_ex(*b, payloadType, uint16_t(port + 2), "127.0.0.1", uint16_t(port), eventB), 0);
}
}  // namespace

// Two RTP channels on loopback hear each other's start-up frames; a channel starts again on
// the same port after a stop, and counts what it sent and received.
TEST(MediaApi, ChannelsTalkAndStartAgain) {
    ASSERT_EQ(ms_init(), 0);
    const int port = BasePort() + 4;
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartPair(port, 0, 101, -1, &a, &b));
    usleep(100000);
    int r = 0, s = 0;
    const int sum = ms_recv_send_count(a, &r, &s);
    EXPECT_EQ(sum, r + s);
    EXPECT_GE(s, 20);   // start-up frames (b was not there yet), then silence: nothing plays
    EXPECT_GE(r, 1);    // b's start-up frames
    EXPECT_EQ(ms_channel_reset(a), 0);
    EXPECT_EQ(ms_channel_stop(a), 0);
    EXPECT_EQ(ms_channel_stop(a), 0);  // twice: nothing more to end
    ASSERT_EQ(ms_channel_start_ex(a, 8, uint16_t(port), "127.0.0.1", uint16_t(port + 2), 101), 0);
    EXPECT_EQ(ms_channel_destory(a), 0);  // without a stop: ends itself
    EXPECT_EQ(ms_channel_destory(b), 0);
    ms_exit();
}

// Digits sent by one channel reach the other; a read never writes past the size the caller gives.
TEST(MediaApi, ReceivedDigitsFitTheCallersBuffer) {
    ASSERT_EQ(ms_init(), 0);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartPair(BasePort() + 8, 8, 101, 101, &a, &b));
    ASSERT_EQ(ms_dtmf_dial(a, "1234"), 0);
    usleep(200000);  // the last event's end packets

    char buf[5] = {'x', 'x', 'x', 'x', 'G'};
    int len = 4;  // one byte less than buf: buf[4] is the guard
    EXPECT_EQ(ms_dtmf_get_str(b, buf, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_STREQ(buf, "123");
    EXPECT_EQ(buf[4], 'G');
    len = 1;  // room for the NUL only
    EXPECT_EQ(ms_dtmf_get_str(b, buf, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(buf[0], '\0');
    char rest[81];
    len = 0;  // the default size
    EXPECT_EQ(ms_dtmf_get_str(b, rest, &len), 0);
    EXPECT_EQ(len, 1);
    EXPECT_STREQ(rest, "4");
    ms_channel_destory(a);
    ms_channel_destory(b);
    ms_exit();
}

// Channels started after ms_set_local_ip listen on that address and send from it (what the SDP
// names); a text that is no address is refused and changes nothing; "" goes back to any address.
TEST(MediaApi, ChannelsBindToTheLocalAddressSet) {
    ASSERT_EQ(ms_init(), 0);
    const int port = BasePort();
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_port = htons(uint16_t(port + 10));
    inet_pton(AF_INET, "127.0.0.2", &pa.sin_addr);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&pa), sizeof pa), 0);
    EXPECT_EQ(ms_set_local_ip("127.0.0.5"), 0);
    EXPECT_EQ(ms_set_local_ip("127.0.0"), -2);
    EXPECT_EQ(ms_set_local_ip("localhost"), -2);
    void* ch = nullptr;
    ASSERT_EQ(ms_channel_create(&ch), 0);
    ASSERT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "127.0.0.2", uint16_t(port + 10), 101), 0);
    unsigned char buf[512];
    sockaddr_in from{};
    socklen_t fl = sizeof from;
    ASSERT_GT(recvfrom(peer, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl), 12);
    char text[INET_ADDRSTRLEN];
    EXPECT_STREQ(inet_ntop(AF_INET, &from.sin_addr, text, sizeof text), "127.0.0.5");
    EXPECT_EQ(ntohs(from.sin_port), port);
    EXPECT_EQ(ms_channel_destory(ch), 0);
    EXPECT_EQ(ms_set_local_ip(""), 0);
    close(peer);
    ms_exit();
}

namespace {
// What the channels' notify functions heard: calls per cookie.
std::atomic<int> g_news[3];
void OnNews(int cookie) { g_news[cookie].fetch_add(1); }

// Until g_news[cookie] passes was, at most 2 s: whether it did.
bool NewsAfter(int cookie, int was) {
    for (int i = 0; i < 2000 && g_news[cookie].load() == was; ++i) usleep(1000);
    return g_news[cookie].load() != was;
}

// An A-law WAV of n bytes of silence in the current (temporary) folder.
void WriteAlawSilence(const char* path, uint32_t n) {
    const unsigned char head[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                  6, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a',
                                  uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    FILE* f = std::fopen(path, "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(head, 1, sizeof head, f);
    const std::vector<unsigned char> audio(n, 0xD5);
    std::fwrite(audio.data(), 1, n, f);
    std::fclose(f);
}
}  // namespace

// A channel's application hears of each digit queued for it and of the end of a player started
// to it, each once the news can be read; after the function is removed it hears nothing more.
TEST(MediaApi, ChannelAnnouncesDigitsAndPlayerEndsToItsApplication) {
    ASSERT_EQ(ms_init(), 0);
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartPair(BasePort() + 12, 8, 101, 101, &a, &b));
    EXPECT_EQ(ms_channel_set_notify(reinterpret_cast<void*>(uintptr_t(99999)), &OnNews, 1), -1);
    ASSERT_EQ(ms_channel_set_notify(b, &OnNews, 1), 0);
    ASSERT_EQ(ms_channel_set_notify(a, &OnNews, 2), 0);

    int was = g_news[1].load();
    ASSERT_EQ(ms_dtmf_dial(a, "5"), 0);
    ASSERT_TRUE(NewsAfter(1, was));
    char digits[81];
    int len = 0;
    EXPECT_EQ(ms_dtmf_get_str(b, digits, &len), 0);
    EXPECT_STREQ(digits, "5");

    ASSERT_NO_FATAL_FAILURE(WriteAlawSilence("short.wav", 160 * 5));
    void* p = nullptr;
    ASSERT_EQ(ms_playing_create(&p, "short.wav"), 0);
    was = g_news[1].load();
    ASSERT_EQ(ms_playing_start(p, 1, b), 0);
    ASSERT_TRUE(NewsAfter(1, was));
    int end = 0;
    EXPECT_EQ(ms_playing_is_end(p, &end), 0);
    EXPECT_EQ(end, 1);
    EXPECT_EQ(ms_playing_destory(p), 0);

    // Removed: a digit and a player's end come unannounced (a stays announced: no cross-talk).
    ASSERT_EQ(ms_channel_set_notify(b, nullptr, 0), 0);
    was = g_news[1].load();
    const int wasA = g_news[2].load();
    ASSERT_EQ(ms_dtmf_dial(a, "7"), 0);
    ASSERT_EQ(ms_playing_create(&p, "short.wav"), 0);
    ASSERT_EQ(ms_playing_start(p, 1, b), 0);
    usleep(300000);
    EXPECT_EQ(g_news[1].load(), was);
    EXPECT_EQ(g_news[2].load(), wasA);
    ms_playing_is_end(p, &end);
    EXPECT_EQ(end, 1);
    len = 0;
    ms_dtmf_get_str(b, digits, &len);
    EXPECT_STREQ(digits, "7");
    ms_playing_destory(p);
    ms_channel_destory(a);
    ms_channel_destory(b);
    ms_exit();
}

namespace {
// A UDP socket of a test peer on ip:port.
struct UdpPeer {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    UdpPeer(const char* ip, int port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, ip, &a.sin_addr);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~UdpPeer() { close(fd); }
    // The datagrams that arrive within ms.
    std::vector<std::vector<unsigned char>> Take(int ms) {
        std::vector<std::vector<unsigned char>> got;
        usleep(useconds_t(ms) * 1000);
        unsigned char buf[2048];
        for (ssize_t n; (n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0;) got.emplace_back(buf, buf + n);
        return got;
    }
};
}  // namespace

// A payload type the engine has no codec for is A-law, on the wire as well: payload type 8 and
// A-law silence (0xD5), also when the number is the telephone-event type.
TEST(MediaApi, AnUnknownPayloadTypeIsALaw) {
    ASSERT_EQ(ms_init(), 0);
    const int port = BasePort();
    UdpPeer peer("127.0.0.2", port + 10);
    void* ch = nullptr;
    ASSERT_EQ(ms_channel_create(&ch), 0);
    for (int pt : {101, -1}) {
        ASSERT_EQ(ms_channel_start_ex(ch, pt, uint16_t(port), "127.0.0.2", uint16_t(port + 10), 101), 0) << pt;
        const auto got = peer.Take(100);
        ASSERT_GE(got.size(), 5u) << pt;
        for (const auto& d : got) {
            ASSERT_EQ(d.size(), 12u + 160u) << pt;
            EXPECT_EQ(d[1] & 0x7F, 8) << pt;
            EXPECT_EQ(d[12], 0xD5) << pt;
        }
        EXPECT_EQ(ms_channel_stop(ch), 0);
        peer.Take(50);
    }
    EXPECT_EQ(ms_channel_destory(ch), 0);
    ms_exit();
}

// A channel started towards 0.0.0.0 (a call on hold from its start) sends nothing, while a player
// started to it plays at its pace; once given an address it sends there and the player plays on.
TEST(MediaApi, AChannelWithoutAPeerSendsNothingUntilGivenOne) {
    ASSERT_EQ(ms_init(), 0);
    const int port = BasePort() + 4;
    UdpPeer peer("127.0.0.2", port + 10);
    void* ch = nullptr;
    ASSERT_EQ(ms_channel_create(&ch), 0);
    EXPECT_EQ(ms_channel_set_remote(ch, "127.0.0.2", uint16_t(port + 10)), -1);   // not started
    ASSERT_EQ(ms_channel_start_ex(ch, 8, uint16_t(port), "0.0.0.0", 0, 101), 0);
    ASSERT_NO_FATAL_FAILURE(WriteAlawSilence("two_seconds.wav", 16000));
    void* p = nullptr;
    ASSERT_EQ(ms_playing_create(&p, "two_seconds.wav"), 0);
    ASSERT_EQ(ms_playing_start(p, 1, ch), 0);
    usleep(500000);
    int end = -1, r = -1, s = -1;
    EXPECT_EQ(ms_playing_is_end(p, &end), 0);
    EXPECT_EQ(end, 0);   // playing at its pace
    ms_recv_send_count(ch, &r, &s);
    EXPECT_EQ(s, 0);
    for (const char* ip : {"0.0.0.0", "peer.example"})
        EXPECT_EQ(ms_channel_set_remote(ch, ip, uint16_t(port + 10)), -2) << ip;
    EXPECT_EQ(ms_channel_set_remote(ch, "127.0.0.2", 0), -2);
    EXPECT_EQ(ms_channel_set_remote(reinterpret_cast<void*>(uintptr_t(99999)), "127.0.0.2", 4000), -1);
    ASSERT_EQ(ms_channel_set_remote(ch, "127.0.0.2", uint16_t(port + 10)), 0);
    EXPECT_GE(peer.Take(300).size(), 5u);
    ms_playing_is_end(p, &end);
    EXPECT_EQ(end, 0);
    EXPECT_TRUE(WaitFor([&] { return ms_playing_is_end(p, &end) == 0 && end == 1; }, 4000));
    EXPECT_EQ(ms_playing_destory(p), 0);
    EXPECT_EQ(ms_channel_destory(ch), 0);
    ms_exit();
}
