/*
 * Checks how session descriptions are offered, parsed, answered and refused, and how a call's
 * offer/answer state moves as SIP messages pass. Small helpers build peer offers and whole SIP
 * messages as text, so the tests exercise the real parsers. The builder and parser tests call
 * BuildSdpOffer, BuildSdpAnswer and ParsePeerMedia directly. The state tests feed messages to a
 * TagSdpOaProc, which takes the local description first, then the peer's offer, and leaves the
 * text to send in pendingSdp. The codec list is shared by the whole program, so a test that
 * changes it does so through a scoped guard.
 */
#include <gtest/gtest.h>

#include <functional>

#include "Sdp.h"
#include "SdpOa.h"
#include "SdpStreams.h"
#include "SipMsg.h"

namespace {

// Swaps the shared codec list for one scope. The destructor sets the default text back rather than
// the list found on entry, so a guard nested in another would end with the default, not with the
// outer list.
struct MediaListGuard {
    explicit MediaListGuard(const char* text) { SetSdpMediaList(text); }
    ~MediaListGuard() { SetSdpMediaList("8,18,3,98"); }
};

// Returns the first audio line without its line end. A text without "m=audio" makes substr throw
// std::out_of_range, so a missing line fails the test instead of comparing as empty.
std::string MLine(const std::string& sdp) {
    const size_t m = sdp.find("m=audio");
    return sdp.substr(m, sdp.find("\r\n", m) - m);
}

// With te set, payload 96 is both listed in the m line and mapped to telephone-event; the two must
// go together. The text ends inside the audio section, so attributes that a test appends belong to
// that stream. Codecs get no rtpmap, which leaves their numbers to stand for themselves.
std::string PeerOffer(const std::string& payloads, bool te = true) {
    std::string s = "v=0\r\no=peer 1 1 IN IP4 10.0.0.9\r\ns=-\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n"
                    "m=audio 30000 RTP/AVP " + payloads + (te ? " 96" : "") + "\r\n";
    if (te) s += "a=rtpmap:96 telephone-event/8000\r\n";
    return s;
}

// The CSeq method is a separate argument because a response names its method nowhere else.
// Content-Length is taken from the body, so a body with any bytes stays consistent with its
// header.
TagSipMsg Msg(const std::string& start, const std::string& cseqMethod, const std::string& body) {
    const std::string text = start + "\r\nVia: SIP/2.0/UDP h\r\nFrom: a\r\nTo: b\r\nCall-ID: c\r\n"
                             "CSeq: 1 " + cseqMethod + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    return TagSipMsg(text.data(), int(text.size()));
}
TagSipMsg Req(const std::string& method, const std::string& body = "") {
    return Msg(method + " sip:x SIP/2.0", method, body);
}
TagSipMsg Resp(int code, const std::string& method = "INVITE", const std::string& body = "") {
    return Msg("SIP/2.0 " + std::to_string(code) + " R", method, body);
}

// Payload -1 offers the whole codec list. This is built during static initialization, before any
// guard changes that list. Since BuildSdpOffer raises the session id on every call, tests compare
// with this one text and not with a fresh offer.
const std::string kLocal = BuildSdpOffer("10.0.0.1", 10500, -1, 101);

}  // namespace

