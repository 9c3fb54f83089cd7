// sipcall: answers every incoming call or places one, through libHbrSipApi.so alone, and prints
// every state change of the channels it uses.
//
//   sipcall [--ip IP] [--port N] [--answer-delay MS] [--hold MS] [--calls N] [--time S]
//           [--call URI [--from USER] [--cancel-connected]] [--glare URI] [--rtp-port N]
//           [--firewall] [--expect STATE] [--media LIST] [--proxy "[TCP ]HOST:PORT"]
//           [account options, SipcallAccounts.h]
//   sipcall --im-recv N [--time S]
//   sipcall --im-send URI [--im-count N] [--from USER] [--time S]
//
// Answering: each new call gets the SDP answer, 180, and 200 after the answer delay; a call is
// hung up after --hold ms (0: the peer hangs up). An offer with no codec of ours is rejected
// 488 (--media sets the payload list, "8,0,18,3,98" by default). --calls ends the run after that many calls. --glare URI also places a call to URI on
// channel 1 whenever it is idle, racing the incoming calls for it. --expect STATE: the run
// succeeds when a call reached that state (a call the stack itself refuses ends rejected).
// --proxy sets the default out-dial proxy (the first hop of calls; "TCP " for a call over TCP).
// --im-recv: answers N received MESSAGEs, the odd ones with sip_im_read (200 OK), the even ones
// through a held handle with 202 "Accepted"; each body is printed. --im-send: sends N MESSAGEs
// to URI back to back and takes their N final answers from the queue (exit 0 when all are 2xx).
// Calling: one call to URI, held --hold ms, then BYE (--cancel-connected first tries to cancel
// the connected call, which must be refused). Exit status 0 when every call reached
// "connected" and ended normally (or, with --expect, reached that state).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "HbrSipApi.h"
#include "SipcallAccounts.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kNoCommonCodec = -3;   // sip_call_provisional / sip_call_accept

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

struct Options {
    std::string ip = "127.0.0.1";
    int port = 5060;
    int answerDelay = 1000;
    int hold = 0;
    int calls = 0;
    int seconds = 60;
    std::string callUri;
    std::string from = "sipcall";
    int rtpPort = 20000;
    bool firewall = false;
    int expect = -1;
    int channels = 1024;
    bool cancelConnected = false;
    bool cancelRinging = false;   // cancel the call once it rings, then run out --time
    std::string glareUri;
    std::string media = "8,0,18,3,98";
    std::string proxy;
    int imRecv = 0;
    std::string imSendUri;
    int imCount = 1;
    AccountOptions acc;
};

struct ChannelView {
    int type = 0;
    int state = 0;
    bool answered = false;      // 180 sent
    bool accepted = false;      // 200 sent
    bool byeSent = false;
    bool ended = false;         // sip_call_end called
    bool connected = false;
    long long ringAt = 0;
    long long connectedAt = 0;
};

bool Terminal(int st) { return st == 3 || st == 5 || st == 6 || st == 7 || st == 8; }

void Usage() {
    std::fprintf(stderr,
                 "usage: sipcall [--ip IP] [--port N] [--answer-delay MS] [--hold MS] [--calls N]"
                 " [--time S] [--call URI [--from USER] [--cancel-connected|--cancel-ringing]] [--glare URI]"
                 " [--rtp-port N] [--firewall] [--expect STATE] [--media LIST]"
                 " [--proxy ADDR] | --im-recv N | --im-send URI [--im-count N]\n");
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&](void) -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        const char* v = nullptr;
        if (a == "--firewall") { o.firewall = true; continue; }
        if (a == "--cancel-connected") { o.cancelConnected = true; continue; }
        if (a == "--cancel-ringing") { o.cancelRinging = true; continue; }
        if (!(v = next())) return false;
        if (a == "--ip") o.ip = v;
        else if (a == "--port") o.port = std::atoi(v);
        else if (a == "--answer-delay") o.answerDelay = std::atoi(v);
        else if (a == "--hold") o.hold = std::atoi(v);
        else if (a == "--calls") o.calls = std::atoi(v);
        else if (a == "--time") o.seconds = std::atoi(v);
        else if (a == "--call") o.callUri = v;
        else if (a == "--from") o.from = v;
        else if (a == "--rtp-port") o.rtpPort = std::atoi(v);
        else if (a == "--expect") o.expect = std::atoi(v);
        else if (a == "--glare") o.glareUri = v;
        else if (a == "--media") o.media = v;
        else if (a == "--proxy") o.proxy = v;
        else if (a == "--im-recv") o.imRecv = std::atoi(v);
        else if (a == "--im-send") o.imSendUri = v;
        else if (a == "--im-count") o.imCount = std::atoi(v);
        else if (ParseAccountOption(a, v, o.acc)) continue;
        else return false;
    }
    return true;
}

