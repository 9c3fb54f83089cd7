/*
 * Turns configured account lines into records and drives their registration with the SIP stack.
 * AddRegLine parses and validates one line, deciphers its password and builds the URIs, so
 * RegisterAll only has to pass ready strings on. The functions share one process-wide list, which
 * must be filled before RegisterAll or CheckAcc can find anything. Clear takes accounts back out
 * of the stack before the records are dropped.
 */
#include "SipAccounts.h"

#include "EngineText.h"
#include "HbrSipApi.h"
#include "ProgramLog.h"
#include "SipCfg.h"
#include "SocketLayer.h"
#include "Clock.h"

#include <cstdlib>
#include <strings.h>

namespace {

constexpr size_t kMaxField = 199;
constexpr size_t kMaxFields = 30;

// Text without a leading number gives 0, and trailing text is ignored: "60s" reads as 60.
int FieldInt(const std::string& s) { return static_cast<int>(std::strtol(s.c_str(), nullptr, 10)); }

bool SameText(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

}  // namespace

TagSipRegCtrl& SipAccounts() {
    static TagSipRegCtrl list;
    return list;
}

// XORs data in place with a keystream rebuilt from the key on each call, so a second call with the
// same key restores the input. An empty key leaves data unchanged, which also keeps the modulo
// below from dividing by zero.
void Rc4Crypt(const std::string& key, std::string& data) {
    if (key.empty()) return;
    unsigned char s[256];
    for (int i = 0; i < 256; ++i) s[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + s[i] + static_cast<unsigned char>(key[i % key.size()])) & 255;
        std::swap(s[i], s[j]);
    }
    int i = 0, j = 0;
    for (char& c : data) {
        i = (i + 1) & 255;
        j = (j + s[i]) & 255;
        std::swap(s[i], s[j]);
        c = static_cast<char>(static_cast<unsigned char>(c) ^ s[(s[i] + s[j]) & 255]);
    }
}

int DecodeRegPassword(const std::string& key, const std::string& password, std::string& out) {
    if (password.size() < 4 || password.compare(0, 2, "^^") != 0) {
        out = password;
        return 0;
    }
    std::string bytes;
    // Two hex digits make one byte and an odd last digit is dropped: "^^4a6" yields the single
    // byte 0x4a.
    for (size_t p = 2; p + 1 < password.size(); p += 2) {
        char pair[3] = {password[p], password[p + 1], 0};
        bytes.push_back(static_cast<char>(std::strtoul(pair, nullptr, 16)));
    }
    Rc4Crypt(key, bytes);
    out = bytes;
    return static_cast<int>(bytes.size());
}

int AddRegLine(TagSipRegCtrl& list, int id, const std::string& value) {
    if (id <= 0) {
        LogMsgF(GbkText("配置注册参数不正确, 注册id必须大于0, id=%d").c_str(), id);
        return -1;
    }
    if (list.FindById(id)) {
        LogMsgF(GbkText("配置注册参数不正确, 注册id已经存在, id=%d").c_str(), id);
        return -2;
    }
    // Blanks are dropped everywhere; the scan ends at a line feed.
    std::vector<std::string> f(1);
    for (char c : value) {
        if (c == '\n') break;
        if (c == ' ') continue;
        if (c == ',') f.emplace_back();
        else f.back().push_back(c);
    }
    // Only one trailing empty field goes, so empty fields in the middle keep their positions. An
    // empty value ends with no fields and is refused below.
    if (f.back().empty()) f.pop_back();   // nothing after the last comma is no field
    if (f.size() < 5) {
        LogMsgF(GbkText("配置注册参数不正确, n=%d").c_str(), static_cast<int>(f.size()));
        return -3;
    }
    for (const std::string& s : f) {
        if (s.size() > kMaxField || f.size() > kMaxFields) {
            LogMsgF("account line %d refused: more than %zu fields or a field over %zu bytes", id, kMaxFields,
                    kMaxField);
            return -4;
        }
    }
    char ip[64] = {0};
    if (ResolveHostIp(f[3].c_str(), ip) < 0) {
        LogMsgF("account line %d refused: host '%s' not resolvable", id, f[3].c_str());
        return -5;
    }
    // A missing and an empty optional field both give null, so ",," in a line selects the default
    // without shifting later fields.
    auto opt = [&f](size_t i) -> const std::string* { return i < f.size() && !f[i].empty() ? &f[i] : nullptr; };
    TagSipReg r;
    r.id = id;
    r.regFlag = FieldInt(f[0]);
    r.account = f[1];
    // Must precede decoding: with an empty key Rc4Crypt does nothing, and the still enciphered
    // bytes would be stored as the password.
    if (f[2].size() >= 4 && f[2].compare(0, 2, "^^") == 0 && r.account.empty()) {
        LogMsgF("account line %d refused: an enciphered password needs the account as its key", id);
        return -6;
    }
    DecodeRegPassword(r.account, f[2], r.password);
    const std::string host = ip;
    const int port = FieldInt(f[4]);
    r.authUser = opt(5) ? *opt(5) : r.account;
    const std::string domain = opt(6) ? *opt(6) : host;
    r.looseRoute = opt(7) ? FieldInt(*opt(7)) : 0;
    const int preAuth = opt(8) ? FieldInt(*opt(8)) : 0;
    const int expires = opt(9) ? FieldInt(*opt(9)) : 3600;
    // Values under 300 are not raised to 300 but replaced by the default: 120 becomes 3600, while
    // 300 stays.
    r.expires = expires >= 300 ? expires : 3600;
    r.aor = "sip:" + r.account + "@" + domain;
    r.registrarUri = "sip:" + domain;
    r.preAuthUri = preAuth != 0 ? r.registrarUri : std::string();
    r.serverUri = "sip:" + host + ":" + std::to_string(port);
    list.Add(r);
    return id;
}

