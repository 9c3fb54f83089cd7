// Cutting SIP messages out of a TCP stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TcpFramer.h"

namespace {

std::string Msg(const std::string& lengthLine, const std::string& body) {
    return "MESSAGE sip:a@h SIP/2.0\r\nCall-ID: x\r\n" + lengthLine + "\r\n" + body;
}

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;   // whole messages expected, in order
    int last;                          // result after them: need more or bad
    bool pong;
};

TEST(TcpFramer, CutsStreams) {
    const std::string a = Msg("Content-Length: 5\r\n", "hello");
    const std::string b = Msg("Content-Length: 0\r\n", "");
    const std::string noLen = Msg("", "");
    const std::vector<Case> cases = {
        {"two in one read", a + b, {a, b}, tcpframe::kNeedMore, false},
        {"body still coming", a.substr(0, a.size() - 2), {}, tcpframe::kNeedMore, false},
        {"head still coming", a.substr(0, 20), {}, tcpframe::kNeedMore, false},
        {"compact and any case", Msg("l: 2\r\n", "ok") + Msg("CONTENT-length :3\r\n", "abc"),
         {Msg("l: 2\r\n", "ok"), Msg("CONTENT-length :3\r\n", "abc")}, tcpframe::kNeedMore, false},
        // The length of a later message never sizes an earlier one.
        {"length from its own head only", noLen + a, {noLen, a}, tcpframe::kNeedMore, false},
        {"keep-alive first", "\r\n\r\n" + b, {b}, tcpframe::kNeedMore, true},
        {"lone CR LF dropped", "\r\n" + b, {b}, tcpframe::kNeedMore, false},
        {"negative length", Msg("Content-Length: -1\r\n", ""), {}, tcpframe::kBad, false},
        {"not a number", Msg("Content-Length: 5x\r\n", "hello"), {}, tcpframe::kBad, false},
        {"larger than a stream may hold", Msg("Content-Length: 10240\r\n", ""), {}, tcpframe::kBad, false},
        {"huge length", Msg("Content-Length: 99999999999999999999\r\n", ""), {}, tcpframe::kBad, false},
        {"no head end within the limit", std::string(10241, 'A'), {}, tcpframe::kBad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = c.stream, msg;
        bool pong = false;
        for (const std::string& want : c.frames) {
            ASSERT_EQ(tcpframe::CutFrame(buf, msg, pong), int(want.size()));
            EXPECT_EQ(msg, want);
        }
        EXPECT_EQ(tcpframe::CutFrame(buf, msg, pong), c.last);
        EXPECT_EQ(pong, c.pong);
    }
}

TEST(TcpFramer, MessageSplitOverReadsIsWholeOnce) {
    const std::string a = Msg("Content-Length: 5\r\n", "hello");
    std::string buf, msg;
    bool pong = false;
    int got = 0;
    for (char ch : a) {
        buf.push_back(ch);
        const int r = tcpframe::CutFrame(buf, msg, pong);
        if (r > 0) {
            ++got;
            EXPECT_EQ(msg, a);
        }
    }
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(buf.empty());
}

}  // namespace
