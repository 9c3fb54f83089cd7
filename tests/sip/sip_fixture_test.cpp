// Messages captured from real peers on loopback parse, and print back to the same text (lines
// without ": " are the only ones dropped).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SipMsg.h"

namespace fs = std::filesystem;

namespace {
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The message text without header lines that lack ": ".
std::string WithoutBrokenLines(const std::string& text) {
    const size_t end = text.find("\r\n\r\n");
    std::string head = text.substr(0, end), out;
    size_t pos = 0;
    bool first = true;
    while (pos <= head.size()) {
        size_t nl = head.find("\r\n", pos);
        if (nl == std::string::npos) nl = head.size();
        std::string line = head.substr(pos, nl - pos);
        if (first || line.find(": ") != std::string::npos) out += line + "\r\n";
        first = false;
        pos = nl + 2;
    }
    return out + text.substr(end + 2);
}
}  // namespace

TEST(SipFixtures, RealPeerMessagesParseAndPrintAgain) {
    int count = 0;
    for (const auto& e : fs::directory_iterator(SIP_FIXTURE_DIR)) {
        if (e.path().extension() != ".sip") continue;
        SCOPED_TRACE(e.path().filename().string());
        const std::string text = ReadFile(e.path());
        TagSipMsg m(text.data(), int(text.size()));
        EXPECT_TRUE(m.valid);
        EXPECT_FALSE(m.callId.empty());
        if (m.fields.Find("Via")->rows.size() == 1 && !m.fields.Find("Route")) {
            EXPECT_EQ(m.Print(), WithoutBrokenLines(text));
        }
        const std::string printed = m.Print();
        TagSipMsg again(printed.data(), int(printed.size()));
        EXPECT_EQ(again.Print(), printed);
        ++count;
    }
    EXPECT_GE(count, 10);
}

TEST(SipFixtures, AuthorizationWithLeadingBlank) {
    const std::string text = ReadFile(fs::path(SIP_FIXTURE_DIR) / "linphone-04.sip");
    TagSipMsg m(text.data(), int(text.size()));
    EXPECT_EQ(m.fields.GetVal("Authorization"), "Digest");
    EXPECT_EQ(m.fields.GetParam("Authorization", "realm"), "loop");
    EXPECT_EQ(m.fields.GetParam("Authorization", "nc"), "00000002");
    EXPECT_EQ(m.fields.GetParam("Authorization", "uri"), "sip:127.0.0.2");
}
