#include "DigestClient.h"

#include <cstdio>
#include <strings.h>

#include "MsgText.h"
#include "SipIds.h"
#include "SipMsg.h"

using msgtext::Quoted;

namespace {

bool EqualNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string Param(const TagMsgFieldRow& row, const char* name) {
    const auto it = row.paras.find(name);
    return it == row.paras.end() ? std::string() : it->second;
}

// "auth" when the list offers it, else "auth-int" when offered, else none.
// RFC 2617 §3.2.2: "auth" when offered, else "auth-int"; none when the server names no qop
// (the RFC 2069 form of the response).
std::string ChooseQop(const std::string& list) {
    bool authInt = false;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(start, end - start);
        const size_t a = item.find_first_not_of(" \t");
        const size_t b = item.find_last_not_of(" \t");
        item = a == std::string::npos ? std::string() : item.substr(a, b - a + 1);
        if (EqualNoCase(item, "auth")) return "auth";
        if (EqualNoCase(item, "auth-int")) authInt = true;
        start = end + 1;
    }
    return authInt ? "auth-int" : std::string();
}

// The first Digest row of the header whose algorithm is MD5 (or not named). RFC 7616 §3.7 lets
// a server offer SHA-256 rows first; this client answers only MD5 (RFC 2617 §3.2.1) and passes
// over the others.
const TagMsgFieldRow* Md5Row(const TagSipMsg& msg, const char* header) {
    const TagMsgField* f = msg.fields.Find(header);
    if (!f) return nullptr;
    for (const TagMsgFieldRow& row : f->rows) {
        if (!EqualNoCase(row.val, "Digest")) continue;
        const std::string alg = Param(row, "algorithm");
        if (alg.empty() || EqualNoCase(alg, "MD5")) return &row;
    }
    return nullptr;
}

}  // namespace

int TagDigestClient::OnChallenge(const TagSipMsg& resp, bool answeredChallenge) {
    int kind = 1;
    const TagMsgFieldRow* row = Md5Row(resp, "WWW-Authenticate");
    if (!row) {
        row = Md5Row(resp, "Proxy-Authenticate");
        kind = 2;
    }
    if (!row || Param(*row, "nonce").empty()) return kNoChallenge;
    const bool stale = EqualNoCase(Param(*row, "stale"), "true");
    if (answeredChallenge) {
        // A challenge to credentials just computed: the password is wrong, unless the server
        // only wants a fresh nonce (RFC 2617 §3.2.1 "stale"; RFC 3261 §22.2 says not to retry
        // the same credentials).
        if (!stale || staleRetries_ >= kMaxStaleRetries) return kRefused;
        ++staleRetries_;
    } else {
        staleRetries_ = 0;
    }
    kind_ = kind;
    realm_ = Param(*row, "realm");
    nonce_ = Param(*row, "nonce");
    opaque_ = Param(*row, "opaque");
    qop_ = ChooseQop(Param(*row, "qop"));
    nc_ = 0;
    return kUsable;
}

std::string TagDigestClient::HeaderName() const {
    if (kind_ == 0) return std::string();
    return kind_ == 2 ? "Proxy-Authorization" : "Authorization";
}

std::string TagDigestClient::AuthLine(const TagDigestCredentials& cred, const std::string& method,
                                      const std::string& uri, const std::string& body) {
    if (kind_ == 0) return std::string();
    std::string cnonce;
    if (!qop_.empty()) {
        ++nc_;
        char buf[24];
        std::snprintf(buf, sizeof buf, "%08x%08x", RandomBits(), RandomBits());
        cnonce = buf;
    }
    const std::string response = DigestResponse(realm_, cred.user, cred.password, nonce_, method,
                                                uri, cnonce, qop_, static_cast<int>(nc_), body);
    std::string t = HeaderName() + ": Digest username=" + Quoted(cred.user) +
                    ", realm=" + Quoted(realm_) + ", nonce=" + Quoted(nonce_) +
                    ", uri=" + Quoted(uri) + ", response=" + Quoted(response) + ", algorithm=MD5";
    if (!qop_.empty()) {
        char nc[16];
        std::snprintf(nc, sizeof nc, "%08x", nc_);
        t += ", cnonce=" + Quoted(cnonce) + ", qop=" + qop_ + ", nc=" + nc;
    }
    if (!opaque_.empty()) t += ", opaque=" + Quoted(opaque_);
    return t + "\r\n";
}

void TagDigestClient::Clear() { *this = TagDigestClient(); }

std::string ResendWithCredentials(const TagSipMsg& challenge, const TagSipMsg& request,
                                  const TagDigestCredentials& cred, TagDigestClient& holder,
                                  const std::string& branch, int* result) {
    const bool proxy = challenge.statusCode == 407;
    const bool carried = request.fields.Find(proxy ? "Proxy-Authorization" : "Authorization");
    const int r = holder.OnChallenge(challenge, carried);
    if (result) *result = r;
    if (r != TagDigestClient::kUsable || !request.valid || request.isResponse) return std::string();
    TagSipMsg again(request);
    const std::string name = holder.HeaderName();
    while (again.fields.RemoveField(name) > 0) {
    }
    uint32_t cseq = msgtext::CSeqNumber(request);
    again.fields.SetVal("CSeq", std::to_string(cseq + 1) + " " + request.method);
    again.fields.SetParam("Via", "branch", branch);
    std::string line = holder.AuthLine(cred, request.method, request.requestUri, request.Body());
    // The line without its name and line end is the new header's value.
    line = line.substr(name.size() + 2, line.size() - name.size() - 4);
    again.fields.AddField(name, line, true);
    return again.Print();
}
