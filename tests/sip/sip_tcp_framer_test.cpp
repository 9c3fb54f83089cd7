// Cutting SIP messages out of a TCP stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SipMsg.h"
#include "TcpFramer.h"

namespace {

// Feeds SIP text to tcpframe::CutFrame, which takes one whole message off the front of a buffer
// and returns its length, or kNeedMore or kBad. The buffer belongs to the caller and carries any
// remainder from call to call, so the tests call again on the same string until nothing whole is
// left. After kBad, the last test hands that buffer to TooLargeAnswer and parses the reply it
// builds. Length lines given to the message builder bring their own CR LF, because it adds just
// the blank line that ends the head.
std::string Msg(const std::string& lengthLine, const std::string& body) {
    return "MESSAGE sip:a@h SIP/2.0\r\nCall-ID: x\r\n" + lengthLine + "\r\n" + body;
}

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;   // whole messages expected, in order
    int last;                          // result after them: need more or bad
    // The flag is cleared once per case, not per call, so the last CutFrame on an emptied buffer
    // must leave an earlier keep-alive visible.
    bool pong;
};

TEST(TcpFramer, CutsStreams) {
    const std::string a = Msg("Content-Length: 5\r\n", "hello");
    const std::string b = Msg("Content-Length: 0\r\n", "");
    const std::string noLen = Msg("", "");
    // The cut-off body ends at "hel", three of the five bytes promised. A bad length is refused
    // from the head alone, with no body byte present, and the twenty nines would not fit in 64
    // bits.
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
            // Stops the test on a mismatch, since after a wrong cut the remaining bytes no longer
            // line up with the next expected frame.
            ASSERT_EQ(tcpframe::CutFrame(buf, msg, pong), int(want.size()));
            EXPECT_EQ(msg, want);
        }
        // One call more than there are frames shows what the remainder counts as; a fully consumed
        // stream gives kNeedMore.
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
        // Only the final "o" completes the five-byte body, so a cut at the end of the head would
        // show up as an early, shorter message.
        if (r > 0) {
            ++got;
            EXPECT_EQ(msg, a);
        }
    }
    EXPECT_EQ(got, 1);
    EXPECT_TRUE(buf.empty());
}

TEST(TcpFramer, TooLargeRequestIsAnswered513) {
    TagStackInfo st;
    st.localIp = "127.0.0.1";
    const std::string head = "INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.2:5099;branch=z9hG4bK-big\r\n"
                             "From: <sip:b@127.0.0.2>;tag=f1\r\nTo: <sip:a@127.0.0.1>\r\nCall-ID: big1\r\n"
                             "CSeq: 7 INVITE\r\n";
    // The variants are spliced from head. For the ACK, substr(6, ...) drops the six letters of
    // INVITE and stops just before CSeq, whose method must change as well.
    const struct {
        const char* what;
        std::string stream;
        bool answered;
    } cases[] = {
        {"length past the bound", head + "Content-Length: 20000\r\n\r\n" + std::string(3000, 'x'), true},
        {"header block past the bound", head + std::string(800, 'h') + ": x\r\n" +
                                            std::string(12000, 'y'), true},
        {"unreadable length", head + "Content-Length: -4\r\n\r\n", false},
        {"a malformed request", "INVITE sip:a@127.0.0.1 SIP/2.0\r\nVia:,,\r\n" +
                                    head.substr(head.find("From")) + "Content-Length: 20000\r\n\r\n", false},
        {"a response", "SIP/2.0 200 OK\r\n" + head.substr(head.find("Via")) +
                           "Content-Length: 20000\r\n\r\n", false},
        {"an ACK", "ACK" + head.substr(6, head.find("CSeq") - 6) + "CSeq: 7 ACK\r\n" +
                       "Content-Length: 20000\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string buf = c.stream, msg;
        bool pong = false;
        // TooLargeAnswer reads the request out of buf, so CutFrame has to leave the refused bytes
        // there.
        ASSERT_EQ(tcpframe::CutFrame(buf, msg, pong), tcpframe::kBad);
        const std::string answer = tcpframe::TooLargeAnswer(buf, st);
        if (!c.answered) {
            EXPECT_EQ(answer, "");
            continue;
        }
        const TagSipMsg m(answer.data(), int(answer.size()));
        EXPECT_EQ(m.statusCode, 513);
        // Branch, CSeq and Call-ID must come back unchanged, for the sender matches the answer to
        // its request by them.
        EXPECT_EQ(m.fields.GetParam("Via", "branch"), "z9hG4bK-big");
        EXPECT_EQ(m.fields.GetRaw("CSeq"), "7 INVITE");
        EXPECT_EQ(m.callId, "big1");
        // The request's To has no tag, so this one was added by the answer.
        EXPECT_FALSE(m.fields.GetParam("To", "tag").empty());
    }
}

}  // namespace
