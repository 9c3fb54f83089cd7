/*
 * Exercises the plain value types beneath the stack: an address read from text, a route set that
 * builds or reads Route lines, the address taken from a Via header, and the copying of a received
 * message. Parsers run over literal texts, and the checks cover defaults, error codes and what an
 * object still holds after bad input. Nothing here opens a socket or starts the stack, and the
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "NetAddr.h"

TEST(NetAddr, FromTextAndParts) {
    // TCP counts even inside a longer word, as in "xTCPx"; other prefixes or none mean UDP, and a
    // missing port becomes 5060.
    struct Case { const char* text; int tcp; const char* ip; unsigned port; } cases[] = {
        {"TCP 10.0.0.2:5070", 1, "10.0.0.2", 5070},
        {"10.0.0.2", 0, "10.0.0.2", 5060},
        {"UDP host.example:7000", 0, "host.example", 7000},
        {"xTCPx 1.2.3.4", 1, "1.2.3.4", 5060},
    };
    for (const auto& c : cases) {
        TagNetAddr a(c.text);
        EXPECT_EQ(a.isTcp, c.tcp) << c.text;
        EXPECT_EQ(a.ip, c.ip) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    TagNetAddr keep("1.1.1.1");
    // Host and port are taken separately: the 250-character host is refused, yet port 99 is
    // stored.
    keep.SetFromText(std::string(250, 'h') + ":99");
    EXPECT_EQ(keep.ip, "1.1.1.1");  // host too long: not taken
    EXPECT_EQ(keep.port, 99u);

    TagNetAddr p;
    p.SetFromParts("7:10.0.0.3:5080");
    EXPECT_EQ(p.isTcp, 1);
    EXPECT_EQ(p.ip, "10.0.0.3");
    EXPECT_EQ(p.port, 5080u);
    EXPECT_EQ(p.source, "7:10.0.0.3:5080");
    EXPECT_EQ(TagNetAddr::FromParts("a:10.0.0.3:5080:9").port, 5080u);
    // Unlike SetFromText, this form leaves a missing port at 0 instead of 5060.
    p.SetFromParts("10.0.0.4");
    EXPECT_EQ(p.ip, "10.0.0.4");
    EXPECT_EQ(p.port, 0u);

    TagNetAddr u("UDP", "10.0.0.1", 5060), t("TCP", "10.0.0.1", 5060);
    EXPECT_EQ(TagNetAddr::Differs(u, t), 1);
    EXPECT_EQ(TagNetAddr::Differs(u, TagNetAddr("10.0.0.1")), 0);
}

TEST(RouteSet, AddAndSetFromLines) {
    TagRouteSet r;
    // Add returns the new count. The written line leaves out port 5060 and names the transport
    // only for TCP.
    EXPECT_EQ(r.Add(TagNetAddr("UDP", "10.0.0.9", 5060)), 1);
    EXPECT_EQ(r.Add(TagNetAddr("TCP", "10.0.0.8", 5070)), 2);
    EXPECT_EQ(r.lines, "Route: <sip:10.0.0.9;lr>\r\nRoute: <sip:10.0.0.8:5070;lr;transport=tcp>\r\n");
    EXPECT_EQ(r.firstHop.ip, "10.0.0.9");

    TagRouteSet s;
    EXPECT_EQ(s.SetFromLines("Route: <sip:10.0.0.7:5080;lr>\r\n"), 0);
    EXPECT_EQ(s.firstHop.ip, "10.0.0.7");
    EXPECT_EQ(s.firstHop.port, 5080u);
    EXPECT_EQ(s.count, 0);
    // On failure the text is still stored in lines, but the first hop stays that of the last good
    // call.
    EXPECT_EQ(s.SetFromLines("Route: <x>\r\n"), -1);
    EXPECT_EQ(s.firstHop.ip, "10.0.0.7");
    EXPECT_EQ(s.lines, "Route: <x>\r\n");
    EXPECT_EQ(s.SetFromLines("Route: sip:abc"), -2);
    s.Clear();
    EXPECT_EQ(s.firstHop.ip, "");
    EXPECT_EQ(s.firstHop.port, 5080u);
}

TEST(ViaSet, Parse) {
    struct Case { const char* text; int rc; int tcp; const char* ip; unsigned port; } cases[] = {
        {"Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z;received=10.0.0.5;rport=6000\r\n", 0, 0, "10.0.0.5", 6000},
        {"Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z\r\n", 0, 0, "10.0.0.1", 5062},
        {"Via: SIP/2.0/TCP 10.0.0.1\r\n", 0, 1, "10.0.0.1", 5060},
        {"Via: SIP/2.0/UDP 10.0.0.1", -1, 0, "", 5060},
        {"Via: SIP/2.0/UDP h;received=10.0.0.5\r\n", -2, 0, "", 5060},
        {"Via: SIP/2.0/UDP h;rport=7;received=10.0.0.5;x\r\n", -3, 0, "", 5060},
        {"Via: junk\r\n", -4, 0, "", 5060},
    };
    for (const auto& c : cases) {
        TagViaSet v;
        EXPECT_EQ(v.Parse(c.text), c.rc) << c.text;
        if (c.rc) continue;
        EXPECT_EQ(v.addr.isTcp, c.tcp) << c.text;
        EXPECT_EQ(v.addr.ip, c.ip) << c.text;
        EXPECT_EQ(v.addr.port, c.port) << c.text;
        EXPECT_EQ(v.text, c.text);
    }
}

TEST(RawMsg, CopyRules) {
    TagRawMsg a("UDP 10.0.0.1:5070", "hello", 5);
    EXPECT_EQ(a.Length(), 5);
    EXPECT_STREQ(a.Data(), "hello");
    EXPECT_NE(a.tick, 0u);
    TagRawMsg b = a;
    EXPECT_STREQ(b.Data(), "hello");
    EXPECT_EQ(b.addr.port, 5070u);
    // A copy keeps the tick of its source instead of taking a new one.
    EXPECT_EQ(b.tick, a.tick);
    // Assigning a message to itself must not free the text it is about to copy.
    a = a;
    EXPECT_EQ(a.Length(), 5);
    TagRawMsg empty;
    b = empty;  // empties and keeps the address
    EXPECT_EQ(b.Length(), 0);
    EXPECT_EQ(b.Data(), nullptr);
    EXPECT_EQ(b.tick, 0u);
    EXPECT_EQ(b.addr.ip, "10.0.0.1");
}
