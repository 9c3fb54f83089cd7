/*
 * Runs the HTTP parsing and head-building code on fixed texts and compares the outcome with tables
 * of expected results. The chunk decoder and the message reader keep state between calls, so each
 * case gets a fresh object, and many cases run twice, whole and byte by byte, to show that the
 * place where packets are cut does not change the result. FeedCut drives the decoder; ReadAll
 * drives the reader and can end the message with a close. Request cases also check the status code
 * that a refusal is answered with.
 */
#include "HttpChunked.h"
#include "HttpClient.h"
#include "HttpIntake.h"
#include "HttpMessage.h"
#include "HttpServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Body limit of 1048576 bytes for the tests that do not set a smaller one.
constexpr size_t kCap = 1 << 20;

// Feeds text to a decoder in pieces cut at the given offsets; the last result.
int FeedCut(ChunkDecoder& d, const std::string& text, std::vector<size_t> cuts) {
    // The end of the text is the last cut, so an empty list feeds everything in one piece. Cuts
    // must ascend and stay within the text, because c - from is unsigned and would wrap around.
    cuts.push_back(text.size());
    size_t from = 0;
    int r = 0;
    for (size_t c : cuts) {
        // Feeding goes on after a final result, and only the last one is returned. A decoder that
        // has reported -1 or -2 must therefore repeat it for later pieces, or the cut cases fail.
        r = d.Feed(text.data() + from, c - from);
        from = c;
    }
    return r;
}

TEST(ChunkDecoder, Cases) {
    // The lenient reading, chosen by false in the constructor. It is done right after "0" and its
    // line end, without waiting for the empty line. A size line may have 8 characters at most:
    // "000000005" is refused although its value is 5, and "1234567890" is refused before any line
    // end arrives.
    struct Case {
        const char* name;
        std::string text;
        std::vector<size_t> cuts;
        // 0 means the decoder wants more bytes, -1 that the text is refused, and -2 that the body
        // is complete.
        int result;
        std::string body;
    } cases[] = {
        {"one chunk and the end in one block", "5\r\nhello\r\n0\r\n\r\n", {}, -2, "hello"},
        {"size line cut by the packet boundary", "5\r\nhello\r\n1", {}, 0, "hello"},
        {"size line split across pieces", "a\r\n0123456789\r\n1", {1, 2, 3, 14, 15}, 0, "0123456789"},
        {"upper-case digits, 0x and an extension", "0xA;e=1\r\n0123456789\r\n0\r\n", {}, -2, "0123456789"},
        {"extension within 8 characters", "3;x=12\r\nabc\r\n0\r\n", {}, -2, "abc"},
        {"two chunks, every byte apart", "2\r\nab\r\n3\r\ncde\r\n0\r\n\r\n", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, -2,
         "abcde"},
        {"size line of 9 characters", "000000005\r\nhello\r\n", {}, -1, ""},
        {"long line without an end", "1234567890", {}, -1, ""},
        {"no number", "zz\r\nhello\r\n", {}, -1, ""},
        {"data past the end are not read", "1\r\nx\r\n0\r\n\r\n5\r\nhello", {}, -2, "x"},
        {"a cut chunk keeps what arrived", "8\r\nabc", {}, 0, "abc"},
    };
    for (const auto& c : cases) {
        ChunkDecoder d(kCap, false);
        EXPECT_EQ(FeedCut(d, c.text, c.cuts), c.result) << c.name;
        EXPECT_EQ(d.Body(), c.body) << c.name;
    }
}

