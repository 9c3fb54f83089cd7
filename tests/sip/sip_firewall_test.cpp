// The application firewall's rules on received messages and the black list.
#include "BlackList.h"
#include "SipSettings.h"
#include "sip_stack_fixture.h"

namespace {

class Firewall : public StackTest {
protected:
    void SetUp() override {
        StackTest::SetUp();
        SipSettings().appFirewall = 1;
    }
    void TearDown() override {
        SipSettings().appFirewall = 0;
        StackTest::TearDown();
    }
};

TEST_F(Firewall, ScannersAreListedAndThenBlocked) {
    struct Case { const char* ip; std::string extra; int result; bool listed; } cases[] = {
        {"127.0.0.10", "User-Agent: friendly-scanner\r\n", -1, true},
        {"127.0.0.11", "User-Agent: FRIENDLY-SCANNER\r\n", 1, false},   // case-sensitive
        {"127.0.0.12", "User-Agent: sundayddr\r\n", -1, true},
        {"127.0.0.13", "", 1, false},                                    // no User-Agent
    };
    for (const auto& c : cases) {
        const std::string msg = Request("OPTIONS", std::string("s@") + c.ip, "z9hG4bK-s", 1, "",
                                        "", c.extra);
        EXPECT_EQ(Receive(msg, std::string(c.ip) + ":5062"), c.result) << c.ip;
        EXPECT_EQ(BlackList().IsListed(c.ip), c.listed) << c.ip;
        EXPECT_EQ(driver->IsBlocked(c.ip), c.listed) << c.ip;
    }
}

TEST_F(Firewall, UnknownFromIsListedEvenWithTrustedAgent) {
    std::string msg = Request("OPTIONS", "u@h", "z9hG4bK-u", 1, "", "", "User-Agent: X-Lite\r\n");
    const size_t from = msg.find("From: <sip:peer@");
    msg.replace(from, 16, "From: <sip:unknown@");
    EXPECT_EQ(Receive(msg, "127.0.0.20:5062"), -1);
    EXPECT_TRUE(BlackList().IsListed("127.0.0.20"));
}

TEST_F(Firewall, HoldSdpPassesButZeroAddressElsewhereLists) {
    const std::string hold = Request("INVITE", "hold@h", "z9hG4bK-hold", 1, "", Sdp("0.0.0.0"));
    // The o= line of this SDP also carries 0.0.0.0 only when the peer wrote it there.
    std::string onHold = hold;
    const size_t o = onHold.find("o=- 1 1 IN IP4 0.0.0.0");
    onHold.replace(o, 22, "o=- 1 1 IN IP4 127.0.0.21");
    EXPECT_EQ(Receive(onHold, "127.0.0.21:5062"), 1);
    EXPECT_FALSE(BlackList().IsListed("127.0.0.21"));
    const std::string contact =
        Request("OPTIONS", "z@h", "z9hG4bK-z", 1, "", "", "X-Probe: sip:100@0.0.0.0\r\n");
    EXPECT_EQ(Receive(contact, "127.0.0.22:5062"), -1);
    EXPECT_TRUE(BlackList().IsListed("127.0.0.22"));
}

TEST_F(Firewall, ConfiguredProxyIsNeverListed) {
    driver->SetDefaultOutdialProxy("127.0.0.23", 5060, 0);
    const std::string msg =
        Request("OPTIONS", "p@h", "z9hG4bK-p", 1, "", "", "User-Agent: scanner\r\n");
    EXPECT_EQ(Receive(msg, "127.0.0.23:5060"), 1);
    EXPECT_FALSE(BlackList().IsListed("127.0.0.23"));
}

TEST_F(Firewall, OffMeansNothingIsListedOrDropped) {
    SipSettings().appFirewall = 0;
    const std::string msg =
        Request("OPTIONS", "o@h", "z9hG4bK-o", 1, "", "", "User-Agent: friendly-scanner\r\n");
    EXPECT_EQ(Receive(msg, "127.0.0.24:5062"), 1);
    EXPECT_FALSE(BlackList().IsListed("127.0.0.24"));
    EXPECT_FALSE(driver->IsBlocked("127.0.0.10"));   // listed earlier, but the firewall is off
}

TEST(BlackListBound, OldestEntriesLeaveFirst) {
    TagBlackListCtrl list(3);
    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.2", "10.0.0.4"})
        list.Add(ip);
    EXPECT_EQ(list.Size(), 3u);
    EXPECT_FALSE(list.IsListed("10.0.0.1"));
    for (const char* ip : {"10.0.0.2", "10.0.0.3", "10.0.0.4"}) EXPECT_TRUE(list.IsListed(ip)) << ip;
    // Forged sources in bulk never take the list past its bound.
    TagBlackListCtrl big;
    for (size_t i = 0; i < TagBlackListCtrl::kCapacity + 1000; ++i)
        big.Add(std::to_string(i));
    EXPECT_EQ(big.Size(), TagBlackListCtrl::kCapacity);
    EXPECT_FALSE(big.IsListed("999"));
    EXPECT_TRUE(big.IsListed("1000"));
}

}  // namespace
