#include "Account.h"

#include <strings.h>

#include "SipLogLine.h"
#include "SipMsg.h"

namespace {

// A decimal expiry value; 0 when none.
int ReadSeconds(const std::string& text) {
    long v = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t') continue;
        if (c < '0' || c > '9') break;
        v = v * 10 + (c - '0');
        if (v > 0x7fffffff) return 0x7fffffff;
    }
    return static_cast<int>(v);
}

// The URI of a Contact value, case-insensitively comparable.
bool SameUri(const std::string& a, const std::string& b) {
    return strcasecmp(SplitUri(a).uri.c_str(), SplitUri(b).uri.c_str()) == 0;
}

}  // namespace

TagAccount::TagAccount(ISipAccountHost& tu) : tu_(tu) { data_.number = tu.Index(); }

int TagAccount::Configure(const TagAccountConfig& cfg, bool doRegister) {
    cfg_ = cfg;
    if (cfg_.expires < kMinExpires) cfg_.expires = kMinExpires;
    data_.registrarUri = cfg_.registrarUri;
    data_.aor = cfg_.aor;
    data_.authUser = cfg_.authUser;
    data_.route = doRegister && cfg_.looseRoute ? "<" + cfg_.serverUri + ";lr>" : std::string();
    data_.contact = cfg_.contact;
    data_.deviceType = cfg_.deviceType;
    data_.expires = cfg_.expires;
    data_.serverUri = cfg_.serverUri;
    data_.callId.clear();
    registerFlag_ = doRegister;
    configured_ = true;
    tu_.BecomeAccount();
    digest_.Clear();
    if (!doRegister) return 0;
    refresh_ = false;
    unregistering_ = false;
    answeringChallenge_ = false;
    SendRegister();
    return 0;
}

int TagAccount::Unregister() {
    if (state_ != kAccRegistered || !registerFlag_) return -2;
    refreshTimer_.Disarm();
    refresh_ = false;
    data_.expires = 0;
    unregistering_ = true;
    answeringChallenge_ = false;
    SendRegister();
    return 0;
}

TagNetAddr TagAccount::ServerAddr() const {
    return TagNetAddr(cfg_.serverUri.size() > 4 ? cfg_.serverUri.substr(4) : std::string());
}

std::string TagAccount::ContactUri() const {
    if (!cfg_.contact.empty()) return cfg_.contact;
    const TagStackInfo st = tu_.StackInfo();
    const int port = st.outProxy.isTcp ? st.tcpPort : st.udpPort;
    return "sip:" + cfg_.authUser + "@" + st.localIp + ":" + std::to_string(port);
}

void TagAccount::SendRegister() {
    refreshTimer_.Disarm();
    ++data_.cseq;
    const std::string auth =
        digest_.AuthLine(Credentials(), "REGISTER", data_.registrarUri);
    TagRawMsg out;
    MakeRegister(tu_.StackInfo(), data_, auth, out);
    SipLogLine("SendRegister", data_.aor + " expires " + std::to_string(data_.expires) +
                                   (auth.empty() ? "" : " with credentials"));
    tu_.SendAccountRequest(data_.callId, out);
}

bool TagAccount::OnChallenge(const TagSipMsg& resp) {
    if (!registerFlag_) return false;
    const int r = digest_.OnChallenge(resp, answeringChallenge_);
    if (r != TagDigestClient::kUsable) {
        SipLogLine("OnAuthChallenge", data_.aor + (r == TagDigestClient::kRefused
                                                       ? ": credentials refused"
                                                       : ": no usable challenge"));
        return false;
    }
    answeringChallenge_ = true;
    SendRegister();
    return true;
}

void TagAccount::OnFinal(const TagSipMsg& resp) {
    if (!registerFlag_) return;
    answeringChallenge_ = false;
    const int code = resp.statusCode;
    refresh_ = false;
    refreshTimer_.Disarm();
    const bool wasUnregistering = unregistering_.exchange(false);
    if (code >= 200 && code < 300) {
        if (wasUnregistering || data_.expires == 0) {
            state_ = kAccUnregistered;
            SipLogLine("RegisterResult", data_.aor + " unregistered");
            return;
        }
        state_ = kAccRegistered;
        // Our own contact's expiry when the answer lists several.
        std::string text = resp.fields.GetVal("Expires");
        if (text.empty()) {
            const TagMsgField* f = resp.fields.Find("Contact");
            const TagMsgFieldRow* row = nullptr;
            if (f) {
                const std::string mine = ContactUri();
                for (const auto& r : f->rows)
                    if (SameUri(r.val, mine)) row = &r;
                if (!row && !f->rows.empty()) row = &f->rows.front();
            }
            if (row) {
                auto it = row->paras.find("expires");
                if (it == row->paras.end()) it = row->paras.find("Expires");
                if (it != row->paras.end()) text = it->second;
            }
        }
        granted_ = ReadSeconds(text);
        if (granted_ > 8) {
            refresh_ = true;
            refreshTimer_.Arm(uint32_t(granted_ - 5) * 1000u);
        }
        SipLogLine("RegisterResult", data_.aor + " registered for " + std::to_string(granted_) +
                                         " s");
        return;
    }
    state_ = code == 403 ? kAccForbidden : kAccFailed;
    SipLogLine("RegisterResult", data_.aor + " refused " + std::to_string(code));
}

void TagAccount::OnTimeout() {
    if (!registerFlag_) return;
    answeringChallenge_ = false;
    if (unregistering_.exchange(false)) return;
    // Tried again later: a registrar that was away must not lose the account for good.
    refresh_ = true;
    refreshTimer_.Arm(kRetryAfterTimeoutMs);
}

void TagAccount::Tick() {
    if (!registerFlag_ || !refresh_ || !refreshTimer_.Expired()) return;
    refreshTimer_.Disarm();
    refresh_ = false;
    if (data_.expires < 40) data_.expires = cfg_.expires >= 40 ? cfg_.expires : 3600;
    answeringChallenge_ = false;
    SendRegister();
}