TEST(SdpMediaList, RuleAndOffers) {
    {
        // The rule in one text: the space before 18 is skipped, the second 18 is dropped as a
        // duplicate, and "abc3" still yields 3.
        MediaListGuard g("8, 18,18,abc3");
        EXPECT_EQ(GetSdpMediaList().list, (std::vector<uint32_t>{8, 18, 3}));
    }
    const std::string offer = BuildSdpOffer("10.0.0.1", 10500, -1, 101);
    // By default only what the media engine can send is offered.
    EXPECT_EQ(MLine(offer), "m=audio 10500 RTP/AVP 8 18 3 98 101");
    // The last search covers three lines in one string, so it also pins that the event lines and
    // the direction directly follow one another.
    const size_t a8 = offer.find("a=rtpmap:8 PCMA/8000"), a18 = offer.find("a=fmtp:18 annexb=no"),
                 a3 = offer.find("a=rtpmap:3 gsm/8000"), a98 = offer.find("a=rtpmap:98 iLBC/8000"),
                 te = offer.find("a=fmtp:101 0-15\r\na=rtpmap:101 telephone-event/8000\r\na=sendrecv\r\n");
    // npos is the largest size_t, so the chain of comparisons with a found te at its end also
    // proves that each earlier line was found.
    EXPECT_TRUE(a8 < a18 && a18 < a3 && a3 < a98 && a98 < te && te != std::string::npos) << offer;
    EXPECT_NE(offer.find("a=rtpmap:18 G729/8000\r\na=ptime:20\r\n"), std::string::npos);
    EXPECT_EQ(offer.substr(0, 4), "v=0\r");
    // One payload; a payload without lines; an empty list; the session id grows.
    const std::string pcmu = BuildSdpOffer("10.0.0.1", 40000, 0, 0);
    // The event payload was passed as 0 here, yet the line carries 101.
    EXPECT_EQ(MLine(pcmu), "m=audio 40000 RTP/AVP 0 101");
    EXPECT_NE(pcmu.find("a=rtpmap:0 PCMU/8000"), std::string::npos);
    const std::string g723 = BuildSdpOffer("10.0.0.1", 4000, 4, 101);
    EXPECT_EQ(MLine(g723), "m=audio 4000 RTP/AVP 4 101");
    // Payload 4 is offered by number alone, without an rtpmap line.
    EXPECT_EQ(g723.find("a=rtpmap:4"), std::string::npos);
    {
        MediaListGuard g("");
        const std::string e = BuildSdpOffer("10.0.0.1", 10500, -1, 101);
        // With no codec left, the event payload still stands in the line, so the format list is
        // not empty.
        EXPECT_EQ(MLine(e), "m=audio 10500 RTP/AVP 101");
        EXPECT_EQ(e.find("a=rtpmap:8"), std::string::npos);
    }
    // The id starts four characters after "o=- ", and stoi stops at the space behind it.
    auto session = [](const std::string& s) { return std::stoi(s.substr(s.find("o=- ") + 4)); };
    // Two builds in a row with the same arguments must differ by exactly one in the id, so no
    // other offer may be built between them.
    const int n = session(BuildSdpOffer("1.1.1.1", 1, 8, 101));
    EXPECT_EQ(session(BuildSdpOffer("1.1.1.1", 1, 8, 101)), n + 1);
}

