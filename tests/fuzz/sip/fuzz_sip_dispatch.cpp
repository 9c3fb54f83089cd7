// The dispatcher and its channels fed with whole datagrams, without sockets or threads, on a
// manual clock: a call's life driven by fuzzed requests and answers and by the application.
//
// The input is a list of steps, each starting with a line "@ops": a digit lets time pass
// (0: 50 ms, d: d*d/2 s, so 9 outlives the transaction time-out), a letter acts on the current
// channel as the application would (o call out, r 180, s 183, a accept, j reject 486, b bye,
// c cancel, e end, n next channel, p next peer address, m take the oldest instant message and
// answer it, i send a MESSAGE outside any call, x take the oldest proxied message, send it on
// and answer it). An input that starts with "P" runs the stack in proxy work type. The rest of the step is one datagram;
// "$branch", "$callid", "$ftag", "$ttag" and "$cseq" in it are replaced from the last message
// the stack sent, so that answers and in-dialog requests can match.
//
// When the input ends, the application ends the calls it acted on and the clock runs on past
// every timer: every channel must be idle again, and every new INVITE the stack took (outside
// proxy work type and instant messages) must have had a final answer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "Clock.h"
#include "MsgText.h"
#include "SipLog.h"
#include "SipMsg.h"
#include "SipSettings.h"
#include "UADriver.h"

namespace {

constexpr int kChannels = 4;
const char* const kPeers[] = {"127.0.0.2:5062", "127.0.0.3:5080", "TCP 127.0.0.4:5090"};
const char* const kOffer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
    "m=audio 10500 RTP/AVP 8 0 101\r\na=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\n";

plat::ManualClock& Clock() {
    static plat::ManualClock clock;
    return clock;
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with) {
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + with.size()))
        s.replace(p, what.size(), with);
}

// Call-IDs compare by their part before the "@", as the dispatcher matches them.
std::string CallKey(const std::string& callId) { return callId.substr(0, callId.find('@')); }

struct Run {
    std::unique_ptr<TagUADriver> driver;
    std::string lastSent;
    bool proxy = false;
    std::set<std::string> invites;    // new INVITEs received
    std::set<std::string> finals;     // INVITEs answered finally
    bool held[kChannels + 1] = {};    // channels the application acted on

    Run() {
        TagUADriver::Options opt;
        opt.localIp = "127.0.0.1";
        opt.channels = kChannels;
        opt.openTransport = false;
        opt.startThreads = false;
        opt.regUsersFile.clear();   // the registrar's table stays in memory
        opt.sendHook = [this](TagRawMsg& m) { return OnSend(m); };
        driver = std::make_unique<TagUADriver>(opt);
        if (driver->Start() != 0) __builtin_trap();
    }

    // What the stack sends must be a whole, parseable message with a sound start line.
    int OnSend(TagRawMsg& m) {
        if (m.Length() <= 0) __builtin_trap();
        lastSent.assign(m.Data(), size_t(m.Length()));
        static const bool trace = std::getenv("FUZZ_TRACE") != nullptr;   // to read a finding
        if (trace) std::fprintf(stderr, "--- sent to %s:%u\n%s", m.addr.ip.c_str(), m.addr.port, lastSent.c_str());
        const TagSipMsg sent(m.Data(), m.Length());
        // The 400 to a request without Call-ID, From or To cannot carry what the request lacked.
        const bool lacking = sent.isResponse && sent.statusCode == 400 && sent.reason == "Missing Required Header";
        if (!sent.valid && !lacking) __builtin_trap();
        if (sent.isResponse && (sent.statusCode < 100 || sent.statusCode > 699)) __builtin_trap();
        if (sent.isResponse && sent.statusCode >= 200 && msgtext::Has(sent.fields.GetRaw("CSeq"), "INVITE"))
            finals.insert(CallKey(sent.callId));
        return m.Length();
    }

    void Pass(uint32_t ms) {
        while (ms > 0) {
            const uint32_t step = ms < 500 ? ms : 500;
            Clock().Advance(int64_t(step) * 1000);
            driver->TickAll();
            driver->Im()->TickPools();
            ms -= step;
        }
    }

    void TakeIm() {
        TagImDriver& im = *driver->Im();
        std::string what, out;
        int h = 0;
        if (im.Recv(what, h) != 1) return;
        im.GetField(h, "From", "tag", out);
        im.GetField(h, "", nullptr, out);
        im.MakeAns(h, 202, "Accepted", "", "text/plain", "ok");
        im.Free(h);
        Pass(20);
    }

    void TakeProxied() {
        TagProxyProc* proxy = driver->Proxy();
        if (!proxy) return;
        std::string what, line, source;
        int h = 0;
        if (proxy->Recv(what, line, h, source) == 0) return;
        proxy->AddField(h, "Via", "SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-px", false);
        proxy->RemoveField(h, "Route");
        proxy->Send(h, "127.0.0.3:5080", false);
        proxy->DirectAnswer(h, 100, "Trying");
    }

