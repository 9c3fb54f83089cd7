// Digest authentication headers: the Authorization / WWW-Authenticate readers, the response
// computed from what they read, the parameter writer and the challenge built for a request.
// The input is two header values and a tab-separated list of "name=value" pairs, on three lines.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "MsgBuilders.h"
#include "NetAddr.h"
#include "SipIds.h"
#include "SipMsg.h"

namespace {

bool IsToken(const std::string& s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return true;
}

// Values that the writer can quote without loss: no line end inside.
bool IsQuotable(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

// The writer's text read again gives the same scheme and parameters.
void CheckWriteRead(const std::string& name, const std::string& scheme,
                    const std::map<std::string, std::string>& paras) {
    size_t total = scheme.size();
    for (const auto& [k, v] : paras) {
        if (!IsToken(k) || !IsQuotable(v) || k.size() > 200 || v.size() > 200) return;
        total += k.size() + 2 * v.size() + 4;
    }
    if (!IsToken(scheme) || total > 1000) return;   // well inside every length limit
    TagMsgFieldRow row;
    row.key = name;
    row.val = scheme;
    row.paras = paras;
    row.Rebuild();
    std::string again;
    std::map<std::string, std::string> parasAgain;
    ParseAuthValue(row.raw, again, parasAgain);
    if (again != scheme || parasAgain != paras) __builtin_trap();
}

// A value as read, then written and read again.
void CheckReadWriteRead(const std::string& name, const std::string& value) {
    std::string scheme;
    std::map<std::string, std::string> paras;
    ParseAuthValue(value, scheme, paras);
    CheckWriteRead(name, scheme, paras);
}

// "name=value" pairs separated by tabs, as the writer gets them from a caller.
std::map<std::string, std::string> PairsOf(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\t', start);
        if (end == std::string::npos) end = text.size();
        const std::string pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos) out[pair.substr(0, eq)] = pair.substr(eq + 1);
        start = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const size_t eol = text.find('\n');
    const std::string auth = text.substr(0, eol);
    const std::string rest = eol == std::string::npos ? std::string() : text.substr(eol + 1);
    const size_t eol2 = rest.find('\n');
    const std::string challenge = rest.substr(0, eol2);
    const std::string pairs = eol2 == std::string::npos ? std::string() : rest.substr(eol2 + 1);
    CheckReadWriteRead("Authorization", auth);
    CheckReadWriteRead("WWW-Authenticate", challenge);
    CheckWriteRead("Authorization", "Digest", PairsOf(pairs));

    std::string req = "REGISTER sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:5062;branch=z9\r\n"
                      "From: <sip:u@127.0.0.1>;tag=1\r\nTo: <sip:u@127.0.0.1>\r\nCall-ID: c1\r\n"
                      "CSeq: 2 REGISTER\r\nContact: <sip:u@127.0.0.2:5062>\r\n"
                      "Authorization: " + auth + "\r\nWWW-Authenticate: " + challenge +
                      "\r\nProxy-Authenticate: " + challenge + "\r\nContent-Length: 0\r\n\r\n";
    TagSipMsg m(req.data(), static_cast<int>(req.size()));
    const TagMsgFieldSet& f = m.fields;
    const std::string realm = f.GetParam("WWW-Authenticate", "realm");
    const std::string nonce = f.GetParam("WWW-Authenticate", "nonce");
    const std::string qop = f.GetParam("WWW-Authenticate", "qop");
    const std::string resp = DigestResponse(realm, f.GetParam("Authorization", "username"), "pw", nonce,
                                            m.method, f.GetParam("Authorization", "uri"),
                                            f.GetParam("Authorization", "cnonce"), qop, 1);
    if (resp.size() != 32) __builtin_trap();
    (void)DigestCheck(Md5Hex("u:" + realm + ":pw"), nonce, m.method, f.GetParam("Authorization", "uri"));
    m.fields.SetParam("Authorization", "nc", 1);
    m.fields.SetParam("Proxy-Authenticate", "nonce", nonce);
    const std::string printed = m.Print();
    TagSipMsg again(printed.data(), static_cast<int>(printed.size()));
    if (m.valid && !again.valid) __builtin_trap();

    if (m.valid) {
        TagStackInfo st;
        st.localIp = "127.0.0.1";
        TagRawMsg out;
        MakeChallenge(st, m, realm, out);
        TagSipMsg sent(out.Data(), out.Length());
        if (out.Length() > 0 && !sent.valid) __builtin_trap();
    }
    return 0;
}