// The local list decides which codec wins, not the peer's order: for the offer "18 0", list "0,18"
// answers 0 and list "18,0" answers 18. Telephone events alone do not count as a common codec, as
// the offer "3 18 96" against "0,8" shows.
TEST(SdpAnswer, CodecTable) {
    // An rc of 1 marks a row that must be answered; any other value is the exact error code
    // expected. In the error rows mline and te are not looked at.
    struct Case {
        const char* list; std::string offer; int rc; const char* mline; bool te;
    } cases[] = {
        {"8,18,3,98", PeerOffer("0 8"), 1, "m=audio 20000 RTP/AVP 8 96", true},
        {"8,18,3,98", PeerOffer("0", false), kSdpNoCommonCodec, "", false},
        {"0,18", PeerOffer("18 0"), 1, "m=audio 20000 RTP/AVP 0 96", true},
        {"18,0", PeerOffer("18 0"), 1, "m=audio 20000 RTP/AVP 18 96", true},
        {"3,8", PeerOffer("8 3", false), 1, "m=audio 20000 RTP/AVP 3", false},
        {"0,8", PeerOffer("3 18 96"), kSdpNoCommonCodec, "", false},
        {"8", "", kSdpEmpty, "", false},
        {"8", "v=0\r\nm=audio 0 RTP/AVP 8\r\n", kSdpNoPort, "", false},
        {"8", "v=0\r\nc=IN IP4 1.2.3.4\r\n", kSdpNoPort, "", false},
        // The audio goes to its own connection address, else the session's; the media engine
        // sends to IPv4 only, so an offer without such an address can only be refused.
        {"8", "v=0\r\nc=IN IP6 ::1\r\nm=audio 3000 RTP/AVP 8\r\n", kSdpNoReachableAddress, "",
         false},
        {"8", "v=0\r\nc=IN IP6 ::1\r\nm=audio 3000 RTP/AVP 8\r\nc=IN IP4 10.0.0.9\r\n", 1,
         "m=audio 20000 RTP/AVP 8", false},
        {"8", "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 3000 RTP/AVP 8\r\nc=IN IP6 ::1\r\n",
         kSdpNoReachableAddress, "", false},
        {"8", "v=0\r\nm=video 4000 RTP/AVP 31\r\nc=IN IP4 10.0.0.9\r\nm=audio 3000 RTP/AVP 8\r\n",
         kSdpNoReachableAddress, "", false},
        {"8", "v=0\r\nm=audio 3000 RTP/AVP 8\r\n", kSdpNoReachableAddress, "", false},
    };
    for (const auto& c : cases) {
        // The guard lives for one pass of the loop, so the parse of the answer below still runs
        // under the row's own list.
        MediaListGuard g(c.list);
        std::string out;
        const int n = BuildSdpAnswer("10.0.0.1", 20000, c.offer, out);
        SCOPED_TRACE(std::string(c.list) + " / " + c.offer);
        // A failed build must leave the output empty, so that a caller cannot send half an answer.
        if (c.rc != 1) {
            EXPECT_EQ(n, c.rc);
            EXPECT_TRUE(out.empty());
            continue;
        }
        // On success the result is the length of the answer, which is why the rows hold 1 only as
        // a marker.
        EXPECT_EQ(n, int(out.size()));
        EXPECT_EQ(MLine(out), c.mline);
        EXPECT_EQ(out.find("telephone-event") != std::string::npos, c.te);
        // Never a codec the peer did not offer.
        TagPeerMedia mine;
        // Reads the answer back as a peer would, to learn the chosen payload from the text itself.
        // The leading space in the search keeps 8 from matching inside 18.
        ParsePeerMedia(out, mine);
        EXPECT_NE(c.offer.find(" " + std::to_string(mine.payload)), std::string::npos);
    }
}

// The answer states the direction from the local side, so sendonly and recvonly swap while
// sendrecv and inactive stay. An offer that names no direction counts as sendrecv.
TEST(SdpAnswer, DirectionAnswersTheOffer) {
    const std::string base = PeerOffer("8");
    struct Case { std::string offer; const char* answer; } cases[] = {
        {base, "a=sendrecv"},
        {base + "a=sendrecv\r\n", "a=sendrecv"},
        {base + "a=sendonly\r\n", "a=recvonly"},
        {base + "a=recvonly\r\n", "a=sendonly"},
        {base + "a=inactive\r\n", "a=inactive"},
        // A session-level attribute holds unless the stream names its own.
        {"v=0\r\nc=IN IP4 10.0.0.9\r\na=sendonly\r\nm=audio 3000 RTP/AVP 8\r\n", "a=recvonly"},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\na=inactive\r\nm=audio 3000 RTP/AVP 8\r\na=sendrecv\r\n",
         "a=sendrecv"},
        // Another stream's attribute is not the audio's.
        {base + "m=video 4000 RTP/AVP 31\r\na=inactive\r\n", "a=sendrecv"},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_GT(BuildSdpAnswer("10.0.0.1", 20000, c.offer, out), 0) << c.offer;
        // The line end is part of the search, so the attribute must end there and not merely begin
        // with the expected word.
        EXPECT_NE(out.find(std::string(c.answer) + "\r\n"), std::string::npos) << c.offer;
    }
}

