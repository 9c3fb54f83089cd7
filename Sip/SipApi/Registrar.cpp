#include "Registrar.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "Clock.h"
#include "MsgBuilders.h"
#include "SipIds.h"
#include "SipLogLine.h"
#include "SipMsg.h"
#include "SipSettings.h"
#include "TuHost.h"

namespace {

constexpr size_t kCallbackBuf = 200;

// Equal texts, compared in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// A decimal expiry: digits only; 0 for anything else.
int ReadExpiry(const std::string& text) {
    const size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos) return 0;
    long long v = 0;
    size_t i = a;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > 0x7fffffff) return 0x7fffffff;
    }
    if (i == a) return 0;
    return static_cast<int>(v);
}

std::string SourceText(const TagNetAddr& a) { return a.ip + ":" + std::to_string(a.port); }

}  // namespace

TagRegCredentials ReadRegCredentials(const TagSipMsg& reg) {
    TagRegCredentials c;
    const char* name = reg.fields.Find("Authorization") ? "Authorization" : "Proxy-Authorization";
    c.response = reg.fields.GetParam(name, "response");
    c.present = !c.response.empty();
    c.username = reg.fields.GetParam(name, "username");
    c.nonce = reg.fields.GetParam(name, "nonce");
    c.uri = reg.fields.GetParam(name, "uri");
    return c;
}

std::string RegistrarUser(const std::string& text) { return UserPart(SplitUri(text).uri); }

// RFC 3261 §10.3 step 6 reads the Contact's expires parameter before the Expires header; this
// registrar has always read Expires first (one value for the whole REGISTER).
int RequestedExpiry(const TagSipMsg& reg) {
    std::string text = reg.fields.GetVal("Expires");
    if (text.empty()) text = reg.fields.GetParam("Contact", "expires");
    if (text.empty()) text = reg.fields.GetParam("Contact", "Expires");
    return ReadExpiry(text);
}

TagRegistrar::TagRegistrar(ISipTuHost& host, std::string fileName)
    : host_(host), users_(std::move(fileName)) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", RandomBits(), RandomBits(), RandomBits(),
                  RandomBits());
    secret_ = buf;
    const int n = users_.Load();
    if (n > 0) SipLogLine("TagRegistrar", std::to_string(n) + " registration(s) loaded");
}

TagRegistrar::~TagRegistrar() {
    {
        std::lock_guard<std::mutex> g(stopLock_);
        stop_ = true;
    }
    stopCv_.notify_all();
    thread_.Join();
    users_.Save();
}

void TagRegistrar::StartThread() {
    thread_.Start([this] { ThreadMain(); });
}

void TagRegistrar::ThreadMain() {
    // A sweep every second, the file every 10 s; the stop ends the wait at once, so the thread
    // wakes once a second instead of looking at a flag.
    std::unique_lock<std::mutex> g(stopLock_);
    for (int n = 1; !stopCv_.wait_for(g, std::chrono::seconds(1), [this] { return stop_; }); ++n) {
        g.unlock();
        Step(n % 10 == 0);
        g.lock();
    }
}

void TagRegistrar::Step(bool save) {
    for (const TagRegEntry& e : users_.SweepExpired(kSweepGraceMs)) {
        SipLogLine("TagRegistrar", "registration of " + e.Key() + " expired");
        Notice(e.Key(), e.ip, e.port, 0);
    }
    if (save) users_.Save();
}

int TagRegistrar::UnregisterUser(const std::string& userDevice) {
    const std::string text = RegistrarUser(userDevice);
    size_t split = 0;
    while (split < text.size() && !std::isalpha(static_cast<unsigned char>(text[split]))) ++split;
    return users_.Remove(text.substr(0, split), text.substr(split));
}

// ---------------------------------------------------------------- nonces

std::string TagRegistrar::NonceHash(const std::string& head, const std::string& ip) const {
    return Md5Hex(secret_ + ":" + head + ":" + ip).substr(0, 16);
}

// RFC 2617 §3.2.1 leaves the nonce's form to the server; RFC 7616 §5.4 suggests a time stamp
// and a keyed hash bound to the client, as here (tick, counter, hash with the client's address).
std::string TagRegistrar::MakeNonce(const std::string& ip) {
    const uint32_t n = ++nonceCounter_;
    char head[20];
    std::snprintf(head, sizeof head, "%08x%08x", plat::GetTickCount(), n);
    return head + NonceHash(head, ip);
}

