/*
 * Checks how SIP text becomes a message with a start line, named fields and a body, and how fields
 * are read, changed and printed again. Most tests pass literal text through Parse() and then query
 * the result by field and parameter name. A field holds one row per value, and changing a
 * parameter rebuilds the row's text from its parsed parts, which several expected strings depend
 * on. The last test covers the bounded copy into plain character buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "SipMsg.h"

namespace {

TagSipMsg Parse(const std::string& text) { return TagSipMsg(text.data(), int(text.size())); }

// Shared by several tests, so an edit here shifts their expected values. The body is exactly the 4
// bytes that Content-Length gives; a longer one would be cut. The comma splits Via into two rows
// but only separates parameters in WWW-Authenticate.
const char* kInvite =
    "INVITE sip:bob@10.0.0.2 SIP/2.0\r\n"
    "Via: SIP/2.0/UDP a:5060;branch=x1, SIP/2.0/UDP b:5070;branch=x2\r\n"
    "From: <sip:alice@10.0.0.1>;tag=abc\r\n"
    "To: <sip:bob;transport=tcp>;tag=7\r\n"
    "Call-ID: ab=c\r\n"
    "CSeq: 1 INVITE\r\n"
    "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n"
    "Content-Length: 4\r\n"
    "\r\n"
    "v=0\n";

}  // namespace

TEST(SipMsg, ParsesRequestLineHeadersAndBody) {
    TagSipMsg m = Parse(kInvite);
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.isResponse, 0);
    EXPECT_EQ(m.method, "INVITE");
    EXPECT_EQ(m.requestUri, "sip:bob@10.0.0.2");
    EXPECT_EQ(m.Body(), "v=0\n");
    // Via split at the comma; the second value keeps its leading blank.
    const TagMsgField* via = m.fields.Find("Via");
    ASSERT_TRUE(via);
    ASSERT_EQ(via->rows.size(), 2u);
    EXPECT_EQ(via->rows[1].raw, " SIP/2.0/UDP b:5070;branch=x2");
    EXPECT_EQ(m.fields.GetParam("Via", "branch"), "x1");
    // With true the parameter is read from the second row, here also the last; without it, from
    // the first.
    EXPECT_EQ(m.fields.GetParam("Via", "branch", true), "x2");
    EXPECT_EQ(m.fields.GetVal("Via"), "SIP/2.0/UDP a:5060");
    // '=' dropped from the main value only.
    EXPECT_EQ(m.callId, "abc");
    EXPECT_EQ(m.fields.GetRaw("Call-ID"), "ab=c");
    EXPECT_EQ(m.fields.GetVal("To"), "<sip:bob;transport=tcp>");
    EXPECT_EQ(m.fields.GetParam("To", "tag"), "7");
    // Parameters inside the angle brackets are found as well, although GetVal keeps the address
    // whole.
    EXPECT_EQ(m.fields.GetParam("To", "transport"), "tcp");
    EXPECT_EQ(m.fields.GetVal("WWW-Authenticate"), "Digest");
    EXPECT_EQ(m.fields.GetParam("WWW-Authenticate", "realm"), "r");
    EXPECT_EQ(m.fields.GetParam("WWW-Authenticate", "nonce"), "n");
    EXPECT_EQ(m.fields.GetParam("WWW-Authenticate", "qop"), "auth");
}

TEST(SipMsg, ParsesResponseLine) {
    TagSipMsg m = Parse("SIP/2.0  180 Ringing now\r\nVia: SIP/2.0/UDP h\r\nFrom: a\r\nTo: b\r\n"
                        "CSeq: 1 INVITE\r\nCall-ID: c\r\n\r\n");
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.isResponse, 1);
    EXPECT_EQ(m.statusCode, 180);
    EXPECT_FALSE(m.HasBody());
    // Start line with no blank at all: neither method nor status, no crash.
    TagSipMsg odd = Parse("SIP/2.0\r\n\r\n");
    EXPECT_FALSE(odd.valid);
    EXPECT_EQ(odd.statusCode, 0);
}

TEST(SipMsg, NamesMatchWithoutCaseAndInCompactForm) {
    // Compact names, any case, blanks before the colon and folded lines.
    TagSipMsg compact = Parse("OPTIONS sip:a SIP/2.0\r\nv: SIP/2.0/UDP h\r\nf: a\r\nTO :\r\n b ; tag = 7\r\n"
                              "cseq: 1\r\n OPTIONS\r\ni: c\r\nl:0\r\n\r\n");
    // Folded lines are joined with one blank, and blanks around the semicolon and the equals sign
    // are dropped.
    EXPECT_TRUE(compact.valid);
    EXPECT_EQ(compact.fields.GetVal("Via"), "SIP/2.0/UDP h");
    EXPECT_EQ(compact.fields.GetVal("To"), "b");
    EXPECT_EQ(compact.fields.GetParam("To", "tag"), "7");
    EXPECT_EQ(compact.fields.GetRaw("CSeq"), "1 OPTIONS");
    EXPECT_EQ(compact.fields.GetRaw("Content-Length"), "0");
    EXPECT_EQ(compact.callId, "c");
    // All the headers of a valid request are there, so only the missing version can make it
    // invalid.
    TagSipMsg noVersion = Parse("OPTIONS sip:a\r\nVia: x\r\nFrom: a\r\nTo: b\r\nCSeq: 1 O\r\n"
                                "Call-ID: c\r\n\r\n");
    EXPECT_FALSE(noVersion.valid);
    EXPECT_FALSE(Parse("").valid);
}

TEST(SipMsg, QuotedDisplayNameKeepsItsSeparators) {
    TagSipMsg m = Parse("OPTIONS sip:a SIP/2.0\r\nFrom: \"a;b=\\\"<c>\" <sip:x@h;lr>;tag=9\r\n\r\n");
    // The escaped quote does not end the display name, so the separators after it stay plain text
    // until the real closing quote.
    EXPECT_EQ(m.fields.GetVal("From"), "\"a;b=\\\"<c>\" <sip:x@h;lr>");
    EXPECT_EQ(m.fields.GetParam("From", "tag"), "9");
    EXPECT_EQ(m.fields.GetParam("From", "lr"), "");
}

TEST(SipMsg, BytesPastContentLengthAreCutOff) {
    const std::string head = "OPTIONS sip:a SIP/2.0\r\nCall-ID: c\r\nContent-Length: 3\r\n\r\n";
    EXPECT_EQ(Parse(head + "abcINVITE sip:b SIP/2.0\r\n").Body(), "abc");
    EXPECT_FALSE(Parse("OPTIONS sip:a SIP/2.0\r\nl: 0\r\n\r\n\r\nINVITE").HasBody());
}

TEST(SipMsg, BodyStartsOnlyAfterFourLineEnds) {
    const std::string head = "MESSAGE sip:a SIP/2.0\r\nCall-ID: c";
    // Line-end characters are counted, not lines: two bare line feeds are too few, while CR LF CR
    // LF or four line feeds reach four.
    EXPECT_FALSE(Parse(head + "\n\nhello").HasBody());
    EXPECT_EQ(Parse(head + "\r\n\r\nhello").Body(), "hello");
    EXPECT_EQ(Parse(head + "\n\n\n\nhello").Body(), "hello");
    // Nothing after the blank line: no body.
    EXPECT_FALSE(Parse(head + "\r\n\r\n").HasBody());
}

TEST(SipMsg, LineWithoutColonIsDroppedAlone) {
    TagSipMsg m = Parse("OPTIONS sip:a SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nBroken x\r\nFrom: a\r\n"
                        "To: b\r\nCSeq: 1 OPTIONS\r\nCall-ID: c\r\nTight:x\r\n\r\n");
    EXPECT_TRUE(m.valid);
    EXPECT_EQ(m.fields.GetRaw("From"), "a");
    EXPECT_EQ(m.fields.GetRaw("Tight"), "x");
    // Via, From, To, CSeq, Call-ID and Tight; only the line without a colon is lost.
    EXPECT_EQ(m.fields.Fields().size(), 6u);
}

TEST(SipMsg, RouteKeepsThirtyValues) {
    std::string line = "Route: ";
    for (int i = 0; i < 31; ++i) line += (i ? "," : "") + std::string("<sip:r") + std::to_string(i) + ">";
    TagSipMsg m = Parse("BYE sip:a SIP/2.0\r\n" + line + "\r\n\r\n");
    ASSERT_TRUE(m.fields.Find("Route"));
    // The values run from r0 to r30, so the 31st is the one dropped.
    EXPECT_EQ(m.fields.Find("Route")->rows.size(), 30u);
    EXPECT_EQ(m.fields.Find("Route")->rows.back().raw, "<sip:r29>");
    // Empty parts between commas make empty values.
    TagSipMsg e = Parse("BYE sip:a SIP/2.0\r\nRecord-Route: <sip:a>,,<sip:b>\r\n\r\n");
    EXPECT_EQ(e.fields.Find("Record-Route")->rows.size(), 3u);
    std::string lines;
    // The Record-Route rows come out as Route lines in reverse order, the empty one included.
    EXPECT_EQ(e.fields.GetRouteLines(false, lines), 3);
    EXPECT_EQ(lines, "Route: <sip:b>\r\nRoute: \r\nRoute: <sip:a>\r\n");
}

TEST(SipMsg, PrintGroupsRowsByName) {
    TagSipMsg m = Parse("OPTIONS sip:a SIP/2.0\r\nVia: a\r\nFrom: f\r\nVia: b\r\n\r\nBODY");
    EXPECT_EQ(m.Print(), "OPTIONS sip:a SIP/2.0\r\nVia: a\r\nVia: b\r\nFrom: f\r\n\r\nBODY");
}

TEST(SipMsg, LimitsBoundEveryPiece) {
    const std::string longName(3000, 'N'), longVal(1500, 'v'), longUri(1000, 'u');
    // Each piece must be longer than its limit or the sizes below no longer match. The first
    // header's value has 6002 characters: 1500, a semicolon, 3000, an equals sign and 1500.
    TagSipMsg m = Parse("INVITE sip:" + longUri + " SIP/2.0\r\n" + longName + ": " + longVal +
                        ";" + longName + "=" + longVal + "\r\nVia: " + std::string(1000, 'w') +
                        "\r\n\r\n");
    EXPECT_EQ(m.startLine.size(), siplim::kStartLine);
    ASSERT_EQ(m.fields.Fields().size(), 2u);
    const TagMsgFieldRow& row = m.fields.Fields()[0].rows[0];
    EXPECT_EQ(row.key.size(), siplim::kHeaderName);
    EXPECT_EQ(row.raw.size(), siplim::kHeaderValue);
    EXPECT_EQ(row.val.size(), siplim::kPiece);
    ASSERT_EQ(row.paras.size(), 1u);
    EXPECT_EQ(row.paras.begin()->first.size(), siplim::kPiece);
    EXPECT_EQ(m.fields.GetRaw("Via").size(), siplim::kListValue);
}

TEST(SipFieldSet, SetParamRebuildsSortedAndRepeatsUriParams) {
    TagSipMsg m = Parse("INVITE sip:a SIP/2.0\r\nTo: <sip:100;user=phone>\r\n"
                        "Proxy-Authorization: Digest username=\"u\", realm=\"r\"\r\n\r\n");
    EXPECT_EQ(m.fields.SetParam("To", "tag", "T"), 0);
    // Parameters are written sorted by name after the main value. The user parameter was also read
    // from inside the brackets, so it appears a second time outside them.
    EXPECT_EQ(m.fields.GetRaw("To"), "<sip:100;user=phone>;tag=T;user=phone");
    EXPECT_EQ(m.fields.SetParam("Proxy-Authorization", "nc", 1), 0);
    EXPECT_EQ(m.fields.GetRaw("Proxy-Authorization"),
              "Digest nc=\"1\",realm=\"r\",username=\"u\"");
    EXPECT_EQ(m.fields.SetParam("Nope", "a", "b"), -1);
    // Setting the main value discards the parameters.
    EXPECT_EQ(m.fields.SetVal("To", "x"), 0);
    EXPECT_EQ(m.fields.GetRaw("To"), "x");
}

TEST(SipFieldSet, AuthValuesKeepQuotedCommasAndQuotedPairs) {
    struct Case {
        const char* value;
        const char* param;
        const char* expected;
    };
    // In the last two cases the text ends in two backslashes and a quote. The backslashes form a
    // pair that stands for one, so the quote closes the value and realm is still found.
    const Case cases[] = {
        {"Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"", "qop", "auth,auth-int"},
        {"Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\"", "nonce", "n"},
        {"Digest domain=\"sip:a, sip:b\", stale=FALSE", "domain", "sip:a, sip:b"},
        {"Digest username=\"we\\\"ird\\\\\", realm=r", "username", "we\"ird\\"},
        {"Digest username=\"we\\\"ird\\\\\", realm=r", "realm", "r"},
    };
    for (const auto& c : cases) {
        TagSipMsg m = Parse(std::string("REGISTER sip:a SIP/2.0\r\nWWW-Authenticate: ") + c.value +
                            "\r\n\r\n");
        EXPECT_EQ(m.fields.GetParam("WWW-Authenticate", c.param), c.expected) << c.value;
        // Written again and read back, the value is the same.
        ASSERT_EQ(m.fields.SetParam("WWW-Authenticate", "nc", 1), 0);
        // SetParam rebuilt the header from unescaped parts, so the quotes and backslashes must
        // have been put back for this text to parse alike.
        const std::string printed = m.Print();
        EXPECT_EQ(Parse(printed).fields.GetParam("WWW-Authenticate", c.param), c.expected) << printed;
    }
}

TEST(SipFieldSet, AddAndRemove) {
    TagSipMsg m = Parse("OPTIONS sip:a SIP/2.0\r\nVia: a\r\nVia: b\r\nFrom: f\r\n\r\n");
    EXPECT_EQ(m.fields.AddField("X-New", "v;p=1", true), 1);
    EXPECT_EQ(m.fields.GetParam("X-New", "p"), "1");
    // The added field comes first, right after the start line and its two line-end characters.
    EXPECT_EQ(m.Print().find("X-New"), m.startLine.size() + 2);
    // The result is the number of rows the field now has. RemoveField returns the rows left, or -1
    // when the field is absent.
    EXPECT_EQ(m.fields.AddField("Via", "c", false), 3);
    EXPECT_EQ(m.fields.GetRaw("Via"), "c");
    EXPECT_EQ(m.fields.RemoveField("Via"), 2);
    EXPECT_EQ(m.fields.RemoveField("From"), 0);
    EXPECT_EQ(m.fields.RemoveField("From"), -1);
    EXPECT_TRUE(m.fields.Find("X-New")->HasParam("p"));
}

TEST(SipMsg, GetFieldText) {
    TagSipMsg m = Parse(kInvite);
    std::string out;
    // An empty part selects the whole value, "0" the main value and a name that parameter. A null
    // part gives all rows as header lines and returns their count; an empty or null field name
    // gives the body and its length.
    EXPECT_EQ(m.GetFieldText("To", "", out), 0);
    EXPECT_EQ(out, "<sip:bob;transport=tcp>;tag=7");
    EXPECT_EQ(m.GetFieldText("To", "0", out), 0);
    EXPECT_EQ(out, "<sip:bob;transport=tcp>");
    EXPECT_EQ(m.GetFieldText("To", "tag", out), 0);
    EXPECT_EQ(out, "7");
    EXPECT_EQ(m.GetFieldText("Via", nullptr, out), 2);
    EXPECT_EQ(out, "Via: SIP/2.0/UDP a:5060;branch=x1\r\nVia:  SIP/2.0/UDP b:5070;branch=x2\r\n");
    EXPECT_EQ(m.GetFieldText("", nullptr, out), 4);
    EXPECT_EQ(out, "v=0\n");
    TagSipMsg noBody = Parse("OPTIONS sip:a SIP/2.0\r\nCall-ID: c\r\n\r\n");
    // The output still holds the earlier body, so this also shows that it is cleared.
    EXPECT_EQ(noBody.GetFieldText(nullptr, nullptr, out), 0);
    EXPECT_EQ(out, "");
}

TEST(SipMsg, CopyIsDeep) {
    TagSipMsg a = Parse(kInvite);
    TagSipMsg b = a;
    b.fields.SetParam("To", "tag", "zz");
    EXPECT_EQ(a.fields.GetParam("To", "tag"), "7");
    EXPECT_EQ(b.fields.GetParam("To", "tag"), "zz");
}

#include "BoundedCopy.h"

TEST(BoundedCopy, NeverPastTheBuffer) {
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    // The size includes the terminator, the result does not: 5 leaves room for 4 characters, and
    // buf[5] stays untouched.
    EXPECT_EQ(CopyBounded("0123456789", buf, 5), 4);
    EXPECT_STREQ(buf, "0123");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(CopyBounded("ab", buf, 8), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(CopyBounded("ab", buf, 0), 0);
    EXPECT_EQ(CopyBounded("ab", nullptr, 8), 0);
    // A size of 1 fits only the terminator, which replaces the earlier "ab".
    EXPECT_EQ(CopyBounded("abc", buf, 1), 0);
    EXPECT_STREQ(buf, "");
}
