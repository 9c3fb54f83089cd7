#include "MsrpConn.h"
#include "MsrpMessage.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using namespace msrp;

namespace {

const std::string kAuth =
    "MSRP a1 AUTH\r\nFrom-Path: msrp://h:1/x;tcp\r\nTo-Path: msrp://h:2/y;tcp\r\n-------a1$\r\n";

std::string Send(const std::string& tid, const std::string& body, char flag, int first = 1,
                 int total = 0) {
    int last = first + static_cast<int>(body.size()) - 1;
    return "MSRP " + tid + " SEND\r\nFrom-Path: msrp://h:1/x;tcp\r\nTo-Path: msrp://h:2/y;tcp\r\n"
           "Message-ID: m1\r\nByte-Range: " + std::to_string(first) + "-" + std::to_string(last) +
           "/" + std::to_string(total ? total : last) + "\r\nContent-Type: message/cpim\r\n\r\n" +
           body + "\r\n-------" + tid + flag + "\r\n";
}

char Parse(const std::string& s, MsrpMessage& m, size_t& consumed) {
    return ParseMsrpMessage(s.data(), s.size(), m, consumed);
}

}  // namespace

TEST(MsrpParser, RequestResponseAndBody) {
    MsrpMessage m;
    size_t used = 0;
    EXPECT_EQ('$', Parse(kAuth, m, used));
    EXPECT_EQ(kAuth.size(), used);
    EXPECT_EQ("AUTH", m.method);
    EXPECT_EQ(0, m.status);
    EXPECT_EQ("a1", m.tid);
    EXPECT_EQ("msrp://h:1/x;tcp", m.fromPath);
    EXPECT_EQ("msrp://h:2/y;tcp", m.toPath);

    // The body is taken by its Byte-Range length, CR LF and end-line look-alikes inside it too.
    std::string body("ab\r\n-------t7$\r\n\0z", 19);
    std::string s = Send("t7", body, '+', 5121, 9000);
    EXPECT_EQ('+', Parse(s, m, used));
    EXPECT_EQ(s.size(), used);
    EXPECT_EQ(body, std::string(m.body.data(), m.bodyLen));
    EXPECT_EQ(5121, m.rangeFirst);
    EXPECT_EQ(9000, m.rangeTotal);
    EXPECT_EQ("m1", m.messageId);

    std::string r = "MSRP t7 200 OK\r\nTo-Path: a\r\nFrom-Path: b\r\n-------t7$\r\n";
    EXPECT_EQ('$', Parse(r, m, used));
    EXPECT_EQ(200, m.status);
}

TEST(MsrpParser, IncompleteUntilTheEndLineAndOneByteAfterTheBody) {
    std::string s = Send("t9", std::string(300, 'q'), '$');
    MsrpMessage m;
    size_t used = 0;
    for (size_t n = 0; n < s.size(); ++n)
        ASSERT_EQ(0, ParseMsrpMessage(s.data(), n, m, used)) << "prefix " << n;
    EXPECT_EQ('$', Parse(s, m, used));
}

TEST(MsrpParser, TwoMessagesOneAtATimeAndForeignData) {
    std::string two = kAuth + Send("b2", "hello", '$');
    MsrpMessage m;
    size_t used = 0;
    ASSERT_EQ('$', Parse(two, m, used));
    EXPECT_EQ("AUTH", m.method);
    ASSERT_EQ('$', Parse(two.substr(used), m, used));
    EXPECT_EQ("SEND", m.method);

    // Not MSRP: never completes. An end-line of another transaction does not end this one.
    EXPECT_EQ(0, Parse("GET / HTTP/1.1\r\nHost: x\r\n-------a1$\r\n", m, used));
    EXPECT_FALSE(m.startLineOk);
    EXPECT_EQ(0, Parse("MSRP a1 AUTH\r\nTo-Path: x\r\n-------zz$\r\n", m, used));
}

TEST(MsrpParser, ResponseSwapsThePaths) {
    MsrpMessage m;
    size_t used = 0;
    ASSERT_EQ('$', Parse(kAuth, m, used));
    EXPECT_EQ("MSRP a1 403 Not found\r\nFrom-Path: msrp://h:2/y;tcp\r\n"
              "To-Path: msrp://h:1/x;tcp\r\n-------a1$\r\n",
              MakeResponse(m, 403, "Not found"));
}

TEST(MsrpConnection, OverflowBreaksAndParsedMessagesLeaveTheBuffer) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[1]);
    MsrpConn c(fds[0]);
    std::string two = kAuth + "MSRP x9 200 OK\r\nTo-Path: a\r\n-------x9$\r\n";
    ASSERT_TRUE(c.Append(two.data(), two.size()));
    MsrpMessage m;
    std::string last2xx;
    EXPECT_EQ('$', c.GetData(m, &last2xx));
    EXPECT_EQ("", last2xx);
    EXPECT_EQ('$', c.GetData(m, &last2xx));
    EXPECT_EQ("x9", last2xx);
    EXPECT_EQ(0u, c.Held());

    // Bytes that come in reads of a socket's size keep their order while the buffer grows.
    std::string body(60000, 0);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i * 7 % 26);
    const std::string chunk = Send("g1", body, '$');
    for (size_t at = 0; at < chunk.size(); at += MsrpConn::kReadSize) {
        const size_t n = std::min(MsrpConn::kReadSize, chunk.size() - at);
        ASSERT_TRUE(c.Append(chunk.data() + at, n));
        if (at + n < chunk.size()) {
            EXPECT_EQ(0, c.GetData(m, nullptr));
        }
    }
    EXPECT_EQ('$', c.GetData(m, nullptr));
    EXPECT_EQ(body, std::string(m.body.begin(), m.body.end()));
    EXPECT_EQ(0u, c.Held());

    std::string big(MsrpConn::kBufferSize - 1, 'x');
    EXPECT_TRUE(c.Append(big.data(), big.size()));
    EXPECT_FALSE(c.broken);
    EXPECT_FALSE(c.Append("y", 1));
    EXPECT_TRUE(c.broken);
    EXPECT_EQ(MsrpConn::kBufferSize - 1, c.Held());
}