class Runner {
public:
    explicit Runner(const Options& o) : o_(o), views_(size_t(o.channels) + 1) {}

    // Reads channel ch and prints what changed; true when it changed.
    void Observe(int ch) {
        ChannelView& v = views_[size_t(ch)];
        const int type = get_call_type(ch);
        const int st = get_callout_state(ch);
        if (type == v.type && st == v.state) return;
        std::printf("%lld ch %d: type %d state %d -> type %d state %d (ans %d)\n", NowMs() - t0_,
                    ch, v.type, v.state, type, st, sip_get_ans_code(ch));
        std::fflush(stdout);
        // An ended call is over once the channel is idle, or already holds the next call.
        if (v.ended && ((type == 0 && st == 0) || st == 1)) {
            std::printf("%lld ch %d: idle\n", NowMs() - t0_, ch);
            std::fflush(stdout);
            if (v.connected) ++completed_;
            else ++failed_;
            v = ChannelView();
            if (type == 0) return;
        }
        v.type = type;
        v.state = st;
        if (st == 4 && !v.connected) {
            v.connected = true;
            v.connectedAt = NowMs();
        }
        if (o_.expect >= 0 && st == o_.expect) reachedExpect_ = true;
    }

    void Answer(int ch) {
        ChannelView& v = views_[size_t(ch)];
        if (v.type != 2 || v.ended) return;
        const long long now = NowMs();
        if (v.state == 1 && !v.answered) {
            char peer[SIP_PEER_SDP_SIZE] = {};
            sip_call_get_peer_sdp(ch, peer);
            char sdp[SIP_PEER_SDP_SIZE] = {};
            int len = 0;
            sip_get_sdp_answer(o_.ip.c_str(), o_.rtpPort + 2 * ch, peer, sdp, &len);
            if (len > 0) sip_call_provider_answer_sdp(ch, sdp);
            else {
                sip_get_init_sdp_offer(o_.ip.c_str(), o_.rtpPort + 2 * ch, sdp, &len);
                sip_call_provider_offer_sdp(ch, sdp);
            }
            v.answered = true;
            v.ringAt = now;
            RejectWhenNoCodec(ch, sip_call_provisional(ch, 180));
        } else if (v.answered && !v.accepted && v.state <= 2 && now - v.ringAt >= o_.answerDelay) {
            v.accepted = true;
            // The peer may hang up before a poll sees state 4: a sent 200 counts as connected.
            const int r = sip_call_accept(ch);
            if (r == 0) {
                v.connected = true;
                v.connectedAt = NowMs();
            }
            RejectWhenNoCodec(ch, r);
        }
    }

    // The stack refuses to ring or answer an offer it has no codec for: the call is rejected.
    void RejectWhenNoCodec(int ch, int result) {
        if (result != kNoCommonCodec) return;
        const int r = sip_call_reject(ch, 488);
        std::printf("%lld ch %d: no common codec, reject 488 -> %d\n", NowMs() - t0_, ch, r);
        std::fflush(stdout);
        ++rejectedNoCodec_;
    }

    // Places a call on channel 1 whenever it reads idle, racing incoming calls for it.
    void Glare() {
        if (o_.glareUri.empty() || get_call_type(1) != 0) return;
        char sdp[SIP_PEER_SDP_SIZE] = {};
        int len = 0;
        sip_get_init_sdp_offer(o_.ip.c_str(), o_.rtpPort, sdp, &len);
        const int r = sip_call_out(1, o_.from.c_str(), o_.glareUri.c_str(), sdp);
        const int type = get_call_type(1);
        if (r == 0) ++glareOut_;
        else ++glareRefused_;
        // A won call reads outgoing; a refused one leaves the channel to the incoming call.
        if ((r == 0 && type != 1) || (r != 0 && type != 2)) {
            ++glareConflicts_;
            std::printf("%lld glare conflict: sip_call_out -> %d, type %d\n", NowMs() - t0_, r,
                        type);
        }
        Observe(1);
    }