// Events share the RTP stream's clock with the codec, so an 8000 Hz codec needs the 8000 Hz event
// entry. Here 100 comes first but runs at 48000, and 101 has to be picked.
TEST(SdpAnswer, TelephoneEventRunsAtTheCodecsClock) {
    const std::string offer =
        "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 3000 RTP/AVP 8 100 101\r\n"
        "a=rtpmap:8 PCMA/8000\r\na=rtpmap:100 telephone-event/48000\r\n"
        "a=rtpmap:101 telephone-event/8000\r\n";
    TagPeerMedia m;
    ParsePeerMedia(offer, m);
    EXPECT_EQ(m.telephoneEvent, 101);
    std::string out;
    ASSERT_GT(BuildSdpAnswer("10.0.0.1", 20000, offer, out), 0);
    EXPECT_EQ(MLine(out), "m=audio 20000 RTP/AVP 8 101");
    EXPECT_NE(out.find("a=rtpmap:101 telephone-event/8000"), std::string::npos);
    // Only a 48000 Hz entry: no events at all in the answer.
    const std::string wide = "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 3000 RTP/AVP 8 100\r\n"
                             "a=rtpmap:100 telephone-event/48000\r\n";
    ParsePeerMedia(wide, m);
    // m still holds 101 from the parse above, so -1 also proves that a parse resets what an
    // earlier one left behind.
    EXPECT_EQ(m.telephoneEvent, -1);
    ASSERT_GT(BuildSdpAnswer("10.0.0.1", 20000, wide, out), 0);
    EXPECT_EQ(out.find("telephone-event"), std::string::npos);
}

TEST(SdpPeerMedia, ReadsBoundedValues) {
    TagPeerMedia m;
    // The result is the chosen payload. The peer lists 0 first, but 8 is the first entry of the
    // default list that it also offers.
    EXPECT_EQ(ParsePeerMedia(PeerOffer("0 8 18"), m), 8);
    EXPECT_STREQ(m.ip, "10.0.0.9");
    EXPECT_EQ(m.port, 30000);
    EXPECT_EQ(m.telephoneEvent, 96);
    EXPECT_TRUE(m.common);
    // The same m is parsed into again, so common and telephoneEvent must be cleared and not kept
    // from the first offer. The payload alone cannot tell a match from the fallback; common does.
    ParsePeerMedia(PeerOffer("0", false), m);
    EXPECT_EQ(m.payload, 8);   // reported as the default payload
    EXPECT_FALSE(m.common);
    EXPECT_EQ(m.telephoneEvent, -1);
    // Only a dotted IPv4 address is taken, never more than fits.
    for (const char* c : {"c=IN IP6 ::1\r\n", "c=IN IP4 host.example\r\n",
                          "c=IN IP4 1111111111111111111111111111\r\n", "c=IN IP4 "}) {
        // The last text has no line end, so the m line runs on directly behind "c=IN IP4 " and
        // "m=audio" stands where the address should be. It must be turned down like the IPv6
        // address, the host name and the overlong digits.
        ParsePeerMedia(std::string("v=0\r\n") + c + "m=audio 5 RTP/AVP 8\r\n", m);
        EXPECT_STREQ(m.ip, "") << c;
    }
    // The suffix after the slash is cut off, and the address is read even though the text has no m
    // line.
    ParsePeerMedia("c=IN IP4 224.2.1.1/127\r\n", m);
    EXPECT_STREQ(m.ip, "224.2.1.1");
    ParsePeerMedia("v=0\r\nc=IN IP4 10.0.0.1\r\nm=video 1 RTP/AVP 31\r\nc=IN IP4 10.0.0.2\r\n"
                   "m=audio 2 RTP/AVP 8\r\nc=IN IP4 10.0.0.3\r\n", m);
    EXPECT_STREQ(m.ip, "10.0.0.3");
    // Texts cut anywhere are read without going past their end.
    const std::string full = PeerOffer("0 8 18");
    // Tries every prefix of the offer, from the empty text to one byte short of the whole. Nothing
    // is compared here; a bad read shows as a crash or in a memory checker.
    for (size_t n = 0; n < full.size(); ++n) ParsePeerMedia(full.substr(0, n), m);
    // An m line cut before its port and formats gives 0, not the default payload.
    EXPECT_EQ(ParsePeerMedia("m=audio", m), 0);
}