// A request whose Byte-Range cannot be trusted, or whose echoed fields hold control bytes, still
// completes at its end-line (so the connection stays usable) but is marked for a 400 answer and
// hands out no body.
TEST(MsrpParser, HostileRangesAndControlBytesAreRefusedNotComputed) {
    struct Case {
        const char* what;
        std::string range;  // Byte-Range value
        bool bad;
        size_t body;  // bytes handed out
    };
    const Case cases[] = {
        {"plain", "1-5/5", false, 5},
        {"empty chunk", "1-0/0", false, 0},
        {"largest kept", "1-5/999999999999999999", false, 5},
        {"both ends at the 64-bit limits", "-9223372036854775807-9223372036854775807/5", true, 0},
        {"last at the limit", "1-9223372036854775807/9223372036854775807", true, 0},
        {"first near the limit", "9223372036854775800-9223372036854775807/9223372036854775807",
         true, 0},
        {"twenty digits", "1-5/99999999999999999999", true, 0},
        {"negative first", "-3-1/5", true, 0},
        {"zero first", "0-4/5", true, 0},
        {"last before first", "5-1/5", true, 0},
        {"total below last", "1-5/4", true, 0},
        {"unknown last", "1-*/5", true, 0},
        {"plus sign", "+1-5/5", true, 0},
        {"trailing text", "1-5/5x", true, 0},
        {"longer than a buffer", "1-81920/81920", true, 0},
    };
    for (const Case& c : cases) {
        std::string s = "MSRP r1 SEND\r\nTo-Path: msrp://h:2/y;tcp\r\nFrom-Path: msrp://h:1/x;tcp\r\n"
                        "Byte-Range: " + c.range + "\r\n\r\nhello\r\n-------r1$\r\n";
        MsrpMessage m;
        size_t used = 0;
        ASSERT_EQ('$', Parse(s, m, used)) << c.what;
        EXPECT_EQ(s.size(), used) << c.what;
        EXPECT_EQ(c.bad, m.badRequest) << c.what;
        EXPECT_EQ(c.body, m.bodyLen) << c.what;
    }

    // Control bytes in what a response repeats: the transaction id, either path.
    const std::string kTo = "To-Path: msrp://h:2/y;tcp\r\n", kFrom = "From-Path: msrp://h:1/x;tcp\r\n";
    const std::string controlled[] = {
        "MSRP r2 AUTH\r\nTo-Path: msrp://h:2/y;tcp\na=path:evil\r\n" + kFrom + "-------r2$\r\n",
        "MSRP r2 AUTH\r\n" + kTo + "From-Path: msrp://h:1/\x01x;tcp\r\n-------r2$\r\n",
        "MSRP r2\x0b AUTH\r\n" + kTo + kFrom + "-------r2\x0b$\r\n",
        "MSRP r2 AUTH\r\n" + kTo + "From-Path: msrp://h:1/x;tcp\x7f\r\n-------r2$\r\n",
    };
    for (const std::string& s : controlled) {
        MsrpMessage m;
        size_t used = 0;
        ASSERT_EQ('$', Parse(s, m, used)) << s;
        EXPECT_TRUE(m.badRequest) << s;
        std::string r = MakeResponse(m, 400, "Bad Request");
        for (unsigned char ch : r) {
            if (ch != '\r' && ch != '\n') {
                EXPECT_GE(ch, 0x20) << s;
            }
            EXPECT_NE(0x7f, ch) << s;
        }
        // Lines of the answer are exactly CR LF terminated.
        EXPECT_EQ(std::count(r.begin(), r.end(), '\n'), std::count(r.begin(), r.end(), '\r')) << s;
    }
}

// Found by fuzzing: a header line after the body changed the Byte-Range (and could change a path)
// of a message whose body had already been measured by the first one.
TEST(MsrpParser, LinesAfterTheBodyAreNotHeaders) {
    std::string s = "MSRP c3 SEND\r\nTo-Path: msrp://h:2/y;tcp\r\nFrom-Path: msrp://h:1/x;tcp\r\n"
                    "Byte-Range: 1-3/6\r\n\r\nabc\r\nByte-Range: 2-9/9\r\nTo-Path: msrp://evil:1/z;tcp\r\n"
                    "-------c3+\r\n";
    MsrpMessage m;
    size_t used = 0;
    ASSERT_EQ('+', Parse(s, m, used));
    EXPECT_EQ(1, m.rangeFirst);
    EXPECT_EQ(3, m.rangeLast);
    EXPECT_EQ("msrp://h:2/y;tcp", m.toPath);
    EXPECT_EQ("abc", std::string(m.body.data(), m.bodyLen));
}
