#include "DtmfEvents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace media;

TEST(DtmfEvents, CodesAndDecoding) {
    const std::string all = "0123456789*#ABCD";
    for (int code = 0; code < 16; ++code) {
        EXPECT_EQ(DtmfEventChar(code), all[size_t(code)]);
        EXPECT_EQ(DtmfEventCode(all[size_t(code)]), code);
    }
    for (char c : {'a', 'E', ' ', '\0', 'd'}) EXPECT_EQ(DtmfEventCode(c), -1);

    struct Case {
        const char* name;
        std::vector<uint8_t> payload;
        std::string digits;
    } cases[] = {
        {"one event", {5, 0x0A, 0x00, 0xA0}, "5"},
        {"end packet counts the same", {11, 0x8A, 0x03, 0xC0}, "#"},
        {"two blocks in one packet", {1, 0x0A, 0, 160, 11, 0x0A, 0, 160}, "1#"},
        {"flash is skipped", {16, 0x0A, 0, 160, 12, 0x0A, 0, 160}, "A"},
        {"star and D", {10, 0x0A, 0, 160, 15, 0x0A, 0, 160}, "*D"},
        {"short tail block", {3, 0x0A, 0, 160, 4, 0x0A}, "34"},
        {"empty", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = "x";
        EXPECT_EQ(UncodeDtmf(c.payload.data(), int(c.payload.size()), out), int(c.digits.size()));
        EXPECT_EQ(out, "x" + c.digits);
    }
    // Only the first 199 bytes are looked at: 50 blocks.
    std::vector<uint8_t> big(400, 0);
    for (size_t i = 0; i < big.size(); i += 4) big[i] = 7;
    std::string out;
    EXPECT_EQ(UncodeDtmf(big.data(), int(big.size()), out), 50);
}

// Packets of sipp's packaged captures: decoding the packets whose sequence number and timestamp
// both differ from the last decoded one's gives one digit per capture.
TEST(DtmfEvents, SippCaptures) {
    std::ifstream in(std::string(MEDIA_FIXTURES) + "/dtmf_2833_packets.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::map<std::string, std::string> digits;
    std::map<std::string, std::pair<int, uint32_t>> last;  // sequence number, timestamp
    std::string line;
    int packets = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        std::string file, hex;
        int pt, seq, marker;
        uint32_t ts;
        ls >> file >> pt >> seq >> ts >> marker >> hex;
        ASSERT_EQ(pt, 101);
        std::vector<uint8_t> payload;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) payload.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        ++packets;
        auto& [lastSeq, lastTs] = last[file];
        if (seq != lastSeq && ts != lastTs) {
            UncodeDtmf(payload.data(), int(payload.size()), digits[file]);
            lastSeq = seq;
            lastTs = ts;
        }
    }
    EXPECT_GT(packets, 100);
    const std::map<std::string, std::string> expect = {
        {"dtmf_2833_0.pcap", "0"}, {"dtmf_2833_1.pcap", "1"}, {"dtmf_2833_2.pcap", "2"},
        {"dtmf_2833_3.pcap", "3"}, {"dtmf_2833_4.pcap", "4"}, {"dtmf_2833_5.pcap", "5"},
        {"dtmf_2833_6.pcap", "6"}, {"dtmf_2833_7.pcap", "7"}, {"dtmf_2833_8.pcap", "8"},
        {"dtmf_2833_9.pcap", "9"}, {"dtmf_2833_pound.pcap", "#"}, {"dtmf_2833_star.pcap", "*"},
    };
    EXPECT_EQ(digits, expect);
}

namespace {

// Records what the sender does, with a clock that moves only by its waits.
struct FakePort : DtmfSendPort {
    struct Packet {
        int atMs;
        uint32_t ts;
        std::vector<uint8_t> payload;
        int pt;
        bool muted;
    };
    int nowMs = 0;
    uint32_t ts = 1000;
    bool sending = false;
    int mutedFrom = -1, mutedMs = 0;
    std::vector<Packet> packets;

    void SetDigitSending(bool on) override {
        if (on) mutedFrom = nowMs;
        else mutedMs += nowMs - mutedFrom;
        sending = on;
    }
    void WaitMs(int ms) override { nowMs += ms; }
    void AdvanceTimestamp(uint32_t units) override { ts += units; }
    void SendEvent(const uint8_t* p, int len, int pt, uint32_t adv) override {
        packets.push_back({nowMs, ts, std::vector<uint8_t>(p, p + len), pt, sending});
        ts += adv;
    }
};

}  // namespace

TEST(DtmfEvents, OneDigitSchedule) {
    FakePort port;
    ASSERT_EQ(SendDtmfDigit(port, '#', 101), 0);
    ASSERT_EQ(port.packets.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        const auto& p = port.packets[size_t(i)];
        SCOPED_TRACE(i);
        EXPECT_EQ(p.atMs, 40 + 20 * i);
        EXPECT_EQ(p.ts, 1320u);  // +320 before the first, then the same for all six
        EXPECT_EQ(p.pt, 101);
        EXPECT_TRUE(p.muted);
        const uint16_t dur = uint16_t(160 * (i + 1));
        const std::vector<uint8_t> expect = {11, uint8_t(i == 5 ? 0x8A : 0x0A), uint8_t(dur >> 8), uint8_t(dur)};
        EXPECT_EQ(p.payload, expect);
    }
    EXPECT_EQ(port.nowMs, 160);
    EXPECT_EQ(port.mutedMs, 160);
    EXPECT_FALSE(port.sending);
    EXPECT_EQ(port.ts, 1000u + 320 + 1120);
}

TEST(DtmfEvents, DialStringAndRefusals) {
    FakePort port;
    EXPECT_EQ(SendDtmfDigits(port, "12a", 3, 101), 0);
    ASSERT_EQ(port.packets.size(), 12u);
    EXPECT_EQ(port.packets[0].payload[0], 1);
    EXPECT_EQ(port.packets[6].payload[0], 2);
    EXPECT_EQ(port.packets[6].ts, port.packets[0].ts + 1120 + 320);  // next event, new timestamp
    EXPECT_EQ(port.nowMs, 160 + 40 + 160 + 40);

    FakePort other;
    EXPECT_EQ(SendDtmfDigit(other, 'x', 101), kDtmfNotDigit);
    EXPECT_EQ(other.nowMs, 0);
    // Without an event payload type (in-band detection) the schedule runs, muted, unsent.
    EXPECT_EQ(SendDtmfDigit(other, '1', 0), 0);
    EXPECT_EQ(SendDtmfDigits(other, "12", 2, -1), 0);
    EXPECT_TRUE(other.packets.empty());
    EXPECT_EQ(other.nowMs, 160 + 160 + 40 + 160);
    EXPECT_EQ(other.mutedMs, 480);
    EXPECT_EQ(other.ts, 1000u + 3 * (320 + 1120));
}
