/*
 * Checks the generated SIP identifiers, the digest functions and the age of a registration record.
 * Digests are compared with fixed results and with python3's hashlib: both sides build one line of
 * hashes, so order and separators must agree, and that test is skipped when the script prints
 * nothing. The age test installs its own clock source and removes it at the end.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "SipIds.h"

namespace {
// Lower case only. An empty string passes too, so check the length first.
bool IsHex(const std::string& s) {
    return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Runs python3 with a script on its command line; the first output line, or "" without python3.
std::string Python(const std::string& script) {
    // The shell gets the script in single quotes, so it must not contain one itself. pclose does
    // not run if popen gave null.
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(("python3 -c '" + script + "'").c_str(), "r"),
                                            pclose);
    if (!p) return {};
    char buf[1024] = {};
    if (!fgets(buf, sizeof buf, p.get())) return {};
    std::string s(buf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
}  // namespace

TEST(SipIds, FormatsAndRandomness) {
    // The first octet lands in the lowest byte: 192 is 0xc0, and 10 is 0x0a at the top.
    EXPECT_EQ(IpNumber("192.168.1.10"), 0x0a01a8c0u);
    EXPECT_EQ(IpNumber("not an ip"), 0xffffffffu);
    // The fixed fields keep their places; the last field is the IP mixed with random bits.
    EXPECT_EQ(FormatCallId(2024, 1, 15, 10, 7, 3, 250, 5, 0x0a01a8c0u, 0),
              "0134d6f303ef0cb200050a01a8c0");
    std::set<std::string> callIds, tags, branches;
    for (int i = 0; i < 50; ++i) {
        const std::string c = MakeCallId(5, "192.168.1.10");
        const std::string t = MakeTag(5);
        const std::string b = MakeBranch(5, "192.168.1.10");
        // Lengths are asserted before the substr calls, which throw when they start past the end.
        ASSERT_EQ(c.size(), 28u);
        ASSERT_TRUE(IsHex(c));
        EXPECT_EQ(c.substr(16, 4), "0005");
        ASSERT_EQ(t.size(), 12u);
        EXPECT_EQ(t.substr(0, 4), "0005");
        ASSERT_EQ(b.size(), 28u);
        EXPECT_EQ(b.substr(0, 8), "z9hG4bK-");
        EXPECT_EQ(b.substr(24), "0005");
        callIds.insert(c);
        tags.insert(t);
        branches.insert(b);
    }
    // Made within the same milliseconds, yet all different.
    EXPECT_EQ(callIds.size(), 50u);
    EXPECT_EQ(tags.size(), 50u);
    EXPECT_EQ(branches.size(), 50u);
}

TEST(SipDigest, Md5AndResponses) {
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // RFC 2617 section 3.5.
    EXPECT_EQ(DigestResponse("testrealm@host.com", "Mufasa", "Circle Of Life",
                             "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html",
                             "0a4f113b", "auth", 1),
              "6629fae49393a05397450978507c4ef1");
    // Captured from a real client (tests/fixtures/sip/baresip-05.sip).
    EXPECT_EQ(DigestResponse("loop", "alice", "secret", "4f2a9c01", "REGISTER",
                             "sip:127.0.0.2:5074;transport=udp", "d1ce3c6f9bcdcaec", "auth", 1),
              "c11c34a37a16679d38b14b1296275a3a");
    // nc=00000002 from another real client (tests/fixtures/sip/linphone-04.sip).
    EXPECT_EQ(DigestResponse("loop", "alice", "secret", "4f2a9c01", "REGISTER", "sip:127.0.0.2",
                             "RiGUw5YSK1FAKWIW", "auth", 2),
              "0bc92dcbc841045f41c31e285fee4ef9");
    // Without a client nonce, qop and nonce count do not matter.
    EXPECT_EQ(DigestResponse("r", "u", "p", "n", "INVITE", "sip:x", "", "auth", 7),
              DigestResponse("r", "u", "p", "n", "INVITE", "sip:x", "", "", 0));
    EXPECT_EQ(DigestCheck(Md5Hex("u:r:p"), "n", "INVITE", "sip:x"),
              DigestResponse("r", "u", "p", "n", "INVITE", "sip:x", "", "", 0));
}

TEST(SipDigest, EqualsPythonHashlib) {
    const char* py =
        "import hashlib,sys\n"
        "h=lambda s: hashlib.md5(s.encode()).hexdigest()\n"
        "a1=h(\"Mufasa:testrealm@host.com:Circle Of Life\"); a2=h(\"GET:/dir/index.html\")\n"
        "print(\" \".join([h(a1+\":n0:\"+\"%08x\"%nc+\":cn:auth:\"+a2) for nc in (1,2,9,10,255,12345678)]+"
        "[h(a1+\":dcd98b7102dd2f0e8b11d0f600bfb0c093:00000001:0a4f113b:auth:\"+a2), h(a1+\":n0:\"+a2)]))";
    const std::string out = Python(py);
    if (out.empty()) GTEST_SKIP() << "python3 missing";
    std::string mine;
    // The count is hashed as eight lower-case hex digits: 10 becomes 0000000a, 255 becomes
    // 000000ff.
    for (int nc : {1, 2, 9, 10, 255, 12345678})
        mine += DigestResponse("testrealm@host.com", "Mufasa", "Circle Of Life", "n0", "GET",
                               "/dir/index.html", "cn", "auth", nc) + " ";
    mine += DigestResponse("testrealm@host.com", "Mufasa", "Circle Of Life",
                           "dcd98b7102dd2f0e8b11d0f600bfb0c093", "GET", "/dir/index.html",
                           "0a4f113b", "auth", 1) + " ";
    // With an empty client nonce, auth and 3 are ignored, matching the script's h(a1:n0:a2). No
    // blank follows the last hash, since Python() strips only line ends.
    mine += DigestResponse("testrealm@host.com", "Mufasa", "Circle Of Life", "n0", "GET",
                           "/dir/index.html", "", "auth", 3);
    EXPECT_EQ(mine, out);
}

#include "Clock.h"
#include "RegRec.h"

TEST(RegRec, AgeInWholeSeconds) {
    plat::ManualClock clock(0xFFFFFC00ll * 1000);   // just before the 32-bit tick wraps
    plat::SetClockSource(&clock);
    TagRegRec r;
    r.Touch();
    // The start is 1024 ms before the wrap, so 1500 ms carry the tick past zero to 476. The
    // difference must still be 1500 ms, cut to 1 s; 60 s more give 61.5 s, cut to 61.
    clock.Advance(1500 * 1000);
    EXPECT_EQ(r.AgeSeconds(), 1u);
    clock.Advance(60 * 1000 * 1000);
    EXPECT_EQ(r.AgeSeconds(), 61u);
    // The source is a local object, so it must be dropped before the test returns.
    plat::SetClockSource(nullptr);
}
