// Tortuous and malformed requests fed whole into the dispatcher, each with the answer a user
// agent owes it: sound requests are served (a call, an instant message, the answer of their
// method), malformed ones refused with 400 naming the problem, and requests this user agent
// cannot serve refused with the code that says why. None of the refused ones takes a channel.
#include <fstream>
#include <sstream>

#include "sip_stack_fixture.h"

namespace {

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
        s.replace(p, what.size(), with);
}

// The message of a fixture file: lines end in CR LF, the {NAME} marks stand for bytes a text
// file cannot hold, and {CL} is the length of the body.
std::string Fixture(const std::string& name) {
    std::ifstream in(std::string(SIP_FIXTURE_DIR) + "/torture/" + name + ".sip", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    std::string t = ss.str();
    ReplaceAll(t, "\n", "\r\n");
    ReplaceAll(t, "{NUL}", std::string(1, '\0'));
    ReplaceAll(t, "{BEL}", "\x07");
    ReplaceAll(t, "{DEL}", "\x7f");
    ReplaceAll(t, "{BOM}", "\xEF\xBB\xBF");
    ReplaceAll(t, "{UTF8}", "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0");
    ReplaceAll(t, "{BINARY}", std::string("\x00\x01\x02\r\n\xff\xfe\r\n\r\n\x80", 12));
    const size_t body = t.find("\r\n\r\n");
    if (body != std::string::npos) ReplaceAll(t, "{CL}", std::to_string(t.size() - body - 4));
    return t;
}

// A long request: long display name, URI parameters, Call-ID and header values, and many Via
// lines, well past a 4 KB datagram.
std::string LongRequest() {
    const std::string ext(400, 'x');
    std::string t = "INVITE sip:user@example.com SIP/2.0\r\n"
                    "To: \"I have a user name of " + std::string(160, 'e') +
                    " proportion\" <sip:user@example.com:6000;unknownparam1=verylonngvalue" +
                    std::string(60, 'e') + ";longparam" + std::string(60, 'n') + "=shortvalue>\r\n"
                    "F: sip:amazinglylongcallername" + std::string(100, 'a') + "@example.net;tag=12" +
                    std::string(40, '9') + "\r\nCall-ID: longreq.one" + std::string(200, 'r') +
                    "@example.com\r\nCSeq: 3882340 INVITE\r\nMax-Forwards: 70\r\n";
    for (int i = 0; i < 30; ++i)
        t += "Via: SIP/2.0/TCP sip" + std::to_string(i) + ".example.com;branch=z9hG4bK" +
             std::to_string(1000 + i) + ext.substr(0, 40) + "\r\n";
    t += "Unknown-LongHeader: " + ext + ext + "\r\nContact: <sip:amazinglylongcallername" +
         std::string(100, 'a') + "@host5.example.net>\r\nContent-Type: application/sdp\r\n";
    const std::string sdp = StackTest::Sdp();
    t += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
    return t;
}

// A request whose URI is longer than any start line kept.
std::string LongUriRequest() {
    return "OPTIONS sip:" + std::string(400, 'u') + "@example.com SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.7;branch=z9hG4bKlonguri\r\nTo: <sip:u@example.com>\r\n"
           "From: <sip:c@example.net>;tag=1\r\nCall-ID: longuri.1\r\nCSeq: 1 OPTIONS\r\n"
           "Max-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

constexpr int kCall = -1;       // a channel takes it as a new call
constexpr int kIm = -2;         // queued as an instant message
constexpr int kRegistrar = -3;  // the registrar answers it

struct Case {
    const char* name;
    int expect;             // the status code of the one answer, or one of the kinds above
    const char* answerHas;  // text the answer must hold (reason or a header line)
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

const Case kCases[] = {
    // Sound, however tortuous.
    {"wsinv", 481, "Call Leg Does not Exist"},   // its To tag names a dialog not known here
    {"intmeth", 501, "Allow: "},
    {"esc01", kCall, ""},
    {"esc02", 501, "Not Implemented"},
    {"lwsdisp", 200, ""},
    {"dblreq", kRegistrar, ""},
    {"semiuri", 200, ""},
    {"transports", 200, ""},
    {"multibody01", kIm, ""},
    {"inv2543", kCall, ""},
    {"zeromf", 200, ""},
    {"longreq", kCall, ""},
    // Malformed.
    {"badinv01", 400, "Bad Via"},
    {"clerr", 400, "Bad Content-Length"},
    {"ncl", 400, "Bad Content-Length"},
    {"scalar02", 400, "Bad CSeq"},
    {"quotbal", 400, "Unterminated Quoted String in To"},
    {"ltgtruri", 400, "Bad Request-URI"},
    {"lwsruri", 400, "Bad Request-Line"},
    {"lwsstart", 400, "Bad Request-Line"},
    {"trws", 400, "Bad Request-Line"},
    {"escruri", 400, "Bad Request-URI"},
    {"regbadct", 400, "Bad Address in Contact"},
    {"badaddr", 400, "Bad Address in To"},
    {"baddn", 400, "Bad Display Name in From"},
    {"badvers", 505, "Version Not Supported"},
    {"mismatch01", 400, "CSeq Method Mismatch"},
    {"mismatch02", 400, "CSeq Method Mismatch"},
    {"multi01", 400, "Multiple "},
    {"mcl01", 400, "Multiple Content-Length Values"},
    {"insuf", 400, "Missing Required Header"},
    {"longuri", 414, "Request-URI Too Long"},
    // Sound, but not for this user agent.
    {"unkscm", 416, "Unsupported URI Scheme"},
    {"novelsc", 416, "Unsupported URI Scheme"},
    {"bext01", 420, "\r\nUnsupported: nothingSupportedHere\r\n"},
    {"invut", 415, "\r\nAccept: application/sdp\r\n"},
    {"sdp01", 406, "Not Acceptable"},
};

class Torture : public StackTest, public ::testing::WithParamInterface<Case> {};

}  // namespace

TEST_P(Torture, GetsTheAnswerItIsOwed) {
    const Case& c = GetParam();
    const std::string name = c.name;
    const std::string text = name == "longreq"   ? LongRequest()
                             : name == "longuri" ? LongUriRequest()
                                                 : Fixture(name);
    ASSERT_GT(text.size(), 20u) << "fixture missing";
    Receive(text, "127.0.0.2:5062");
    std::vector<SentMsg> finals;
    for (const SentMsg& s : sent)
        if (s.Parsed().statusCode >= 200) finals.push_back(s);
    if (c.expect == kCall) {
        EXPECT_EQ(Ch(1).Type(), kTypeIn);
        EXPECT_TRUE(finals.empty()) << finals.front().StartLine();
        return;
    }
    EXPECT_EQ(Ch(1).Type(), kTypeIdle);   // no call from anything else
    if (c.expect == kIm) {
        std::string what;
        int h = 0;
        EXPECT_EQ(driver->Im()->Recv(what, h), 1);
        EXPECT_TRUE(finals.empty());
        return;
    }
    ASSERT_EQ(finals.size(), 1u);
    const TagSipMsg answer = finals[0].Parsed();
    EXPECT_EQ(answer.fields.GetRaw("Call-ID"), TagSipMsg(text.data(), int(text.size())).fields.GetRaw("Call-ID"));
    if (c.expect == kRegistrar) {
        EXPECT_NE(answer.fields.GetRaw("CSeq").find("REGISTER"), std::string::npos);
        return;
    }
    EXPECT_EQ(answer.statusCode, c.expect) << finals[0].StartLine();
    EXPECT_NE(finals[0].text.find(c.answerHas), std::string::npos) << finals[0].text;
    EXPECT_EQ(finals[0].addr.ip, "127.0.0.2");
    EXPECT_EQ(finals[0].addr.port, 5062u);
}

INSTANTIATE_TEST_SUITE_P(TortureSet, Torture, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });
