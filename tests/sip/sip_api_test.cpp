// The library interface with its threads and a real socket on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "FreePort.h"
#include "HbrSipApi.h"

namespace {

using testports::FreeSipPort;

// A UDP peer on 127.0.0.2.
class Peer {
public:
    // Binds to port 0 so that the kernel picks a free port, then reads it back; the tests write
    // that port into Via headers and callee URIs so that the stack's messages find their way here.
    explicit Peer(unsigned short target) : target_(target) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr("127.0.0.2");
        a.sin_port = 0;
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Peer() { close(fd_); }
    int Port() const { return port_; }
    void Send(const std::string& text) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = inet_addr("127.0.0.1");
        to.sin_port = htons(target_);
        sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram whose start line begins with prefix, within ms.
    std::string Wait(const std::string& prefix, int ms = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        char buf[4096];
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Waits in slices of 50 ms so that the deadline is looked at again even when nothing
            // arrives.
            if (poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) continue;
            std::string s(buf, size_t(n));
            // Datagrams that do not match are dropped for good. Waiting for "SIP/2.0 180" throws
            // away a 100 that came first, so a test has to wait for messages in the order in which
            // they are sent.
            if (s.compare(0, prefix.size(), prefix) == 0) return s;
        }
        return {};
    }

private:
    unsigned short target_;
    int fd_ = -1;
    int port_ = 0;
};

// Looks at the channel every 5 ms, because the stack's own threads change the state some time
// after the peer has sent its message.
bool WaitState(int ch, int st, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (get_callin_state(ch) == st) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Walks through one start and exit with arguments out of range and with empty queues. Outputs are
// filled with "x", 7 or "unchanged" beforehand, so that a value the call wrote can be told from
// one it left alone.
TEST(SipApi, LifeCycleAndArgumentChecks) {
    EXPECT_EQ(sip_set_max_reg_users(5), 5);
    EXPECT_EQ(sip_init_keep_alives_tick(nullptr), 0);
    const unsigned short port = FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    // A second start while the stack runs is refused and leaves the running one as it is; the
    // calls below still work.
    EXPECT_EQ(sip_start_ex("127.0.0.1", port, port), -199);
    EXPECT_EQ(get_call_type(0), 0);
    EXPECT_EQ(get_call_type(1025), 0);
    EXPECT_EQ(sip_get_ans_code(-5), 0);
    EXPECT_EQ(sip_call_accept(0), -199);
    EXPECT_EQ(sip_set_dial_ex_text(0, ""), -1);
    EXPECT_EQ(sip_set_dial_ex_text(1, "X-Test: two"), 0);
    // The whole text is refused when one of its lines is no header, even though the first line
    // alone was accepted above.
    EXPECT_EQ(sip_set_dial_ex_text(1, "X-Test: two\r\nnot a header"), -2);
    EXPECT_EQ(sip_set_dial_ex_text(1, ""), 0);
    EXPECT_EQ(sip_call_out_by_account(1, 0, "sip:a@b", "", nullptr), -299);
    // With both numbers 0 the answer is -199 and not -299: the first argument is judged before the
    // second.
    EXPECT_EQ(sip_call_out_by_account(0, 0, "sip:a@b", "", nullptr), -199);
    EXPECT_EQ(sip_account_unregister(0), 0);
    // Nothing registered, nothing queued: the answers of an empty state.
    EXPECT_EQ(sip_account_unregister(1), -2);
    char text[64] = "x", first[64] = "x", source[64] = "x";
    int handle = 7;
    EXPECT_EQ(sip_im_read(text, first, source, text), 0);
    EXPECT_EQ(sip_im_recv(text, &handle), 0);
    EXPECT_EQ(handle, 0);
    handle = 7;
    EXPECT_EQ(sip_proxy_recv(text, first, &handle, source), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_STREQ(first, "");
    EXPECT_EQ(sip_call_bye(1), -1);
    EXPECT_EQ(sip_call_cancel(1), -1);
    EXPECT_EQ(sip_call_out_b2b_forward(), -199);
    EXPECT_EQ(sip_call_get_ver(), 1);
    EXPECT_EQ(sip_channel_take_calls(1025, 0), -199);
    // Channel 0 is accepted here and stands for all channels, while 1025 above is out of range.
    EXPECT_EQ(sip_channel_take_calls(0, 1), 0);
    int len = 0;
    char sdp[SIP_PEER_SDP_SIZE] = "unchanged";
    // With no peer SDP the return value is still 0; the failure shows only in len, which becomes
    // -1. A caller has to look at len before using the text.
    EXPECT_EQ(sip_get_sdp_answer("127.0.0.1", 4000, "", sdp, &len), 0);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(sip_exit(), 0);
    // A second exit with nothing running is harmless and also returns 0.
    EXPECT_EQ(sip_exit(), 0);
}

TEST(SipApi, BusyUdpPortMakesStartFail) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_TRUE(testports::Bind(fd, "0.0.0.0", 0));
    const auto port = static_cast<unsigned short>(testports::BoundPort(fd));
    EXPECT_LT(sip_start_ex("127.0.0.1", port, port), 0);
    EXPECT_EQ(get_call_type(1), 0);
    // The port has to be released before the next start, which uses the same number.
    close(fd);
    // Nothing was left running: a new start on the freed port works.
    EXPECT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    EXPECT_EQ(sip_exit(), 0);
}

TEST(SipApi, AnswersLeaveFromTheConfiguredAddress) {
    const unsigned short port = FreeSipPort("127.0.0.20");
    ASSERT_EQ(sip_start_ex("127.0.0.20", port, port), 0);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = inet_addr("127.0.0.2");
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me), 0);
    socklen_t len = sizeof me;
    // The bind asked for port 0, so the real port is read back here; it goes into the Via, where
    // the answer is sent.
    getsockname(fd, reinterpret_cast<sockaddr*>(&me), &len);
    const std::string options =
        "OPTIONS sip:svc@127.0.0.20 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" +
        std::to_string(ntohs(me.sin_port)) + ";branch=z9hG4bK-bind\r\n"
        "From: <sip:p@127.0.0.2>;tag=1\r\nTo: <sip:svc@127.0.0.20>\r\nCall-ID: bind@h\r\n"
        "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = inet_addr("127.0.0.20");
    to.sin_port = htons(port);
    sendto(fd, options.data(), options.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 3000), 1);
    char buf[4096];
    sockaddr_in from{};
    socklen_t flen = sizeof from;
    // The sender's address is what this test is about, hence recvfrom instead of recv.
    const ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &flen);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(buf, 14), "SIP/2.0 200 OK");
    char ip[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    EXPECT_STREQ(ip, "127.0.0.20");
    close(fd);
    EXPECT_EQ(sip_exit(), 0);
}

// One call from start to end as the peer sees it: 503 while no channel takes calls, then 100, 180
// and 200, and at last the peer's BYE. Between these steps the calls that read the peer's SDP,
// media address and message are checked against the INVITE that was sent.
TEST(SipApi, IncomingCallAnsweredOverLoopback) {
    const unsigned short port = FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    Peer peer(port);
    const std::string via = "Via: SIP/2.0/UDP 127.0.0.2:" + std::to_string(peer.Port()) +
                            ";branch=z9hG4bK-api1\r\n";
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\n"
                             "t=0 0\r\nm=audio 6000 RTP/AVP 8\r\n";
    const std::string head = "From: <sip:peer@127.0.0.2>;tag=p1\r\nTo: <sip:svc@127.0.0.1>\r\n"
                             "Call-ID: api1@127.0.0.2\r\n";
    const std::string invite = "INVITE sip:svc@127.0.0.1 SIP/2.0\r\n" + via + head +
                               "CSeq: 1 INVITE\r\nContact: <sip:peer@127.0.0.2>\r\nContent-Type: "
                               "application/sdp\r\nContent-Length: " +
                               std::to_string(body.size()) + "\r\n\r\n" + body;
    // A channel that never had a call knows no peer: an empty address, no message.
    {
        char raw[8] = "x", addr[SIP_ADDR_TEXT_SIZE] = "x";
        EXPECT_EQ(sip_get_peer_msg(1, addr, raw, sizeof raw), 0);
        EXPECT_STREQ(addr, "");
        EXPECT_STREQ(raw, "");
    }
    // No channel takes calls: refused at once. Channel 1 alone taking them gets it.
    ASSERT_EQ(sip_channel_take_calls(0, 0), 0);
    std::string refused = invite;
    // Only the Call-ID differs from the real INVITE, so the later one counts as a new call and not
    // as a repeat of the refused one.
    refused.replace(refused.find("api1@"), 5, "api0@");
    peer.Send(refused);
    EXPECT_FALSE(peer.Wait("SIP/2.0 503").empty());
    ASSERT_EQ(sip_channel_take_calls(1, 1), 0);
    peer.Send(invite);
    EXPECT_FALSE(peer.Wait("SIP/2.0 100").empty());
    ASSERT_TRUE(WaitState(1, SIP_ST_INVITE));
    EXPECT_EQ(get_call_type(1), SIP_TYPE_IN);
    char peerSdp[SIP_PEER_SDP_SIZE] = {};
    EXPECT_EQ(sip_call_get_peer_sdp(1, peerSdp), 0);
    EXPECT_EQ(std::string(peerSdp), body);
    char ip[SIP_PEER_IP_SIZE] = {};
    // The starting values differ from the expected ones, so 8 and -1 can only have been written by
    // the call.
    int pt = -5, te = 0;
    unsigned short media = 0;
    EXPECT_EQ(sip_call_get_peermedia_ex(1, &pt, ip, &media, &te), 0);
    EXPECT_STREQ(ip, "127.0.0.2");
    EXPECT_EQ(media, 6000);
    EXPECT_EQ(pt, 8);
    EXPECT_EQ(te, -1);
    char from[16] = {};
    // cap goes in as the size of the buffer, 16, and comes back as the length of the text, 15,
    // which leaves room for the closing zero.
    int cap = sizeof from;
    EXPECT_EQ(sip_call_get_peeraddr(1, from, &cap), 0);
    EXPECT_EQ(cap, 15);   // cut to the capacity
    char answer[SIP_PEER_SDP_SIZE] = {};
    int len = 0;
    sip_get_sdp_answer("127.0.0.1", 7000, peerSdp, answer, &len);
    ASSERT_GT(len, 0);
    // The answer has to be handed over before sip_call_accept, since the 200 carries it; the check
    // for "m=audio 7000" below relies on this order.
    EXPECT_EQ(sip_call_provider_answer_sdp(1, answer), 0);
    EXPECT_EQ(sip_call_bye(1), -1);   // ringing calls are cancelled, not hung up
    EXPECT_EQ(sip_call_provisional(1, 180), 0);
    EXPECT_FALSE(peer.Wait("SIP/2.0 180").empty());
    EXPECT_EQ(sip_call_accept(1), 0);
    const std::string ok = peer.Wait("SIP/2.0 200");
    ASSERT_FALSE(ok.empty());
    EXPECT_NE(ok.find("m=audio 7000"), std::string::npos);
    EXPECT_EQ(get_callin_state(1), SIP_ST_CONNECTED);
    char raw[64] = {}, addr[SIP_ADDR_TEXT_SIZE] = {};
    // Of 64 bytes one is kept for the closing zero, so 63 characters of the longer message arrive.
    // With a size of 1 further down, only the zero fits and the result is 0.
    EXPECT_EQ(sip_get_peer_msg(1, addr, raw, sizeof raw), 63);
    EXPECT_EQ(std::string(addr), "127.0.0.2:" + std::to_string(peer.Port()));
    EXPECT_EQ(sip_get_peer_msg(1, addr, raw, 1), 0);
    EXPECT_EQ(raw[0], 0);
    // Starts the search at the To line, because the From line has a tag of its own. The 5 in the
    // next line skips ";tag=".
    const size_t tagAt = ok.find(";tag=", ok.find("\nTo:"));
    const std::string toTag = ok.substr(tagAt + 5, ok.find("\r\n", tagAt) - tagAt - 5);
    // The BYE must carry the stack's tag in To: Call-ID and both tags together name the dialog,
    // and without the right tag it would not belong to this call.
    peer.Send("BYE sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" +
              std::to_string(peer.Port()) + ";branch=z9hG4bK-api2\r\n" +
              "From: <sip:peer@127.0.0.2>;tag=p1\r\nTo: <sip:svc@127.0.0.1>;tag=" + toTag +
              "\r\nCall-ID: api1@127.0.0.2\r\nCSeq: 2 BYE\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(WaitState(1, SIP_ST_PEER_BYE));
    EXPECT_EQ(sip_call_end(1), 0);
    EXPECT_EQ(sip_exit(), 0);
}

// A stack whose channels are all idle sleeps without looking at timers; the call that arrives
// then has its timers run again: the 200 never acknowledged is repeated (RFC 3261 §13.3.1.4),
// and so on until the ACK or the time-out.
TEST(SipApi, TimersRunForACallThatArrivesAfterAnIdleSpell) {
    const unsigned short port = FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    Peer peer(port);
    // Several of the stack's 60 ms looks go by with no call, so that it has settled into its idle
    // sleep before the INVITE comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string body = "v=0\r\no=- 1 1 IN IP4 127.0.0.2\r\ns=-\r\nc=IN IP4 127.0.0.2\r\n"
                             "t=0 0\r\nm=audio 6000 RTP/AVP 8\r\n";
    peer.Send("INVITE sip:svc@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + std::to_string(peer.Port()) +
              ";branch=z9hG4bK-idle1\r\nFrom: <sip:peer@127.0.0.2>;tag=p1\r\nTo: <sip:svc@127.0.0.1>\r\n"
              "Call-ID: idle1@127.0.0.2\r\nCSeq: 1 INVITE\r\nContact: <sip:peer@127.0.0.2>\r\n"
              "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(WaitState(1, SIP_ST_INVITE));
    char answer[SIP_PEER_SDP_SIZE] = {};
    int len = 0;
    sip_get_sdp_answer("127.0.0.1", 7000, body.c_str(), answer, &len);
    ASSERT_EQ(sip_call_provider_answer_sdp(1, answer), 0);
    ASSERT_EQ(sip_call_accept(1), 0);
    ASSERT_FALSE(peer.Wait("SIP/2.0 200").empty());
    const auto first = std::chrono::steady_clock::now();
    // The peer never sends an ACK, so the next 200 it receives is the stack's own repeat of the
    // first.
    ASSERT_FALSE(peer.Wait("SIP/2.0 200", 2000).empty());
    // T1 after the first, on the stack's 60 ms look.
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(400));
    EXPECT_EQ(sip_call_end(1), 0);
    EXPECT_EQ(sip_exit(), 0);
}

}  // namespace