TagRegistrar::NonceCheck TagRegistrar::CheckNonce(const std::string& nonce,
                                                  const std::string& ip) const {
    if (nonce.size() != 32) return kNonceBad;
    const std::string head = nonce.substr(0, 16);
    if (!SameSecret(NonceHash(head, ip), nonce.substr(16))) return kNonceBad;
    const uint32_t made = static_cast<uint32_t>(std::strtoul(head.substr(0, 8).c_str(), nullptr, 16));
    return plat::GetTickCount() - made > kNonceLifeMs ? kNonceStale : kNonceFresh;
}

TagNonceMemory::Result TagRegistrar::TakeNonce(const std::string& nonce, const std::string& ip,
                                               const std::string& request) {
    // Only nonces CheckNonce passed come here: 8 hex digits of tick, then 8 of counter.
    const auto counter = static_cast<uint32_t>(std::strtoul(nonce.substr(8, 8).c_str(), nullptr, 16));
    return used_.Take(nonce, counter, ip, request, plat::GetTickCount());
}

// ---------------------------------------------------------------- REGISTER

int TagRegistrar::Answer(TagSipMsg& reg, const TagNetAddr& source, int code,
                         const std::string& reason) {
    return host_.SendDirectAnswer(source, reg, code, reason);
}

int TagRegistrar::Challenge(TagSipMsg& reg, const TagNetAddr& source, const std::string& realm,
                            bool stale) {
    TagRawMsg out;
    MakeChallenge(host_.StackInfo(), reg, realm, out, MakeNonce(source.ip), stale);
    out.addr = source;
    return host_.Send(out);
}

void TagRegistrar::Refuse(TagSipMsg& reg, const TagNetAddr& source, const std::string& user,
                          bool failed, const std::string& why) {
    SipLogLine("OnRegister", why);
    if (failed && throttle_.Failed(source.ip, plat::GetTickCount()))
        SipLogLine("OnRegister", "too many failed answers (the last for " + user + "), " + source.ip +
                                     " blocked for " +
                                     std::to_string(TagAuthThrottle::kBlockMs / 1000) + " s");
    Answer(reg, source, 403, "Password Error");
}

void TagRegistrar::Notice(const std::string& key, const std::string& ip, int port, int expires) {
    const TagRegNoticeFn fn = notice_.load();
    if (!fn) return;
    std::lock_guard<std::mutex> g(callbackLock_);
    fn(key.c_str(), ip.c_str(), port, expires);
}