// Every row of the transition table: the state before, what happens, the state after.
TEST(SdpOa, TransitionTable) {
    // In the numbers below, 1 is kLocalOffer and 3 is kPeerOffer. State 4 is reached when an offer
    // has met its answer, and the rows that get there expect newFlag 1. State 0 is where a reset,
    // a BYE, a CANCEL or a final error leads.
    const std::string offer = PeerOffer("8 0");
    using Ev = std::function<int(TagSdpOaProc&)>;
    // The event's return value exists only to give the lambdas one signature; the loop drops it
    // and checks state and flag.
    struct Row { const char* name; uint8_t from; Ev ev; uint8_t to; uint32_t newFlag; };
    const Row rows[] = {
        {"reset", 4, [](TagSdpOaProc& o) { o.ResetOa(); return 0; }, 0, 0},
        {"BYE received", 4, [](TagSdpOaProc& o) { return o.OnReceive(Req("BYE")); }, 0, 0},
        {"CANCEL sent", 1, [](TagSdpOaProc& o) { return o.OnSendRequest("CANCEL", kLocal); }, 0, 0},
        {"BYE answered", 3, [](TagSdpOaProc& o) { return o.OnSendAnswer(Req("BYE"), 200); }, 0, 0},
        {"486 received", 1, [](TagSdpOaProc& o) { return o.OnReceive(Resp(486)); }, 0, 0},
        {"INVITE+body", 4, [&](TagSdpOaProc& o) { return o.OnReceive(Req("INVITE", offer)); }, 3, 0},
        {"INVITE no body", 4, [](TagSdpOaProc& o) { return o.OnReceive(Req("INVITE")); }, 1, 0},
        {"UPDATE+body", 4, [&](TagSdpOaProc& o) { return o.OnReceive(Req("UPDATE", offer)); }, 3, 0},
        {"183+body in 0", 0, [&](TagSdpOaProc& o) { return o.OnReceive(Resp(183, "INVITE", offer)); }, 3, 0},
        {"INFO+body in 0", 0, [&](TagSdpOaProc& o) { return o.OnReceive(Req("INFO", offer)); }, 3, 0},
        {"INVITE sent in 0", 0, [](TagSdpOaProc& o) { return o.OnSendRequest("INVITE", kLocal); }, 1, 0},
        {"ACK sent in 1", 1, [](TagSdpOaProc& o) { return o.OnSendRequest("ACK", kLocal); }, 1, 0},
        {"180 sent in 0", 0, [](TagSdpOaProc& o) { return o.OnSendAnswer(Req("INVITE"), 180); }, 1, 0},
        {"200+body in 1", 1, [&](TagSdpOaProc& o) { return o.OnReceive(Resp(200, "INVITE", offer)); }, 4, 1},
        {"INFO+body in 1", 1, [&](TagSdpOaProc& o) { return o.OnReceive(Req("INFO", offer)); }, 4, 1},
        {"ACK sent in 3", 3, [](TagSdpOaProc& o) { return o.OnSendRequest("ACK", kLocal); }, 4, 1},
        {"200 sent in 3", 3, [&](TagSdpOaProc& o) { return o.OnSendAnswer(Req("INVITE", offer), 200); }, 4, 1},
        {"100 received", 1, [](TagSdpOaProc& o) { return o.OnReceive(Resp(100)); }, 1, 0},
        {"REGISTER answered", 3, [](TagSdpOaProc& o) { return o.OnSendAnswer(Req("REGISTER"), 200); }, 3, 0},
        {"no body in 1", 1, [](TagSdpOaProc& o) { return o.OnReceive(Resp(180)); }, 1, 0},
    };
    for (const auto& r : rows) {
        TagSdpOaProc oa;
        // The state is written last, so nothing done by the setup can change the row's starting
        // point. Both descriptions are filled in beforehand because rows that start in 3 need a
        // peer offer to answer.
        oa.SetLocalSdp(kLocal);
        oa.peerSdp = offer;
        oa.state = r.from;
        r.ev(oa);
        EXPECT_EQ(oa.state, r.to) << r.name;
        EXPECT_EQ(oa.newFlag, r.newFlag) << r.name;
    }
}