    void HoldAndEnd(int ch) {
        ChannelView& v = views_[size_t(ch)];
        if (v.type == 0 || v.ended) return;
        if (v.state == 4 && o_.hold > 0 && !v.byeSent && NowMs() - v.connectedAt >= o_.hold) {
            sip_call_bye(ch);
            v.byeSent = true;
            Observe(ch);
        }
        if (Terminal(v.state)) {
            sip_call_end(ch);
            v.ended = true;
            std::printf("%lld ch %d: sip_call_end\n", NowMs() - t0_, ch);
            std::fflush(stdout);
        }
    }

    int RunAnswering() {
        const long long stop = t0_ + 1000LL * o_.seconds;
        while (NowMs() < stop) {
            Glare();
            for (int ch = 1; ch <= o_.channels; ++ch) {
                Observe(ch);
                Answer(ch);
                HoldAndEnd(ch);
            }
            if (o_.calls > 0 && completed_ + failed_ >= o_.calls) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::printf("calls completed %d, failed %d\n", completed_, failed_);
        if (!o_.glareUri.empty())
            std::printf("glare: calls out %d, refused %d, conflicts %d\n", glareOut_,
                        glareRefused_, glareConflicts_);
        if (rejectedNoCodec_ > 0) std::printf("rejected 488 (no common codec) %d\n", rejectedNoCodec_);
        if (glareConflicts_ > 0) return 1;
        if (o_.expect >= 0) return reachedExpect_ ? 0 : 1;
        // A call rejected for its codecs is what was asked of it.
        return failed_ - rejectedNoCodec_ == 0 &&
                       (o_.calls == 0 || completed_ + rejectedNoCodec_ >= o_.calls)
                   ? 0
                   : 1;
    }

    int RunCalling() {
        char sdp[SIP_PEER_SDP_SIZE] = {};
        int len = 0;
        sip_get_init_sdp_offer(o_.ip.c_str(), o_.rtpPort, sdp, &len);
        const int r = o_.acc.callUri.empty()
                          ? sip_call_out(1, o_.from.c_str(), o_.callUri.c_str(), sdp)
                          : sip_call_out_by_account(1, 1, o_.acc.callUri.c_str(), sdp, "");
        std::printf("sip_call_out -> %d\n", r);
        std::fflush(stdout);
        const long long stop = t0_ + 1000LL * o_.seconds;
        bool seenEnd = false;
        while (NowMs() < stop) {
            Observe(1);
            if (o_.cancelConnected && views_[1].state == 4 && !cancelTried_) {
                cancelTried_ = true;
                const int c = sip_call_cancel(1);
                std::printf("%lld sip_call_cancel on the connected call -> %d (state %d)\n",
                            NowMs() - t0_, c, get_callout_state(1));
                std::fflush(stdout);
                if (c >= 0) cancelAccepted_ = true;
            }
            if (o_.cancelRinging && views_[1].state == 2 && !cancelTried_) {
                cancelTried_ = true;
                const int c = sip_call_cancel(1);
                std::printf("%lld sip_call_cancel on the ringing call -> %d\n", NowMs() - t0_, c);
                std::fflush(stdout);
                if (c == 0) cancelAccepted_ = true;
            }
            HoldAndEnd(1);
            const ChannelView& v = views_[1];
            if (v.ended) seenEnd = true;
            // A cancelled call may still be answered: the stack then ends it on its own, so the
            // run goes on for --time.
            if (seenEnd && v.type == 0 && v.state == 0 && !o_.cancelRinging) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (o_.expect >= 0) return reachedExpect_ ? 0 : 1;
        if (o_.cancelRinging) return cancelAccepted_ ? 0 : 1;
        return completed_ == 1 && !cancelAccepted_ ? 0 : 1;
    }

private:
    const Options& o_;
    std::vector<ChannelView> views_;
    long long t0_ = NowMs();
    int completed_ = 0;
    int failed_ = 0;
    bool reachedExpect_ = false;
    bool cancelTried_ = false;
    bool cancelAccepted_ = false;
    int rejectedNoCodec_ = 0;
    int glareOut_ = 0;
    int glareRefused_ = 0;
    int glareConflicts_ = 0;
};

// Receives and answers o.imRecv messages.
int RunImRecv(const Options& o) {
    const long long stop = NowMs() + 1000LL * o.seconds;
    int got = 0;
    while (got < o.imRecv && NowMs() < stop) {
        if (sip_im_test() == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        std::string body;
        int r;
        if (got % 2 == 0) {
            static char from[SIP_MSG_FIELD_SIZE], to[SIP_MSG_FIELD_SIZE], type[SIP_MSG_FIELD_SIZE];
            static char text[SIP_MSG_TEXT_SIZE];
            r = sip_im_read(from, to, type, text);
            body = text;
            std::printf("im read -> %d: from %s type %s body '%s'\n", r, from, type, text);
        } else {
            char what[SIP_METHOD_SIZE];
            int h = 0;
            r = sip_im_recv(what, &h);
            static char text[SIP_MSG_TEXT_SIZE];
            sip_im_get_field(h, "", nullptr, text);
            body = text;
            const int a = sip_im_make_ans(h, 202, "Accepted", "text/plain", "got it");
            std::printf("im recv -> %d: %s body '%s', answer -> %d, free -> %d\n", r, what, text, a,
                        sip_im_free(h));
        }
        std::fflush(stdout);
        if (r > 0) ++got;
    }
    std::printf("im received %d\n", got);
    return got == o.imRecv ? 0 : 1;
}

// Sends o.imCount messages and collects their final answers, taking answers as they come
// (the queue holds 2000).
int RunImSend(const Options& o) {
    int sent = 0, answers = 0, ok = 0;
    auto take = [&] {
        char what[SIP_METHOD_SIZE];
        int h = 0;
        if (sip_im_recv(what, &h) != 1) return false;
        ++answers;
        const int code = std::atoi(what);
        if (code >= 200 && code < 300) ++ok;
        else std::printf("im answer %s\n", what);
        sip_im_free(h);
        return true;
    };
    const std::string from = "sip:" + o.from + "@" + o.ip + ":" + std::to_string(o.port);
    for (int i = 0; i < o.imCount; ++i) {
        const std::string body = "message " + std::to_string(i + 1);
        if (sip_im_send(0, from.c_str(), o.imSendUri.c_str(), "text/plain", body.c_str()) == 1) ++sent;
        while (take()) {
        }
    }
    std::printf("im sent %d\n", sent);
    const long long stop = NowMs() + 1000LL * o.seconds;
    while (answers < sent && NowMs() < stop)
        if (!take()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("im answers %d, 2xx %d\n", answers, ok);
    return sent == o.imCount && ok == sent ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o)) {
        Usage();
        return 2;
    }
    if (o.firewall) sip_set_app_firewall(1);
    sip_set_sdp_media_list(o.media.c_str());
    const int r = sip_start_ex(o.ip.c_str(), static_cast<unsigned short>(o.port),
                               static_cast<unsigned short>(o.port));
    std::printf("sip_start_ex(%s, %d) -> %d\n", o.ip.c_str(), o.port, r);
    std::fflush(stdout);
    if (r != 0) return 3;
    if (!o.proxy.empty()) {
        const bool tcp = o.proxy.compare(0, 4, "TCP ") == 0;
        const std::string hostPort = tcp ? o.proxy.substr(4) : o.proxy;
        const size_t colon = hostPort.find(':');
        set_default_outdial_proxy(hostPort.substr(0, colon).c_str(),
                                  static_cast<unsigned short>(std::atoi(hostPort.substr(colon + 1).c_str())),
                                  tcp ? 1 : 0);
    }
    if (!o.acc.callUri.empty()) o.callUri = o.acc.callUri;
    if (StartAccounts(o.acc) != 0) return 2;
    int rc;
    if (o.imRecv > 0) {
        rc = RunImRecv(o);
    } else if (!o.imSendUri.empty()) {
        rc = RunImSend(o);
    } else {
        Runner run(o);
        rc = o.callUri.empty() ? run.RunAnswering() : run.RunCalling();
    }
    rc |= StopAccounts();
    sip_exit();
    std::printf("sip_exit done\n");
    return rc;
}