int TagSipReg::Register(const TagSipCfg& cfg) {
    // Set before the stack is called and whatever it answers, so Unregister asks the stack for the
    // real state instead of relying on this flag alone.
    registered = true;
    const std::string contact = "sip:" + account + "@" + cfg.sipIpAddr + ":" + std::to_string(cfg.sipIpPort);
    if (id <= 0) return 0;
    int r;
    if (regFlag != 0) {
        r = sip_account_register(id, aor.c_str(), registrarUri.c_str(), preAuthUri.c_str(), authUser.c_str(),
                                 password.c_str(), serverUri.c_str(), "", contact.c_str(), looseRoute, expires);
        LogMsgF("sip_account_register(id=%d, acc=%s): %d", id, authUser.c_str(), r);
    } else {
        r = sip_account_set(id, aor.c_str(), registrarUri.c_str(), preAuthUri.c_str(), authUser.c_str(),
                            password.c_str(), serverUri.c_str(), "", contact.c_str(), looseRoute, expires);
        LogMsgF("sip_account_set(id=%d, acc=%s): %d", id, authUser.c_str(), r);
    }
    return r;
}

int TagSipReg::Unregister() {
    // Accounts that were only configured, or that the stack does not report in state 1, skip both
    // the call and the pause. The pause is per account, so Clear with ten registered accounts
    // blocks for about two seconds.
    if (registered && id > 0 && regFlag != 0 && sip_account_get_state(id) == 1) {
        sip_account_unregister(id);
        plat::SleepMs(200);
    }
    registered = false;
    return 0;
}

bool TagSipReg::RegStateOk() const {
    // An account that does not register has no state to wait for, so it counts as usable at once.
    if (id <= 0 || regFlag == 0) return true;
    const int state = sip_account_get_state(id);
    LogMsgF("regState=%d, sip_account_get_state(id=%d) ", state, id);
    return state == 1;
}

// The pointer refers into the vector: a later Add or Clear can invalidate it.
TagSipReg* TagSipRegCtrl::FindById(int id) {
    for (TagSipReg& r : list_)
        if (r.id == id) return &r;
    return nullptr;
}

const TagSipReg* TagSipRegCtrl::FindByName(const std::string& name) const {
    for (const TagSipReg& r : list_)
        if (SameText(r.aor, name) || SameText(r.account, name) || SameText(r.authUser, name)) return &r;
    return nullptr;
}

int TagSipRegCtrl::RegisterAll(const TagSipCfg& cfg) {
    for (TagSipReg& r : list_) r.Register(cfg);
    return Count();
}

void TagSipRegCtrl::Clear() {
    // Has to run before the list is emptied, since the ids needed to unregister live only in these
    // records.
    for (TagSipReg& r : list_) r.Unregister();
    list_.clear();
}

int CheckAcc(const std::string& name) {
    const TagSipReg* r = SipAccounts().FindByName(name);
    if (!r) return 0;
    // The sign can carry the state because AddRegLine admits only ids above 0: account 7 gives 7
    // when usable and -7 when not, and 0 stays free for no match.
    return r->RegStateOk() ? r->id : -r->id;
}