namespace {

// A request sent with sip_im_make_req: the caller's answer outputs are written once, at the
// call, and the answer itself comes through the queue as a held handle.
TEST(SipApi, RequestOutsideACallIsAnsweredThroughTheQueue) {
    const unsigned short port = FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    Peer peer(port);
    char callId[SIP_CALL_ID_SIZE] = "";
    int code = -1;
    char body[16] = "unchanged";
    const std::string to = "sip:bob@127.0.0.2:" + std::to_string(peer.Port());
    // Returns 1 and resets the outputs at once: code goes from -1 to 0 and body from "unchanged"
    // to empty, while callId receives the Call-ID that is later used to recognise the answer.
    ASSERT_EQ(sip_im_make_req("OPTIONS", "", "sip:me@127.0.0.1", to.c_str(), "", "", "", "",
                              callId, &code, body), 1);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(body, "");
    EXPECT_GT(std::strlen(callId), 0u);
    const std::string req = peer.Wait("OPTIONS ");
    ASSERT_FALSE(req.empty());
    // Cuts the value of one header out of the request. The 4 stands for the CRLF in front and the
    // ": " behind the name: "\r\nVia: " has 3 + 4 = 7 characters, so the value starts at p + 7.
    auto line = [&](const char* name) {
        const size_t p = req.find(std::string("\r\n") + name + ": ");
        const size_t s = p + std::strlen(name) + 4;
        return req.substr(s, req.find("\r\n", s) - s);
    };
    EXPECT_EQ(line("Call-ID"), callId);
    // Via, From, Call-ID and CSeq go back unchanged so that the stack can match the answer to its
    // request; To alone gains a tag.
    peer.Send("SIP/2.0 200 OK\r\nVia: " + line("Via") + "\r\nFrom: " + line("From") + "\r\nTo: " +
              line("To") + ";tag=b\r\nCall-ID: " + line("Call-ID") + "\r\nCSeq: " + line("CSeq") +
              "\r\nContent-Length: 0\r\n\r\n");
    char what[SIP_METHOD_SIZE] = "";
    int h = 0;
    // Asks the queue every 10 ms for up to 3 s and stops at the first message, which leaves its
    // handle in h. For an answer, the text that otherwise names the method holds the status code,
    // here "200".
    for (int i = 0; i < 300 && sip_im_recv(what, &h) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_STREQ(what, "200");
    char id[SIP_MSG_TEXT_SIZE];
    EXPECT_EQ(sip_im_get_field(h, "Call-ID", "", id), 0);
    EXPECT_STREQ(id, callId);
    EXPECT_EQ(code, 0);   // never written after the call
    // The handle stays usable for reading fields until it is freed here, so the freeing comes
    // after the last sip_im_get_field.
    EXPECT_EQ(sip_im_free(h), 0);
    EXPECT_EQ(sip_exit(), 0);
}

}  // namespace

namespace {

// A TCP peer that accepts and never reads: sends to it return at once, and a call's INVITE
// retransmissions over UDP keep their times meanwhile.
// The caller id becomes the From's user part; without one the call is "anonymous", never "sip:@".
TEST(SipApi, OutgoingCallFromCarriesAUserPart) {
    struct Row { const char* caller; const char* from; };
    // Each row starts and ends a stack of its own, so both calls can use channel 1 from a fresh
    // state.
    for (Row r : {Row{"alice", "<sip:alice@127.0.0.1>"}, Row{"", "<sip:anonymous@127.0.0.1>"}}) {
        const unsigned short port = FreeSipPort();
        ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
        Peer peer(port);
        const std::string callee = "sip:bob@127.0.0.2:" + std::to_string(peer.Port());
        ASSERT_EQ(sip_call_out(1, r.caller, callee.c_str(), ""), 0);
        const std::string invite = peer.Wait("INVITE ");
        const size_t p = invite.find("\r\nFrom: ");
        ASSERT_NE(p, std::string::npos) << invite;
        // "\r\nFrom: " has 8 characters, so the value starts at p + 8. The search for the end
        // begins at p + 2, because from p it would find the CRLF in front of the header again.
        const std::string from = invite.substr(p + 8, invite.find("\r\n", p + 2) - p - 8);
        // rfind with position 0 tests for a beginning only, which leaves room for the tag that
        // follows the address.
        EXPECT_EQ(from.rfind(r.from, 0), 0u) << from;
        EXPECT_EQ(sip_exit(), 0);
    }
}

// Runs two kinds of traffic at once: one UDP call that nobody answers, whose INVITE repeats are
// counted in a second thread, and a stream of large messages to a TCP peer that never reads.
// Neither the repeats nor the sending calls may be held up.
TEST(SipApi, StalledTcpPeerDoesNotHoldBackRetransmissions) {
    const int lfd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.3");
    a.sin_port = 0;
    ASSERT_EQ(bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nobody calls accept. The kernel still completes connections within the backlog, so the stack
    // can connect and send until the buffers are full.
    ASSERT_EQ(listen(lfd, 4), 0);
    const int stalledPort = testports::BoundPort(lfd);
    const unsigned short port = FreeSipPort();
    ASSERT_EQ(sip_start_ex("127.0.0.1", port, port), 0);
    Peer peer(port);
    const std::string callee = "sip:bob@127.0.0.2:" + std::to_string(peer.Port());
    // Gives channel 1 a route of its own to the UDP peer, which keeps its INVITE apart from the
    // default proxy set below.
    ASSERT_EQ(sip_set_out_route(1, "", ("127.0.0.2:" + std::to_string(peer.Port())).c_str()), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(sip_call_out(1, "alice", callee.c_str(), ""), 0);
    // Messages outside any call go to the out-dial proxy: the stalled TCP peer.
    ASSERT_EQ(set_default_outdial_proxy("127.0.0.3", stalledPort, 1), 0);
    const std::string body(8000, 'm');
    // slowest is touched only by the main thread; invites is changed only by the counter thread
    // and read after the join, so neither needs a lock.
    std::chrono::steady_clock::duration slowest{};
    int invites = 0;
    // The INVITE and its repeats at 0.5, 1.5 and 3 s; the next would come at 5 s. The window
    // leaves a loaded (sanitized) run room for the 60 ms tick.
    std::thread counter([&] {
        const auto end = start + std::chrono::milliseconds(4200);
        for (auto now = start; now < end; now = std::chrono::steady_clock::now()) {
            // Passes on just the time that remains, so the last Wait ends with the window and does
            // not add a full timeout of its own.
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
            if (!peer.Wait("INVITE ", left).empty()) ++invites;
        }
    });
    // 300 messages of 8000 bytes make 2.4 MB of bodies that the peer never reads. The pauses alone
    // stretch this over 1.5 s, so the sending overlaps with repeats of the INVITE.
    for (int i = 0; i < 300; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        sip_im_send(0, "sip:me@127.0.0.1", "sip:x@127.0.0.3", "text/plain", body.c_str());
        // Keeps the longest call and not the average, in which a single blocked send could vanish
        // among 299 quick ones.
        slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    counter.join();
    EXPECT_EQ(invites, 4);
    // A send that waited for the stalled peer would block for seconds.
    EXPECT_LT(slowest, std::chrono::milliseconds(250));
    EXPECT_EQ(sip_exit(), 0);
    // The listening socket stays open until the stack has stopped, so the peer remains stalled and
    // does not turn into a refused connection.
    close(lfd);
}

}  // namespace