TEST(SdpOa, SdpRidesOnTheRightMessages) {
    // Incoming call with an offer: the 200 carries the answer, later 200s repeat it.
    TagSdpOaProc oa;
    // The local address and port are read out of the description here; the answers built later use
    // that port.
    oa.SetLocalSdp(kLocal);
    EXPECT_EQ(oa.localIp, "10.0.0.1");
    EXPECT_EQ(oa.localPort, 10500);
    EXPECT_EQ(oa.OnReceive(Req("INVITE", PeerOffer("0 8"))), 1);
    // The ringing response already carries the answer, and the same text becomes localSdp.
    EXPECT_EQ(oa.OnSendAnswer(Req("INVITE"), 180), 1);
    EXPECT_EQ(MLine(oa.pendingSdp), "m=audio 10500 RTP/AVP 8 96");
    EXPECT_EQ(oa.localSdp, oa.pendingSdp);
    EXPECT_EQ(oa.OnSendAnswer(Req("INVITE"), 200), 1);
    EXPECT_EQ(oa.pendingSdp, oa.localSdp);
    // Once the 200 has gone out, a 183 has nothing to carry: the result is 0 and pendingSdp is
    // emptied, so an old answer cannot ride on it.
    EXPECT_EQ(oa.OnSendAnswer(Req("INVITE"), 183), 0);
    EXPECT_TRUE(oa.pendingSdp.empty());

    // An INVITE without a body: the 200 carries the program's offer.
    TagSdpOaProc late;
    late.SetLocalSdp(kLocal);
    late.OnReceive(Req("INVITE"));
    EXPECT_EQ(late.state, TagSdpOaProc::kLocalOffer);
    // No answer is built here, since the peer has offered nothing; the text must be exactly the
    // one given to SetLocalSdp.
    late.OnSendAnswer(Req("INVITE"), 200);
    EXPECT_EQ(late.pendingSdp, kLocal);

    // An offer with no common codec: no answer, state stays, the caller refuses with 488.
    TagSdpOaProc bad;
    bad.SetLocalSdp(kLocal);
    bad.OnReceive(Req("INVITE", PeerOffer("0", false)));
    // The error code of the answer builder comes through unchanged. The offer stays open and
    // localSdp keeps its value, so a failed answer leaves no trace in the object.
    EXPECT_EQ(bad.OnSendAnswer(Req("INVITE"), 180), kSdpNoCommonCodec);
    EXPECT_TRUE(bad.pendingSdp.empty());
    EXPECT_EQ(bad.state, TagSdpOaProc::kPeerOffer);
    EXPECT_EQ(bad.localSdp, kLocal);

    // Empty SDP on a request changes nothing.
    EXPECT_EQ(bad.OnSendRequest("INVITE", ""), 0);
}