// Requests' bodies: RFC 9112 §7.1 to the letter, each fault refused at the byte that shows it.
TEST(ChunkDecoder, StrictCases) {
    // Here the zero chunk alone is not the end: "0" and its line end give 0 until the empty line
    // arrives. The two limit cases are one byte apart: 3 bytes of "X: ", kHttpMaxHead - 7 of
    // value, 2 for the line end and 2 for the empty line make exactly kHttpMaxHead, which passes;
    // one more "a" is refused.
    struct Case {
        const char* name;
        std::string text;
        int result;
        // Data decoded before a fault stay in the body, so a fault in the trailer still leaves
        // "z", while a fault in the first size line leaves nothing.
        std::string body;
    } cases[] = {
        {"upper-case digits", "A\r\n0123456789\r\n0\r\n\r\n", -2, "0123456789"},
        {"extensions", "3;a=b;c\r\nabc\r\n0;x\r\n\r\n", -2, "abc"},
        {"extension with blanks", "3 ; a\r\nabc\r\n0\r\n\r\n", -2, "abc"},
        {"quoted extension value", "3;a=\"b\"\r\nabc\r\n0\r\n\r\n", -2, "abc"},
        // RFC 9112 §7.1.2: the trailer section is read to its empty line, and nothing after it.
        {"last chunk without the body's end", "3\r\nabc\r\n0\r\n", 0, "abc"},
        {"trailer fields", "3\r\nabc\r\n0\r\nX-Sum: 12\r\nX-B:\t\xe9 v \r\n\r\nGET", -2, "abc"},
        {"trailer field without a value", "1\r\nz\r\n0\r\nX:\r\n\r\n", -2, "z"},
        {"trailer cut before its empty line", "1\r\nz\r\n0\r\nX-Sum: 12\r\n", 0, "z"},
        {"trailer line without a colon", "1\r\nz\r\n0\r\nX-Sum\r\n\r\n", -1, "z"},
        {"trailer line folded", "1\r\nz\r\n0\r\nX: a\r\n b\r\n\r\n", -1, "z"},
        {"blank before a trailer field's colon", "1\r\nz\r\n0\r\nX : a\r\n\r\n", -1, "z"},
        {"trailer field without a name", "1\r\nz\r\n0\r\n: a\r\n\r\n", -1, "z"},
        {"control byte in a trailer value", "1\r\nz\r\n0\r\nX: a\x01\r\n\r\n", -1, "z"},
        {"bare LF in the trailer", "1\r\nz\r\n0\r\nX: a\n\r\n", -1, "z"},
        {"bare LF ending the body", "1\r\nz\r\n0\r\n\n", -1, "z"},
        {"bare CR in the trailer", "1\r\nz\r\n0\r\nX: a\rb\r\n\r\n", -1, "z"},
        {"trailer at the header's limit", "1\r\nz\r\n0\r\nX: " + std::string(kHttpMaxHead - 7, 'a') + "\r\n\r\n", -2,
         "z"},
        {"trailer past the header's limit",
         "1\r\nz\r\n0\r\nX: " + std::string(kHttpMaxHead - 6, 'a') + "\r\n\r\n", -1, "z"},
        {"0x before the digits", "0x3\r\nabc\r\n0\r\n", -1, ""},
        {"blank before the digits", " 3\r\nabc\r\n0\r\n", -1, ""},
        {"text after the digits", "3 x\r\nabc\r\n0\r\n", -1, ""},
        {"extension without a name", "3;=b\r\nabc", -1, ""},
        {"extension without a value", "3;a=\r\nabc", -1, ""},
        {"unterminated quote", "3;a=\"b\r\nabc", -1, ""},
        {"bare LF after the size", "3\nabc", -1, ""},
        {"bare CR after the size", "3\rabc", -1, ""},
        {"data not ended by CR LF", "3\r\nabcXY0\r\n", -1, "abc"},
        {"data ended by a bare LF", "3\r\nabc\n0\r\n", -1, "abc"},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            std::vector<size_t> cuts;
            // The byteWise test inside the loop condition leaves the list empty for the whole
            // reading. Otherwise there is a cut at every offset from 1 to size - 1, so each piece
            // is one byte.
            for (size_t i = 1; byteWise && i < c.text.size(); ++i) cuts.push_back(i);
            ChunkDecoder d(kCap, true);
            EXPECT_EQ(FeedCut(d, c.text, cuts), c.result) << c.name << (byteWise ? " (bytes)" : "");
            EXPECT_EQ(d.Body(), c.body) << c.name;
        }
    }
}

TEST(ChunkDecoder, SizesPastTheCapAreRefused) {
    ChunkDecoder d(100, false);
    // The size is hexadecimal: 64 is 6 * 16 + 4 = 100, the whole cap.
    EXPECT_EQ(d.Feed("64\r\n", 4), 0);  // exactly 100
    std::string data(100, 'x');
    EXPECT_EQ(d.Feed(data.data(), data.size()), 0);
    // The cap covers the sum of the chunks. This piece ends the first chunk and announces one more
    // byte, which would make 101.
    EXPECT_EQ(d.Feed("\r\n1\r\n", 5), -1);
    ChunkDecoder big(kCap, true);
    // FFFFFFFF is 4294967295, far over the cap, and is refused at its size line before any data
    // arrive.
    EXPECT_EQ(big.Feed("FFFFFFFF\r\n", 10), -1);
    EXPECT_EQ(big.Feed("1\r\n", 3), -1);  // stays refused
}