void TagRegistrar::OnRegister(TagSipMsg& reg, const TagNetAddr& source) {
    TagRegEntry e;
    e.callId = reg.callId;
    e.to = reg.fields.GetVal("To");
    e.user = RegistrarUser(e.to);
    e.device = reg.fields.GetVal("Device-Type");
    e.ip = source.ip;
    e.port = static_cast<int>(source.port);
    const TagNetAddr via(reg.fields.GetVal("Via"));
    e.viaHost = via.ip;
    e.viaPort = static_cast<int>(via.port);
    e.expires = RequestedExpiry(reg);
    const std::string who = e.Key() + " from " + SourceText(source);

    // RFC 3261 §10.3 step 7: too short an interval is refused 423 with a Min-Expires.
    if (e.expires >= 1 && e.expires <= 599) {
        Answer(reg, source, 423, "Interval Too Brief");
        return;
    }
    const TagPwdFn pwd = pwd_.load();
    const TagPwdIpFn pwdIp = pwdIp_.load();
    const bool callback = pwd || pwdIp;
    const TagRegCredentials cred = ReadRegCredentials(reg);
    if (callback && cred.present) {
        // A blocked answer goes no further: not even the application is asked about it. It
        // gets the wrong password's answer, so a guesser cannot tell a block from a miss.
        if (throttle_.Blocked(source.ip, plat::GetTickCount())) {
            Refuse(reg, source, e.user, false, "address blocked, answer not checked: " + who);
            return;
        }
    }
    char realm[kCallbackBuf] = {}, secret[kCallbackBuf] = {}, prefix[kCallbackBuf] = {};
    int result = 0;
    std::string challengeRealm = "harbrook";
    if (callback) {
        std::lock_guard<std::mutex> g(callbackLock_);
        result = pwd ? pwd(e.user.c_str(), realm, secret)
                     : pwdIp(e.user.c_str(), realm, secret, prefix);
        realm[kCallbackBuf - 1] = secret[kCallbackBuf - 1] = prefix[kCallbackBuf - 1] = 0;
        // An unknown user is challenged in the realm known users get.
        if (result > 0 && realm[0]) lastRealm_ = realm;
        if (realm[0]) challengeRealm = realm;
        else if (!lastRealm_.empty()) challengeRealm = lastRealm_;
    } else if (SipSettings().openRegistrar.load() == 0) {
        SipLogLine("OnRegister", "no password callback, registrar closed: " + who);
        Answer(reg, source, 403, "Forbidden");
        return;
    }
    std::string ha1;
    if (result > 0) {
        ha1 = result == 1 ? Md5Hex(e.user + ":" + realm + ":" + secret) : std::string(secret);
    }
    std::memset(secret, 0, sizeof secret);

    if (!cred.present) {
        Challenge(reg, source, challengeRealm, false);
        return;
    }
    if (callback) {
        const NonceCheck nc = CheckNonce(cred.nonce, source.ip);
        if (nc != kNonceFresh) {
            SipLogLine("OnRegister", std::string(nc == kNonceStale ? "stale" : "unknown") +
                                         " nonce, challenged again: " + who);
            Challenge(reg, source, challengeRealm, nc == kNonceStale);
            return;
        }
        // An unknown user's answer is checked against a key no password gives.
        const std::string expected =
            DigestCheck(ha1.empty() ? Md5Hex(secret_ + ":" + e.user) : ha1, cred.nonce, "REGISTER",
                        cred.uri);
        const bool right = SameSecret(cred.response, expected);
        if (result <= 0) {
            Refuse(reg, source, e.user, true, "unknown user: " + who);
            return;
        }
        const size_t plen = std::strlen(prefix);
        if (plen > 0 && e.ip.compare(0, plen, prefix) != 0) {
            Refuse(reg, source, e.user, true, "IP does not match: " + who);
            return;
        }
        if (!right) {
            Refuse(reg, source, e.user, true, "wrong password: " + who);
            return;
        }
        const std::string request =
            e.callId + "|" + reg.fields.GetRaw("CSeq") + "|" + SourceText(source);
        const TagNonceMemory::Result taken = TakeNonce(cred.nonce, source.ip, request);
        if (taken != TagNonceMemory::kTaken) {
            SipLogLine("OnRegister", std::string(taken == TagNonceMemory::kReused
                                                     ? "nonce used before"
                                                     : "nonce too old to tell apart") +
                                         ", challenged again: " + who);
            Challenge(reg, source, challengeRealm, true);
            return;
        }
    }
    // A refresh of a registration made from the same place does not make the file due again.
    TagRegEntry known;
    const bool refresh = users_.FindByCallId(e.callId, &known) && known.Key() == e.Key() &&
                         known.ip == e.ip && known.port == e.port && e.expires > 0;
    const int r = users_.Add(e, !refresh, SipSettings().maxRegUsers.load(),
                             SipSettings().maxContactsPerUser.load());
    if (r == -2) {
        // The user's registrations stay as they are; a device must be removed to make room.
        SipLogLine("OnRegister", "registrations of the user at their limit: " + who);
        Answer(reg, source, 403, "Too Many Registrations");
        return;
    }
    if (r < 0) {
        SipLogLine("OnRegister", "user table full: " + who);
        Answer(reg, source, 406, "over max users num");
        return;
    }
    SipLogLine("OnRegister", (r == 1 ? (refresh ? "refreshed: " : "registered: ")
                              : r == 0 ? "removed: " : "removal of nothing held: ") + who);
    Answer(reg, source, 200, "OK");
    // The application hears of what the table holds: a registration made or refreshed, or one
    // removed; a refused one or the removal of one never held changes nothing it knows.
    if (r != 2) Notice(e.Key(), e.ip, e.port, e.expires);
}