// Offers that can only be refused, and the status that refuses them, the same for a new call and
// a running one.
TEST(SdpOffer, RefusalTable) {
    // 140 streams, with ports from 4000 to 4278.
    std::string many = "v=0\r\nc=IN IP4 10.0.0.9\r\n";
    for (int i = 0; i < 140; ++i) many += "m=audio " + std::to_string(4000 + 2 * i) + " RTP/AVP 8\r\n";
    std::string few = "v=0\r\nc=IN IP4 10.0.0.9\r\n";
    // The bound is inclusive, so this makes one stream more than kMaxSdpStreams. Their ports are
    // 0, while a single stream with port 0 is accepted below, so it is the number that gets this
    // offer refused.
    for (size_t i = 0; i <= kMaxSdpStreams; ++i) few += "m=audio 0 RTP/AVP 8\r\n";
    // The length must be given because the text holds a zero byte; without it the string would end
    // after the first line. It counts 5 bytes for that line, 4 binary ones, 23 for the space and
    // the m line, and 2 for the line end.
    const std::string binary("v=0\r\n\0\x01\x02\xff m=audio 4000 RTP/AVP 8\r\n", 34);
    // Status 0 means the offer can be answered. 400 is for text that is no description at all, 488
    // for a description that cannot be accepted. The port rows sit on the edge: 65535 passes and
    // 65536 does not.
    struct Case { std::string offer; int status; } cases[] = {
        {PeerOffer("8"), 0},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 65535 RTP/AVP 8\r\n", 0},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 65536 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 99999999999 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio -5 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 4000/2 RTP/AVP 8\r\n", 0},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 4000 RTP/AVP 8\r\nm=video 70000 RTP/AVP 31\r\n", 488},
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 4000\r\n", 488},          // no protocol
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 4000 RTP/AVP\r\n", 488},  // no format
        {many, 488},
        {few, 488},
        {PeerOffer("8") + "a=x:" + std::string(2000, 'y') + "\r\n", 488},
        {binary, 400},
        {"hello, this is no description", 400},
        {"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400},
        {PeerOffer("0", false), 488},                                   // no common codec
        {"v=0\r\nc=IN IP6 ::1\r\nm=audio 3000 RTP/AVP 8\r\n", 488},     // unreachable
        // A running call's audio disabled, or inactive: answered.
        {"v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 0 RTP/AVP 8\r\n", 0},
        {PeerOffer("8") + "a=inactive\r\n", 0},
        // Groups the media engine cannot send to: multicast, broadcast.
        {"v=0\r\nc=IN IP4 224.2.1.1/127\r\nm=audio 3000 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 239.255.255.250/1\r\nm=audio 3000 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 255.255.255.255\r\nm=audio 3000 RTP/AVP 8\r\n", 488},
        {"v=0\r\nc=IN IP4 223.255.255.254\r\nm=audio 3000 RTP/AVP 8\r\n", 0},
        // Hold by the null address: answered (nothing is sent to it, see PeerMediaOfHold).
        {"v=0\r\nc=IN IP4 0.0.0.0\r\nm=audio 3000 RTP/AVP 8\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offer.substr(0, 80));
        TagSdpOaProc oa;
        EXPECT_EQ(oa.OfferRefusal(c.offer), c.status);
        // The text check may pass an offer that the full check refuses, for example one without a
        // common codec. When it does refuse, it must give the same status.
        const int text = oa.TextRefusal(c.offer);
        EXPECT_TRUE(text == 0 || text == c.status);
        // A refused offer is never answered, and its port never reaches the media engine.
        std::string out;
        // The last argument lets an offer with audio port 0 be answered, as a running call needs.
        // Without it the builder reports kSdpNoPort, as the codec table expects.
        const int n = BuildSdpAnswer("10.0.0.1", 20000, c.offer, out, true);
        EXPECT_EQ(n > 0, c.status == 0);
        TagPeerMedia m;
        ParsePeerMedia(c.offer, m);
        EXPECT_LE(m.port, 65535);
    }
    TagPeerMedia m;
    ParsePeerMedia("v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 65536 RTP/AVP 8\r\n", m);
    // One past the largest port is read as no port.
    EXPECT_EQ(m.port, 0);
}

// Every offered stream is answered, in order; the ones not used with port 0.
TEST(SdpOffer, EveryStreamAnswered) {
    // Collects the m lines in order. The first search may hit at the very start of the text; later
    // ones include the newline before "m=", so that they match only at the start of a line.
    auto mlines = [](const std::string& sdp) {
        std::vector<std::string> out;
        for (size_t p = sdp.find("m="); p != std::string::npos; p = sdp.find("\nm=", p + 1)) {
            // A later hit stands on the newline, so one step brings p to the "m". The next search
            // starts at p + 1 and cannot find the same line again.
            if (sdp[p] == '\n') ++p;
            out.push_back(sdp.substr(p, sdp.find("\r\n", p) - p));
        }
        return out;
    };
    const std::string head = "v=0\r\nc=IN IP4 10.0.0.9\r\nt=0 0\r\n";
    struct Case { std::string offer; std::vector<std::string> answer; } cases[] = {
        {head + "m=audio 4000 RTP/AVP 8\r\nm=audio 4002 RTP/AVP 0 8\r\n",
         {"m=audio 20000 RTP/AVP 8", "m=audio 0 RTP/AVP 0 8"}},
        {head + "m=video 5000 RTP/AVP 31 34\r\nm=audio 4000 RTP/AVP 8 96\r\n"
                "a=rtpmap:96 telephone-event/8000\r\nm=application 6000 TCP/MSRP *\r\n",
         {"m=video 0 RTP/AVP 31 34", "m=audio 20000 RTP/AVP 8 96", "m=application 0 TCP/MSRP *"}},
        // The first audio stream names no codec of ours, or is disabled: the next one is used.
        {head + "m=audio 4000 RTP/AVP 9\r\nm=audio 4002 RTP/AVP 8\r\n",
         {"m=audio 0 RTP/AVP 9", "m=audio 20000 RTP/AVP 8"}},
        {head + "m=audio 0 RTP/AVP 8\r\nm=audio 4002 RTP/AVP 8\r\n",
         {"m=audio 0 RTP/AVP 8", "m=audio 20000 RTP/AVP 8"}},
        {head + "m=audio 4000 RTP/SAVP 8\r\nm=audio 4002 RTP/AVP 8\r\n",
         {"m=audio 0 RTP/SAVP 8", "m=audio 20000 RTP/AVP 8"}},
    };
    for (const auto& c : cases) {
        std::string out;
        ASSERT_GT(BuildSdpAnswer("10.0.0.1", 20000, c.offer, out), 0) << c.offer;
        // Comparing whole vectors checks number, order and text at once. An unused stream keeps
        // its media type, protocol and formats, and only its port becomes 0.
        EXPECT_EQ(mlines(out), c.answer) << out;
        TagPeerMedia m;
        ParsePeerMedia(c.offer, m);
        // The parser must settle on the stream that the answer uses. In the row with payload 9
        // first, that is the second audio stream.
        EXPECT_EQ(m.payload, 8);
        EXPECT_EQ(std::string(m.ip), "10.0.0.9");
    }
    // The used stream's own attributes, not another stream's.
    std::string out;
    // The inactive attribute belongs to the first stream, which is passed over for its payload 9.
    // The second names no direction, so the answer must be sendrecv.
    ASSERT_GT(BuildSdpAnswer("10.0.0.1", 20000,
                             head + "m=audio 4000 RTP/AVP 9\r\na=inactive\r\nm=audio 4002 RTP/AVP 8\r\n",
                             out),
              0);
    EXPECT_NE(out.find("a=sendrecv"), std::string::npos) << out;
}

// A running call: the peer disables its audio or sets it inactive, then takes it back.
TEST(SdpOa, ReinviteDisablesAndRestoresTheAudio) {
    // One object goes through four offers in a row, because what matters is what an earlier round
    // leaves for the next.
    TagSdpOaProc oa;
    oa.SetLocalSdp(kLocal);
    ASSERT_EQ(oa.OnReceive(Req("INVITE", PeerOffer("8"))), 1);
    ASSERT_EQ(oa.OnSendAnswer(Req("INVITE"), 200), 1);
    EXPECT_EQ(MLine(oa.pendingSdp), "m=audio 10500 RTP/AVP 8 96");
    const std::string off = "v=0\r\nc=IN IP4 10.0.0.9\r\nm=audio 0 RTP/AVP 8\r\n";
    ASSERT_EQ(oa.OnReceive(Req("INVITE", off)), 1);
    ASSERT_EQ(oa.OnSendAnswer(Req("INVITE", off), 200), 1);
    // The answer mirrors the disabled stream with port 0, and 96 is gone because this offer does
    // not list it.
    EXPECT_EQ(MLine(oa.pendingSdp), "m=audio 0 RTP/AVP 8");
    EXPECT_EQ(oa.newFlag, 1u);
    ASSERT_EQ(oa.OnReceive(Req("INVITE", PeerOffer("8") + "a=inactive\r\n")), 1);
    oa.OnSendAnswer(Req("INVITE"), 200);
    EXPECT_NE(oa.pendingSdp.find("a=inactive\r\n"), std::string::npos);
    ASSERT_EQ(oa.OnReceive(Req("INVITE", PeerOffer("8"))), 1);
    oa.OnSendAnswer(Req("INVITE"), 200);
    // The real port must survive the round that was answered with port 0; if that answer had
    // replaced the stored port, the call could not get its audio back.
    EXPECT_EQ(MLine(oa.pendingSdp), "m=audio 10500 RTP/AVP 8 96");
    EXPECT_NE(oa.pendingSdp.find("a=sendrecv\r\n"), std::string::npos);
    // A new call that offers its audio disabled gets no answer from the stack.
    TagSdpOaProc fresh;
    // The same offer as above, but no description has been agreed before, and that alone changes
    // the outcome.
    fresh.SetLocalSdp(kLocal);
    fresh.OnReceive(Req("INVITE", off));
    fresh.OnSendAnswer(Req("INVITE"), 180);
    EXPECT_TRUE(fresh.pendingSdp.empty());
}