    // An INVITE of a new call that the dispatcher will not drop unanswered (one CSeq, so that
    // its answers can be told by theirs).
    void NoteInvite(const std::string& text) {
        const TagSipMsg m(text.data(), int(text.size()));
        const TagMsgField* cseq = m.fields.Find("CSeq");
        if (proxy || !m.valid || m.isResponse || m.method != "INVITE" || m.callId.empty() ||
            !m.fields.Find("Via") || !cseq || cseq->rows.size() != 1 ||
            !msgtext::Has(cseq->rows.front().raw, "INVITE") ||
            !m.fields.GetParam("To", "tag").empty() ||
            TagImDriver::Wants(m))
            return;
        for (int k = 1; k <= kChannels; ++k) {
            const TagBaseTU* tu = driver->GetChannel(k);
            if (tu->Type() != kTypeIdle && tu->CallIdMatches(m.callId)) return;
        }
        invites.insert(CallKey(m.callId));
    }

    // The application ends what it acted on; the stack's own timers do the rest.
    void Finish() {
        for (int k = 1; k <= kChannels; ++k)
            if (held[k]) driver->GetChannel(k)->End();
        Pass(60000);
        for (int k = 1; k <= kChannels; ++k)
            if (driver->GetChannel(k)->Type() != kTypeIdle) __builtin_trap();
        for (const std::string& id : invites)
            if (!finals.count(id)) __builtin_trap();
    }

    std::string Fill(std::string text) const {
        if (text.find('$') == std::string::npos) return text;
        const TagSipMsg last(lastSent.data(), int(lastSent.size()));
        ReplaceAll(text, "$branch", last.fields.GetParam("Via", "branch"));
        ReplaceAll(text, "$callid", last.fields.GetRaw("Call-ID"));
        ReplaceAll(text, "$ftag", last.fields.GetParam("From", "tag"));
        ReplaceAll(text, "$ttag", last.fields.GetParam("To", "tag"));
        ReplaceAll(text, "$cseq", last.fields.GetVal("CSeq"));
        return text;
    }

    void Step(const std::string& ops, const std::string& datagram, int& ch, int& peer) {
        for (char op : ops) {
            TagBaseTU* tu = driver->GetChannel(ch);
            if (op >= '0' && op <= '9') {
                const uint32_t d = uint32_t(op - '0');
                Pass(d == 0 ? 50 : d * d * 500);
                continue;
            }
            if (std::string("orsajbc").find(op) != std::string::npos) held[ch] = true;
            switch (op) {
            case 'o':
                if (tu->Type() == kTypeIdle) tu->CallOut("alice", "sip:bob@127.0.0.2:5062", kOffer);
                break;
            case 'r': tu->Provisional(180); break;
            case 's': tu->Provisional(183); break;
            case 'a': tu->SetLocalSdp(kOffer); tu->Accept(); break;
            case 'j': tu->Reject(486); break;
            case 'b': tu->Bye(); break;
            case 'c': tu->Cancel(); break;
            case 'e': tu->End(); break;
            case 'm': TakeIm(); break;
            case 'i': {
                std::string callId;
                driver->Im()->MakeReq("MESSAGE", "", "sip:a@127.0.0.1", "sip:b@127.0.0.2:5062", "",
                                      "", "text/plain", "hi", callId);
                break;
            }
            case 'x': TakeProxied(); break;
            case 'n': ch = ch % kChannels + 1; break;
            case 'p': peer = (peer + 1) % 3; break;
            default: break;
            }
        }
        if (datagram.empty()) return;
        const std::string text = Fill(datagram);
        NoteInvite(text);
        driver->PushRawMsg(TagRawMsg(kPeers[peer], text.data(), int(text.size())));
        while (driver->ProcRecvRawMsg() != 0) {
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool init = [] {
        g_sipLogSwitch.store(0);   // no log file
        plat::SetClockSource(&Clock());
        return true;
    }();
    (void)init;
    const std::string input(reinterpret_cast<const char*>(data), size);
    SipSettings().workType = size > 0 && data[0] == 'P' ? 1 : 0;
    Run run;
    run.proxy = SipSettings().workType.load() != 0;
    int ch = 1, peer = 0;
    // Steps start at "@" at the beginning of the input or of a line.
    size_t pos = input.compare(0, 1, "@") == 0 ? 0 : input.find("\n@");
    if (pos == std::string::npos) return 0;
    pos += pos == 0 ? 1 : 2;
    while (pos <= input.size()) {
        size_t next = input.find("\n@", pos);
        const std::string step = input.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        const size_t eol = step.find('\n');
        const std::string ops = step.substr(0, std::min(eol, size_t(32)));
        const std::string datagram = eol == std::string::npos ? std::string() : step.substr(eol + 1);
        run.Step(ops, datagram, ch, peer);
        if (next == std::string::npos) break;
        pos = next + 2;
    }
    run.Finish();
    return 0;
}
