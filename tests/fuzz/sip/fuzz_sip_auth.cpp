// Authentication input from peers and from the registrar's file:
// - the whole input as a REGISTER reaching the registrar (password callback set): every answer it
//   sends must parse, and a REGISTER it accepts must be found by its Call-ID afterwards;
// - the whole input as a 401/407 answer to the digest client: a request it sends again must
//   parse and carry exactly one line of credentials;
// - every line of the input as a line of RegUsers.txt: a line read is written and read again to
//   the same record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "Clock.h"
#include "DigestClient.h"
#include "MsgBuilders.h"
#include "Registrar.h"
#include "SipMsg.h"
#include "SipSettings.h"
#include "TuHost.h"

namespace {

int Password(const char* user, char* realm, char* secret) {
    std::snprintf(realm, 200, "fuzz");
    std::snprintf(secret, 200, "pw");
    return user[0] == '9' ? 0 : (user[0] == '2' ? 2 : 1);
}

// A Via made of commas and blanks alone parses to empty or blank rows (only the first 30 values
// of a line are kept), and a header line with nothing but blanks is dropped when read, so the
// answer to such a request cannot carry a Via: only the others must parse.
bool g_answerable = true;

void CheckSent(const TagRawMsg& m) {
    if (m.Length() <= 0) __builtin_trap();
    const TagSipMsg sent(m.Data(), m.Length());
    if (g_answerable && (!sent.valid || !sent.isResponse)) __builtin_trap();
}

bool HasViaValue(const TagSipMsg& m) {
    const TagMsgField* via = m.fields.Find("Via");
    if (!via) return false;
    for (const auto& row : via->rows)
        if (row.raw.find_first_not_of(" \t") != std::string::npos) return true;
    return false;
}

struct Host : ISipTuHost {
    int Send(TagRawMsg& msg) override {
        CheckSent(msg);
        lastCode = TagSipMsg(msg.Data(), msg.Length()).statusCode;
        return msg.Length();
    }
    TagStackInfo StackInfo() const override {
        TagStackInfo st;
        st.localIp = "127.0.0.1";
        return st;
    }
    int SendDirectAnswer(const TagNetAddr& addr, TagSipMsg& request, int code,
                         const std::string& reason) override {
        TagRawMsg out;
        MakeAnswer(StackInfo(), kDirectAnswerSeed, request, code, reason, "", out, nullptr);
        out.addr = addr;
        return Send(out);
    }
    int lastCode = 0;
};

struct World {
    Host host;
    std::unique_ptr<TagRegistrar> registrar;
    World() {
        SipSettings().maxRegUsers = 1000;   // a bounded table however long the run
        registrar = std::make_unique<TagRegistrar>(host, "");
        registrar->SetPasswordCallback(&Password);
    }
};

void RegUsersLines(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        TagRegEntry e;
        if (TagRegUsers::ParseLine(text.substr(start, end - start), e)) {
            TagRegEntry again;
            const std::string line = TagRegUsers::FormatLine(e);
            if (line.size() <= TagRegUsers::kLineMax) {
                if (!TagRegUsers::ParseLine(line, again)) __builtin_trap();
                if (again.callId != e.callId || again.user != e.user || again.ip != e.ip ||
                    again.port != e.port || again.to != e.to || again.expires != e.expires ||
                    again.device != e.device || again.viaHost != e.viaHost)
                    __builtin_trap();
            }
        }
        start = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static plat::ManualClock clock;
    plat::SetClockSource(&clock);
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    TagSipMsg msg(text.data(), static_cast<int>(text.size()));

    if (msg.valid && !msg.isResponse && !msg.callId.empty()) {
        TagSipMsg reg(msg);
        g_answerable = HasViaValue(msg);
        world.host.lastCode = 0;
        world.registrar->OnRegister(reg, TagNetAddr("UDP", "127.0.0.2", 5062));
        if (world.host.lastCode == 0) __builtin_trap();   // every REGISTER is answered
        if (world.host.lastCode == 200 && RequestedExpiry(msg) > 0 &&
            !world.registrar->Users().FindByCallId(msg.callId, nullptr))
            __builtin_trap();
        clock.Advance(1000000);
        world.registrar->Step(false);
    }

    if (msg.valid && msg.isResponse) {
        static const std::string request =
            "INVITE sip:b@127.0.0.3 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-a\r\n"
            "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:b@127.0.0.3>\r\nCall-ID: c1\r\n"
            "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: 4\r\n\r\nv=0\n";
        const TagSipMsg req(request.data(), static_cast<int>(request.size()));
        TagDigestClient holder;
        int r = 0;
        const std::string again =
            ResendWithCredentials(msg, req, {"a\"b", "pw"}, holder, "z9hG4bK-b", &r);
        if (!again.empty()) {
            const TagSipMsg m(again.data(), static_cast<int>(again.size()));
            const TagMsgField* f = m.fields.Find(holder.HeaderName());
            if (!m.valid || !f || f->rows.size() != 1 || m.Body() != "v=0\n") __builtin_trap();
        }
    }

    RegUsersLines(text);
    return 0;
}