// Feeds an answer whole and byte by byte: both readings agree.
struct Read {
    // Result of the last call on the reader, either Feed or Finish.
    int status;
    std::string header, body;
};
// The whole reading hands over all the text in one call, including bytes past the message's end.
// The byte-wise reading stops at the first result other than kMore, so such bytes are never fed.
Read ReadAll(const std::string& text, HttpMessageReader::Kind kind, bool close, bool byteWise, size_t cap = kCap) {
    HttpMessageReader r(kind, cap);
    // With an empty text the byte-wise loop makes no call, so this start value stands until Finish
    // replaces it.
    int s = HttpMessageReader::kMore;
    if (byteWise) {
        for (char c : text)
            if ((s = r.Feed(&c, 1)) != HttpMessageReader::kMore) break;
    } else {
        s = r.Feed(text.data(), text.size());
    }
    // The result of Finish replaces the one from Feed. A message that was already complete or
    // refused must therefore keep its status through the close.
    if (close) s = r.Finish();
    return {s, r.Header(), r.Body()};
}

TEST(HttpMessageReader, Answers) {
    using K = HttpMessageReader::Kind;
    const std::string big2047 = "HTTP/1.1 200 OK\r\nX: " + std::string(2047 - 25, 'a') + "\r\n\r\n";
    // Answers are read leniently. After a 100 Continue the reader goes on to the next header and
    // returns that one. A close before the announced length still counts as done, so "abc" of 10
    // bytes gives status 1. Bytes after a complete body, like the "XX" after "hello", do not get
    // into it.
    struct Case {
        const char* name;
        std::string text;
        // The kind decides whether a body is expected: a HeadResponse is done at the end of its
        // header even with Content-Length: 10, and a Request without a length has no body, whereas
        // a Response without one is read up to the close.
        K kind;
        bool close;
        // 1 is a complete message, 2 a close before any byte, -2 a header that is cut or too long,
        // -3 a length over the cap and -4 a bad chunk.
        int status;
        std::string header, body;
    } cases[] = {
        {"length body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloXX", K::Response, false, 1,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", "hello"},
        {"header names without case, blanks before the colon", "HTTP/1.1 200 OK\r\ncontent-LENGTH :  3 \r\n\r\nabc",
         K::Response, false, 1, "HTTP/1.1 200 OK\r\ncontent-LENGTH :  3 \r\n\r\n", "abc"},
        {"100 Continue and the answer in one block", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         K::Response, false, 1, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n", "ok"},
        {"chunked, any case", "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", K::Response,
         false, 1, "HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n\r\n", "hello"},
        {"early close keeps what arrived", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", K::Response, true, 1,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", "abc"},
        {"body up to the close", "HTTP/1.0 200 OK\r\n\r\nall of it", K::Response, true, 1, "HTTP/1.0 200 OK\r\n\r\n",
         "all of it"},
        {"no body for HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", K::HeadResponse, false, 1,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", ""},
        {"no body for 204", "HTTP/1.1 204 No Content\r\n\r\n", K::Response, false, 1, "HTTP/1.1 204 No Content\r\n\r\n", ""},
        {"request without a length has no body", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", K::Request, false, 1,
         "GET / HTTP/1.1\r\nHost: x\r\n\r\n", ""},
        {"header at the block's limit", big2047 + "z", K::Response, true, 1, big2047, "z"},
        {"header past its block", "HTTP/1.1 200 OK\r\nX: " + std::string(2100, 'a') + "\r\n\r\n", K::Response, false, -2,
         "", ""},
        {"header cut by the close", "HTTP/1.1 200 OK\r\nContent-Len", K::Response, true, -2, "", ""},
        {"nothing before the close", "", K::Response, true, 2, "", ""},
        {"length over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", K::Response, false, -3,
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", ""},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n", K::Response, false, -4,
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            Read r = ReadAll(c.text, c.kind, c.close, byteWise);
            EXPECT_EQ(r.status, c.status) << c.name << (byteWise ? " (bytes)" : "");
            // A header that was refused is not handed out, so -2 goes with an empty one. For -3
            // and -4 the header was complete and stays readable.
            EXPECT_EQ(r.header, c.status == -2 ? "" : c.header) << c.name;
            EXPECT_EQ(r.body, c.body) << c.name;
        }
    }
}

// Requests as a flow's server reads them, whole and byte by byte, ending with the client's close
// (close) or still open: the reader's status and the status line the client is answered with.
TEST(HttpMessageReader, RequestsAndTheirRefusals) {
    using R = HttpMessageReader;
    // Both beginnings stop after the Host line without the empty line, so that a case can add its
    // own fields and must end the header itself.
    const std::string get = "GET / HTTP/1.1\r\nHost: x\r\n";
    const std::string post = "POST /f HTTP/1.1\r\nHost: x\r\n";
    // Gives 2040 bytes of empty lines. With the 25 bytes of get and the final line end the block
    // has 2067, past the 2047 that the cases name as the limit, although the request itself is
    // short: leading empty lines count towards the header.
    std::string crlfs;
    while (crlfs.size() < 2040) crlfs += "\r\n";
    // Requests are read more strictly than answers. Two lengths are refused even when they agree,
    // and so is a length next to chunked. A coding list that ends in chunked but names another
    // coding gives 501, while one that does not end in chunked leaves the body's end unknown and
    // gives 400. The first fault decides: the bare LF after "HTTP/2.0" gives 400, not 505.
    struct Case {
        const char* name;
        // A std::string because some cases hold a NUL. Those literals need their length given by
        // hand, as in the 10 bytes of "X-A: a", NUL, "b" and the line end; without it the text
        // would stop at the NUL.
        std::string text;
        // With false the bytes alone must bring the expected status, so a refusal may not wait for
        // the connection's end. With true a body that is still short becomes kIncomplete, unlike
        // in an answer.
        bool close;
        int status;
        int answer;  // 0: handed to the flow, or closed without a word
        // Compared only for kDone and kIncomplete. For the other refusals the empty text is a
        // filler and says nothing about what the reader holds.
        std::string body;
    } cases[] = {
        {"plain GET", get + "\r\n", false, R::kDone, 0, ""},
        {"length body", post + "Content-Length: 3\r\n\r\nabc", false, R::kDone, 0, "abc"},
        {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, R::kDone, 0, "abc"},
        {"chunked body with trailer fields", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n",
         false, R::kDone, 0, "abc"},
        {"chunked body closed before its empty line", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n",
         true, R::kIncomplete, 400, "abc"},
        {"malformed trailer", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-Sum\r\n\r\n", false,
         R::kBadChunk, 400, ""},
        {"another coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n1\r\nz\r\n0\r\n\r\n",
         false, R::kUnknownCoding, 501, ""},
        {"unknown coding in any case", post + "Transfer-Encoding: X-Custom ,Chunked\r\n\r\n", false,
         R::kUnknownCoding, 501, ""},
        {"empty list elements", post + "Transfer-Encoding: ,chunked , \r\n\r\n1\r\nz\r\n0\r\n\r\n", false, R::kDone, 0,
         "z"},
        {"HTTP/1.2 read as 1.1", "POST / HTTP/1.2\r\nContent-Length: 1\r\n\r\nz", false, R::kDone, 0, "z"},
        {"empty lines before the request line", "\r\n\r\n" + post + "Content-Length: 1\r\n\r\nz", false, R::kDone, 0,
         "z"},
        {"body shorter than its length", post + "Content-Length: 10\r\n\r\nabc", true, R::kIncomplete, 400, "abc"},
        {"chunked body without its last chunk", post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", true,
         R::kIncomplete, 400, "abc"},
        {"two lengths", post + "Content-Length: 3\r\nContent-Length: 3\r\n\r\nabc", false, R::kBadLength, 400, ""},
        {"two different lengths", post + "Content-Length: 3\r\ncontent-length: 5\r\n\r\nabcde", false, R::kBadLength, 400,
         ""},
        {"length and chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
         R::kBadLength, 400, ""},
        {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n", false,
         R::kBadLength, 400, ""},
        {"length that is no number", post + "Content-Length: 3x\r\n\r\nabc", false, R::kBadLength, 400, ""},
        {"negative length", post + "Content-Length: -1\r\n\r\n", false, R::kBadLength, 400, ""},
        {"coding not ending in chunked", post + "Transfer-Encoding: chunked, gzip\r\n\r\nabc", false, R::kBadLength, 400,
         ""},
        {"coding without chunked", post + "Transfer-Encoding: gzip\r\n\r\nabc", false, R::kBadLength, 400, ""},
        {"two coding lines", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false,
         R::kBadLength, 400, ""},
        {"chunked twice", post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", false, R::kBadLength, 400, ""},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", false, R::kBadChunk, 400, ""},
        {"chunk size 0x3", post + "Transfer-Encoding: chunked\r\n\r\n0x3\r\nabc\r\n0\r\n\r\n", false, R::kBadChunk,
         400, ""},
        {"bare LF after a chunk size", post + "Transfer-Encoding: chunked\r\n\r\n3\nabc", false, R::kBadChunk, 400, ""},
        {"HTTP/2.0", "GET / HTTP/2.0\r\nHost: x\r\n\r\n", false, R::kVersion, 505, ""},
        {"HTTP/2 preface, decided at its first line", "PRI * HTTP/2.0\r\n", false, R::kVersion, 505, ""},
        {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", false, R::kVersion, 505, ""},
        {"a fault before the version decides", "GET / HTTP/2.0\nHost: x\r\n\r\n", false, R::kMalformed, 400, ""},
        {"empty lines and a bare LF", "\r\n\n", false, R::kMalformed, 400, ""},
        {"empty lines past the header's limit", crlfs + get + "\r\n", false, R::kHeadTooLarge, 431, ""},
        {"header past 2047 bytes", get + "X: " + std::string(2100, 'a') + "\r\n\r\n", false, R::kHeadTooLarge, 431, ""},
        {"header past 2047 bytes, no end yet", get + "X: " + std::string(2100, 'a'), false, R::kHeadTooLarge, 431, ""},
        {"length over the cap", post + "Content-Length: 2000\r\n\r\n", false, R::kTooLarge, 413, ""},
        {"header cut by the close", "GET / HTTP/1.1\r\nHo", true, R::kBadHeader, 0, ""},
        // RFC 9112 framing, refused as soon as the bytes show it (no close, no blank line needed).
        {"NUL in a header", get + std::string("X-A: a\0b\r\n", 10), false, R::kMalformed, 400, ""},
        {"control byte in a header", get + "X-A: a\x01b\r\n\r\n", false, R::kMalformed, 400, ""},
        {"no version", "GET /\r\nHost: x\r\n\r\n", false, R::kMalformed, 400, ""},
        {"TLS ClientHello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11), false, R::kMalformed, 400, ""},
        {"text protocol's greeting", "HELO example.com\r\n", false, R::kMalformed, 400, ""},
        {"version of another protocol", "GET / RTSP/1.0\r\n", false, R::kMalformed, 400, ""},
        {"three words after the method", "GET / HTTP/1.1 x\r\n\r\n", false, R::kMalformed, 400, ""},
        {"obs-fold", get + "X-A: a\r\n b\r\n\r\n", false, R::kMalformed, 400, ""},
        {"blank before the colon", post + "Content-Length : 3\r\n\r\nabc", false, R::kMalformed, 400, ""},
        {"line without a colon", get + "X-A\r\n\r\n", false, R::kMalformed, 400, ""},
        {"bare LF", "GET / HTTP/1.1\nHost: x\n\n", false, R::kMalformed, 400, ""},
        {"bare CR", "GET / HTTP/1.1\rHost: x\r\n\r\n", false, R::kMalformed, 400, ""},
        {"HTTP/1.0 with a tab in a value", "GET /a?b HTTP/1.0\r\nX-A: a\tb\r\n\r\n", false, R::kDone, 0, ""},
        {"nothing before the close", "", true, R::kNothing, 0, ""},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            // The cap of 1000 lets the announced length of 2000 be refused as kTooLarge, while the
            // other cases' bodies fit.
            Read r = ReadAll(c.text, HttpMessageReader::Kind::Request, c.close, byteWise, 1000);
            EXPECT_EQ(r.status, c.status) << c.name << (byteWise ? " (bytes)" : "");
            // Besides kDone, two results map to 0 and send no answer: a close before any byte, and
            // a close in the middle of the header.
            EXPECT_EQ(HttpRefusalStatus(r.status), c.answer) << c.name;
            if (c.status == R::kDone || c.status == R::kIncomplete) {
                EXPECT_EQ(r.body, c.body) << c.name;
            }
        }
    }
    // The same header block of an answer is read as before: the announced length stands.
    EXPECT_EQ(ReadAll("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", HttpMessageReader::Kind::Response, true, false)
                  .status,
              HttpMessageReader::kDone);
}

TEST(HttpMessageReader, BodyCapHoldsForCloseDelimitedBodies) {
    // Refused whole, whether it came in one piece or byte by byte.
    for (bool byteWise : {false, true}) {
        // There is no length to refuse in advance, so the cap of 100 is passed only by the 101st
        // data byte. The close that follows must not turn the refusal into a complete message, nor
        // may the bytes already read be handed out.
        Read r = ReadAll("HTTP/1.0 200 OK\r\n\r\n" + std::string(101, 'x'), HttpMessageReader::Kind::Response, true,
                         byteWise, 100);
        EXPECT_EQ(r.status, HttpMessageReader::kTooLarge);
        EXPECT_EQ(r.body, "");
    }
}

TEST(HttpUrl, Forms) {
    struct Case {
        const char* url;
        const char* host;
        int port;
        const char* path;
    } cases[] = {
        {"http://example.test/a/b?x=1", "example.test", 80, "/a/b?x=1"},
        {"http://127.0.0.1:8080/p:9/q", "127.0.0.1", 8080, "/p:9/q"},
        {"http://host.test", "host.test", 80, "http://host.test"},
        {"host.test:81", "host.test", 81, "host.test:81"},
        {"http://h/x:99", "h", 80, "/x:99"},
    };
    for (const auto& c : cases) {
        HttpUrl u = ParseHttpUrl(c.url);
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
    }
}

TEST(HttpAnswerHead, Forms) {
    // The second argument is the body's length, added as Content-Length when the head has none.
    EXPECT_EQ(HttpAnswerHead("HTTP/1.1 200 OK\r\n", 1, 0), "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n");
    // A given length is kept, and exactly one blank line ends the head.
    EXPECT_EQ(HttpAnswerHead("HTTP/1.1 200 OK\r\ncontent-length: 5\r\n", 5, 0),
              "HTTP/1.1 200 OK\r\ncontent-length: 5\r\n\r\n");
    // The line end missing after the status line is supplied before the length is added.
    EXPECT_EQ(HttpAnswerHead("HTTP/1.1 404 Not Found", 0, 0), "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    // A head that already ends in an empty line is complete and comes back unchanged, without a
    // length.
    EXPECT_EQ(HttpAnswerHead("HTTP/1.1 200 OK\r\nX: y\r\n\r\n", 3, 0), "HTTP/1.1 200 OK\r\nX: y\r\n\r\n");
    // The last argument is a time in seconds since 1970 and shows up in Last-Modified: 86400 * 3
    // is three days after 1 January, hence 4 January.
    std::string def = HttpAnswerHead("", 12, 86400 * 3);
    EXPECT_EQ(def,
              "HTTP/1.1 200 OK\r\nServer: HarbrookPellux/1.7\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
              "Content-Type: */*\r\nLast-Modified: Sun, 04 Jan 1970 00:00:00 GMT\r\nContent-Length: 12\r\n\r\n");
}

TEST(HttpHeaderValue, FirstLineIsNoHeader) {
    // The search starts after the first line, so a field standing in the place of the request or
    // status line is not found.
    EXPECT_FALSE(HttpHeaderValue("Content-Length: 3\r\n\r\n", "Content-Length"));
    // Names match without regard to case and the first match wins: "A:1" is taken before the later
    // "a" line with value 2. The star needs a value to be found.
    EXPECT_EQ(*HttpHeaderValue("GET / HTTP/1.1\r\nA:1\r\n a \t:\t2 \r\n", "a"), "1");
    EXPECT_EQ(HttpStatusCode("HTTP/1.1 404 Not Found\r\n"), 404);
    // A code that is not all digits gives 0 rather than the digits before the fault.
    EXPECT_EQ(HttpStatusCode("HTTP/1.1 4x4\r\n"), 0);
}

}  // namespace
